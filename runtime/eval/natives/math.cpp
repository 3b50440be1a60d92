// Trigonometric, logarithm, root, max/min, shift and to-hex natives.
#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "runtime/eval/actions.h"
#include "runtime/core/datatype.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/datatypes/word.h"
#include "runtime/core/error.h"
#include "runtime/core/float_text.h"
#include "runtime/eval/natives.h"
#include "runtime/eval/natives/sys_natives.h"
#include "runtime/core/number_convert.h"
#include "runtime/eval/stack.h"

namespace kel {

namespace {

// Trigonometric results with a magnitude below this value are returned as exact zero.
constexpr double kPi = 3.141592653589793;
constexpr double kTrigEpsilon = 2.220446049250313e-16;

// The i-th argument cell of the running native, counted from the first.
Cell* arg(uint32_t i) { return stack_arguments() + i; }

// Writes the result over the first argument slot and keeps the stack there, so that slot becomes
// the native's result.
void float_result(double d) {
    float_set_cell(stack_arguments(), d);
    stack_keep();
}

void integer_result(int32_t n) {
    cell_set(stack_arguments(), TYPE_INTEGER, 0, static_cast<uint32_t>(n), 0);
    stack_keep();
}

// Turns rounding noise into zero: sin(kPi) comes out near 1.22e-16, which is below kTrigEpsilon,
// so sine gives 0.0.
double small_to_zero(double d) { return std::fabs(d) < kTrigEpsilon ? 0.0 : d; }

bool float_like(const Cell* v) { return v->is(TYPE_FLOAT) || v->is(TYPE_PERCENT); }
bool plain_number(const Cell* v) { return v->is(TYPE_INTEGER) || float_like(v); }
bool composite(const Cell* v) {
    return v->is(TYPE_PAIR) || v->is(TYPE_POINT2D) || v->is(TYPE_POINT3D) || v->is(TYPE_TUPLE);
}

using MathFn = double (*)(double);

// Shared by the one-argument float natives: check the arguments, turn the first one into a float!,
// then store fn of it as the result.
void unary_float(int index, int32_t check, const int32_t* refs, MathFn fn) {
    if (check) natives_check_args(index, refs);
    natives_arg_to_float();
    float_result(fn(float_get(stack_arguments())));
}

}  // namespace

// Converts in place: an integer! gets its value as a float!, and a percent! only changes type,
// since float_get reads it the same way. Any other type is left unchanged.
void natives_arg_to_float() {
    Cell* a = stack_arguments();
    if (a->is(TYPE_INTEGER)) float_set_cell(a, static_cast<double>(integer_get(a)));
    else if (a->is(TYPE_PERCENT)) cell_set_type(a, TYPE_FLOAT);
}

double natives_number_to_float(const Cell* value) {
    return value->is(TYPE_INTEGER) ? static_cast<double>(integer_get(value)) : float_get(value);
}

// A float is converted through float_to_int32_limit against integer!, so any range handling is
// that function's.
int32_t natives_number_to_integer(const Cell* value) {
    if (value->is(TYPE_INTEGER)) return integer_get(value);
    return float_to_int32_limit(float_get(value), TYPE_INTEGER);
}

// A negative `radians` means the refinement was not given, so the argument is taken as degrees. It
// is converted using `fold` and written back into the argument cell, and the radians value is
// returned.
double natives_angle_arg(int32_t radians, int fold) {
    natives_arg_to_float();
    double d = float_get(stack_arguments());
    if (radians < 0) {
        d = math_degrees_to_radians(d, fold);
        cell_put_float(stack_arguments(), d);
    }
    return d;
}

// `kind` selects the function: 0 arctangent, 1 arccosine, 2 arcsine. Any other value is a fatal
// runtime error. The result is turned into degrees unless the radians refinement was given.
void natives_inverse_trig(int32_t radians, int kind) {
    natives_arg_to_float();
    double d = float_get(stack_arguments());
    double r;
    switch (kind) {
    case 0: r = std::atan(d); break;
    case 1: r = std::acos(d); break;
    case 2: r = std::asin(d); break;
    default: fatal_runtime_error(101);
    }
    if (radians < 0) r = r * 180.0 / kPi;
    float_result(r);
}

void native_sine(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(55, refs);
    float_result(small_to_zero(std::sin(natives_angle_arg(refs[0], kAngleReflect))));
}

void native_cosine(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(56, refs);
    float_result(small_to_zero(std::cos(natives_angle_arg(refs[0], kAngleKeep))));
}

void native_tangent(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(57, refs);
    double a = natives_angle_arg(refs[0], kAngleHalfTurn);
    // The angle is compared exactly against plus and minus kPi/2, so these give infinities. This
    // is where 90 and -90 degrees land if the degree conversion produces exactly that value.
    if (a == kPi / 2) return float_result(HUGE_VAL);
    if (a == -kPi / 2) return float_result(-HUGE_VAL);
    float_result(std::tan(a));
}

void native_arcsine(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(58, refs);
    natives_inverse_trig(refs[0], 2);
}

void native_arccosine(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(59, refs);
    natives_inverse_trig(refs[0], 1);
}

void native_arctangent(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(60, refs);
    natives_inverse_trig(refs[0], 0);
}

void native_arctangent2(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(61, refs);
    // std::atan2 takes the first argument as y and the second as x.
    double r = std::atan2(natives_number_to_float(arg(0)), natives_number_to_float(arg(1)));
    if (refs[0] < 0) r = r * 180.0 / kPi;
    float_result(r);
}

void native_log_2(int32_t check, const int32_t* refs) {
    unary_float(63, check, refs, [](double d) { return std::log(d) / 0.6931471805599453; });
}
void native_log_10(int32_t check, const int32_t* refs) {
    unary_float(64, check, refs, [](double d) { return std::log10(d); });
}
void native_log_e(int32_t check, const int32_t* refs) {
    unary_float(65, check, refs, [](double d) { return std::log(d); });
}
void native_exp(int32_t check, const int32_t* refs) {
    unary_float(66, check, refs, [](double d) { return std::pow(2.718281828459045, d); });
}
void native_square_root(int32_t check, const int32_t* refs) {
    unary_float(67, check, refs, [](double d) { return std::sqrt(d); });
}

namespace {

// ---- max and min of the composite numbers, component by component ----------------------------

float f32(uint32_t bits) { return std::bit_cast<float>(bits); }
// Point components are stored as raw float bits in the cell's data words, so they go through
// bit_cast rather than numeric conversion.
uint32_t bits32(float f) { return std::bit_cast<uint32_t>(f); }

// The greater (or lesser) component; a NaN second component always wins.
float pick_float(float a, float b, bool max) {
    // If a is NaN, both comparisons are false and a is kept, so a NaN on either side gives a NaN
    // component.
    if (std::isnan(b)) return b;
    return (max ? b > a : b < a) ? b : a;
}
int32_t pick_int(int32_t a, int32_t b, bool max) { return max ? std::max(a, b) : std::min(a, b); }

bool scalar(const Cell* v) { return v->is(TYPE_INTEGER) || v->is(TYPE_FLOAT); }

// The float components of a number, pair! or point against a point of n
// components; false for another type.
bool float_components(const Cell* v, uint32_t n, float* out) {
    // A plain number is spread to every component, so max 2x5 with 3 compares against 3x3.
    if (scalar(v)) {
        float f = static_cast<float>(natives_number_to_float(v));
        for (uint32_t i = 0; i < n; i++) out[i] = f;
    } else if (v->is(TYPE_PAIR) && n == 2) {
        // A pair! keeps its x and y as signed 32-bit values in data2 and data3. A point keeps its
        // components in data1 through data3.
        out[0] = static_cast<float>(static_cast<int32_t>(v->data2));
        out[1] = static_cast<float>(static_cast<int32_t>(v->data3));
    } else if ((v->is(TYPE_POINT2D) && n == 2) || (v->is(TYPE_POINT3D) && n == 3)) {
        const uint32_t words[3] = {v->data1, v->data2, v->data3};
        for (uint32_t i = 0; i < n; i++) out[i] = f32(words[i]);
    } else {
        return false;
    }
    return true;
}

// A point of n components (2 or 3) from a and b, into a.
bool point_minmax(Cell* a, const Cell* b, uint32_t n, bool max) {
    float x[3], y[3];
    if (!float_components(a, n, x) || !float_components(b, n, y)) return false;
    uint32_t w[3] = {0, 0, 0};
    for (uint32_t i = 0; i < n; i++) w[i] = bits32(pick_float(x[i], y[i], max));
    // The result type follows n, so a pair! compared with a point2D! comes back as a point2D!.
    cell_set(a, n == 2 ? TYPE_POINT2D : TYPE_POINT3D, w[0], w[1], w[2]);
    return true;
}

// A pair! against an integer!, a float!, a pair! or a point2D!. A float
// the integer conversion refuses (NaN, an infinity, beyond the int32
// bounds) makes the result a point: the test is the conversion itself, so
// no float falls between the two roads.
bool pair_minmax(Cell* a, const Cell* b, bool max) {
    int32_t bx, by;
    if (b->is(TYPE_FLOAT)) {
        // For example, max 3x4 1e10 cannot convert 1e10, so the result is a point2D! rather than a
        // pair!.
        if (!float_to_int32(float_get(b), bx)) return point_minmax(a, b, 2, max);
        by = bx;
    } else if (b->is(TYPE_INTEGER)) {
        bx = by = integer_get(b);
    } else if (b->is(TYPE_PAIR)) {
        bx = static_cast<int32_t>(b->data2);
        by = static_cast<int32_t>(b->data3);
    } else {
        // Against a point2D! a pair! becomes a point. Any other type returns false and falls back
        // to the generic comparison.
        return b->is(TYPE_POINT2D) && point_minmax(a, b, 2, max);
    }
    a->data2 = static_cast<uint32_t>(pick_int(static_cast<int32_t>(a->data2), bx, max));
    a->data3 = static_cast<uint32_t>(pick_int(static_cast<int32_t>(a->data3), by, max));
    return true;
}

// A tuple! against a number (truncated, clamped to 0..255) or a tuple!
// (byte by byte up to the longer length, a missing byte counting as 0).
bool tuple_minmax(Cell* a, const Cell* b, bool max) {
    uint32_t la = tuple_length(a), n = la;
    int32_t k = 0;
    // For example, max 1.2.3 300 clamps 300 to 255 and gives 255.255.255.
    if (scalar(b)) k = std::clamp(natives_number_to_integer(b), 0, 255);
    else if (b->is(TYPE_TUPLE)) n = std::max(la, tuple_length(b));
    else return false;
    Cell r = *a;
    for (uint32_t i = 0; i < n; i++) {
        int32_t x = i < la ? tuple_byte(a, i) : 0;
        int32_t y = scalar(b) ? k : i < tuple_length(b) ? tuple_byte(b, i) : 0;
        tuple_set_byte(&r, i, static_cast<uint8_t>(pick_int(x, y, max)));
    }
    tuple_set_length(&r, n);
    *a = r;
    return true;
}

// The composite forms; false when the two values are not such a pair.
bool composite_minmax(Cell* a, Cell* b, bool max) {
    // Swaps so the composite value comes first, and its helper then writes the result into the
    // first argument slot.
    if (scalar(a) && composite(b)) std::swap(*a, *b);
    switch (a->type()) {
    case TYPE_PAIR: return pair_minmax(a, b, max);
    case TYPE_POINT2D: return point_minmax(a, b, 2, max);
    // A point3D! does not combine with two-component values. It returns false so the generic
    // comparison handles them.
    case TYPE_POINT3D: return !b->is(TYPE_PAIR) && !b->is(TYPE_POINT2D) && point_minmax(a, b, 3, max);
    case TYPE_TUPLE: return tuple_minmax(a, b, max);
    default: return false;
    }
}

}  // namespace

// The second argument stays below the stack top, where the collector sees
// it, until the comparison (which may allocate and collect) is done.
void natives_minmax(bool max) {
    Cell* a = arg(0);
    Cell* b = arg(1);
    bool take_b;
    // A NaN float or percent against a plain number always wins, whichever side it is on.
    if (float_like(a) && std::isnan(float_get(a)) && plain_number(b)) {
        take_b = false;
    } else if (float_like(b) && std::isnan(float_get(b)) && plain_number(a)) {
        take_b = true;
    } else if ((composite(a) || composite(b)) && composite_minmax(a, b, max)) {
        take_b = false;
    } else {
        // Only the lesser comparison is made, so with min a tie takes b and with max a tie keeps
        // a.
        bool lesser = actions_compare_call(a, b, COMP_LESSER);
        take_b = max ? lesser : !lesser;
    }
    if (take_b) copy_cell(b, a);
    stack_keep();
}

void native_max(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(51, refs);
    natives_minmax(true);
}

void native_min(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(52, refs);
    natives_minmax(false);
}

void native_shift(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(53, refs);
    int32_t data = integer_get(arg(0));
    int32_t bits = integer_get(arg(1));
    // A negative count is treated as no shift.
    if (bits < 0) bits = 0;
    int32_t r;
    // The first refinement gives a logical left shift and the second a logical right shift.
    // Without either, the shift is arithmetic to the right. Counts above 31 are handled here
    // rather than left to C++ shifts.
    if (refs[0] >= 0) r = bits > 31 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(data) << bits);
    else if (refs[1] >= 0) r = bits > 31 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(data) >> bits);
    else r = bits > 31 ? (data < 0 ? -1 : 0) : data >> bits;
    integer_result(r);
}

void native_to_hex(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(54, refs);
    uint32_t v = static_cast<uint32_t>(integer_get(arg(0)));
    int32_t keep = 8;
    if (refs[0] >= 0) {
        const Cell* length = arg(static_cast<uint32_t>(refs[0]));
        int32_t n = integer_get(length);
        // A length of zero or below raises invalid-arg. A length of 8 or more keeps all eight
        // digits.
        if (n <= 0) error_raise(ErrCat::Script, "invalid-arg", length);
        if (n < 8) keep = n;
    }
    static const char* kDigits = "0123456789ABCDEF";
    char text[9];
    // Always forms eight uppercase digits, most significant first: 255 becomes 000000FF.
    for (int i = 0; i < 8; i++) text[i] = kDigits[(v >> (28 - 4 * i)) & 15];
    text[8] = 0;
    Cell issue;
    // Starts `keep` characters before the terminator, so only the low digits remain: 4660 with
    // length 2 gives 34.
    issue_make_at(&issue, text + 8 - keep);
    copy_cell(&issue, stack_arguments());
    stack_keep();
}

}  // namespace kel
