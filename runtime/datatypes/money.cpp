// money!: the datatype as the language sees it: make and to, text, the
// comparisons, arithmetic with numbers, rounding, random and the `code` and
// `amount` fields. The digits themselves are computed by
// runtime/datatypes/money_decimal.cpp.
#include "runtime/datatypes/money.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "runtime/core/datatype.h"
#include "runtime/core/error.h"
#include "runtime/core/number_convert.h"
#include "runtime/core/symbols.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/money_currency.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/natives/value_natives.h"
#include "runtime/eval/stack.h"
#include "runtime/loader/lexer.h"
#include "runtime/loader/lexer_values.h"

namespace kel {

static_assert(std::endian::native == std::endian::little, "the currency byte is the low byte of data1");

const Cell* (*g_money_digits_option)() = nullptr;

namespace {

constexpr size_t kAmountOffset = 5;  // byte offset of the amount in the cell

// ---- errors ---------------------------------------------------------------------------------

Cell type_cell(int32_t type) {
    Cell c;
    datatype_set(&c, type);
    return c;
}

[[noreturn]] void raise_type_limit(int32_t type) {
    Cell dt = type_cell(type);
    error_raise(ErrCat::Script, "type-limit", &dt);
}

[[noreturn]] void raise_bad_make_arg(const Cell* value) {
    Cell dt = type_cell(TYPE_MONEY);
    error_raise(ErrCat::Script, "bad-make-arg", &dt, value);
}

[[noreturn]] void raise_bad_to_arg(const Cell* value) {
    Cell dt = type_cell(TYPE_MONEY);
    error_raise(ErrCat::Script, "bad-to-arg", &dt, value);
}

[[noreturn]] void raise_invalid_type(int32_t type) {
    Cell dt = type_cell(type);
    error_raise(ErrCat::Script, "invalid-type", &dt);
}

// The result of an arithmetic step: overflow and underflow are the type's
// limit, a zero divisor the math error.
void check_math(MoneyStatus s) {
    switch (s) {
    case MoneyStatus::ok: return;
    case MoneyStatus::zero_divide: error_raise(ErrCat::Math, "zero-divide");
    default: raise_type_limit(TYPE_MONEY);
    }
}

// ---- conversions ----------------------------------------------------------------------------

// The money of a float!, strict (at most 5 decimals) or not; bad-make-arg
// for a float no money can hold.
MoneyValue from_float_cell(const Cell* c, bool strict) {
    MoneyValue v;
    if (money_from_double(float_get(c), strict, v) != MoneyStatus::ok) raise_bad_make_arg(c);
    return v;
}

// The money of a string's text by the lexer's rules; bad-to-arg otherwise.
MoneyValue from_text(const Cell* text, int32_t* currency) {
    TextRun run = text_run_of(text);
    Cell out{TYPE_UNSET, 0, 0, 0};
    int32_t error = -1;
    lexer_to_money(run.chars, run.count, run.unit, &out, &error);
    if (error) raise_bad_to_arg(text);
    *currency = money_currency_of(&out);
    return money_value_of(&out);
}

int32_t currency_of_word(const Cell* word) {
    std::string_view name = symbol_name(word->data2);
    return money_currency_find(reinterpret_cast<const uint8_t*>(name.data()), name.size());
}

// [currency? whole fraction?]: the currency word, then an integer! or
// float! whole part, then after an integer! an integer! fraction in units
// of 0.00001 that takes the whole part's sign.
Cell* make_from_block(Cell* proto, const Cell* spec) {
    uint32_t n = node_cell_count(spec->data2);
    uint32_t count = spec->data1 < n ? n - spec->data1 : 0;
    if (count < 1 || count > 3) raise_bad_make_arg(spec);
    Cell items[3];
    std::memcpy(items, node_cells(spec->data2) + spec->data1, count * sizeof(Cell));
    uint32_t i = 0;
    int32_t currency = 0;
    if (items[0].is(TYPE_WORD)) {
        currency = currency_of_word(&items[0]);
        if (currency < 0 || count == 1) raise_bad_make_arg(&items[0]);
        i = 1;
    }
    MoneyValue v;
    const Cell* whole = &items[i++];
    if (whole->is(TYPE_INTEGER)) v = money_from_int32(integer_get(whole));
    else if (whole->is(TYPE_FLOAT)) v = from_float_cell(whole, true);
    else raise_bad_make_arg(whole);
    if (i < count) {
        const Cell* fraction = &items[i++];
        int32_t f = fraction->is(TYPE_INTEGER) ? integer_get(fraction) : -1;
        if (!whole->is(TYPE_INTEGER) || f < 0 || f > kMoneyFractionMax) raise_bad_make_arg(fraction);
        MoneyValue part = money_from_int32(f);
        // f x 0.00001: the integer's digits moved down by 5 places.
        MoneyValue scaled;
        for (int d = kMoneyUnitsDigit; d > kMoneyUnitsDigit - kMoneyDecimals; d--)
            money_set_digit(scaled.amount, d + kMoneyDecimals, money_get_digit(part.amount, d));
        scaled.negative = integer_get(whole) < 0;
        check_math(money_add(v, scaled));
    }
    if (i < count) raise_bad_make_arg(&items[i]);
    return money_set_cell(proto, v, currency);
}

// ---- text -----------------------------------------------------------------------------------

int text_decimals(bool all) {
    if (all) return kMoneyDecimals;
    const Cell* option = g_money_digits_option ? g_money_digits_option() : nullptr;
    int32_t d = option && option->is(TYPE_INTEGER) ? integer_get(option) : 2;
    return d > kMoneyDecimals ? kMoneyDecimals : d;
}

int32_t append_text(const Cell* value, Cell* buffer, bool all, bool group, int32_t limit) {
    char text[kMoneyTextMax];
    size_t n = money_format_to(text, money_value_of(value), money_currency_code(money_currency_of(value)),
                               text_decimals(all), group);
    string_append_ascii(buffer, text, n);
    return limit - static_cast<int32_t>(n);
}

// ---- comparison -----------------------------------------------------------------------------

// Either without a currency, or both with the same.
bool currencies_agree(int32_t a, int32_t b) { return a == 0 || b == 0 || a == b; }

// The sort order: no currency first, then by the codes' names, then by amount.
int32_t compare_full(const Cell* a, const Cell* b) {
    int32_t ca = money_currency_of(a), cb = money_currency_of(b);
    if (ca != cb) {
        if (ca == 0 || cb == 0) return ca == 0 ? -1 : 1;
        const char* na = money_currency_code(ca);
        const char* nb = money_currency_code(cb);
        int c = std::strcmp(na ? na : "", nb ? nb : "");
        if (c) return c < 0 ? -1 : 1;
    }
    return money_compare_values(money_value_of(a), money_value_of(b));
}

bool equality_op(int32_t op) { return op == COMP_EQUAL || op == COMP_NOT_EQUAL || op >= COMP_SAME; }

// A float! no money can hold (an infinity, NaN, a magnitude of 1e17 or
// more, or one below 0.00001 but not zero) is unequal to every amount and
// ordered where its value lies; a NaN is in no order at all and sorts last.
int32_t compare_with_unholdable(const MoneyValue& m, double d, int32_t op) {
    if (equality_op(op)) return 1;
    if (std::isnan(d)) {
        if (op == COMP_LESSER || op == COMP_LESSER_EQUAL) return 1;
        return -1;  // not greater either; the sorts put NaN last
    }
    if (std::fabs(d) >= 1.0) return d > 0 ? -1 : 1;
    int s = money_sign(m);  // the float lies strictly between -0.00001 and 0.00001
    if (s) return s;
    return d > 0 ? -1 : 1;
}

// ---- arithmetic -----------------------------------------------------------------------------

// An operand of the math actions: a money! as it is; an integer! exactly;
// a float! or percent! without the decimals past the fifth.
MoneyValue math_operand(const Cell* c) {
    switch (c->type()) {
    case TYPE_MONEY: return money_value_of(c);
    case TYPE_INTEGER: return money_from_int32(integer_get(c));
    case TYPE_FLOAT:
    case TYPE_PERCENT: return from_float_cell(c, false);
    default: raise_invalid_type(c->type());
    }
}

MoneyStatus apply_op(MoneyValue& a, const MoneyValue& b, int32_t op) {
    switch (op) {
    case OP_ADD: return money_add(a, b);
    case OP_SUB: return money_subtract(a, b);
    case OP_MUL: return money_multiply(a, b);
    case OP_DIV: return money_divide(a, b);
    case OP_REM: return money_remainder(a, b);
    default: raise_invalid_type(TYPE_MONEY);
    }
}

void money_add_action() { money_do_math(OP_ADD); }
void money_subtract_action() { money_do_math(OP_SUB); }
void money_multiply_action() { money_do_math(OP_MUL); }
void money_divide_action() { money_do_math(OP_DIV); }
void money_remainder_action() { money_do_math(OP_REM); }

void money_absolute() {
    Cell* value = stack_arguments();
    value->header &= ~kMoneyNegativeFlag;
}

Cell* money_negate(Cell* value) {
    MoneyValue v = money_value_of(value);
    v.negative = !v.negative;
    return money_set_cell(value, v, money_currency_of(value));
}

bool money_even_q(const Cell* value) { return money_get_digit(money_value_of(value).amount, kMoneyUnitsDigit) % 2 == 0; }
bool money_odd_q(const Cell* value) { return !money_even_q(value); }

// ---- fields ---------------------------------------------------------------------------------

enum MoneyField { FIELD_NONE = 0, FIELD_CODE = 1, FIELD_AMOUNT = 2 };

MoneyField field_of(const Cell* element) {
    if (element->is(TYPE_INTEGER)) {
        int32_t i = integer_get(element);
        return i == 1 ? FIELD_CODE : i == 2 ? FIELD_AMOUNT : FIELD_NONE;
    }
    if (!element->is(TYPE_WORD)) return FIELD_NONE;
    uint32_t s = symbol_resolve(element->data2);
    if (s == symbol_resolve(g_sym.money_code)) return FIELD_CODE;
    if (s == symbol_resolve(g_sym.amount)) return FIELD_AMOUNT;
    return FIELD_NONE;
}

// Writes the field of [value] into [value]'s cell.
Cell* read_field(Cell* value, MoneyField field) {
    int32_t currency = money_currency_of(value);
    if (field == FIELD_AMOUNT) return money_set_cell(value, money_value_of(value), 0);
    const char* code = money_currency_code(currency);
    if (!code) {
        cell_set(value, TYPE_NONE);
        return value;
    }
    Cell word;
    word_from_cstring(&word, code);
    return copy_cell(&word, value);
}

// ---- services -------------------------------------------------------------------------------

bool make_from_literal(Cell* out, const LexerMoney& m) {
    int32_t currency = 0;
    if (m.currency) {
        currency = money_currency_find(reinterpret_cast<const uint8_t*>(m.currency), std::strlen(m.currency));
        if (currency < 0) return false;
    }
    MoneyValue v;
    if (money_from_digits(m.negative, m.whole, m.whole_len, m.fraction, m.fraction_len, v) != MoneyStatus::ok)
        return false;
    money_set_cell(out, v, currency);
    return true;
}

double to_double_service(const Cell* c) { return money_to_double(money_value_of(c)); }

int32_t to_integer_service(const Cell* c) {
    int32_t n = 0;
    if (money_to_int32(money_value_of(c), n) != MoneyStatus::ok) raise_type_limit(TYPE_INTEGER);
    return n;
}

void from_number_service(Cell* out, const Cell* amount, int32_t currency) {
    MoneyValue v = amount->is(TYPE_INTEGER) ? money_from_int32(integer_get(amount)) : from_float_cell(amount, true);
    money_set_cell(out, v, currency);
}

// A uniform draw in 0 .. n.
int32_t draw_upto(bool secure, int32_t n) { return g_number_services.random_int(secure, n + 1) - 1; }

}  // namespace

// ---- cells ----------------------------------------------------------------------------------

MoneyValue money_value_of(const Cell* c) {
    MoneyValue v;
    std::memcpy(v.amount.bytes, reinterpret_cast<const uint8_t*>(c) + kAmountOffset, kMoneyAmountBytes);
    v.negative = (c->header & kMoneyNegativeFlag) && !money_zero_q(v.amount);
    return v;
}

Cell* money_set_cell(Cell* c, const MoneyValue& v, int32_t currency) {
    uint32_t header = TYPE_MONEY | (money_sign(v) < 0 ? kMoneyNegativeFlag : 0);
    cell_set(c, header, static_cast<uint32_t>(currency) & 0xFF);
    std::memcpy(reinterpret_cast<uint8_t*>(c) + kAmountOffset, v.amount.bytes, kMoneyAmountBytes);
    return c;
}

bool money_make_at(Cell* c, bool negative, uint32_t currency, const uint8_t* amount) {
    if (currency > static_cast<uint32_t>(money_currency_count()) || !money_amount_valid_q(amount)) return false;
    MoneyValue v;
    std::memcpy(v.amount.bytes, amount, kMoneyAmountBytes);
    v.negative = negative;
    money_set_cell(c, v, static_cast<int32_t>(currency));
    return true;
}

int32_t money_find_currency(const Cell* word) { return currency_of_word(word); }

// ---- actions --------------------------------------------------------------------------------

Cell* money_make(Cell* proto, Cell* spec, int32_t type) {
    if (spec->is(TYPE_WORD)) {
        int32_t currency = currency_of_word(spec);
        if (currency < 0) raise_bad_make_arg(spec);
        return money_set_cell(proto, MoneyValue{}, currency);
    }
    if (spec->is(TYPE_BLOCK)) return make_from_block(proto, spec);
    return money_to(proto, spec, type);
}

Cell* money_to(Cell* proto, Cell* spec, int32_t) {
    switch (spec->type()) {
    case TYPE_MONEY: return copy_cell(spec, proto);
    case TYPE_INTEGER: return money_set_cell(proto, money_from_int32(integer_get(spec)), 0);
    case TYPE_FLOAT: return money_set_cell(proto, from_float_cell(spec, true), 0);
    default:
        if (!type_string_family(spec->type())) raise_bad_to_arg(spec);
        int32_t currency = 0;
        MoneyValue v = from_text(spec, &currency);
        return money_set_cell(proto, v, currency);
    }
}

// Draws each digit from the most significant one down: up to the first
// digit drawn below the value's own, a digit is drawn from 0 to the value's
// digit, and a draw equal to it is kept only once in a thousand times;
// after that, every digit is uniform. So the result lies below the value
// almost always, and its digits are spread evenly.
Cell* money_random(Cell* value, bool seed, bool secure, bool) {
    if (!g_number_services.random_int) error_raise(ErrCat::Internal, "not-done");
    if (seed) {
        uint32_t sign = (value->header & kMoneyNegativeFlag) ? 1u : 0u;
        g_number_services.random_seed(static_cast<int32_t>(value->data1 ^ value->data2 ^ value->data3 ^ sign));
        cell_set_unset(value);
        return value;
    }
    MoneyValue v = money_value_of(value);
    bool bounded = true;
    for (int i = 1; i <= kMoneyDigits; i++) {
        int d = money_get_digit(v.amount, i);
        if (!bounded) {
            money_set_digit(v.amount, i, draw_upto(secure, 9));
            continue;
        }
        if (d == 0) continue;  // the only draw possible; leading zeros stay
        for (;;) {
            int r = draw_upto(secure, d);
            if (r < d) {
                money_set_digit(v.amount, i, r);
                bounded = false;
                break;
            }
            if (draw_upto(secure, 999) == draw_upto(secure, 999)) break;
        }
    }
    return money_set_cell(value, v, money_currency_of(value));
}

int32_t money_form(const Cell* value, Cell* buffer, const Cell*, int32_t limit) {
    return append_text(value, buffer, false, true, limit);
}

int32_t money_mold(const Cell* value, Cell* buffer, bool, bool all, bool, const Cell*, int32_t limit, int32_t) {
    return append_text(value, buffer, all, false, limit);
}

const Cell* money_eval_path(Cell* parent, Cell* element, Cell* value, const EvalPathArgs& args) {
    Cell none{TYPE_NONE, 0, 0, 0};
    const Cell* path = args.path ? args.path : &none;
    if (value) error_raise(ErrCat::Script, "bad-path-set", path, element);
    MoneyField field = field_of(element);
    if (field == FIELD_NONE) error_raise(ErrCat::Script, "invalid-path", path, element);
    return read_field(parent, field);
}

Cell* money_pick(Cell* value, int32_t, const Cell* index_cell) {
    MoneyField field = field_of(index_cell);
    if (field == FIELD_NONE) error_raise(ErrCat::Script, "out-of-range", index_cell);
    return read_field(value, field);
}

int32_t money_compare(const Cell* value1, const Cell* value2, int32_t op) {
    int32_t type2 = value2->type();
    bool identity = op == COMP_STRICT_EQUAL || op >= COMP_SAME;
    if (identity && type2 != TYPE_MONEY) return 1;
    MoneyValue a = money_value_of(value1), b;
    switch (type2) {
    case TYPE_MONEY: {
        int32_t ca = money_currency_of(value1), cb = money_currency_of(value2);
        switch (op) {
        case COMP_SORT:
        case COMP_CASE_SORT:
            return compare_full(value1, value2);
        case COMP_EQUAL:
        case COMP_NOT_EQUAL:
            if (!currencies_agree(ca, cb)) return 1;
            break;
        case COMP_STRICT_EQUAL:
        case COMP_SAME:
            if (ca != cb) return 1;
            break;
        case COMP_LESSER:
        case COMP_LESSER_EQUAL:
        case COMP_GREATER:
        case COMP_GREATER_EQUAL:
            if (!currencies_agree(ca, cb)) error_raise(ErrCat::Script, "wrong-denom", value1, value2);
            break;
        default:  // find and select: a key with a currency matches only that currency
            if (ca && ca != cb) return 1;
            break;
        }
        b = money_value_of(value2);
        break;
    }
    case TYPE_INTEGER:
        b = money_from_int32(integer_get(value2));
        break;
    case TYPE_FLOAT:
        if (money_from_double(float_get(value2), false, b) != MoneyStatus::ok)
            return compare_with_unholdable(a, float_get(value2), op);
        b = from_float_cell(value2, true);
        break;
    default:
        return kCompareIncomparable;
    }
    return money_compare_values(a, b);
}

void money_do_math(int32_t op) {
    Cell* args = stack_arguments();
    const Cell* value1 = args;
    const Cell* value2 = args + 1;
    bool money1 = value1->is(TYPE_MONEY), money2 = value2->is(TYPE_MONEY);
    if ((money1 && money2 && op == OP_MUL) || (!money1 && (op == OP_DIV || op == OP_REM)))
        raise_invalid_type(value1->type());
    MoneyValue a = math_operand(value1), b = math_operand(value2);
    int32_t ca = money1 ? money_currency_of(value1) : 0, cb = money2 ? money_currency_of(value2) : 0;
    if (!currencies_agree(ca, cb)) error_raise(ErrCat::Script, "wrong-denom", value1, value2);
    check_math(apply_op(a, b, op));
    if (money1 && money2 && op == OP_DIV) {
        float_set_cell(args, money_to_double(a));
        return;
    }
    money_set_cell(args, a, cb ? cb : ca);
}

// Rounds to a multiple of the scale s: with r the remainder of |value| by
// s, the candidates are |value| - r (down) and that plus s (up); a value
// already a multiple (r = 0) stays as it is under every mode.
Cell* money_round(Cell* value, const RoundArgs& args) {
    MoneyValue v = money_value_of(value);
    if (money_zero_q(v.amount)) return value;
    MoneyValue scale;
    money_set_digit(scale.amount, kMoneyUnitsDigit, 1);  // $1 without /to
    if (const Cell* to = args.to) {
        switch (to->type()) {
        case TYPE_MONEY: scale = money_value_of(to); break;
        case TYPE_INTEGER: scale = money_from_int32(integer_get(to)); break;
        case TYPE_FLOAT: scale = from_float_cell(to, true); break;
        default: {
            Cell word, dt = type_cell(to->type());
            number_call_word(&word);
            error_raise(ErrCat::Script, "not-related", &word, &dt);
        }
        }
    }
    scale.negative = false;
    if (money_zero_q(scale.amount)) return value;
    MoneyValue magnitude = v;
    magnitude.negative = false;
    MoneyValue rest = magnitude;
    check_math(money_remainder(rest, scale));
    if (money_zero_q(rest.amount)) return value;
    MoneyValue down = magnitude;
    check_math(money_subtract(down, rest));
    MoneyValue other = scale;  // s - r: the distance up
    check_math(money_subtract(other, rest));
    int nearer = money_compare_values(rest, other);  // < 0: down is nearer; 0: halfway
    bool up;
    if (args.down) up = false;
    else if (args.floor) up = v.negative;
    else if (args.ceiling) up = !v.negative;
    else if (nearer != 0) up = nearer > 0;
    else if (args.even) up = money_whole_quotient_odd_q(down.amount, scale.amount);
    else if (args.half_down) up = false;
    else if (args.half_ceiling) up = !v.negative;
    else up = true;
    if (up) check_math(money_add(down, scale));
    down.negative = v.negative;
    return money_set_cell(value, down, money_currency_of(value));
}

void money_init() {
    TypeRow(TYPE_MONEY)
        .set<ACT_MAKE>(money_make)
        .set<ACT_RANDOM>(money_random)
        .set<ACT_TO>(money_to)
        .set<ACT_FORM>(money_form)
        .set<ACT_MOLD>(money_mold)
        .set<ACT_EVAL_PATH>(money_eval_path)
        .set<ACT_COMPARE>(money_compare)
        .set<ACT_ABSOLUTE>(money_absolute)
        .set<ACT_ADD>(money_add_action)
        .set<ACT_DIVIDE>(money_divide_action)
        .set<ACT_MULTIPLY>(money_multiply_action)
        .set<ACT_NEGATE>(money_negate)
        .set<ACT_REMAINDER>(money_remainder_action)
        .set<ACT_ROUND>(money_round)
        .set<ACT_SUBTRACT>(money_subtract_action)
        .set<ACT_EVEN_Q>(money_even_q)
        .set<ACT_ODD_Q>(money_odd_q)
        .set<ACT_PICK>(money_pick)
        .commit();
    g_number_services.money_to_float = to_double_service;
    g_number_services.money_to_integer = to_integer_service;
    g_value_services.money_find_currency = money_find_currency;
    g_value_services.money_from_number = from_number_service;
    g_lexer_constructors.make_money = make_from_literal;
}

}  // namespace kel
