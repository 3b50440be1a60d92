// Differential fuzz target for money!: literals, arithmetic with amounts and
// integers, comparison, rounding, text and conversions, run as Kel through
// the lexer, the interpreter and the actions, and checked against a
// reference that computes every amount as an integer count of 0.00001 in
// __int128.
//
// Operands: money literals of any sign, a currency or none (known codes in
// either case, now and then an unknown one), 1 to 19 integer digits with
// leading zeros and group marks, 0 to 6 decimals (so literals past the
// limits come up); integers at and near the int32 edges; now and then a
// float, for which only the absence of crashes and the balance of the
// stacks are checked.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/datatypes/money.h"
#include "runtime/datatypes/money_currency.h"
#include "runtime/datatypes/string.h"
#include "runtime/eval/interpreter.h"
#include "runtime/eval/stack.h"
#include "runtime/loader/lexer.h"
#include "runtime/startup.h"
#include "tests/fuzz/fuzz_gen.h"

using namespace kel;

namespace {

using fuzz::Gen;
using i128 = __int128;

// Multiplies n tens into an __int128 at compile time, so pow10(5) is 100000; it is exact up to
// 10^38, well above the 10^27 used below.
constexpr i128 pow10(int n) {
    i128 r = 1;
    while (n-- > 0) r *= 10;
    return r;
}
// Results at or beyond ±10^22 units, that is 10^17 whole amounts, are a type-limit; this matches
// the 17 significant integer digits a valid literal may have.
constexpr i128 kLimit = pow10(22);
// Units per whole amount, so $1.5 is held as 150000.
constexpr i128 kUnit = pow10(5);

// The values index kCodes, and NO_CODE is 0, so a plain truth test on a Currency means a code is
// written; UNKNOWN always makes the literal invalid.
enum Currency { NO_CODE = 0, USD, EUR, UNKNOWN };
const char* kCodes[] = {"", "USD", "EUR", "XQZ"};

// For INT, units holds the integer times kUnit so it mixes with amounts; for FLOAT only the text
// is set.
struct Operand {
    enum Kind { MONEY, INT, FLOAT } kind = MONEY;
    bool valid = true;  // a literal the lexer accepts
    i128 units = 0;     // the value in 0.00001
    Currency currency = NO_CODE;
    std::string text;
};

// ---- generation -------------------------------------------------------------------------------

Operand gen_money(Gen& g) {
    Operand o;
    // One literal in three is negative.
    bool negative = g.pick(3) == 0;
    // Five times in eight there is no code; otherwise USD, EUR and the unknown code are equally
    // likely.
    o.currency = static_cast<Currency>(g.pick(8) < 5 ? 0 : 1 + g.pick(3));
    if (negative) o.text += "-";
    // Half the time EUR is written in lower case, so the lexer's case handling of codes is
    // exercised; the other codes stay upper case.
    if (o.currency) o.text += g.pick(2) ? kCodes[o.currency] : (o.currency == EUR ? "eur" : kCodes[o.currency]);
    o.text += "$";
    uint32_t wn = 1 + g.pick(19);
    i128 whole = 0;
    int significant = 0;
    for (uint32_t k = 0; k < wn; k++) {
        int d = static_cast<int>(g.pick(10));
        // A group mark never comes before the first digit, and about one digit in eight gets one
        // before it.
        if (k > 0 && g.pick(8) == 0) o.text += "'";
        o.text += static_cast<char>('0' + d);
        whole = whole * 10 + d;
        // Counting starts at the first nonzero digit, so leading zeros never count toward the
        // limit: "0012" counts 2.
        if (whole) significant++;
    }
    uint32_t fn = g.pick(8);
    // Seven folds to 2, giving 0 to 6 decimals with 2 twice as likely.
    fn = fn > 6 ? 2 : fn;
    i128 fraction = 0;
    if (fn) o.text += ".";
    // Always six rounds: the first five digits, padded with zeros, make the fraction, so ".5"
    // gives 50000; a sixth digit only makes the literal invalid through fn.
    for (uint32_t k = 0; k < 6; k++) {
        int d = k < fn ? static_cast<int>(g.pick(10)) : 0;
        if (k < fn) o.text += static_cast<char>('0' + d);
        if (k < 5) fraction = fraction * 10 + d;
    }
    // An invalid operand keeps units 0, and gen_case replaces the whole expectation with
    // "invalid".
    o.valid = significant <= 17 && fn <= 5 && o.currency != UNKNOWN;
    // For example, "-USD$1'2.3" gives whole 12 and fraction 30000, so units are -(1200000 + 30000)
    // = -1230000.
    if (o.valid) o.units = (whole * kUnit + fraction) * (negative ? -1 : 1);
    return o;
}

Operand gen_operand(Gen& g) {
    // Of the 16 picks, 11 give money, 4 an integer and 1 a float.
    uint32_t k = g.pick(16);
    if (k < 11) return gen_money(g);
    Operand o;
    if (k < 15) {
        static const int32_t kInts[] = {0, 1, -1, 2, 3, 7, 10, 100, -2147483647 - 1, 2147483647, 99999};
        int32_t n = g.pick(2) ? kInts[g.pick(11)] : static_cast<int32_t>(g.byte() << 24 | g.byte() << 16 | g.byte());
        o.kind = Operand::INT;
        // An integer in units: 7 becomes 700000.
        o.units = i128(n) * kUnit;
        o.text = std::to_string(n);
        return o;
    }
    static const char* kFloats[] = {"0.1", "-2.5", "1e17", "1e-6", "0.123456", "12345.678", "-0.0", "1e300"};
    o.kind = Operand::FLOAT;
    o.text = kFloats[g.pick(8)];
    return o;
}

// ---- the reference ----------------------------------------------------------------------------

struct Outcome {
    std::string error;  // an error id, or empty
    std::string text;   // mold/all of the value, or a string's text
    bool any = false;   // an unchecked value: any result is right
};

Outcome err(const char* id) { return Outcome{id, "", false}; }
Outcome val(std::string text) { return Outcome{"", std::move(text), false}; }

// The do-while makes 0 give "0"; m must not be negative.
std::string digits_of(i128 m) {
    std::string s;
    do {
        s.insert(s.begin(), static_cast<char>('0' + int(m % 10)));
        m /= 10;
    } while (m > 0);
    return s;
}

// The text of an amount: with [group] the form's marks and 2 decimals,
// else mold/all's 5.
std::string money_text(i128 units, Currency c, bool group) {
    // The sign goes before the code, as in the literals, and the digits come from the magnitude.
    i128 m = units < 0 ? -units : units;
    std::string whole = digits_of(m / kUnit), out = units < 0 ? "-" : "";
    out += kCodes[c];
    out += "$";
    for (size_t k = 0; k < whole.size(); k++) {
        out += whole[k];
        size_t after = whole.size() - 1 - k;
        // after counts the digits still to come, so "1234567" gets marks after 1 and after 4:
        // 1'234'567.
        if (group && after && after % 3 == 0) out += "'";
    }
    // Adding kUnit keeps the leading zeros of the fraction: a remainder of 50 gives "100050", then
    // "00050"; with a group only "00" is kept, so decimals are cut, not rounded.
    std::string fraction = digits_of(m % kUnit + kUnit).substr(1);
    out += "." + fraction.substr(0, group ? 2 : 5);
    return out;
}

// A missing code agrees with any code.
bool agree(Currency a, Currency b) { return !a || !b || a == b; }

// The status of a op b in units, as the decimal core must find it.
Outcome arithmetic(i128 a, i128 b, int op, i128* r) {
    // Products and quotients are taken on magnitudes, so they truncate toward zero before the sign
    // is put back.
    i128 ma = a < 0 ? -a : a, mb = b < 0 ? -b : b;
    bool sign = (a < 0) != (b < 0);
    switch (op) {
    case 0: *r = a + b; break;
    case 1: *r = a - b; break;
    case 2:
        // A product of 10^27 or more would give at least kLimit after dividing by kUnit, so it is
        // refused before it is multiplied.
        if (ma && mb && mb > (pow10(27) - 1) / ma) return err("type-limit");
        *r = ma * mb / kUnit;
        // A nonzero product below one unit is a type-limit, not zero: 0.001 * 0.001 is 100 * 100 /
        // 100000 = 0 units.
        if (ma && mb && *r == 0) return err("type-limit");
        if (sign) *r = -*r;
        break;
    case 3:
        if (mb == 0) return err("zero-divide");
        *r = ma * kUnit / mb;
        if (ma && *r == 0) return err("type-limit");
        if (sign) *r = -*r;
        break;
    default:
        if (mb == 0) return err("zero-divide");
        *r = (a < 0 ? -1 : 1) * (ma % mb);
        break;
    }
    // All five operations end with this range check.
    if (*r <= -kLimit || *r >= kLimit) return err("type-limit");
    return Outcome{};
}

const char* kBinary[] = {"+", "-", "*", "/", "remainder", "<", "=", "=="};
const char* kRound[] = {"round", "round/even", "round/down", "round/half-down", "round/floor", "round/ceiling",
                        "round/half-ceiling"};

struct Case {
    std::string program;
    Outcome want;
    Operand a, b;
    bool uses_b = false;  // the program contains b
};

Outcome binary_reference(const Operand& a, const Operand& b, int op) {
    bool ma = a.kind == Operand::MONEY, mb = b.kind == Operand::MONEY;
    if (op == 5 || op == 6 || op == 7) {
        bool both = ma && mb;
        // == also needs two amounts with the same code, so $1 == 1 and $1 == USD$1 are false.
        if (op == 7) return val(both && a.currency == b.currency && a.units == b.units ? "true" : "false");
        // With codes that disagree, = gives false and < raises wrong-denom; an integer on either
        // side compares its scaled units.
        if (both && !agree(a.currency, b.currency)) return op == 6 ? val("false") : err("wrong-denom");
        return val((op == 5 ? a.units < b.units : a.units == b.units) ? "true" : "false");
    }
    // Money times money, and any division or remainder with a number on the left, is refused
    // before anything is computed.
    if ((ma && mb && op == 2) || (!ma && (op == 3 || op == 4))) return err("invalid-type");
    if (ma && mb && !agree(a.currency, b.currency)) return err("wrong-denom");
    i128 r = 0;
    Outcome o = arithmetic(a.units, b.units, op, &r);
    if (!o.error.empty()) return o;
    // The quotient of two amounts is a float!, so any value is accepted.
    if (ma && mb && op == 3) return Outcome{"", "", true};  // a float!
    // The right operand's code wins when it has one.
    return val(money_text(r, b.currency ? b.currency : a.currency, false));
}

Outcome round_reference(const Operand& v, const Operand* scale, int mode) {
    // With no scale the step is one whole amount; a zero scale returns the value unchanged through
    // the next check.
    i128 s = scale ? (scale->units < 0 ? -scale->units : scale->units) : kUnit;
    i128 m = v.units < 0 ? -v.units : v.units;
    if (m == 0 || s == 0 || m % s == 0) return val(money_text(v.units, v.currency, false));
    // On magnitudes, down is toward zero, rest is the distance past it and other the distance to
    // the next multiple.
    i128 rest = m % s, down = m - rest, other = s - rest;
    bool negative = v.units < 0, up;
    // Modes follow kRound; floor and ceiling depend on the sign. Round/floor of -1.5 has rest
    // 50000 and up true, giving -2.
    switch (mode) {
    case 2: up = false; break;
    case 4: up = negative; break;
    case 5: up = !negative; break;
    default:
        // Ties are decided by the mode: 2.5 round/even has down / s = 2, even, so it stays 2.
        if (rest != other) up = rest > other;
        else if (mode == 1) up = (down / s) % 2 != 0;
        else if (mode == 3) up = false;
        else if (mode == 6) up = !negative;
        else up = true;
    }
    i128 r = up ? down + s : down;
    // r is a magnitude, so one bound covers both signs.
    if (r >= kLimit) return err("type-limit");
    return val(money_text(negative ? -r : r, v.currency, false));
}

Case gen_case(Gen& g) {
    Case c;
    c.a = gen_operand(g);
    // The left operand is always an amount.
    if (c.a.kind != Operand::MONEY) c.a = gen_money(g);
    c.b = gen_operand(g);
    uint32_t kind = g.pick(4);
    bool unchecked = c.a.kind == Operand::FLOAT || c.b.kind == Operand::FLOAT;
    if (kind <= 1) {
        int op = static_cast<int>(g.pick(8));
        // Only a non-money right operand may swap to the left; two amounts keep their order.
        bool swap = c.b.kind != Operand::MONEY ? g.pick(2) : false;  // the number on the left
        const Operand& x = swap ? c.b : c.a;
        const Operand& y = swap ? c.a : c.b;
        c.program = op == 4 ? "remainder " + x.text + " " + y.text : x.text + " " + kBinary[op] + " " + y.text;
        c.want = binary_reference(x, y, op);
        c.uses_b = true;
    } else if (kind == 2) {
        int mode = static_cast<int>(g.pick(7));
        bool to = g.pick(2) && c.b.kind != Operand::FLOAT;
        c.program = std::string(kRound[mode]) + (to ? "/to " + c.a.text + " " + c.b.text : " " + c.a.text);
        c.want = round_reference(c.a, to ? &c.b : nullptr, mode);
        c.uses_b = to;
        unchecked = c.a.kind == Operand::FLOAT;
    } else {
        static const char* kUnary[] = {"negate", "absolute", "even?", "to integer!", "form", "random"};
        int op = static_cast<int>(g.pick(6));
        c.program = std::string(kUnary[op]) + " " + c.a.text;
        i128 v = c.a.units, m = v < 0 ? -v : v;
        switch (op) {
        case 0: c.want = val(money_text(-v, c.a.currency, false)); break;
        case 1: c.want = val(money_text(m, c.a.currency, false)); break;
        case 2: c.want = val((m / kUnit) % 2 == 0 ? "true" : "false"); break;
        case 3: {
            // The text is built from the magnitude, and the minus sign is added after the int32
            // range check.
            i128 n = v / kUnit;  // truncation toward zero
            c.want = n > 2147483647 || n < -i128(2147483648) ? err("type-limit") : val(digits_of(m / kUnit));
            if (c.want.error.empty() && n < 0) c.want.text = "-" + c.want.text;
            break;
        }
        case 4: c.want = val(money_text(v, c.a.currency, true)); break;
        default: c.want = Outcome{"", "", true}; break;  // checked by run_case
        }
        unchecked = false;
    }
    // An invalid literal overrides every other expectation, and b counts only when it appears in
    // the program.
    if (!c.a.valid || (c.uses_b && !c.b.valid))
        c.want = err("invalid");
    else if (unchecked)
        c.want = Outcome{"", "", true};
    return c;
}

// ---- running ----------------------------------------------------------------------------------

// Every decimal of a money!, a string's text, the plain mold of the rest.
std::string mold_all(const Cell* v) {
    if (v->is(TYPE_STRING)) return string_to_utf8(v);
    Cell buf;
    string_make(&buf, 32, 1);
    // Collection is enabled while cases run, so the buffer stays rooted through the mold.
    GcRootCell keep(&buf);
    actions_mold_call(v, &buf, false, v->is(TYPE_MONEY), false, nullptr, kNoPartLimit, 0);
    return string_to_utf8(&buf);
}

[[noreturn]] void fail(const Case& c, const Outcome& got, const char* what) {
    std::fprintf(stderr, "fuzz_money: %s\n  program: %s\n  expected: %s%s\n  got: %s%s\n", what, c.program.c_str(),
                 c.want.error.c_str(), c.want.text.c_str(), got.error.c_str(), got.text.c_str());
    std::abort();
}

// A draw stays within the value, with its sign and currency.
bool random_fits(const Case& c, const Cell* r) {
    // No code means index 0; otherwise the three-letter code is looked up, and the draw must carry
    // the same index.
    int32_t index = c.a.currency ? money_currency_find(reinterpret_cast<const uint8_t*>(kCodes[c.a.currency]), 3) : 0;
    if (!r->is(TYPE_MONEY) || money_currency_of(r) != index) return false;
    MoneyValue v = money_value_of(r);
    i128 units = 0;
    // The draw's digits, most significant first, are folded into one integer to compare with the
    // value's units.
    for (int i = 1; i <= kMoneyDigits; i++) units = units * 10 + money_get_digit(v.amount, i);
    i128 m = c.a.units < 0 ? -c.a.units : c.a.units;
    // A zero draw may carry either sign; any other draw keeps the value's sign.
    return units <= m && (units == 0 || v.negative == (c.a.units < 0));
}

void run_case(const Case& c) {
    Outcome got;
    Cell block{TYPE_NONE, 0, 0, 0}, out{TYPE_NONE, 0, 0, 0};
    GcRootCell keep_block(&block), keep_out(&out);
    try {
        lexer_scan_utf8(&block, reinterpret_cast<const uint8_t*>(c.program.data()),
                        static_cast<uint32_t>(c.program.size()), false, true, true, false, nullptr, nullptr, nullptr,
                        nullptr);
        interp_do_block(&block, &out);
        got = val(mold_all(&out));
        if (c.program.rfind("random ", 0) == 0 && c.want.error.empty() && !random_fits(c, &out))
            fail(c, got, "random left the value's range");
    } catch (const KelThrow& t) {
        got = err(t.id.c_str());
    }
    // Success or throw, both stacks must be back at their bottoms.
    if (g_stack.top != g_stack.data_bottom || g_stack.frame_top != g_stack.frame_bottom)
        fail(c, got, "the stacks were left unbalanced");
    if (c.want.any) {
        // Unchecked values may still fail only with a conversion or range error.
        const std::string& e = got.error;
        if (!e.empty() && e != "bad-make-arg" && e != "type-limit" && e != "zero-divide" && e != "invalid-type" &&
            e != "wrong-denom" && e != "invalid")
            fail(c, got, "unexpected error");
        return;
    }
    // On an error, the text is not compared.
    if (got.error != c.want.error || (got.error.empty() && got.text != c.want.text))
        fail(c, got, "result differs from the reference");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The runtime boots once, on the first input.
    static bool ready = (runtime_boot(), true);
    (void)ready;
    if (size == 0 || size > 512) return 0;
    Gen g{data, size};
    GcEnabledScope collecting;
    int cases = 0;
    // At least one case runs, and at most 16, while input bytes remain.
    do run_case(gen_case(g));
    while (g.more() && ++cases < 16);
    return 0;
}
