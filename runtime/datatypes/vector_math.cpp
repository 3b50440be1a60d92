// vector!: comparison and element-wise arithmetic.
//
// Integer elements combine as 32-bit integers whose sums, differences and
// products wrap instead of overflowing, and are then cut to the element
// width; char elements combine exactly and must give a code point the
// element holds, else math `overflow` (checked for every element before any
// changes); float and percent elements combine as doubles and are stored as
// singles or doubles by width. A vector with a scalar changes in place; two
// vectors give a new one.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "runtime/core/halt.h"
#include "runtime/core/datatype.h"
#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/core/number_convert.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/vector.h"
#include "runtime/eval/stack.h"

namespace kel {

namespace {

inline SeriesBuf* buf_edit(const Cell* v) { return series_edit(v->data2); }
inline bool float_elements(uint32_t type) { return type == TYPE_FLOAT || type == TYPE_PERCENT; }

[[noreturn]] void raise_not_same_type() { error_raise(ErrCat::Script, "not-same-type"); }

double read_double(const uint8_t* at, uint32_t width) {
    if (width == 8) {
        double d;
        std::memcpy(&d, at, 8);
        return d;
    }
    float f;
    std::memcpy(&f, at, 4);
    return f;
}

void write_double(uint8_t* at, uint32_t width, double d) {
    if (width == 8) {
        std::memcpy(at, &d, 8);
        return;
    }
    float f = static_cast<float>(d);
    std::memcpy(at, &f, 4);
}

// The element as a 32-bit integer: integers signed, code points unsigned.
int32_t read_integer(const uint8_t* at, uint32_t width, uint32_t type) {
    Cell c;
    vector_read(&c, at, type, width);
    return int32_t(c.data2);
}

void write_integer(uint8_t* at, uint32_t width, int32_t n) {
    uint32_t u = uint32_t(n);
    std::memcpy(at, &u, width);
}

// The 32-bit operation of integer!, wrapping where integer! would give a
// float!; division and remainder raise integer!'s errors.
int32_t integer_op(int32_t a, int32_t b, int32_t op) {
    switch (op) {
    case OP_ADD: return int32_t(uint32_t(a) + uint32_t(b));
    case OP_SUB: return int32_t(uint32_t(a) - uint32_t(b));
    case OP_MUL: return int32_t(uint32_t(int64_t(a) * int64_t(b)));
    default: return integer_do_math(a, b, op, nullptr);
    }
}

// A char element's result: the exact code point, or math `overflow` when
// it is none or an element of `width` bytes cannot hold it.
int32_t char_op(int32_t a, int32_t b, int32_t op, uint32_t width) {
    int64_t r;
    switch (op) {
    case OP_ADD: r = int64_t(a) + b; break;
    case OP_SUB: r = int64_t(a) - b; break;
    case OP_MUL: r = int64_t(a) * b; break;
    default: r = integer_do_math(a, b, op, nullptr); break;
    }
    if (r < 0 || r > int64_t(vector_char_max(width))) error_raise(ErrCat::Math, "overflow");
    return int32_t(r);
}

// One integer or char element combined with `b`, for a result of `width`.
int32_t element_op(uint32_t type, int32_t a, int32_t b, int32_t op, uint32_t width) {
    return type == TYPE_CHAR ? char_op(a, b, op, width) : integer_op(a, b, op);
}

// The scalar of `vector op scalar` for the vector's element type.
struct Scalar {
    int32_t n = 0;
    double d = 0;
};

Scalar scalar_for(uint32_t element_type, const Cell* value) {
    Scalar s;
    uint32_t t = value->type();
    bool number = t == TYPE_INTEGER || t == TYPE_FLOAT || t == TYPE_PERCENT || t == TYPE_CHAR;
    if (!number || (t == TYPE_CHAR && float_elements(element_type))) error_raise(ErrCat::Internal, "not-done");
    if (float_elements(element_type)) {
        s.d = t == TYPE_INTEGER ? double(int32_t(value->data2)) : cell_get_float(value);
    } else if (t == TYPE_INTEGER || t == TYPE_CHAR) {
        s.n = int32_t(value->data2);
    } else {
        double d = std::trunc(cell_get_float(value));
        if (std::isnan(d) || d >= 2147483648.0 || d < -2147483648.0) {
            // As for a char! alone: no code point comes of such a factor.
            if (element_type == TYPE_CHAR) error_raise(ErrCat::Math, "overflow");
            Cell dt;
            datatype_set(&dt, TYPE_INTEGER);
            error_raise(ErrCat::Script, "type-limit", &dt);
        }
        s.n = int32_t(d);
    }
    return s;
}

bool identity(int32_t op, double x) {
    return ((op == OP_ADD || op == OP_SUB) && x == 0) || ((op == OP_MUL || op == OP_DIV) && x == 1);
}

// Two vectors: a new vector of the first's element type, the wider width and
// the shorter length, in the result slot.
void vector_with_vector(int32_t op) {
    Cell* args = stack_arguments();
    if (args[0].data3 != args[1].data3) raise_not_same_type();
    uint32_t type = args[0].data3;
    uint32_t w1 = vector_width(&args[0]), w2 = vector_width(&args[1]);
    uint32_t width = std::max(w1, w2);
    uint32_t n = std::min(vector_total(&args[0]) - vector_head(&args[0]), vector_total(&args[1]) - vector_head(&args[1]));
    Cell* out = stack_push_cell();
    vector_make_at(out, n, type, width);
    const Cell* a = &args[0];
    const Cell* b = &args[1];
    uint32_t ha = vector_head(a), hb = vector_head(b);
    SeriesBuf* ob = buf_edit(out);
    HaltMarks marks;  // the result is new: Ctrl-C may halt between elements
    for (uint32_t i = 0; i < n; i++) {
        marks.pass(i);
        uint8_t* dst = ob->head_ptr() + uint64_t(i) * width;
        if (float_elements(type)) {
            double x = read_double(vector_at(a, ha + i), w1), y = read_double(vector_at(b, hb + i), w2);
            write_double(dst, width, float_do_op(x, y, op));
        } else {
            int32_t x = read_integer(vector_at(a, ha + i), w1, type);
            int32_t y = read_integer(vector_at(b, hb + i), w2, type);
            write_integer(dst, width, element_op(type, x, y, op, width));
        }
    }
    ob->tail = ob->head + n * width;
    copy_cell(out, args);
    stack_keep();
}

// Raises char_op's error, before anything changes, when an element of the
// char vector `v` combined with `n` would give no character it can hold.
void check_char_results(const Cell* v, int32_t n, int32_t op) {
    uint32_t width = vector_width(v);
    HaltMarks marks;
    for (uint32_t i = vector_head(v); i < vector_total(v); i++) {
        marks.pass(i);
        char_op(read_integer(vector_at(v, i), width, TYPE_CHAR), n, op, width);
    }
}

void vector_math(int32_t op) {
    Cell* args = stack_arguments();
    if (args[1].is(TYPE_VECTOR)) {
        vector_with_vector(op);
        return;
    }
    vector_do_math_scalar(op);
}

}  // namespace

void vector_do_math_scalar(int32_t op) {
    Cell* args = stack_arguments();
    Cell* v = &args[0];
    uint32_t type = v->data3;
    Scalar s = scalar_for(type, &args[1]);
    if (identity(op, float_elements(type) ? s.d : double(s.n))) return;
    uint32_t width = vector_width(v);
    if (type == TYPE_CHAR) check_char_results(v, s.n, op);
    HaltMarks marks;  // Ctrl-C may halt between elements: each is whole
    for (uint32_t i = vector_head(v); i < vector_total(v); i++) {
        marks.pass(i);
        uint8_t* at = vector_at_edit(v, i);
        if (float_elements(type)) write_double(at, width, float_do_op(read_double(at, width), s.d, op));
        else write_integer(at, width, element_op(type, read_integer(at, width, type), s.n, op, width));
    }
}

void vector_add() { vector_math(OP_ADD); }
void vector_subtract() { vector_math(OP_SUB); }
void vector_multiply() { vector_math(OP_MUL); }
void vector_divide() { vector_math(OP_DIV); }
void vector_remainder() { vector_math(OP_REM); }
void vector_and() { vector_math(OP_AND); }
void vector_or() { vector_math(OP_OR); }
void vector_xor() { vector_math(OP_XOR); }

int32_t vector_compare(const Cell* value1, const Cell* value2, int32_t op) {
    if (!value2->is(TYPE_VECTOR)) return kCompareIncomparable;
    if (value1->data3 != value2->data3) raise_not_same_type();
    bool same_place = value1->data2 == value2->data2 && vector_head(value1) == vector_head(value2);
    if (op == COMP_SAME) return same_place ? 0 : 1;
    uint32_t n1 = vector_total(value1) - vector_head(value1), n2 = vector_total(value2) - vector_head(value2);
    bool equality = op == COMP_EQUAL || op == COMP_NOT_EQUAL || op == COMP_STRICT_EQUAL || op == COMP_FIND;
    if (equality && same_place) return 0;
    if (equality && n1 != n2) return 1;
    uint32_t type = value1->data3, w1 = vector_width(value1), w2 = vector_width(value2);
    HaltMarks marks;
    for (uint32_t i = 0, n = std::min(n1, n2); i < n; i++) {
        marks.pass(i);
        const uint8_t* a = vector_at(value1, vector_head(value1) + i);
        const uint8_t* b = vector_at(value2, vector_head(value2) + i);
        if (float_elements(type)) {
            double x = read_double(a, w1), y = read_double(b, w2);
            if (x != y) return x < y ? -1 : 1;
        } else {
            int32_t x = read_integer(a, w1, type), y = read_integer(b, w2, type);
            if (x != y) return x < y ? -1 : 1;
        }
    }
    return n1 < n2 ? -1 : n1 > n2 ? 1 : 0;
}

}  // namespace kel
