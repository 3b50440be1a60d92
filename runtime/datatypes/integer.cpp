// integer!: cells, the shared int32 arithmetic, conversions, text, compare,
// rounding and the integer implementations of the math actions.
#include "runtime/datatypes/integer.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "runtime/core/datatype.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/string.h"
#include "runtime/core/error.h"
#include "runtime/core/number_convert.h"
#include "runtime/datatypes/series.h"

namespace kel {

// Shared table of services from separately built modules. Each entry starts null, and each reader
// in this file checks its entry before calling it: conversions fall through to bad-to-arg, and
// random goes through need_service.
NumberServices g_number_services;

namespace {

// A datatype! cell for [type], used as the datatype argument of the errors raised below.
Cell type_cell(int32_t type) {
    Cell c;
    datatype_set(&c, type);
    return c;
}

[[noreturn]] void raise_math(const char* id) { error_raise(ErrCat::Math, id); }

[[noreturn]] void raise_invalid_type(int32_t type) {
    Cell dt = type_cell(type);
    error_raise(ErrCat::Script, "invalid-type", &dt);
}

// The error names the current call's word, or none! outside any frame, and the refused datatype.
[[noreturn]] void raise_not_related(int32_t type) {
    Cell word, dt = type_cell(type);
    number_call_word(&word);
    error_raise(ErrCat::Script, "not-related", &word, &dt);
}

[[noreturn]] void raise_bad_to_arg(int32_t type, const Cell* value) {
    Cell dt = type_cell(type);
    error_raise(ErrCat::Script, "bad-to-arg", &dt, value);
}

[[noreturn]] void raise_not_done() { error_raise(ErrCat::Internal, "not-done"); }

// The action slot of each arithmetic operator code.
int32_t math_op_slot(int32_t op) {
    // The table is indexed by the operator code itself, so its order follows OP_ADD through
    // OP_XOR. A code outside that range yields slot 0, which math_slot_fn treats like a type
    // without the action.
    static constexpr int32_t kSlots[] = {ACT_ADD, ACT_SUBTRACT, ACT_MULTIPLY, ACT_DIVIDE,
                                         ACT_REMAINDER, ACT_OR_T, ACT_AND_T, ACT_XOR_T};
    return op >= OP_ADD && op <= OP_XOR ? kSlots[op] : 0;
}

// [type]'s implementation of [op]; a type without one is reported as an
// invalid operand of type [reported].
FrameActionFn math_slot_fn(int32_t type, int32_t op, int32_t reported) {
    // Slot 0 skips the lookup, so an unknown operator raises invalid-type for [reported], just as
    // a type lacking the action does.
    int32_t slot = math_op_slot(op);
    AnyAction entry = slot ? action_entry(type, slot) : nullptr;
    if (!entry) raise_invalid_type(reported);
    // Entries are stored untyped. Math actions read their operands from the frame, so the caller
    // invokes the result with no arguments.
    return reinterpret_cast<FrameActionFn>(entry);
}

// Swaps the two frame arguments so that the right operand's type action finds itself first.
// number_math_hand_over does this only for operations it lets change places.
void swap_args() {
    Cell* args = stack_arguments();
    Cell first = args[0];
    args[0] = args[1];
    args[1] = first;
}

// Subtract, divide and remainder are left out because swapping their operands changes the result.
bool commutative_op(int32_t op) { return op == OP_ADD || op == OP_MUL || op == OP_OR || op == OP_AND || op == OP_XOR; }

// Mirror image of an ordering operator, for comparing with swapped values.
int32_t mirror_compare_op(int32_t op) {
    // Equality and the other non-ordering operators map to themselves. For example, 3 < $5 is
    // asked of money! as $5 > 3.
    switch (op) {
    case COMP_LESSER: return COMP_GREATER;
    case COMP_LESSER_EQUAL: return COMP_GREATER_EQUAL;
    case COMP_GREATER: return COMP_LESSER;
    case COMP_GREATER_EQUAL: return COMP_LESSER_EQUAL;
    default: return op;
    }
}

// Returns a present service pointer unchanged; a null one raises internal not-done instead of
// being called.
template <typename Fn> Fn need_service(Fn fn) {
    if (!fn) raise_not_done();
    return fn;
}

// b^e for e >= 0 by squaring; false when a product overflows int32.
bool integer_power_exact(int32_t base, int32_t exponent, int32_t& out) {
    // Trace of 3^5: result=3, base=9, e=2; base=81, e=1; result=243, e=0. The base is squared only
    // while bits remain, so 46341^1 succeeds even though 46341 squared would overflow.
    int32_t result = 1;
    while (exponent != 0) {
        if ((exponent & 1) && __builtin_mul_overflow(result, base, &result)) return false;
        exponent >>= 1;
        if (exponent != 0 && __builtin_mul_overflow(base, base, &base)) return false;
    }
    out = result;
    return true;
}

// The value given to make and to, as an integer (logic! excepted).
int32_t integer_from_value(const Cell* spec) {
    // Each branch either returns or breaks to the shared bad-to-arg error. A missing service also
    // breaks, so that conversion fails as an unsupported type would.
    switch (spec->type()) {
    case TYPE_INTEGER:
    case TYPE_CHAR:
        return integer_get(spec);
    case TYPE_FLOAT:
    case TYPE_PERCENT:
        return float_to_int32_limit(float_get(spec), TYPE_INTEGER);
    case TYPE_TIME:
        // To the nearest second, halves away from zero: adding 0.5 and
        // truncating would take -5:00 to -17999.
        return float_to_int32_limit(std::round(float_get(spec)), TYPE_INTEGER);
    case TYPE_BINARY: {
        TextRun run = text_run_of(spec);
        uint32_t bits = 0;
        // Only the first four bytes count, read most significant first: #{0102} gives 258, and
        // #{0102030405} keeps 0x01020304. An empty binary gives 0.
        for (uint32_t i = 0; i < run.count && i < 4; i++) bits = bits << 8 | run.chars[i];
        return static_cast<int32_t>(bits);
    }
    case TYPE_ISSUE: {
        if (!g_number_services.word_spelling) break;
        std::string name = g_number_services.word_spelling(spec);
        NumberTextStatus status;
        // The 1 is the unit width, as run.unit is below: the UTF-8 spelling takes one byte per
        // unit.
        int32_t n = number_text_to_hex(reinterpret_cast<const uint8_t*>(name.data()), 1,
                                       static_cast<uint32_t>(name.size()), status);
        if (status != NUMBER_TEXT_OK) error_raise(ErrCat::Script, "invalid-data", spec);
        return n;
    }
    case TYPE_DATE:
        if (!g_number_services.date_to_epoch_seconds) break;
        return g_number_services.date_to_epoch_seconds(spec);
    case TYPE_MONEY:
        if (!g_number_services.money_to_integer) break;
        return g_number_services.money_to_integer(spec);
    default:
        // Text types parse as decimal. A failed parse falls through to bad-to-arg rather than
        // raising its own error.
        if (type_string_family(spec->type())) {
            TextRun run = text_run_of(spec);
            NumberTextStatus status;
            int32_t n = number_text_to_integer(run.chars, run.unit, run.count, status);
            if (status == NUMBER_TEXT_OK) return n;
        }
        break;
    }
    // Reached by every break above, and by any type with no case.
    raise_bad_to_arg(TYPE_INTEGER, spec);
}

}  // namespace

// ---------------------------------------------------------------------------
// Cells

void integer_box(int32_t value) { cell_set(stack_arguments(), TYPE_INTEGER, 0, static_cast<uint32_t>(value), 0); }

// Sets the whole cell: type, data2 holding the value, and data1 and data3 zero. Nothing from the
// slot's previous contents survives.
Cell* integer_push(int32_t value) {
    Cell* c = stack_push_cell();
    cell_set(c, TYPE_INTEGER, 0, static_cast<uint32_t>(value), 0);
    return c;
}

Cell* integer_set_cell(Cell* cell, int32_t value) {
    // Unlike integer_push, this changes only the type and the three data words and leaves the rest
    // of the header alone.
    cell_set_type(cell, TYPE_INTEGER);
    cell->data1 = 0;
    integer_put(cell, value);
    cell->data3 = 0;
    return cell;
}

Cell* integer_append_cell(const Cell* block, int32_t value) {
    Cell* c = block_append_slot(block);
    cell_set(c, TYPE_INTEGER, 0, static_cast<uint32_t>(value), 0);
    return c;
}

int32_t integer_get_result() {
    const Cell* result = stack_arguments();
    // The result slot can hold another type, for instance a float! left by an overflowing
    // integer_do_math, so the type is checked before data2 is read.
    return result->is(TYPE_INTEGER) ? integer_get(result) : 0;
}

int32_t integer_abs_checked(int32_t n) {
    // -2147483648 has no positive int32 counterpart, so that single input raises overflow instead
    // of being negated.
    if (n == INT32_MIN) raise_math("overflow");
    return n < 0 ? -n : n;
}

bool integer_float_out_of_range_q(const Cell* float_cell) { return !float_int32_range_q(float_get(float_cell)); }

size_t integer_form_to(char* out, int32_t n) {
    // Written backwards from the last digit's place, two digits per table read.
    static const char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    // Negation in unsigned arithmetic gives 2147483648 for -2147483648 without signed overflow.
    uint32_t magnitude = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    size_t sign = n < 0 ? 1 : 0;
    out[0] = '-';  // overwritten by the first digit when there is no sign
    // The digit count from the bit length: floor(bits x 1233 / 4096) is the
    // count of the smallest number of that length less one, or the count
    // itself (at most 9, as bits <= 32); one comparison tells which.
    static const uint32_t kPowers[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
    uint32_t odd = magnitude | 1;  // 0 has one digit, as 1 has
    // Trace: 1000 has 10 bits, and 10*1233>>12 = 3; since 1001 >= kPowers[3], digits = 4. For 999
    // the estimate is also 3, but 999 < 1000, so digits = 3. For 0, odd is 1 and digits = 1.
    size_t estimate = ((32 - static_cast<uint32_t>(__builtin_clz(odd))) * 1233) >> 12;
    size_t digits = estimate + (odd >= kPowers[estimate]);
    // p starts one past the last digit, and digits are written backwards from there.
    char* p = out + sign + digits;
    // Four digits a step: the two pairs of a group are divided out side by
    // side, so a six-digit number waits for two divisions, not three.
    while (magnitude >= 10000) {
        uint32_t group = magnitude % 10000;
        magnitude /= 10000;
        p -= 4;
        std::memcpy(p, kPairs + 2 * (group / 100), 2);
        std::memcpy(p + 2, kPairs + 2 * (group % 100), 2);
    }
    // At most four digits remain at this point.
    if (magnitude >= 100) {
        uint32_t pair = magnitude % 100;
        magnitude /= 100;
        p -= 2;
        std::memcpy(p, kPairs + 2 * pair, 2);
    }
    // The leading one or two digits end at p. Trace of -42: sign 1, digits 2, the loop and the
    // pair step are skipped, "42" goes to out+1, and 3 is returned.
    if (magnitude >= 10) std::memcpy(p - 2, kPairs + 2 * magnitude, 2);
    else p[-1] = static_cast<char>('0' + magnitude);
    // The length excludes any terminator and is at most 11, as for "-2147483648".
    return sign + digits;
}

const char* integer_form_signed(int32_t n) {
    // Twelve bytes hold the longest text plus its terminator. Each call overwrites the previous
    // text.
    static char text[12];
    text[integer_form_to(text, n)] = '\0';
    return text;
}

// ---------------------------------------------------------------------------
// Arithmetic

int32_t integer_do_math(int32_t a, int32_t b, int32_t op, Cell* float_cell) {
    int32_t r;
    double wide;
    switch (op) {
    case OP_ADD:
        // On overflow the result is recomputed in double. That is exact for sums and differences,
        // which need at most 33 bits. Products are rounded to double precision.
        if (!__builtin_add_overflow(a, b, &r)) break;
        wide = double(a) + double(b);
        goto overflowed;
    case OP_SUB:
        if (!__builtin_sub_overflow(a, b, &r)) break;
        wide = double(a) - double(b);
        goto overflowed;
    case OP_MUL:
        if (!__builtin_mul_overflow(a, b, &r)) break;
        wide = double(a) * double(b);
        goto overflowed;
    case OP_DIV:
        if (b == 0) raise_math("zero-divide");
        // In C++, INT32_MIN / -1 is undefined, so it is refused before dividing.
        if (a == INT32_MIN && b == -1) raise_math("overflow");
        r = a / b;
        // 7 / 2 puts 3.5 in the float cell but still returns the truncated 3. 6 / 3 is exact and
        // stays the integer 2.
        if (float_cell && a % b != 0) {
            float_set_cell(float_cell, double(a) / double(b));
            return r;
        }
        break;
    case OP_REM:
        if (b == 0) raise_math("zero-divide");
        if (a == INT32_MIN && b == -1) raise_math("overflow");
        // The remainder takes the dividend's sign: -7 % 2 is -1.
        r = a % b;
        break;
    case OP_OR: r = a | b; break;
    case OP_AND: r = a & b; break;
    case OP_XOR: r = a ^ b; break;
    default: raise_not_done();
    }
    // Only data2 is written, so the cell keeps whatever type it had, integer! or char!.
    if (float_cell) integer_put(float_cell, r);
    return r;

overflowed:
    // When a float cell exists, the return value is 0 and the caller must read the cell instead.
    if (!float_cell) raise_math("overflow");
    float_set_cell(float_cell, wide);
    return 0;
}

void integer_do_math_args(int32_t op) {
    Cell* args = stack_arguments();
    const Cell* value2 = args + 1;
    switch (value2->type()) {
    case TYPE_INTEGER:
    case TYPE_CHAR:
        // The result lands in args[0], the result slot, possibly as a float!. char! operands are
        // read from data2 just like integers.
        integer_do_math(integer_get(args), integer_get(value2), op, args);
        return;
    case TYPE_FLOAT:
    case TYPE_PERCENT:
    case TYPE_TIME:
        float_do_math(op);
        return;
    default:
        // The invalid-type error names the right operand's type, since that type could not take
        // the operation.
        if (!number_math_hand_over(op, TYPE_INTEGER)) raise_invalid_type(value2->type());
    }
}

void number_call_word(Cell* out) {
    // Outside any call frame there is no current word, so the cell becomes none!.
    if (g_stack.frame_top > g_stack.frame_bottom) {
        const CallFrame* frame = stack_current_frame();
        cell_set(out, TYPE_WORD, frame->word_ctx, frame->symbol, 0);
    } else {
        cell_set(out, TYPE_NONE);
    }
}

// A number on the left of a type that computes with numbers element-wise
// or as a scalar: the operands change places and that type does the work.
// Only operations whose result does not depend on the order may change
// places; the others are refused, but for an integer minus a pair or a
// point: n - p is computed as the pair (n, n) minus p, which moves to a
// point when a coordinate leaves 32 bits, and as -p + n for a point.
bool number_math_hand_over(int32_t op, int32_t left_type) {
    Cell* args = stack_arguments();
    int32_t right = args[1].type();
    bool integral_left = left_type == TYPE_INTEGER || left_type == TYPE_CHAR;
    // Errors name the left type when it is integral and the right type otherwise.
    int32_t refused_type = integral_left ? left_type : right;
    switch (right) {
    case TYPE_MONEY:
        // money! arithmetic takes its number on either side.
        if (left_type == TYPE_CHAR) return false;
        // money!'s action runs with the arguments in place, not swapped.
        math_slot_fn(TYPE_MONEY, op, right)();
        return true;
    case TYPE_DATE:
        if (left_type != TYPE_INTEGER) return false;
        // Only integer + date is accepted, and the date's action then receives the date first.
        if (op != OP_ADD) raise_not_related(TYPE_INTEGER);  // days are added only
        break;
    case TYPE_PAIR:
    case TYPE_POINT2D:
    case TYPE_POINT3D:
        if (left_type == TYPE_CHAR || left_type == TYPE_TIME) return false;
        if (op == OP_SUB && left_type == TYPE_INTEGER && right == TYPE_PAIR) {
            FrameActionFn subtract = math_slot_fn(TYPE_PAIR, OP_SUB, right);
            int32_t n = integer_get(args);
            // The integer is rewritten in place as a pair, so 3 - 1x2 becomes 3x3 - 1x2, which is
            // 2x1.
            pair_make_at(args, n, n);
            subtract();
            return true;
        }
        if (op == OP_SUB && left_type == TYPE_INTEGER) {
            auto negate = reinterpret_cast<UnaryFn>(action_entry(right, ACT_NEGATE));
            if (!negate) raise_invalid_type(right);
            math_slot_fn(right, OP_ADD, right);  // refuse before changing anything
            // Negates the right operand and stores the result back, so n - p continues below as p'
            // + n with the operands swapped.
            copy_cell(negate(args + 1), args + 1);
            op = OP_ADD;
        } else if (!commutative_op(op)) {
            raise_not_related(refused_type);
        }
        break;
    case TYPE_TUPLE:
        if (left_type == TYPE_CHAR) return false;
        if (!commutative_op(op)) raise_not_related(refused_type);
        break;
    case TYPE_VECTOR:
        if (!commutative_op(op)) raise_not_related(refused_type);
        break;
    default:
        return false;
    }
    // The action is looked up before the swap, so a missing action raises while the arguments are
    // still in their original order.
    FrameActionFn fn = math_slot_fn(right, op, right);
    swap_args();
    fn();
    return true;
}

// ---------------------------------------------------------------------------
// Actions

Cell* integer_make(Cell* proto, Cell* spec, int32_t type) {
    if (spec->is(TYPE_LOGIC)) {
        // A true logic! gives 1 and false gives 0, decided by data1 being nonzero.
        cell_set(proto, TYPE_INTEGER, 0, spec->data1 != 0 ? 1u : 0u, 0);
        return proto;
    }
    return integer_to(proto, spec, type);
}

Cell* integer_to(Cell* proto, Cell* spec, int32_t) {
    // The type argument is ignored, and the result is always integer!.
    int32_t n = integer_from_value(spec);
    cell_set(proto, TYPE_INTEGER, 0, static_cast<uint32_t>(n), 0);
    return proto;
}

// Keeps the header: a char! drawn through this action stays a char!.
Cell* integer_random(Cell* value, bool seed, bool secure, bool) {
    if (seed) {
        need_service(g_number_services.random_seed)(integer_get(value));
        // Seeding consumes the value and leaves unset! as the result.
        cell_set_unset(value);
        return value;
    }
    int32_t n = integer_get(value);
    // 0 is returned without drawing. Any other n is mapped by the service, which by its contract
    // gives 1 .. n, or -1 .. n for negative n.
    if (n != 0) integer_put(value, need_service(g_number_services.random_int)(secure, n));
    return value;
}

int32_t integer_form(const Cell* value, Cell* buffer, const Cell*, int32_t limit) {
    char text[12];
    size_t n = integer_form_to(text, integer_get(value));
    string_append_ascii(buffer, text, n);
    // Returns the limit less the number of characters appended.
    return limit - static_cast<int32_t>(n);
}

int32_t integer_mold(const Cell* value, Cell* buffer, bool, bool, bool, const Cell* part, int32_t limit, int32_t) {
    // Integer text has one form, so all of mold's flags are ignored.
    return integer_form(value, buffer, part, limit);
}

int32_t number_compare_with_money(const Cell* number, const Cell* money, int32_t op) {
    auto compare = reinterpret_cast<CompareFn>(action_entry(TYPE_MONEY, ACT_COMPARE));
    if (!compare) return kCompareIncomparable;
    // money! compares with the operands swapped and the operator mirrored, and the sign is flipped
    // back. So $5 > 3 giving 1 becomes -1 for 3 < $5. The incomparable marker passes through
    // unchanged.
    int32_t r = compare(money, number, mirror_compare_op(op));
    return r == kCompareIncomparable ? r : -r;
}

int32_t integer_compare(const Cell* value1, const Cell* value2, int32_t op) {
    int32_t type2 = value2->type();
    // Identity (find/same) is stricter than strict equality: never across types.
    if ((op == COMP_STRICT_EQUAL || op == COMP_SAME || op == COMP_FIND) && type2 != TYPE_INTEGER) return 1;
    switch (type2) {
    case TYPE_INTEGER:
    case TYPE_CHAR: {
        int32_t a = integer_get(value1), b = integer_get(value2);
        // This yields -1, 0 or 1 without computing a - b, which would overflow for -2147483648
        // against 1.
        return (a > b) - (a < b);
    }
    case TYPE_FLOAT:
    case TYPE_PERCENT:
    case TYPE_TIME:
        // Every int32 converts to double exactly, so only the float side can be inexact.
        return float_compare_numbers(double(integer_get(value1)), float_get(value2), op);
    case TYPE_MONEY:
        return number_compare_with_money(value1, value2, op);
    default:
        return kCompareIncomparable;
    }
}

void integer_absolute() {
    Cell* value = stack_arguments();
    integer_put(value, integer_abs_checked(integer_get(value)));
}

void integer_add() { integer_do_math_args(OP_ADD); }
void integer_subtract() { integer_do_math_args(OP_SUB); }
void integer_multiply() { integer_do_math_args(OP_MUL); }
void integer_divide() { integer_do_math_args(OP_DIV); }
void integer_remainder() { integer_do_math_args(OP_REM); }
void integer_or() { integer_do_math_args(OP_OR); }
void integer_and() { integer_do_math_args(OP_AND); }
void integer_xor() { integer_do_math_args(OP_XOR); }

Cell* integer_negate(Cell* value) {
    int32_t n = integer_get(value);
    if (n == INT32_MIN) raise_math("overflow");
    integer_put(value, -n);
    return value;
}

Cell* integer_complement(Cell* value) {
    // Complement never overflows: ~0 is -1 and ~-2147483648 is 2147483647.
    integer_put(value, ~integer_get(value));
    return value;
}

// In two's complement the low bit decides for negatives too: -3 & 1 is 1, so -3 is odd.
bool integer_even_q(const Cell* value) { return (integer_get(value) & 1) == 0; }
bool integer_odd_q(const Cell* value) { return (integer_get(value) & 1) != 0; }

void integer_power() {
    Cell* args = stack_arguments();
    const Cell* exponent = args + 1;
    // Any exponent other than integer! or float! raises expect-arg.
    if (!exponent->is(TYPE_INTEGER) && !exponent->is(TYPE_FLOAT)) number_raise_expect_arg(exponent);
    int32_t result;
    // A negative or float! exponent, or an overflowing power, falls through to float. For example,
    // 2 ** -1 and 2 ** 31 are both computed by float_power.
    if (exponent->is(TYPE_INTEGER) && integer_get(exponent) >= 0 &&
        integer_power_exact(integer_get(args), integer_get(exponent), result)) {
        integer_put(args, result);
        return;
    }
    // The base is rewritten in place as float! so that float_power reads both frame arguments as
    // numbers.
    float_set_cell(args, double(integer_get(args)));
    float_power();
}

void number_raise_expect_arg(const Cell* value) {
    Cell word, none, dt = type_cell(value->type());
    number_call_word(&word);
    cell_set(&none, TYPE_NONE);
    error_raise(ErrCat::Script, "expect-arg", &word, &dt, &none);
}

// Rounding to a multiple of the scale, computed in 64 bits so that neither
// -2147483648 nor a scale of -2147483648 needs a special case; only a result
// outside int32 is an overflow.
Cell* integer_round(Cell* value, const RoundArgs& args) {
    int64_t scale = 1;
    if (args.to) {
        // A money! scale is refused. Any other non-integer scale rounds the value as a float!
        // through float_round.
        if (args.to->is(TYPE_MONEY)) raise_not_related(TYPE_MONEY);
        if (!args.to->is(TYPE_INTEGER)) {
            float_set_cell(value, double(integer_get(value)));
            return float_round(value, args);
        }
        scale = integer_get(args.to);
        // In 64 bits, negating a scale of -2147483648 is fine.
        if (scale < 0) scale = -scale;
    }
    int64_t n = integer_get(value);
    // A zero scale, like an exact multiple below, leaves the value unchanged.
    if (scale == 0) return value;
    bool negative = n < 0;
    int64_t m = negative ? -n : n;
    int64_t r = m % scale;
    if (r == 0) return value;
    int64_t t = m / scale;
    int64_t down = m - r, up = m + (scale - r);
    int64_t result;
    // Trace, rounding 17 to 5: m=17, r=2, down=15, up=20, and 2r < 5 gives 15. For -15 to 10 the
    // halves tie: the default and floor give -20, while ceiling and half_ceiling give -10.
    if (args.down) result = down;
    else if (args.floor) result = negative ? up : down;
    else if (args.ceiling) result = negative ? down : up;
    else if (2 * r < scale) result = down;
    else if (2 * r > scale) result = up;
    else if (args.even) result = (t & 1) ? up : down;
    else if (args.half_down) result = down;
    else if (args.half_ceiling) result = negative ? down : up;
    else result = up;
    if (negative) result = -result;
    // Rounding 2147483647 to 10 gives up = 2147483650, which is outside int32 and raises overflow.
    if (result < INT32_MIN || result > INT32_MAX) raise_math("overflow");
    integer_put(value, static_cast<int32_t>(result));
    return value;
}

void integer_init() {
    // Registers the listed action slots for integer!. The arithmetic slots here are the ones that
    // math_op_slot maps each operator to.
    TypeRow(TYPE_INTEGER)
        .set<ACT_MAKE>(integer_make)
        .set<ACT_RANDOM>(integer_random)
        .set<ACT_TO>(integer_to)
        .set<ACT_FORM>(integer_form)
        .set<ACT_MOLD>(integer_mold)
        .set<ACT_COMPARE>(integer_compare)
        .set<ACT_ABSOLUTE>(integer_absolute)
        .set<ACT_ADD>(integer_add)
        .set<ACT_DIVIDE>(integer_divide)
        .set<ACT_MULTIPLY>(integer_multiply)
        .set<ACT_NEGATE>(integer_negate)
        .set<ACT_POWER>(integer_power)
        .set<ACT_REMAINDER>(integer_remainder)
        .set<ACT_ROUND>(integer_round)
        .set<ACT_SUBTRACT>(integer_subtract)
        .set<ACT_EVEN_Q>(integer_even_q)
        .set<ACT_ODD_Q>(integer_odd_q)
        .set<ACT_AND_T>(integer_and)
        .set<ACT_COMPLEMENT>(integer_complement)
        .set<ACT_OR_T>(integer_or)
        .set<ACT_XOR_T>(integer_xor)
        .commit();
}

}  // namespace kel
