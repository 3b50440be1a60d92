// point2D! and point3D!: one family of single-precision vectors. Every
// action reads the coordinate count from the value's type, so both types
// register the same implementations.
#include "runtime/datatypes/point.h"

#include <cmath>
#include <string_view>

#include "runtime/core/datatype.h"
#include "runtime/core/error.h"
#include "runtime/core/float_text.h"
#include "runtime/core/hashtable.h"
#include "runtime/core/symbols.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/scalar_support.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/eval/stack.h"
#include "runtime/loader/lexer_values.h"

namespace kel {

namespace {

uint32_t count_of_type(int32_t type) { return type == TYPE_POINT3D ? 3 : 2; }

// Writes a point of n coordinates (the rest 0).
Cell* make_point(Cell* cell, uint32_t n, const double* c) {
    cell_set(cell, n == 3 ? TYPE_POINT3D : TYPE_POINT2D);
    for (uint32_t i = 0; i < n; i++) point_set_coord(cell, i, static_cast<float>(c[i]));
    return cell;
}

// The coordinates an operand gives a point of n coordinates: a point of the
// same count, a pair! (to a point2D!), or a number repeated.
bool operand_coords(const Cell* b, uint32_t n, double* out) {
    switch (b->type()) {
    case TYPE_POINT2D:
    case TYPE_POINT3D:
        if (point_count(b) != n) return false;
        for (uint32_t i = 0; i < n; i++) out[i] = point_coord(b, i);
        return true;
    case TYPE_PAIR:
        if (n != 2) return false;
        out[0] = pair_x(b);
        out[1] = pair_y(b);
        return true;
    case TYPE_INTEGER:
        for (uint32_t i = 0; i < n; i++) out[i] = static_cast<int32_t>(b->data2);
        return true;
    case TYPE_FLOAT:
    case TYPE_PERCENT:
        for (uint32_t i = 0; i < n; i++) out[i] = cell_get_float(b);
        return true;
    default:
        return false;
    }
}

}  // namespace

// ---- constructors -------------------------------------------------------------------------

Cell* point2d_make_at(Cell* cell, float x, float y) {
    cell_set(cell, TYPE_POINT2D, std::bit_cast<uint32_t>(x), std::bit_cast<uint32_t>(y), 0);
    return cell;
}

Cell* point3d_make_at(Cell* cell, float x, float y, float z) {
    cell_set(cell, TYPE_POINT3D, std::bit_cast<uint32_t>(x), std::bit_cast<uint32_t>(y), std::bit_cast<uint32_t>(z));
    return cell;
}

Cell* point2d_push(float x, float y) { return point2d_make_at(stack_push_cell(), x, y); }
Cell* point3d_push(float x, float y, float z) { return point3d_make_at(stack_push_cell(), x, y, z); }
Cell* point2d_append_cell(const Cell* block, float x, float y) { return point2d_make_at(block_append_slot(block), x, y); }
Cell* point3d_append_cell(const Cell* block, float x, float y, float z) {
    return point3d_make_at(block_append_slot(block), x, y, z);
}

int32_t point_field_index(const Cell* element, uint32_t count) {
    int32_t i = 0;
    if (element->is(TYPE_INTEGER)) {
        i = static_cast<int32_t>(element->data2);
    } else if (element->is(TYPE_WORD)) {
        std::string_view name = symbol_name(symbol_resolve(element->data2));
        i = name == "x" || name == "X" ? 1 : name == "y" || name == "Y" ? 2 : name == "z" || name == "Z" ? 3 : 0;
    }
    return i >= 1 && uint32_t(i) <= count ? i : 0;
}

// integer! or float!: every coordinate; a pair! (and, for point3D!, a
// point2D!) with z 0; a block of numbers; a string's loaded point.
Cell* point_make(Cell* proto, Cell* spec, int32_t type) {
    uint32_t n = count_of_type(type);
    double c[3] = {0, 0, 0};
    Cell out;
    uint32_t t = spec->type();
    if (t == uint32_t(type)) return copy_cell(spec, proto);
    if (t == TYPE_INTEGER || t == TYPE_FLOAT || t == TYPE_PAIR || (t == TYPE_POINT2D && n == 3)) {
        operand_coords(spec, t == TYPE_POINT2D || t == TYPE_PAIR ? 2 : n, c);
        make_point(&out, n, c);
    } else if (t == TYPE_BLOCK) {
        const Cell* items = node_cells(spec->data2) + spec->data1;
        bool ok = series_length(spec) >= int32_t(n);
        for (uint32_t i = 0; ok && i < n; i++) {
            if (items[i].is(TYPE_INTEGER)) c[i] = static_cast<int32_t>(items[i].data2);
            else if (items[i].is(TYPE_FLOAT)) c[i] = cell_get_float(&items[i]);
            else ok = false;
        }
        if (!ok) {
            raise_malconstruct(spec);
        }
        make_point(&out, n, c);
    } else if (!type_string_family(t) || !string_load_value(spec, &out) || out.type() != uint32_t(type)) {
        raise_bad_to_arg(type, spec);
    }
    return copy_cell(&out, proto);
}

// ---- arithmetic ---------------------------------------------------------------------------

// Each coordinate by float! arithmetic on doubles, stored back as float32.
void point_do_math(int32_t op) {
    Cell* args = stack_arguments();
    Cell* a = &args[0];
    uint32_t n = point_count(a);
    double b[3];
    if (!operand_coords(&args[1], n, b)) raise_invalid_type(args[1].type());
    double r[3];
    for (uint32_t i = 0; i < n; i++) r[i] = float_do_op(point_coord(a, i), b[i], op);
    make_point(a, n, r);
}

namespace {

void point_add() { point_do_math(OP_ADD); }
void point_subtract() { point_do_math(OP_SUB); }
void point_multiply() { point_do_math(OP_MUL); }
void point_divide() { point_do_math(OP_DIV); }
void point_remainder() { point_do_math(OP_REM); }

void point_absolute() {
    Cell* a = stack_arguments();
    for (uint32_t i = 0; i < point_count(a); i++) point_set_coord(a, i, std::fabs(point_coord(a, i)));
}

}  // namespace

// 0.0 - c: negating 0 gives 0, not -0.
Cell* point_negate(Cell* value) {
    for (uint32_t i = 0; i < point_count(value); i++) point_set_coord(value, i, 0.0f - point_coord(value, i));
    return value;
}

// Each coordinate rounded as a float! (by the matching coordinate of a pair
// or point scale; a point2D! scale leaves z as it is).
Cell* point_round(Cell* value, const RoundArgs& args) {
    if (args.to && args.to->is(TYPE_MONEY)) {
        raise_not_related(TYPE_MONEY);
    }
    uint32_t n = point_count(value);
    const Cell* to = args.to;
    bool by_coordinate = to && (to->is(TYPE_POINT2D) || to->is(TYPE_POINT3D) || (to->is(TYPE_PAIR) && n == 2));
    double scale[3] = {0, 0, 0};
    if (by_coordinate) operand_coords(to, to->is(TYPE_POINT3D) ? 3 : 2, scale);
    for (uint32_t i = 0; i < n; i++) {
        Cell c, s;
        float_set_cell(&c, point_coord(value, i));
        RoundArgs a = args;
        if (by_coordinate) {
            float_set_cell(&s, scale[i]);
            a.to = &s;
        }
        float_round(&c, a);
        double d = c.is(TYPE_INTEGER) ? static_cast<int32_t>(c.data2) : cell_get_float(&c);
        point_set_coord(value, i, static_cast<float>(d));
    }
    return value;
}

// /seed: the hash of the coordinates' bytes; otherwise each non-zero
// coordinate c becomes a random float scaled by c.
Cell* point_random(Cell* value, bool seed, bool secure, bool) {
    uint32_t n = point_count(value);
    if (seed) {
        uint32_t words[3] = {value->data1, value->data2, value->data3};
        number_service(g_number_services.random_seed)(static_cast<int32_t>(hashtable_hash_bytes(words, 4 * n)));
        cell_set_unset(value);
        return value;
    }
    for (uint32_t i = 0; i < n; i++) {
        float c = point_coord(value, i);
        if (c != 0.0f) point_set_coord(value, i, static_cast<float>(float_random_scaled(c, secure)));
    }
    return value;
}

// ---- comparison, text, access ---------------------------------------------------------------

namespace {

// One coordinate's answer to an ordering or to find's equality: 0 when
// almost equal. A NaN matches only a NaN and otherwise answers as a float!
// NaN does: every ordering false, sorted last, found by nothing else.
int32_t coordinate_order(float a, float b, int32_t op) {
    if (std::isnan(a) || std::isnan(b)) return float_compare_numbers(a, b, op);
    if (float_almost_equal_q32(a, b)) return 0;
    return double(a) < double(b) ? -1 : 1;
}

}  // namespace

// equal? within float32 tolerance, strict-equal? exactly, same? by bits;
// ordering by x, then y, then z, each decided only when not almost equal.
int32_t point_compare(const Cell* value1, const Cell* value2, int32_t op) {
    Cell other = *value2;
    if (other.is(TYPE_PAIR) && value1->is(TYPE_POINT2D)) pair_to_point(&other);
    if (other.type() != value1->type()) return kCompareIncomparable;
    uint32_t n = point_count(value1);
    for (uint32_t i = 0; i < n; i++) {
        float a = point_coord(value1, i), b = point_coord(&other, i);
        switch (op) {
        case COMP_EQUAL:
        case COMP_NOT_EQUAL:
            if (!float_almost_equal_q32(a, b)) return 1;
            break;
        case COMP_STRICT_EQUAL:
            if (a != b) return 1;
            break;
        case COMP_SAME:
            if (std::bit_cast<uint32_t>(a) != std::bit_cast<uint32_t>(b)) return 1;
            break;
        default:
            if (int32_t order = coordinate_order(a, b, op)) return order;
        }
    }
    return 0;
}

int32_t point_form(const Cell* value, Cell* buffer, const Cell*, int32_t limit) {
    char text[3 * (kFloatFormNumberMax + 2) + 2];
    size_t len = 0;
    text[len++] = '(';
    for (uint32_t i = 0; i < point_count(value); i++) {
        if (i) {
            text[len++] = ',';
            text[len++] = ' ';
        }
        len += float_form_number_to(text + len, point_coord(value, i), kFormPoint, float_options.pretty);
    }
    text[len++] = ')';
    string_append_ascii(buffer, text, len);
    return limit - static_cast<int32_t>(len);
}

int32_t point_mold(const Cell* value, Cell* buffer, bool, bool, bool, const Cell* part, int32_t limit, int32_t) {
    return point_form(value, buffer, part, limit);
}

// p/x, p/1 ... read a coordinate as a float! and set it from an integer!
// or float!.
const Cell* point_eval_path(Cell* parent, Cell* element, Cell* value, const EvalPathArgs& args) {
    int32_t index = point_field_index(element, point_count(parent));
    if (!index) {
        Cell none{TYPE_NONE, 0, 0, 0};
        error_raise(ErrCat::Script, "invalid-path", args.path ? args.path : &none, element);
    }
    if (!value) {
        static Cell result;
        float_set_cell(&result, point_coord(parent, uint32_t(index - 1)));
        return &result;
    }
    double d;
    if (value->is(TYPE_INTEGER)) d = static_cast<int32_t>(value->data2);
    else if (value->is(TYPE_FLOAT)) d = cell_get_float(value);
    else raise_invalid_type(value->type());
    point_set_coord(parent, uint32_t(index - 1), static_cast<float>(d));
    return value;
}

Cell* point_pick(Cell* value, int32_t, const Cell* index_cell) {
    int32_t index = point_field_index(index_cell, point_count(value));
    if (!index) {
        if (index_cell->is(TYPE_WORD)) {
            Cell dt = datatype_cell(value->type());
            error_raise(ErrCat::Script, "cannot-use", index_cell, &dt);
        }
        error_raise(ErrCat::Script, "out-of-range", index_cell);
    }
    float_set_cell(value, point_coord(value, uint32_t(index - 1)));
    return value;
}

// point2D! exchanges x and y; point3D! x and z.
Cell* point_reverse(Cell* value, const Cell*, const Cell*) {
    uint32_t last = point_count(value) - 1;
    float first = point_coord(value, 0);
    point_set_coord(value, 0, point_coord(value, last));
    point_set_coord(value, last, first);
    return value;
}

namespace {

void register_point(TypeId type) {
    TypeRow(type)
        .set<ACT_MAKE>(point_make)
        .set<ACT_RANDOM>(point_random)
        .set<ACT_TO>(point_make)
        .set<ACT_FORM>(point_form)
        .set<ACT_MOLD>(point_mold)
        .set<ACT_EVAL_PATH>(point_eval_path)
        .set<ACT_COMPARE>(point_compare)
        .set<ACT_ABSOLUTE>(point_absolute)
        .set<ACT_ADD>(point_add)
        .set<ACT_DIVIDE>(point_divide)
        .set<ACT_MULTIPLY>(point_multiply)
        .set<ACT_NEGATE>(point_negate)
        .set<ACT_REMAINDER>(point_remainder)
        .set<ACT_ROUND>(point_round)
        .set<ACT_SUBTRACT>(point_subtract)
        .set<ACT_PICK>(point_pick)
        .set<ACT_REVERSE>(point_reverse)
        .commit();
}

}  // namespace

void point2d_init() {
    register_point(TYPE_POINT2D);
    g_lexer_constructors.make_point = [](Cell* out, uint32_t count, const float* xyz) {
        if (count == 3) point3d_make_at(out, xyz[0], xyz[1], xyz[2]);
        else point2d_make_at(out, xyz[0], xyz[1]);
    };
}
void point3d_init() { register_point(TYPE_POINT3D); }

}  // namespace kel
