// pair!: constructors, make/to, arithmetic that moves to point2D! when the
// integers do not hold the result, comparison, rounding, path access and
// the XxY text.
#include "runtime/datatypes/pair.h"

#include <cmath>

#include "runtime/core/datatype.h"
#include "runtime/core/error.h"
#include "runtime/core/number_convert.h"
#include "runtime/core/symbols.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/scalar_support.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/eval/stack.h"
#include "runtime/loader/lexer_values.h"

namespace kel {

namespace {

// Fixes the target type to pair! for the shared bad-to-arg error. It never returns, so the callers
// in make need no value after it.
[[noreturn]] void raise_bad_to_arg(const Cell* value) { kel::raise_bad_to_arg(TYPE_PAIR, value); }

// A float truncated toward zero; one no int32 holds is a type-limit error.
int32_t truncated(double d) { return float_to_int32_limit(std::trunc(d), TYPE_PAIR); }

}  // namespace

// ---- constructors -------------------------------------------------------------------------

Cell* pair_push(int32_t x, int32_t y) { return pair_make_at(stack_push_cell(), x, y); }

Cell* pair_append_cell(const Cell* block, int32_t x, int32_t y) { return pair_make_at(block_append_slot(block), x, y); }

// Both coordinates are read as arguments before point2d_make_at writes over data2 and data3 of the
// same cell. The int32 to float conversion rounds above 2^24; for example, 16777217 becomes
// 16777216.
void pair_to_point(Cell* cell) {
    point2d_make_at(cell, static_cast<float>(pair_x(cell)), static_cast<float>(pair_y(cell)));
}

// An integer comes back as it stands, so 0, 3 or a negative number reach the caller, which accepts
// only 1 or 2. A word goes to point_field_index with a count of 2, so z gives 0 there.
int32_t pair_field_index(const Cell* element) {
    if (element->is(TYPE_INTEGER)) return static_cast<int32_t>(element->data2);
    return element->is(TYPE_WORD) ? point_field_index(element, 2) : 0;
}

// integer! n gives nxn, float! f its truncation; a block's first two
// numbers; a point2D!'s truncated coordinates; a string's loaded pair!.
Cell* pair_make(Cell* proto, Cell* spec, int32_t) {
    // Every case but pair! fills this scratch cell and falls through to the single copy_cell into
    // proto at the end.
    Cell out;
    switch (spec->type()) {
    case TYPE_PAIR:
        return copy_cell(spec, proto);
    case TYPE_INTEGER:
        // The same integer goes to both coordinates, so 5 gives 5x5.
        pair_make_at(&out, static_cast<int32_t>(spec->data2), static_cast<int32_t>(spec->data2));
        break;
    case TYPE_FLOAT: {
        // Truncation is toward zero: 2.9 gives 2x2 and -2.9 gives -2x-2. A value no int32 holds
        // raises type-limit inside truncated.
        int32_t n = truncated(cell_get_float(spec));
        pair_make_at(&out, n, n);
        break;
    }
    case TYPE_BLOCK: {
        int32_t xy[2];
        // The items start at the block's own index (data1) inside its node's cells. A block
        // positioned past its head therefore contributes the items from that index on.
        const Cell* items = node_cells(spec->data2) + spec->data1;
        // With fewer than two items from the index, ok starts false and the loop never runs. Items
        // after the second are not read, so [3 4.7 x] gives 3x4.
        bool ok = series_length(spec) >= 2;
        for (int i = 0; ok && i < 2; i++) {
            if (items[i].is(TYPE_INTEGER)) xy[i] = static_cast<int32_t>(items[i].data2);
            else if (items[i].is(TYPE_FLOAT)) xy[i] = truncated(cell_get_float(&items[i]));
            else ok = false;
        }
        // Reached when the block is too short or either of the first two items is neither integer!
        // nor float!.
        if (!ok) {
            raise_malconstruct(spec);
        }
        pair_make_at(&out, xy[0], xy[1]);
        break;
    }
    case TYPE_POINT2D: {
        double x = point_coord(spec, 0), y = point_coord(spec, 1);
        // A NaN or infinite coordinate is refused here with invalid-arg, before truncation. A
        // finite one outside int32 range still reaches type-limit through truncated.
        if (!std::isfinite(x) || !std::isfinite(y)) error_raise(ErrCat::Script, "invalid-arg", spec);
        pair_make_at(&out, truncated(x), truncated(y));
        break;
    }
    default:
        // Only a string-family value is accepted, and only when its text loads to a pair!, as
        // "3x4" does. A string that loads to any other type raises bad-to-arg too. The type
        // argument is never read, so make and to behave alike.
        if (!type_string_family(spec->type()) || !string_load_value(spec, &out) || !out.is(TYPE_PAIR))
            raise_bad_to_arg(spec);
        break;
    }
    return copy_cell(&out, proto);
}

// ---- arithmetic ---------------------------------------------------------------------------

// The operation on both coordinates in 32-bit integers; a float factor, a
// point operand, an overflow of add, subtract or multiply, or an inexact
// division makes it a point2D! operation instead.
void pair_do_math(int32_t op) {
    // Both operands sit in the frame: a is the pair and also receives the result, b is the
    // operand.
    Cell* args = stack_arguments();
    Cell* a = &args[0];
    Cell* b = &args[1];
    int32_t x2, y2;
    switch (b->type()) {
    case TYPE_PAIR:
        x2 = pair_x(b);
        y2 = pair_y(b);
        break;
    case TYPE_INTEGER:
        // An integer operand applies to both coordinates: 2x3 + 1 gives 3x4.
        x2 = y2 = static_cast<int32_t>(b->data2);
        break;
    case TYPE_POINT2D:
        // The pair is rewritten in place as a point2D!, so point_do_math finds two points and
        // produces the result in a.
        pair_to_point(a);
        point_do_math(op);
        return;
    case TYPE_FLOAT:
    case TYPE_PERCENT: {
        double f = cell_get_float(b);
        // Multiplying or dividing by a float always yields a point2D!, even when the result is
        // whole: 2x3 * 2.0 gives (4, 6).
        if (op == OP_MUL || op == OP_DIV) {
            // Multiply refuses NaN and both infinities; divide refuses only NaN, so dividing by an
            // infinite factor gives zero coordinates.
            if (op == OP_MUL ? !std::isfinite(f) : std::isnan(f)) error_raise(ErrCat::Script, "invalid-arg", b);
            double x = pair_x(a), y = pair_y(a);
            point2d_make_at(a, static_cast<float>(op == OP_MUL ? x * f : x / f),
                            static_cast<float>(op == OP_MUL ? y * f : y / f));
            return;
        }
        // For every other operation the float is truncated first, so 2x3 + 1.9 adds 1 and gives
        // 3x4.
        if (!std::isfinite(f)) error_raise(ErrCat::Script, "invalid-arg", b);
        x2 = y2 = truncated(f);
        break;
    }
    default:
        raise_invalid_type(b->type());
    }
    int32_t x1 = pair_x(a), y1 = pair_y(a), x, y;
    bool exact = true;
    switch (op) {
    // If an add, subtract or multiply overflows, exact is false and the whole operation is redone
    // below as floats. For example, 2147483647x0 + 1x0 becomes a point2D! near 2.1474836e9.
    case OP_ADD: exact = !__builtin_add_overflow(x1, x2, &x) && !__builtin_add_overflow(y1, y2, &y); break;
    case OP_SUB: exact = !__builtin_sub_overflow(x1, x2, &x) && !__builtin_sub_overflow(y1, y2, &y); break;
    case OP_MUL: exact = !__builtin_mul_overflow(x1, x2, &x) && !__builtin_mul_overflow(y1, y2, &y); break;
    case OP_DIV:
    case OP_REM:
        // The quotient is kept only when the division turns out exact; otherwise it is discarded
        // and recomputed as floats.
        x = integer_do_math(x1, x2, op, nullptr);  // zero-divide, overflow
        y = integer_do_math(y1, y2, op, nullptr);
        // Division is exact only when both coordinates divide evenly. 8x8 / 2x4 stays 4x2, but 7x8
        // / 2x4 has 7 % 2 = 1 and becomes the point (3.5, 2). A remainder is always a whole
        // number.
        exact = op == OP_REM || (x1 % x2 == 0 && y1 % y2 == 0);
        break;
    case OP_OR: x = x1 | x2; y = y1 | y2; break;
    case OP_AND: x = x1 & x2; y = y1 & y2; break;
    // The actions here pass only OP_XOR to this branch.
    default: x = x1 ^ x2; y = y1 ^ y2; break;
    }
    // The pair has not been written yet, so pair_to_point still reads its original coordinates. b
    // is rebuilt from the integer operand (a truncated float included), and the operation is
    // repeated in doubles.
    if (!exact) {
        pair_to_point(a);
        point2d_make_at(b, static_cast<float>(x2), static_cast<float>(y2));
        point_do_math(op);
        return;
    }
    pair_make_at(a, x, y);
}

namespace {

// Each action entry only names its op; pair_do_math reads the operands from the frame.
void pair_add() { pair_do_math(OP_ADD); }
void pair_subtract() { pair_do_math(OP_SUB); }
void pair_multiply() { pair_do_math(OP_MUL); }
void pair_divide() { pair_do_math(OP_DIV); }
void pair_remainder() { pair_do_math(OP_REM); }
void pair_or() { pair_do_math(OP_OR); }
void pair_and() { pair_do_math(OP_AND); }
void pair_xor() { pair_do_math(OP_XOR); }

void pair_absolute() {
    Cell* a = stack_arguments();
    // Works in place in the first argument slot, one coordinate at a time through
    // integer_abs_checked.
    pair_make_at(a, integer_abs_checked(pair_x(a)), integer_abs_checked(pair_y(a)));
}

}  // namespace

// Each coordinate negated; -2147483648 has no negation in 32 bits and
// raises overflow, as the integer's negate does.
Cell* pair_negate(Cell* value) {
    int32_t x = integer_do_math(0, pair_x(value), OP_SUB, nullptr);
    int32_t y = integer_do_math(0, pair_y(value), OP_SUB, nullptr);
    return pair_make_at(value, x, y);
}

// Each coordinate rounded as an integer! (by the matching coordinate of a
// pair! scale); a float result goes back to an integer.
Cell* pair_round(Cell* value, const RoundArgs& args) {
    // A money! scale is refused as not related before any coordinate is touched.
    if (args.to && args.to->is(TYPE_MONEY)) {
        raise_not_related(TYPE_MONEY);
    }
    int32_t xy[2] = {pair_x(value), pair_y(value)};
    for (int i = 0; i < 2; i++) {
        Cell c, scale;
        // Each coordinate is wrapped as an integer! so that integer_round's rules and options
        // apply unchanged.
        cell_set(&c, TYPE_INTEGER, 0, static_cast<uint32_t>(xy[i]), 0);
        RoundArgs a = args;
        // A pair! scale is split, so x is rounded by the scale's x and y by its y. Any other scale
        // is passed through to both coordinates as it is.
        if (args.to && args.to->is(TYPE_PAIR)) {
            cell_set(&scale, TYPE_INTEGER, 0, i == 0 ? args.to->data2 : args.to->data3, 0);
            a.to = &scale;
        }
        integer_round(&c, a);
        // A float result, which a float scale can give, is truncated back to int32 and raises
        // type-limit when out of range.
        xy[i] = c.is(TYPE_INTEGER) ? static_cast<int32_t>(c.data2) : truncated(cell_get_float(&c));
    }
    return pair_make_at(value, xy[0], xy[1]);
}

Cell* pair_random(Cell* value, bool seed, bool secure, bool) {
    if (seed) {
        // The seed is x XOR y, so 3x5 and 5x3 seed the generator alike. The value itself becomes
        // unset.
        number_service(g_number_services.random_seed)(static_cast<int32_t>(value->data2 ^ value->data3));
        cell_set_unset(value);
        return value;
    }
    // x draws first, then y: one statement each, so that a seed gives the
    // same pairs whatever order a compiler evaluates arguments in.
    auto draw = number_service(g_number_services.random_int);
    int32_t x = pair_x(value), y = pair_y(value);
    // A zero coordinate stays zero without a draw, so 0x5 draws only once.
    if (x) x = draw(secure, x);
    if (y) y = draw(secure, y);
    return pair_make_at(value, x, y);
}

// ---- comparison, text, access ---------------------------------------------------------------

// By x, then by y, for every operator; against a point2D! as a point.
int32_t pair_compare(const Cell* value1, const Cell* value2, int32_t op) {
    // The conversion happens on a copy, so value1 keeps its pair!.
    if (value2->is(TYPE_POINT2D)) {
        Cell p = *value1;
        pair_to_point(&p);
        return point_compare(&p, value2, op);
    }
    if (!value2->is(TYPE_PAIR)) return kCompareIncomparable;
    // y decides only when the x values tie, so 1x9 sorts before 2x0. The subtraction-free sign
    // expression gives -1, 0 or 1 without overflow.
    int32_t a = pair_x(value1), b = pair_x(value2);
    if (a == b) {
        a = pair_y(value1);
        b = pair_y(value2);
    }
    return (a > b) - (a < b);
}

int32_t pair_form(const Cell* value, Cell* buffer, const Cell*, int32_t limit) {
    // Each int32 forms to at most 11 characters, as in -2147483648, so 11 + 1 + 11 = 23 fits in
    // 24.
    char text[24];
    size_t n = integer_form_to(text, pair_x(value));
    text[n++] = 'x';
    n += integer_form_to(text + n, pair_y(value));
    string_append_ascii(buffer, text, n);
    // limit drops by the characters written and may go negative; part is not read.
    return limit - static_cast<int32_t>(n);
}

// Mold and form write the same text, for example 3x4.
int32_t pair_mold(const Cell* value, Cell* buffer, bool, bool, bool, const Cell* part, int32_t limit, int32_t) {
    return pair_form(value, buffer, part, limit);
}

// p/x, p/y, p/1, p/2 read and set a coordinate (an integer! value).
const Cell* pair_eval_path(Cell* parent, Cell* element, Cell* value, const EvalPathArgs& args) {
    // Only x, y, 1 and 2 are accepted; anything else raises invalid-path.
    int32_t index = pair_field_index(element);
    if (index != 1 && index != 2) {
        // A none cell stands in the error when the call carries no path.
        Cell none{TYPE_NONE, 0, 0, 0};
        error_raise(ErrCat::Script, "invalid-path", args.path ? args.path : &none, element);
    }
    if (!value) {
        // Reads return this one static cell, so the next read through any pair path overwrites it;
        // callers must copy it before that.
        static Cell result;
        cell_set(&result, TYPE_INTEGER, 0, index == 1 ? parent->data2 : parent->data3, 0);
        return &result;
    }
    // Only an integer! can be set; its bits are written straight into the parent cell in place.
    if (!value->is(TYPE_INTEGER)) raise_invalid_type(value->type());
    (index == 1 ? parent->data2 : parent->data3) = value->data2;
    return value;
}

Cell* pair_pick(Cell* value, int32_t, const Cell* index_cell) {
    int32_t index = pair_field_index(index_cell);
    if (index != 1 && index != 2) {
        // An unknown word raises cannot-use, naming pair!. Any other index, such as 0 or 3, raises
        // out-of-range.
        if (index_cell->is(TYPE_WORD)) {
            Cell dt = datatype_cell(TYPE_PAIR);
            error_raise(ErrCat::Script, "cannot-use", index_cell, &dt);
        }
        error_raise(ErrCat::Script, "out-of-range", index_cell);
    }
    // The coordinate is read as an argument before cell_set turns the same cell into an integer!.
    cell_set(value, TYPE_INTEGER, 0, index == 1 ? value->data2 : value->data3, 0);
    return value;
}

// 3x4 becomes 4x3; part and skip are not read.
Cell* pair_reverse(Cell* value, const Cell*, const Cell*) { return pair_make_at(value, pair_y(value), pair_x(value)); }

void pair_init() {
    // Every action is set here, with nothing inherited, so an action not listed has no pair!
    // implementation from this row.
    TypeRow(TYPE_PAIR)
        .set<ACT_MAKE>(pair_make)
        .set<ACT_RANDOM>(pair_random)
        .set<ACT_TO>(pair_make)
        .set<ACT_FORM>(pair_form)
        .set<ACT_MOLD>(pair_mold)
        .set<ACT_EVAL_PATH>(pair_eval_path)
        .set<ACT_COMPARE>(pair_compare)
        .set<ACT_ABSOLUTE>(pair_absolute)
        .set<ACT_ADD>(pair_add)
        .set<ACT_DIVIDE>(pair_divide)
        .set<ACT_MULTIPLY>(pair_multiply)
        .set<ACT_NEGATE>(pair_negate)
        .set<ACT_REMAINDER>(pair_remainder)
        .set<ACT_ROUND>(pair_round)
        .set<ACT_SUBTRACT>(pair_subtract)
        .set<ACT_AND_T>(pair_and)
        .set<ACT_OR_T>(pair_or)
        .set<ACT_XOR_T>(pair_xor)
        .set<ACT_PICK>(pair_pick)
        .set<ACT_REVERSE>(pair_reverse)
        .commit();
    // The lexer builds pair literals through this hook.
    g_lexer_constructors.make_pair = [](Cell* out, int32_t x, int32_t y) { pair_make_at(out, x, y); };
}

}  // namespace kel
