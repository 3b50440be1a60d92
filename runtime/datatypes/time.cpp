// time!: constructors, text form, fields and the arithmetic rules that
// differ from float!'s (a time times a time, a time minus a date, the ratio
// of two times). See time.h for the cell.
#include "runtime/datatypes/time.h"

#include <cmath>
#include <cstring>
#include <string>

#include "runtime/core/datatype.h"
#include "runtime/core/error.h"
#include "runtime/core/float_text.h"
#include "runtime/core/number_convert.h"
#include "runtime/core/symbols.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/date.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/stack.h"
#include "runtime/loader/lexer_values.h"

namespace kel {

namespace {

[[noreturn]] void raise_bad_make(const Cell* spec) {
    Cell dt;
    datatype_set(&dt, TYPE_TIME);
    error_raise(ErrCat::Script, "bad-to-arg", &dt, spec);
}

[[noreturn]] void raise_not_related(int32_t type) {
    Cell word, dt;
    number_call_word(&word);
    datatype_set(&dt, type);
    error_raise(ErrCat::Script, "not-related", &word, &dt);
}

// [hours minutes seconds]: integers, the third may be a float!; only the
// first may be negative, and its sign is the whole time's.
double time_from_block(const Cell* spec) {
    int32_t count = series_length(spec);
    if (count > 3) raise_bad_make(spec);
    double parts[3] = {0, 0, 0};
    bool negative = false;
    for (int32_t i = 0; i < count; i++) {
        const Cell* item = block_cell_at(spec, spec->data1 + static_cast<uint32_t>(i));
        double v;
        if (item->is(TYPE_INTEGER)) v = integer_get(item);
        else if (i == 2 && item->is(TYPE_FLOAT)) v = float_get(item);
        else raise_bad_make(spec);
        if (v < 0 || std::signbit(v)) {
            if (i != 0 || !item->is(TYPE_INTEGER)) raise_bad_make(spec);
            negative = true;
            v = -v;
        }
        parts[i] = v;
    }
    double t = parts[0] * 3600 + parts[1] * 60 + parts[2];
    return negative ? -t : t;
}

// Text that loads as one time! value.
double time_from_text(const Cell* spec) {
    std::string text = string_to_utf8(spec);
    Cell loaded{TYPE_NONE, 0, 0, 0};
    if (!g_word_load_text(text.data(), static_cast<uint32_t>(text.size()), &loaded) || !loaded.is(TYPE_TIME))
        raise_bad_make(spec);
    return time_get(&loaded);
}

void lexer_make_time(Cell* out, double seconds) { time_make_at(seconds, out); }

// Field index of a path element or pick index: an integer or a field word;
// 0 when neither.
int32_t field_of(const Cell* element, bool on_time) {
    if (element->is(TYPE_INTEGER)) return integer_get(element);
    if (element->is(TYPE_WORD)) return time_field_index(element, on_time);
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Cells and fields

Cell* time_make_at(double seconds, Cell* cell) {
    cell_set(cell, TYPE_TIME);
    cell_put_float(cell, seconds);
    return cell;
}

Cell* time_append_cell(const Cell* block, double seconds) { return time_make_at(seconds, block_append_slot(block)); }

Cell* time_push(double seconds) { return time_make_at(seconds, stack_push_cell()); }

int32_t time_hours(double seconds) { return float_to_int32_limit(std::trunc(seconds / 3600), TYPE_INTEGER); }

int32_t time_minutes(double seconds) {
    double m = std::floor(std::fmod(std::fabs(seconds), 3600) / 60);
    return std::isfinite(m) ? static_cast<int32_t>(m) : 0;
}

int32_t time_field_index(const Cell* word, bool on_time) {
    uint32_t c = symbol_resolve(word->data2);
    if (c == symbol_resolve(g_sym.hour)) return 1;
    if (c == symbol_resolve(g_sym.minute)) return 2;
    if (c == symbol_resolve(g_sym.second)) return 3;
    if (on_time) {
        Cell dt;
        datatype_set(&dt, TYPE_TIME);
        error_raise(ErrCat::Script, "cannot-use", word, &dt);
    }
    return -1;
}

Cell* time_get_field(double seconds, int32_t index, Cell* out) {
    switch (index) {
    case 1: cell_set(out, TYPE_INTEGER, 0, static_cast<uint32_t>(time_hours(seconds))); return out;
    case 2: cell_set(out, TYPE_INTEGER, 0, static_cast<uint32_t>(time_minutes(seconds))); return out;
    default: return float_set_cell(out, std::fmod(seconds, 60));
    }
}

// ---------------------------------------------------------------------------
// Text

// Non-finite seconds have no clock form: they show as the float texts
// ("1.#INF", "1.#NaN"), so a time made by an overflowing division still
// molds. Hours past 2^53 show in exponent form.
int32_t time_form_buffer(double seconds, Cell* buffer, int32_t limit) {
    std::string out;
    char text[kFloatFormDigitsMax + kFloatFormNumberMax];
    if (!std::isfinite(seconds)) {
        out.append(text, float_mold_to(text, seconds));
    } else {
        double t = std::fabs(seconds);
        // The whole hours exactly, however many digits they take (floor(t /
        // 3600) rounds for a large t): the lexer reads them all back.
        std::string hours = float_whole_digits(t);
        digits_divide(hours, 3600);
        out += hours;
        int32_t minutes = time_minutes(t);
        out += ':';
        out += static_cast<char>('0' + minutes / 10);
        out += static_cast<char>('0' + minutes % 10);
        out += ':';
        double s = std::fmod(t, 60);
        size_t n = 2;
        if (s >= 1e-6) {
            n = float_form_number_to(text, s, kFormTime, float_options.pretty);
            // Seconds a hair below 60 round up to "60", which is no clock
            // reading (a date's text would not load back): they show cut
            // to the same digits instead.
            if (n >= 2 && text[0] == '6' && text[1] == '0' && (n == 2 || text[2] == '.')) {
                std::memcpy(text, "59.9999", 7);
                n = 7;
            }
        } else {
            text[0] = text[1] = '0';
        }
        if (n == 1 || text[1] == '.') out += '0';
        out.append(text, n);
        // Only a time whose text shows a part below zero shows a sign: -0.0
        // is no such time, nor one too small for the digits, whose text
        // loads back as zero.
        if (seconds < 0 && out.find_first_of("123456789") != std::string::npos) out.insert(out.begin(), '-');
    }
    string_append_ascii(buffer, out);
    return limit - static_cast<int32_t>(out.size());
}

int32_t time_form(const Cell* value, Cell* buffer, const Cell*, int32_t limit) {
    return time_form_buffer(time_get(value), buffer, limit);
}

// A time that is not a number of seconds (an infinity or a NaN, as
// arithmetic gives) has no clock text: it molds in the construction syntax,
// which loads back as a time.
int32_t time_mold(const Cell* value, Cell* buffer, bool, bool, bool, const Cell*, int32_t limit, int32_t) {
    double t = time_get(value);
    if (std::isfinite(t)) return time_form_buffer(t, buffer, limit);
    char number[kFloatFormDigitsMax];
    std::string text = "#(time! ";
    text.append(number, float_mold_to(number, t));
    text += ')';
    string_append_ascii(buffer, text);
    return limit - static_cast<int32_t>(text.size());
}

// ---------------------------------------------------------------------------
// make and to

Cell* time_make(Cell* proto, Cell* spec, int32_t) {
    double t;
    switch (spec->type()) {
    case TYPE_TIME:
        t = time_get(spec);
        break;
    case TYPE_INTEGER:
        t = integer_get(spec);
        break;
    case TYPE_FLOAT:
    case TYPE_PERCENT:
        t = float_get(spec);
        break;
    case TYPE_BLOCK:
    case TYPE_PAREN:
    case TYPE_HASH:
        t = time_from_block(spec);
        break;
    default:
        if (!type_string_family(spec->type())) raise_bad_make(spec);
        t = time_from_text(spec);
    }
    return time_make_at(t, proto);
}

// ---------------------------------------------------------------------------
// Paths and pick

namespace {
Cell g_field_result = {TYPE_NONE, 0, 0, 0};
}

const Cell* time_eval_path(Cell* parent, Cell* element, Cell* value, const EvalPathArgs& args) {
    int32_t index = field_of(element, false);
    if (index < 1 || index > 3) {
        Cell none{TYPE_NONE, 0, 0, 0};
        error_raise(ErrCat::Script, "invalid-path", args.path ? args.path : &none, element);
    }
    double t = time_get(parent);
    if (!value) return time_get_field(t, index, &g_field_result);
    double v;
    if (value->is(TYPE_INTEGER)) v = integer_get(value);
    else if (index == 3 && value->is(TYPE_FLOAT)) v = float_get(value);
    else error_raise(ErrCat::Script, "invalid-arg", value);
    switch (index) {
    case 1: t -= 3600 * (std::floor(t / 3600) - v); break;
    case 2: t -= 60 * (std::floor(std::fmod(t, 3600) / 60) - v); break;
    default: t -= std::fmod(t, 60) - v; break;
    }
    cell_put_float(parent, t);
    return value;
}

Cell* time_pick(Cell* value, int32_t, const Cell* index_cell) {
    int32_t index = field_of(index_cell, true);
    if (index < 1 || index > 3) error_raise(ErrCat::Script, "out-of-range", index_cell);
    return time_get_field(time_get(value), index, value);
}

// ---------------------------------------------------------------------------
// Arithmetic

void time_add() {
    Cell* args = stack_arguments();
    if (args[1].is(TYPE_DATE)) {
        std::swap(args[0], args[1]);
        date_add();
        return;
    }
    float_add();
}

void time_subtract() {
    if (stack_arguments()[1].is(TYPE_DATE)) raise_not_related(TYPE_TIME);
    float_subtract();
}

void time_multiply() {
    if (stack_arguments()[1].is(TYPE_TIME)) raise_not_related(TYPE_TIME);
    float_multiply();
}

// A time divided by a time is their ratio, a float!.
void time_divide() {
    Cell* args = stack_arguments();
    bool ratio = args[1].is(TYPE_TIME);
    float_divide();
    if (ratio) cell_set_type(args, TYPE_FLOAT);
}

Cell* time_round(Cell* value, const RoundArgs& args) {
    float_round(value, args);
    double t = value->is(TYPE_INTEGER) ? double(integer_get(value)) : float_get(value);
    return time_make_at(t, value);
}

// The whole seconds of the seconds field decide, with a microsecond of
// slack so that 2.9999999 seconds reads as 3.
namespace {
bool whole_seconds_odd(double t) {
    double s = t < 0 ? t - 1e-6 : t + 1e-6;
    return float_trunc_odd_q(std::fmod(s, 60));
}
}  // namespace

bool time_even_q(const Cell* value) { return !whole_seconds_odd(time_get(value)); }
bool time_odd_q(const Cell* value) { return whole_seconds_odd(time_get(value)); }

void time_init() {
    TypeRow(TYPE_TIME)
        .set<ACT_MAKE>(time_make)
        .inherit({ACT_RANDOM, ACT_COMPARE, ACT_ABSOLUTE, ACT_NEGATE, ACT_REMAINDER})
        .set<ACT_TO>(time_make)
        .set<ACT_FORM>(time_form)
        .set<ACT_MOLD>(time_mold)
        .set<ACT_EVAL_PATH>(time_eval_path)
        .set<ACT_ADD>(time_add)
        .set<ACT_DIVIDE>(time_divide)
        .set<ACT_MULTIPLY>(time_multiply)
        .set<ACT_ROUND>(time_round)
        .set<ACT_SUBTRACT>(time_subtract)
        .set<ACT_EVEN_Q>(time_even_q)
        .set<ACT_ODD_Q>(time_odd_q)
        .set<ACT_PICK>(time_pick)
        .commit();
    g_lexer_constructors.make_time = lexer_make_time;
}

}  // namespace kel
