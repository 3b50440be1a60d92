// date!'s fields (paths, pick, set-paths) and its arithmetic: days and
// times added or subtracted, and the days between two dates.
//
// Every change goes through day numbers and `date_set_time`, so fields
// that leave their range carry into the next (day 32 of January is 1
// February, month 13 is January of the next year, hour 25 is 1:00 the next
// day) and a year past its 15 bits raises `out-of-range`.
#include <cmath>
#include <cstdlib>
#include <iterator>

#include "runtime/core/datatype.h"
#include "runtime/core/error.h"
#include "runtime/core/plain_mode.h"
#include "runtime/core/symbols.h"
#include "runtime/datatypes/date.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/time.h"
#include "runtime/eval/stack.h"

namespace kel {

namespace {

Cell g_field_result = {TYPE_NONE, 0, 0, 0};

[[noreturn]] void raise_invalid_arg(const Cell* value) { error_raise(ErrCat::Script, "invalid-arg", value); }

int32_t need_integer(const Cell* value) {
    if (!value->is(TYPE_INTEGER)) raise_invalid_arg(value);
    return integer_get(value);
}

Cell* set_integer(Cell* out, int64_t n) {
    cell_set(out, TYPE_INTEGER, 0, static_cast<uint32_t>(static_cast<int32_t>(n)));
    return out;
}

// Day numbers relative to a date's year.
struct YearInfo {
    int64_t start;        // 1 January
    int32_t sunday_based;  // weekday of 1 January, 0 Sunday .. 6 Saturday
};
YearInfo year_info(int32_t year) {
    YearInfo y;
    y.start = date_year_start_days(year);
    y.sunday_based = (date_weekday_index(y.start) + 1) % 7;
    return y;
}

// Replaces the local date of [date] by day number [g]; zone, time-present
// bit and stored time stay.
void set_days(Cell* date, int64_t g) {
    uint32_t w = date->data1;
    date->data1 = date_from_days(g, date_zone(w), date_has_time(w));
}

// Stores local time of day [local] and marks the time present.
void set_local_time(Cell* date, double local) {
    date->data1 |= kDateTimeBit;
    date_set_time(date, local, true);
}

// The zone of an integer! (hours, kept within 4 bits by their remainder)
// or a time! (hours and quarter hours; beyond 15:45 it fits no zone).
uint32_t zone_of_value(const Cell* value) {
    if (value->is(TYPE_INTEGER)) {
        int32_t hours = integer_get(value) % 16;
        return date_zone_bits(hours, 0, hours < 0);
    }
    if (!value->is(TYPE_TIME)) raise_invalid_arg(value);
    double t = time_get(value);
    if (!(std::fabs(t) < 16 * 3600.0)) error_raise(ErrCat::Script, "out-of-range", value);
    return date_zone_bits(static_cast<int32_t>(std::trunc(t / 3600)), time_minutes(t), t < 0);
}

// `zone` keeps the local time (the instant moves); `timezone` keeps the
// instant (the local date and time move).
void set_zone(Cell* date, const Cell* value, bool keep_instant) {
    uint32_t zone = zone_of_value(value);
    if (keep_instant) {
        date_move_to_zone(date, zone);
        return;
    }
    uint32_t w = date->data1;
    double local = date_time_of(date) + date_zone_seconds(date_zone(w));
    date->data1 = (w & ~kDateZoneMask) | zone | kDateTimeBit;
    cell_put_float(date, local - date_zone_seconds(zone));
}

int32_t field_of(const Cell* element, bool on_date) {
    if (element->is(TYPE_INTEGER)) return integer_get(element);
    if (element->is(TYPE_WORD)) return date_field_index(element, on_date);
    return 0;
}

// The date's arithmetic on the frame's two arguments: [op] OP_ADD or
// OP_SUB with days (integer!), seconds (time!) or, subtracting, a date!.
void date_do_math(int32_t op) {
    Cell* args = stack_arguments();
    const Cell* other = args + 1;
    uint32_t w = args->data1;
    int64_t g = date_to_days(w);
    double t = date_time_of(args);
    int sign = op == OP_ADD ? 1 : -1;
    bool has_time = date_has_time(w);
    switch (other->type()) {
    case TYPE_INTEGER:
        g += sign * int64_t(integer_get(other));
        break;
    case TYPE_TIME:
        t += sign * time_get(other);
        has_time = true;
        break;
    case TYPE_DATE: {
        if (op == OP_ADD) {
            Cell word, dt;
            number_call_word(&word);
            datatype_set(&dt, TYPE_DATE);
            error_raise(ErrCat::Script, "not-related", &word, &dt);
        }
        // Whole days between the instants, rounded toward the earlier: the
        // zone plays no part, so a date minus itself is 0 in every zone.
        g -= date_to_days(other->data1);
        t -= date_time_of(other);
        g = date_normalize_time(g, t, 0);
        set_integer(args, g);
        return;
    }
    default: {
        Cell dt;
        datatype_set(&dt, other->type());
        error_raise(ErrCat::Script, "invalid-type", &dt);
    }
    }
    g = date_normalize_time(g, t, date_zone(w));
    date_set_cell(args, date_from_days(g, date_zone(w), has_time), t);
}

}  // namespace

// ---------------------------------------------------------------------------
// Fields

int32_t date_field_index(const Cell* word, bool on_date) {
    static const struct {
        uint32_t FixedSymbols::*symbol;
        int32_t index;
    } kFields[] = {
        {&FixedSymbols::date, DATE_F_DATE},         {&FixedSymbols::year, DATE_F_YEAR},
        {&FixedSymbols::month, DATE_F_MONTH},       {&FixedSymbols::day, DATE_F_DAY},
        {&FixedSymbols::zone, DATE_F_ZONE},         {&FixedSymbols::time, DATE_F_TIME},
        {&FixedSymbols::hour, DATE_F_HOUR},         {&FixedSymbols::minute, DATE_F_MINUTE},
        {&FixedSymbols::second, DATE_F_SECOND},     {&FixedSymbols::weekday, DATE_F_WEEKDAY},
        {&FixedSymbols::yearday, DATE_F_YEARDAY},   {&FixedSymbols::julian, DATE_F_YEARDAY},
        {&FixedSymbols::timezone, DATE_F_TIMEZONE}, {&FixedSymbols::week, DATE_F_WEEK},
        {&FixedSymbols::isoweek, DATE_F_ISOWEEK},
    };
    // The canonical ids, read again only when the fixed symbols are made
    // again (a runtime started anew), or at every call in the plain mode.
    static uint32_t canonical[std::size(kFields)] = {};
    static uint32_t made_for = 0;
    if (made_for != g_sym.date || g_plain_mode) {
        made_for = g_sym.date;
        for (size_t k = 0; k < std::size(kFields); k++) canonical[k] = symbol_resolve(g_sym.*kFields[k].symbol);
    }
    uint32_t c = symbol_resolve(word->data2);
    for (size_t k = 0; k < std::size(kFields); k++)
        if (canonical[k] == c) return kFields[k].index;
    if (on_date) {
        Cell dt;
        datatype_set(&dt, TYPE_DATE);
        error_raise(ErrCat::Script, "cannot-use", word, &dt);
    }
    return -1;
}

Cell* date_get_field(const Cell* date, int32_t index, Cell* out) {
    uint32_t w = date->data1;
    double t = date_time_of(date);
    int32_t offset = date_zone_seconds(date_zone(w));
    double local = date_has_time(w) ? t + offset : 0.0;  // a zone kept by `time: none` shows no clock
    int64_t g = date_to_days(w);
    switch (index) {
    case DATE_F_DATE:
        return date_set_cell(out, w & ~(kDateTimeBit | kDateZoneMask), 0.0);
    case DATE_F_YEAR: return set_integer(out, date_year(w));
    case DATE_F_MONTH: return set_integer(out, date_month(w));
    case DATE_F_DAY: return set_integer(out, date_day(w));
    case DATE_F_ZONE:
    case DATE_F_TIMEZONE:
        if (!date_has_time(w)) return cell_set(out, TYPE_NONE), out;
        return time_make_at(offset, out);
    case DATE_F_TIME:
        if (!date_has_time(w)) return cell_set(out, TYPE_NONE), out;
        return time_make_at(local, out);
    case DATE_F_HOUR: return set_integer(out, time_hours(local));
    case DATE_F_MINUTE: return set_integer(out, time_minutes(local));
    case DATE_F_SECOND: return float_set_cell(out, std::fmod(local, 60));
    case DATE_F_WEEKDAY: return set_integer(out, date_weekday_index(g) + 1);
    case DATE_F_YEARDAY: return set_integer(out, g - date_year_start_days(date_year(w)) + 1);
    case DATE_F_WEEK: {
        YearInfo y = year_info(date_year(w));
        return set_integer(out, (g - y.start + y.sunday_based) / 7 + 1);
    }
    default: return set_integer(out, date_iso_week(g));
    }
}

void date_set_field(Cell* date, int32_t index, const Cell* value) {
    uint32_t w = date->data1;
    int32_t year = date_year(w), month = date_month(w), day = date_day(w);
    double local = date_has_time(w) ? date_time_of(date) + date_zone_seconds(date_zone(w)) : 0.0;
    switch (index) {
    case DATE_F_DATE: {
        // The other date's day and time-present bit, this date's zone and
        // time; a date without a time keeps none.
        if (!value->is(TYPE_DATE)) raise_invalid_arg(value);
        uint32_t v = value->data1;
        date->data1 = (v & ~kDateZoneMask) | date_zone(w);
        if (!date_has_time(v)) cell_put_float(date, 0.0);
        return;
    }
    case DATE_F_YEAR: return set_days(date, date_days_of(need_integer(value), month, day));
    case DATE_F_MONTH: return set_days(date, date_days_of(year, need_integer(value), day));
    case DATE_F_DAY: return set_days(date, date_days_of(year, month, need_integer(value)));
    case DATE_F_ZONE: return set_zone(date, value, false);
    case DATE_F_TIMEZONE: return set_zone(date, value, true);
    case DATE_F_TIME:
        if (value->is(TYPE_NONE)) {
            date->data1 = w & ~kDateTimeBit;
            cell_put_float(date, 0.0);
            return;
        }
        if (!value->is(TYPE_TIME)) raise_invalid_arg(value);
        return set_local_time(date, time_get(value));
    case DATE_F_HOUR:
        return set_local_time(date, local - 3600 * (std::floor(local / 3600) - need_integer(value)));
    case DATE_F_MINUTE:
        return set_local_time(date, local - 60 * (std::floor(std::fmod(local, 3600) / 60) - need_integer(value)));
    case DATE_F_SECOND: {
        double s;
        if (value->is(TYPE_INTEGER)) s = integer_get(value);
        else if (value->is(TYPE_FLOAT)) s = float_get(value);
        else raise_invalid_arg(value);
        return set_local_time(date, local - (std::fmod(local, 60) - s));
    }
    case DATE_F_WEEKDAY: {
        int64_t g = date_to_days(w);
        return set_days(date, g - date_weekday_index(g) + need_integer(value) - 1);
    }
    case DATE_F_YEARDAY: return set_days(date, date_year_start_days(year) + need_integer(value) - 1);
    case DATE_F_WEEK: {
        int64_t n = need_integer(value);
        YearInfo y = year_info(year);
        return set_days(date, n == 1 ? y.start : y.start + (n - 1) * 7 - y.sunday_based);
    }
    default: return set_days(date, date_iso_week1_days(year) + (int64_t(need_integer(value)) - 1) * 7);
    }
}

// ---------------------------------------------------------------------------
// Actions

const Cell* date_eval_path(Cell* parent, Cell* element, Cell* value, const EvalPathArgs& args) {
    int32_t index = field_of(element, false);
    if (index < DATE_F_DATE || index > DATE_F_ISOWEEK) {
        Cell none{TYPE_NONE, 0, 0, 0};
        error_raise(ErrCat::Script, "invalid-path", args.path ? args.path : &none, element);
    }
    if (!value) return date_get_field(parent, index, &g_field_result);
    date_set_field(parent, index, value);
    return value;
}

Cell* date_pick(Cell* value, int32_t, const Cell* index_cell) {
    int32_t index = field_of(index_cell, true);
    if (index < DATE_F_DATE || index > DATE_F_ISOWEEK) error_raise(ErrCat::Script, "out-of-range", index_cell);
    Cell date = *value;
    return date_get_field(&date, index, value);
}

void date_add() { date_do_math(OP_ADD); }
void date_subtract() { date_do_math(OP_SUB); }

}  // namespace kel
