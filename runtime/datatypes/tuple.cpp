// tuple!: constructors, make/to, saturating arithmetic, comparison, path
// access, pick, reverse, random and the dotted text.
#include "runtime/datatypes/tuple.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "runtime/core/datatype.h"
#include "runtime/core/error.h"
#include "runtime/core/symbols.h"
#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/scalar_support.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/stack.h"
#include "runtime/loader/lexer_values.h"

namespace kel {

namespace {

// Names tuple! as the target type of the shared bad-to-arg error.
[[noreturn]] void raise_bad_to_arg(const Cell* value) { kel::raise_bad_to_arg(TYPE_TUPLE, value); }

[[noreturn]] void raise_out_of_range(int32_t index) {
    // The index's bits go into an integer! cell unchanged, so an index of -1 is reported as -1.
    Cell n{TYPE_INTEGER, 0, static_cast<uint32_t>(index), 0};
    error_raise(ErrCat::Script, "out-of-range", &n);
}

// Saturates to one byte: 300 gives 255, -5 gives 0.
uint8_t clamp_byte(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

int hex_digit(uint32_t c) {
    if (c >= '0' && c <= '9') return int(c - '0');
    if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
    return -1;
}

// The bytes of a block of at most 12 integers, chars and floats in 0..255.
uint32_t bytes_of_block(const Cell* block, uint8_t* out) {
    // The length counts from the block's head index, so only the items from there on are
    // converted; more than 12 raise bad-to-arg before any byte is written.
    uint32_t n = static_cast<uint32_t>(series_length(block));
    if (n > kTupleMaxLength) raise_bad_to_arg(block);
    const Cell* items = node_cells(block->data2) + block->data1;
    for (uint32_t i = 0; i < n; i++) {
        const Cell& v = items[i];
        double d;
        // The integer payload is read as signed, so -1 fails the range check instead of wrapping.
        // A char uses its code point, so one above 255 fails. A float is truncated first, so 255.9
        // gives 255, and the negated test below also refuses NaN.
        if (v.is(TYPE_INTEGER)) d = static_cast<int32_t>(v.data2);
        else if (v.is(TYPE_CHAR)) d = v.data2;
        else if (v.is(TYPE_FLOAT)) d = std::trunc(cell_get_float(&v));
        else raise_bad_to_arg(block);
        if (!(d >= 0 && d <= 255)) raise_bad_to_arg(block);
        out[i] = static_cast<uint8_t>(d);
    }
    return n;
}

}  // namespace

// ---- constructors -------------------------------------------------------------------------

Cell* tuple_make_at(Cell* cell, const uint8_t* bytes, uint32_t n) {
    // Counts above 12 are cut to 12, and the length field is never set below 3, so two bytes still
    // give a three-byte tuple; bytes past n are not written here.
    n = std::min(n, kTupleMaxLength);
    cell_set(cell, TYPE_TUPLE);
    for (uint32_t i = 0; i < n; i++) tuple_set_byte(cell, i, bytes[i]);
    tuple_set_length(cell, std::max(n, 3u));
    return cell;
}

Cell* tuple_push(uint32_t length, uint32_t word1, uint32_t word2, uint32_t word3) {
    Cell* c = stack_push_cell();
    cell_set(c, TYPE_TUPLE, word1, word2, word3);
    tuple_set_length(c, std::clamp(length, 3u, kTupleMaxLength));
    return c;
}

// Only each integer's low byte is kept: 256 gives 0 and -1 gives 255, with no saturation.
Cell* tuple_push_bytes(uint32_t n, const int32_t* values) {
    uint8_t bytes[kTupleMaxLength];
    n = std::min(n, kTupleMaxLength);
    for (uint32_t i = 0; i < n; i++) bytes[i] = static_cast<uint8_t>(values[i]);
    return tuple_make_at(stack_push_cell(), bytes, n);
}

// Each channel keeps its low byte; the fourth byte is passed on only when a is not -1.
Cell* tuple_make_rgba(Cell* cell, int32_t r, int32_t g, int32_t b, int32_t a) {
    uint8_t bytes[4] = {uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(a)};
    return tuple_make_at(cell, bytes, a == -1 ? 3 : 4);
}

Cell* tuple_from_binary(const Cell* binary, Cell* cell) {
    uint8_t bytes[kTupleMaxLength];
    uint32_t n = std::min(binary_length(binary), kTupleMaxLength);
    std::copy_n(binary_head(binary), n, bytes);
    return tuple_make_at(cell, bytes, n);
}

// A character that is not a hexadecimal digit (one above 127 included)
// makes the name invalid data.
Cell* tuple_from_issue(const Cell* issue, Cell* cell) {
    std::string name(symbol_name(issue->data2));
    size_t n = name.size();
    int digits[8];
    if (n != 3 && n != 6 && n != 8) error_raise(ErrCat::Script, "invalid-data", issue);
    for (size_t i = 0; i < n; i++)
        if ((digits[i] = hex_digit(static_cast<uint8_t>(name[i]))) < 0) error_raise(ErrCat::Script, "invalid-data", issue);
    uint8_t bytes[4];
    // Three digits give one byte per digit (#F0A gives 15.0.10); six or eight give one byte per
    // pair (#FF8000 gives 255.128.0).
    uint32_t count = n == 3 ? 3 : uint32_t(n / 2);
    for (uint32_t i = 0; i < count; i++)
        bytes[i] = static_cast<uint8_t>(n == 3 ? digits[i] : digits[2 * i] << 4 | digits[2 * i + 1]);
    return tuple_make_at(cell, bytes, count);
}

bool tuple_zero_q(const Cell* t) {
    for (uint32_t i = 0, n = tuple_length(t); i < n; i++)
        if (tuple_byte(t, i)) return false;
    return true;
}

// ---- make and to --------------------------------------------------------------------------

Cell* tuple_to(Cell* proto, Cell* spec, int32_t) {
    // The type argument is unused. The result is built in a local cell and copied into proto only
    // on success, so a raised error leaves proto as it was.
    uint8_t bytes[kTupleMaxLength];
    uint32_t t = spec->type();
    Cell out;
    if (t == TYPE_TUPLE) return copy_cell(spec, proto);
    if (t == TYPE_BLOCK || t == TYPE_PAREN || t == TYPE_HASH) {
        tuple_make_at(&out, bytes, bytes_of_block(spec, bytes));
    } else if (t == TYPE_BINARY) {
        tuple_from_binary(spec, &out);
    } else if (t == TYPE_ISSUE) {
        tuple_from_issue(spec, &out);
    } else if (type_string_family(t)) {
        // The string is loaded as source text, and the loaded value must itself be a tuple, else
        // bad-to-arg.
        if (!string_load_value(spec, &out) || !out.is(TYPE_TUPLE)) raise_bad_to_arg(spec);
    } else {
        raise_bad_to_arg(spec);
    }
    return copy_cell(&out, proto);
}

// ---- arithmetic ---------------------------------------------------------------------------

// Every byte of the first tuple with the second operand's byte (0 past its
// length) or number, saturating at 0 and 255. A float operand works on each
// byte in floating point and truncates toward zero.
void tuple_do_math(int32_t op) {
    // The first frame argument must already be a tuple (not-related otherwise) and receives the
    // result in place of the left operand.
    Cell* args = stack_arguments();
    Cell* a = &args[0];
    const Cell* b = &args[1];
    if (!a->is(TYPE_TUPLE)) raise_not_related(a->type());
    uint32_t tb = b->type();
    uint32_t la = tuple_length(a), n = la;
    // All work goes into the copy r, written back only at the end, so a zero-divide halfway
    // through leaves the argument unchanged.
    Cell r = *a;
    if (tb == TYPE_FLOAT || tb == TYPE_PERCENT) {
        double f = cell_get_float(b);
        for (uint32_t i = 0; i < la; i++) {
            // Each byte passes through the float operation, then NaN becomes 0 and the value
            // clamps to 0..255: 200.100.50 * 1.5 gives 255.150.75. The length stays the left
            // tuple's.
            double v = std::trunc(float_do_op(tuple_byte(a, i), f, op));
            tuple_set_byte(&r, i, std::isnan(v) ? 0 : v >= 255 ? 255 : v <= 0 ? 0 : static_cast<uint8_t>(v));
        }
        *a = r;
        return;
    }
    if (tb == TYPE_TUPLE) n = std::max(la, tuple_length(b));
    else if (tb != TYPE_INTEGER) raise_invalid_type(tb);
    for (uint32_t i = 0; i < n; i++) {
        int64_t x = i < la ? tuple_byte(a, i) : 0;
        // The integer is read as signed, so subtracting -5 adds 5; int64_t holds a byte times any
        // int32 before clamping.
        int64_t y = tb == TYPE_INTEGER ? static_cast<int32_t>(b->data2) : i < tuple_length(b) ? tuple_byte(b, i) : 0;
        int64_t v;
        switch (op) {
        case OP_ADD: v = x + y; break;
        case OP_SUB: v = x - y; break;
        case OP_MUL: v = x * y; break;
        case OP_DIV:
        case OP_REM:
            if (y == 0) error_raise(ErrCat::Math, "zero-divide");
            // C++ division truncates toward zero, so a negative integer divisor gives a result of
            // 0 or below, which clamps to 0.
            v = op == OP_DIV ? x / y : x % y;
            break;
        case OP_OR: v = x | y; break;
        case OP_AND: v = x & y; break;
        default: v = x ^ y; break;
        }
        tuple_set_byte(&r, i, clamp_byte(v));
    }
    tuple_set_length(&r, n);
    *a = r;
}

namespace {
void tuple_add() { tuple_do_math(OP_ADD); }
void tuple_subtract() { tuple_do_math(OP_SUB); }
void tuple_multiply() { tuple_do_math(OP_MUL); }
void tuple_divide() { tuple_do_math(OP_DIV); }
void tuple_remainder() { tuple_do_math(OP_REM); }
void tuple_or() { tuple_do_math(OP_OR); }
void tuple_and() { tuple_do_math(OP_AND); }
void tuple_xor() { tuple_do_math(OP_XOR); }
}  // namespace

// Works in place: 1.2.3 becomes 254.253.252, and bytes past the length are untouched.
Cell* tuple_complement(Cell* value) {
    for (uint32_t i = 0, n = tuple_length(value); i < n; i++)
        tuple_set_byte(value, i, static_cast<uint8_t>(255 - tuple_byte(value, i)));
    return value;
}

// ---- comparison, text, access ---------------------------------------------------------------

// Byte by byte up to the longer length, a missing byte counting as 0: the
// same answer for every operator, so 1.2.3 equals 1.2.3.0.
int32_t tuple_compare(const Cell* value1, const Cell* value2, int32_t) {
    if (!value2->is(TYPE_TUPLE)) return kCompareIncomparable;
    uint32_t n = std::max(tuple_length(value1), tuple_length(value2));
    for (uint32_t i = 0; i < n; i++) {
        uint8_t x = i < tuple_length(value1) ? tuple_byte(value1, i) : 0;
        uint8_t y = i < tuple_length(value2) ? tuple_byte(value2, i) : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

int32_t tuple_form(const Cell* value, Cell* buffer, const Cell*, int32_t limit) {
    // Each byte needs at most three digits and a dot, so 48 chars hold 12 bytes. The limit never
    // cuts the text; it only has the written count subtracted from it.
    char text[4 * kTupleMaxLength];
    size_t n = 0;
    for (uint32_t i = 0, len = tuple_length(value); i < len; i++) {
        if (i) text[n++] = '.';
        n += integer_form_to(text + n, tuple_byte(value, i));
    }
    string_append_ascii(buffer, text, n);
    return limit - static_cast<int32_t>(n);
}

int32_t tuple_mold(const Cell* value, Cell* buffer, bool, bool, bool, const Cell* part, int32_t limit, int32_t) {
    return tuple_form(value, buffer, part, limit);
}

int32_t tuple_length_q(const Cell* value) { return static_cast<int32_t>(tuple_length(value)); }

// Indexes are 1-based; 0, a negative index or one past the length raises out-of-range. The cell
// itself is overwritten with an integer! holding the byte.
Cell* tuple_pick(Cell* value, int32_t index, const Cell*) {
    if (index < 1 || uint32_t(index) > tuple_length(value)) raise_out_of_range(index);
    uint8_t b = tuple_byte(value, uint32_t(index - 1));
    cell_set(value, TYPE_INTEGER, 0, b, 0);
    return value;
}

// t/i reads byte i; t/i: n stores n clamped to 0..255; t/i: none cuts the
// tuple before i (never below 3 bytes).
const Cell* tuple_eval_path(Cell* parent, Cell* element, Cell* value, const EvalPathArgs&) {
    if (!element->is(TYPE_INTEGER)) raise_invalid_type(element->type());
    int32_t index = static_cast<int32_t>(element->data2);
    // A read picks from a copy held in a function-level static cell, so the parent keeps its
    // tuple. The returned pointer is shared by every tuple path read and is overwritten by the
    // next one.
    if (!value) {
        static Cell result;
        result = *parent;
        return tuple_pick(&result, index, element);
    }
    if (!value->is(TYPE_INTEGER) && !value->is(TYPE_NONE)) raise_invalid_type(value->type());
    uint32_t n = tuple_length(parent);
    if (index < 1 || uint32_t(index) > n) raise_out_of_range(index);
    uint32_t i = uint32_t(index - 1);
    if (value->is(TYPE_INTEGER)) {
        tuple_set_byte(parent, i, clamp_byte(static_cast<int32_t>(value->data2)));
    } else {
        for (uint32_t k = i; k < n; k++) tuple_set_byte(parent, k, 0);
        tuple_set_length(parent, std::max(i, 3u));
    }
    return value;
}

// Reverses the first /part bytes (all without it), by records of /skip bytes.
Cell* tuple_reverse(Cell* value, const Cell* part, const Cell* skip) {
    // Both refinements are checked before any byte moves. With /skip 2, 1.2.3.4.5.6 becomes
    // 5.6.3.4.1.2; with /part 4 it becomes 4.3.2.1.5.6.
    uint32_t n = tuple_length(value);
    if (part) {
        if (!part->is(TYPE_INTEGER)) raise_invalid_refine(g_refinements.part, part);
        int32_t p = static_cast<int32_t>(part->data2);
        if (p < 0) error_raise(ErrCat::Script, "out-of-range", part);
        n = std::min(n, uint32_t(p));
    }
    uint32_t k = 1;
    if (skip) {
        if (!skip->is(TYPE_INTEGER)) raise_invalid_refine(g_refinements.skip, skip);
        int32_t s = static_cast<int32_t>(skip->data2);
        if (s < 1) error_raise(ErrCat::Script, "out-of-range", skip);
        // The record size must divide the reversed span and not exceed it: /skip 4 on six bytes
        // raises invalid-refine.
        if (uint32_t(s) > n || n % uint32_t(s) != 0) raise_invalid_refine(g_refinements.skip, skip);
        k = uint32_t(s);
    }
    uint8_t bytes[kTupleMaxLength];
    tuple_bytes(value, bytes);
    Cell r = *value;
    uint32_t records = n / k;
    for (uint32_t rec = 0; rec < records; rec++)
        for (uint32_t j = 0; j < k; j++) tuple_set_byte(&r, rec * k + j, bytes[(records - 1 - rec) * k + j]);
    *value = r;
    return value;
}

// /seed: the three payload words xor-ed; otherwise each byte b becomes a
// random value in 0..b.
Cell* tuple_random(Cell* value, bool seed, bool secure, bool) {
    if (seed) {
        // All three payload words are combined, so every byte affects the seed; the value itself
        // then becomes unset!.
        number_service(g_number_services.random_seed)(static_cast<int32_t>(value->data1 ^ value->data2 ^ value->data3));
        cell_set_unset(value);
        return value;
    }
    auto draw = number_service(g_number_services.random_int);
    for (uint32_t i = 0, n = tuple_length(value); i < n; i++)
        tuple_set_byte(value, i, static_cast<uint8_t>(draw(secure, tuple_byte(value, i) + 1) - 1));
    return value;
}

void tuple_init() {
    TypeRow(TYPE_TUPLE)
        .set<ACT_MAKE>(tuple_to)
        .set<ACT_RANDOM>(tuple_random)
        .set<ACT_TO>(tuple_to)
        .set<ACT_FORM>(tuple_form)
        .set<ACT_MOLD>(tuple_mold)
        .set<ACT_EVAL_PATH>(tuple_eval_path)
        .set<ACT_COMPARE>(tuple_compare)
        .set<ACT_ADD>(tuple_add)
        .set<ACT_DIVIDE>(tuple_divide)
        .set<ACT_MULTIPLY>(tuple_multiply)
        .set<ACT_REMAINDER>(tuple_remainder)
        .set<ACT_SUBTRACT>(tuple_subtract)
        .set<ACT_AND_T>(tuple_and)
        .set<ACT_COMPLEMENT>(tuple_complement)
        .set<ACT_OR_T>(tuple_or)
        .set<ACT_XOR_T>(tuple_xor)
        .set<ACT_LENGTH_Q>(tuple_length_q)
        .set<ACT_PICK>(tuple_pick)
        .set<ACT_REVERSE>(tuple_reverse)
        .commit();
    // The lexer's tuple constructor reuses tuple_make_at and discards its return, so a literal
    // gets the same 12-byte cap and 3-byte minimum.
    g_lexer_constructors.make_tuple = [](Cell* out, const uint8_t* bytes, uint32_t count) {
        tuple_make_at(out, bytes, count);
    };
}

}  // namespace kel
