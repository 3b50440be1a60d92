// date!: make and to, the text form, comparison, random, and the
// constructors the lexer, the file layer and the clock use. The calendar is
// in date_calendar.cpp, fields and arithmetic in date_fields.cpp.
#include "runtime/datatypes/date.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "runtime/core/datatype.h"
#include "runtime/core/unicode.h"
#include "runtime/core/error.h"
#include "runtime/core/number_convert.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/time.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/natives/value_natives.h"
#include "runtime/eval/random.h"
#include "runtime/eval/stack.h"
#include "runtime/loader/lexer_values.h"

namespace kel {

namespace {

// Builds a date! datatype cell so the error names the target type together with the refused spec;
// never returns.
[[noreturn]] void raise_bad_to_arg(const Cell* spec) {
    Cell dt;
    datatype_set(&dt, TYPE_DATE);
    error_raise(ErrCat::Script, "bad-to-arg", &dt, spec);
}

// ---- make and to from a block ----------------------------------------------------------------

// The slot an element of the spec fills.
enum Slot : int8_t { S_NONE, S_FIRST, S_MONTH, S_THIRD, S_HOUR, S_TIME, S_ZONE_HOURS, S_ZONE_TIME, S_ZONE_MINUTES,
                     S_MINUTE, S_SECOND, S_FLOAT_SECOND };
// One transition of the spec reader: the state to go to and the field that the element fills.
struct Step {
    int8_t next;
    Slot slot;
};
// By state and element kind (integer!, time!, float!); next -1: refused.
constexpr Step kSteps[14][3] = {
    {{1, S_FIRST}, {-1, S_NONE}, {-1, S_NONE}},
    {{2, S_MONTH}, {-1, S_NONE}, {-1, S_NONE}},
    {{3, S_THIRD}, {-1, S_NONE}, {-1, S_NONE}},
    {{8, S_HOUR}, {4, S_TIME}, {-1, S_NONE}},
    {{6, S_ZONE_HOURS}, {5, S_ZONE_TIME}, {-1, S_NONE}},
    {{-1, S_NONE}, {-1, S_NONE}, {-1, S_NONE}},
    {{7, S_ZONE_MINUTES}, {-1, S_NONE}, {-1, S_NONE}},
    {{-1, S_NONE}, {-1, S_NONE}, {-1, S_NONE}},
    {{9, S_MINUTE}, {-1, S_NONE}, {-1, S_NONE}},
    {{10, S_SECOND}, {-1, S_NONE}, {10, S_FLOAT_SECOND}},
    {{12, S_ZONE_HOURS}, {11, S_ZONE_TIME}, {-1, S_NONE}},
    {{-1, S_NONE}, {-1, S_NONE}, {-1, S_NONE}},
    {{13, S_ZONE_MINUTES}, {-1, S_NONE}, {-1, S_NONE}},
    {{-1, S_NONE}, {-1, S_NONE}, {-1, S_NONE}},
};

// The fields collected from a spec block. The count is the number of accepted elements. The
// clock-given flag marks an hour given as an integer, so that the time is later computed from
// hour, minute and second rather than taken from a time! element.
struct DateSpec {
    int32_t first = 0, month = 0, third = 0;
    int32_t hour = 0, minute = 0, second = 0;
    double float_second = 0, time = 0, zone_time = 0;
    int32_t zone_hours = 0, zone_minutes = 0;
    bool has_time = false, has_zone = false, zone_as_time = false, clock_given = false;
    int32_t count = 0;
};

// Reads the elements through the state machine; false when one has no
// transition or fewer than 3 are given.
bool read_spec(const Cell* spec, DateSpec& d) {
    // Elements are read from the block's current position (data1), not from its head.
    int32_t count = series_length(spec);
    int state = 0;
    for (int32_t i = 0; i < count; i++) {
        const Cell* item = block_cell_at(spec, spec->data1 + static_cast<uint32_t>(i));
        // The kind is the column of kSteps: 0 for integer!, 1 for time!, 2 for float!. Any other
        // type is refused at once.
        int kind = item->is(TYPE_INTEGER) ? 0 : item->is(TYPE_TIME) ? 1 : item->is(TYPE_FLOAT) ? 2 : -1;
        if (kind < 0 || kSteps[state][kind].next < 0) return false;
        const Step& step = kSteps[state][kind];
        // Integers fill the integer fields. Time! and float! elements both read their double
        // through float_get.
        int32_t n = kind == 0 ? integer_get(item) : 0;
        double f = kind == 0 ? 0.0 : float_get(item);
        switch (step.slot) {
        case S_FIRST: d.first = n; break;
        case S_MONTH: d.month = n; break;
        case S_THIRD: d.third = n; break;
        case S_HOUR: d.hour = n; d.clock_given = true; break;
        case S_TIME: d.time = f; break;
        case S_ZONE_HOURS: d.zone_hours = n; d.has_zone = true; break;
        case S_ZONE_TIME: d.zone_time = f; d.zone_as_time = d.has_zone = true; break;
        case S_ZONE_MINUTES: d.zone_minutes = n; break;
        case S_MINUTE: d.minute = n; break;
        case S_SECOND: d.second = n; break;
        case S_FLOAT_SECOND: d.float_second = f; break;
        case S_NONE: break;
        }
        // No state has to be final. Any state reached after three or more elements is accepted.
        // For example, [1 2 2000 10] ends in state 8 with minute and second left at 0. [1 2 2000
        // 10 30 45.5 -5 30] walks through states 1, 2, 3, 8, 9, 10, 12 and 13.
        state = step.next;
        d.count++;
    }
    // [1 2] has only two elements and is refused. Any fourth element, even a bare hour, gives the
    // date a time.
    if (d.count < 3) return false;
    d.has_time = d.count > 3;
    // Example: [1 2 2000 10 30 45] gives 36000 + 1800 + 45 = 37845 seconds. A float second
    // replaces the integer second only when it is non-zero.
    if (d.clock_given)
        d.time = d.hour * 3600.0 + d.minute * 60.0 + (d.float_second != 0.0 ? d.float_second : d.second);
    return true;
}

// The zone bits of the spec; false for a zone no date can hold (hours
// beyond 15, minutes outside the hour). A zone given as hours and minutes
// takes its sign from the hours, or from the minutes when the hours are 0.
bool spec_zone(const DateSpec& d, uint32_t& zone) {
    // A spec without a zone gets zone bits 0, which is UTC.
    if (!d.has_zone) {
        zone = 0;
        return true;
    }
    int32_t hours, minutes;
    bool west;
    if (d.zone_as_time) {
        double t = d.zone_time;
        // The negated test also refuses NaN. An offset of 16 hours or more cannot be stored in the
        // 4 hour bits.
        if (!(std::fabs(t) < 16 * 3600.0)) return false;
        // The hours are truncated toward zero, so -5:30 (-19800 seconds) gives hours -5. The sign
        // is taken from the time itself.
        hours = static_cast<int32_t>(std::trunc(t / 3600));
        minutes = time_minutes(t);
        west = t < 0;
    } else {
        hours = d.zone_hours;
        minutes = d.zone_minutes;
        if (hours < -15 || hours > 15) return false;
        // With non-zero hours, the minutes must be 0..59. With hours 0, the minutes may be -59..59
        // and carry the sign: [0 -30] becomes -0:30.
        if (hours != 0 && (minutes < 0 || minutes > 59)) return false;
        if (minutes < -59 || minutes > 59) return false;
        west = hours < 0 || (hours == 0 && minutes < 0);
        minutes = std::abs(minutes);
    }
    // Only whole quarter hours survive: minutes 50 keep 3 quarters, that is 45.
    zone = date_zone_bits(hours, minutes, west);
    return true;
}

// Builds the date of a spec block into [out]. With [check] (make), values
// that do not survive normalisation refuse the spec: 31 February, month 13,
// hour 25, minute 70; without it (to) they carry into the next field.
void date_create(Cell* out, const Cell* spec, bool check) {
    DateSpec d;
    uint32_t zone;
    if (!read_spec(spec, d) || !spec_zone(d, zone) || !std::isfinite(d.time)) raise_bad_to_arg(spec);
    // The first element counts as the year only when it is at least 100 and larger than the third.
    // So [2000 2 1] is 1 February 2000, while [1 2 2000] and [50 2 10] take their year from the
    // third element (year 10, day 50).
    bool year_first = d.first >= 100 && d.first > d.third;
    int32_t year = year_first ? d.first : d.third, day = year_first ? d.third : d.first;
    double t = d.time;
    // These are the clock fields to compare after normalisation. For a time! element, only its
    // minutes are kept; its hour range is checked just below.
    int32_t given_hour = d.clock_given ? d.hour : 0;
    int32_t given_minute = d.clock_given ? d.minute : time_minutes(t);
    // make accepts a time of exactly 0. Any other time must lie in 0 .. 24:00 exclusive.
    if (check && t != 0.0 && (t < 0 || t >= 24 * 3600.0)) raise_bad_to_arg(spec);

    Cell v;
    // The day number carries the month and day: [31 2 2001] becomes 3 March 2001. The time is then
    // stored as UTC, carrying whole days into the date. With the check on, the comparison below
    // refuses such a carried value.
    date_set_cell(&v, date_from_days(date_days_of(year, d.month, day), 0, d.has_time), 0.0);
    date_set_time(&v, t, false);
    if (check) {
        uint32_t w = v.data1;
        double stored = date_time_of(&v);
        bool same_date = date_year(w) == year && date_month(w) == d.month && date_day(w) == day;
        // A minute of 70 at hour 10 is stored as 11:10. Its minutes read back as 10, so the spec
        // is refused.
        bool same_clock = t != 0.0 ? time_minutes(stored) == given_minute
                                   : time_hours(stored) == given_hour && time_minutes(stored) == given_minute;
        if (!same_date || !same_clock) raise_bad_to_arg(spec);
    }
    // The zone is applied only after the check. The time is then reread as local time in that
    // zone. Example: 1-Jan-2000 with 1:00 at +02:00 stores -3600 and keeps 1 January as the local
    // date.
    if (zone) {
        v.data1 |= zone;
        date_set_time(&v, date_time_of(&v), true);
    }
    // out is written only after every check has passed.
    copy_cell(&v, out);
}

// Text that loads as one date! value.
void date_from_text(Cell* out, const Cell* spec) {
    // The text must load as one date! value. A failed load leaves the cell as none!, which is
    // refused.
    std::string text = string_to_utf8(spec);
    Cell loaded{TYPE_NONE, 0, 0, 0};
    if (!g_word_load_text(text.data(), static_cast<uint32_t>(text.size()), &loaded) || !loaded.is(TYPE_DATE))
        raise_bad_to_arg(spec);
    copy_cell(&loaded, out);
}

// ---- constructors for the lexer ---------------------------------------------------------------

// A date of day number [g] with the local [time] of the lexer's zone.
void make_from_days(Cell* out, int64_t g, const LexerDate& d) {
    // The sign comes from the hours, or from the minutes when the hours are 0. This matches
    // spec_zone.
    bool west = d.zone_hours < 0 || (d.zone_hours == 0 && d.zone_minutes < 0);
    uint32_t zone = d.has_time ? date_zone_bits(d.zone_hours, std::abs(d.zone_minutes), west) : 0;
    // The lexer's time is local. Subtracting the offset gives the stored UTC time from local
    // midnight: 10:00+02:00 is stored as 28800.
    double t = d.has_time ? d.time - date_zone_seconds(zone) : 0.0;
    date_set_cell(out, date_from_days(g, zone, d.has_time), t);
}

void lexer_make_date(Cell* out, const LexerDate& d) {
    int64_t g;
    switch (d.form) {
    case LEXER_DATE_WEEK:
        // ISO week form: the Monday of week 1, plus 7 days per week, plus the weekday minus 1 (1
        // is Monday). A weekday of 0 counts as Monday.
        g = date_iso_week1_days(d.year) + (d.week - 1) * 7 + (d.weekday > 0 ? d.weekday - 1 : 0);
        break;
    case LEXER_DATE_YEARDAY:
        // Year-day form: day 1 is 1 January.
        g = date_year_start_days(d.year) + d.yearday - 1;
        break;
    default:
        g = date_days_of(d.year, d.month, d.day);
        break;
    }
    make_from_days(out, g, d);
}

// ---- text --------------------------------------------------------------------------------------

void append_two_digits(std::string& out, int32_t n) {
    // Only the last two decimal digits are written: 123 becomes "23".
    out += static_cast<char>('0' + n / 10 % 10);
    out += static_cast<char>('0' + n % 10);
}

// The date's text: d-Mon-yyyy[/h:mm:ss[+hh:mm]]; a negative year writes
// "/" between the parts and its year as -yyyy.
int32_t date_text(const Cell* value, Cell* buffer, int32_t limit) {
    // The value may lie in a block that the appends below move.
    const Cell date = *value;
    uint32_t w = date.data1;
    int32_t year = date_year(w);
    // A negative year switches the separator to "/" so that its minus sign is not read as a
    // separator.
    char sep = year < 0 ? '/' : '-';
    std::string out = std::to_string(date_day(w));
    out += sep;
    // Locale month names may take several bytes per character, so the byte count of the name is
    // measured separately from its character count.
    size_t month_bytes = out.size();
    uint32_t month_chars = date_month_abbreviation(date_month(w), out);
    month_bytes = out.size() - month_bytes;
    out += sep;
    if (year < 0) out += '-';
    std::string digits = std::to_string(std::abs(year));
    // Only years below 100 are padded to four digits: 5 is written "0005", while 999 stays "999".
    if (digits.size() < 4 && std::abs(year) < 100) out.append(4 - digits.size(), '0');
    out += digits;
    string_append_utf8(buffer, out.data(), out.size());
    // The limit counts characters: the month's bytes are replaced by its character count.
    limit -= static_cast<int32_t>(out.size() - month_bytes + month_chars);
    if (!date_has_time(w)) return limit;
    string_append_ascii(buffer, "/", 1);
    uint32_t zone = date_zone(w);
    // The stored UTC time plus the zone offset gives the local time of day. The "/" uses one unit
    // of the limit.
    limit = time_form_buffer(date_time_of(&date) + date_zone_seconds(zone), buffer, limit - 1);
    // Zone bits of 0 write no zone, so UTC and +00:00 look the same.
    if (!zone) return limit;
    // Zone bits with the west bit, hours 5 and 2 quarters are written "-05:30".
    std::string z(1, zone & kDateZoneWest ? '-' : '+');
    append_two_digits(z, static_cast<int32_t>(zone >> 2 & 0xF));
    z += ':';
    append_two_digits(z, static_cast<int32_t>(zone & 3) * 15);
    string_append_ascii(buffer, z);
    return limit - static_cast<int32_t>(z.size());
}

}  // namespace

// ---------------------------------------------------------------------------
// Values

Cell* date_set_cell(Cell* cell, uint32_t word, double time) {
    // The packed word goes into data1 and the double into the remaining data words.
    cell_set(cell, TYPE_DATE, word);
    cell_put_float(cell, time);
    return cell;
}

Cell* date_push(uint32_t word, double time) { return date_set_cell(stack_push_cell(), word, time); }

Cell* date_append_cell(const Cell* block, uint32_t word, double time) {
    // The returned cell lies inside the block, so it moves with the block's storage.
    return date_set_cell(block_append_slot(block), word, time);
}

// The date is built through the lexer's path, so the time is local and the zone sign rule is the
// same.
Cell* date_make_full_at(Cell* cell, int32_t year, int32_t month, int32_t day, double time, int32_t zone_hours,
                        int32_t zone_minutes, bool has_time) {
    LexerDate d;
    d.has_time = has_time;
    d.time = time;
    d.zone_hours = zone_hours;
    d.zone_minutes = zone_minutes;
    make_from_days(cell, date_days_of(year, month, day), d);
    return cell;
}

Cell* date_make_hms_at(Cell* cell, int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                       int32_t second, int32_t nanoseconds) {
    double t = hour * 3600.0 + minute * 60.0 + second + nanoseconds * 1e-9;
    // The date is UTC with time present. date_set_time carries an hour of 24 or more into the next
    // day.
    date_set_cell(cell, date_from_days(date_days_of(year, month, day), 0, true), 0.0);
    date_set_time(cell, t, false);
    return cell;
}

Cell* date_from_epoch_at(Cell* cell, int64_t seconds, int32_t nanos) {
    // C++ division truncates toward zero. For -1 seconds, days is 0 and rest is -1; date_set_time
    // carries that back to 31-Dec-1969 at 23:59:59.
    int64_t days = seconds / 86400, rest = seconds % 86400;
    date_set_cell(cell, date_from_days(kDateEpochDays + days, 0, true), 0.0);
    date_set_time(cell, static_cast<double>(rest) + nanos * 1e-9, false);
    return cell;
}

void date_move_to_zone(Cell* date, uint32_t zone) {
    double t = date_time_of(date);
    // The old stored time plus the new offset, read back as local, comes out as the same time.
    // Only the day normalisation against the new zone changes. Example: 23:00 UTC on 1 January
    // moved to +02:00 becomes 2 January at 1:00 local.
    date->data1 = (date->data1 & ~kDateZoneMask) | (zone & kDateZoneMask) | kDateTimeBit;
    date_set_time(date, t + date_zone_seconds(zone), true);
}

int32_t date_to_epoch_seconds(const Cell* date) {
    int64_t days = int64_t(date_to_days(date->data1)) - kDateEpochDays;
    // floor(x + 0.5) rounds halves upward. The result must fit in 32 bits.
    int64_t s = days * 86400 + static_cast<int64_t>(std::floor(date_time_of(date) + 0.5));
    if (s < INT32_MIN || s > INT32_MAX) error_raise(ErrCat::Script, "out-of-range", date);
    return static_cast<int32_t>(s);
}

void date_difference(Cell* date1, const Cell* date2) {
    // The difference of the two instants in seconds is written into date1 as a time!.
    int64_t days = int64_t(date_to_days(date1->data1)) - date_to_days(date2->data1);
    time_make_at(double(days) * 86400 + (date_time_of(date1) - date_time_of(date2)), date1);
}

// Stays null until the system object installs it.
const Cell* (*g_date_months)() = nullptr;

uint32_t date_month_abbreviation(int32_t month, std::string& out) {
    static const char* const kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};
    if (month < 1 || month > 12) error_raise(ErrCat::Script, "invalid-months");
    const Cell* months = g_date_months ? g_date_months() : nullptr;
    // With no hook, or no block from it, the first three letters of the English name are used.
    if (!months) {
        out.append(kMonths[month - 1], 3);
        return 3;
    }
    if (!months->is(TYPE_BLOCK)) error_raise(ErrCat::Script, "invalid-months");
    // The month indexes the block from its current position. A negative position, or one past the
    // cell count, raises an error.
    uint64_t at = uint64_t(series_index(months)) + uint64_t(month - 1);
    if (series_index(months) < 0 || at >= node_cell_count(months->data2)) error_raise(ErrCat::Script, "invalid-months");
    const Cell* name = node_cells(months->data2) + at;
    if (!name->is(TYPE_STRING)) error_raise(ErrCat::Script, "invalid-months");
    const SeriesBuf* text = node_buffer(name->data2);
    uint32_t n = 0;
    // Up to three characters are taken from the string's position, and fewer if the name is
    // shorter. Each is encoded as one to four UTF-8 bytes, and the character count is returned.
    for (uint32_t i = name->data1; n < 3 && i < string_length_total(name); i++, n++) {
        uint8_t bytes[4];
        out.append(reinterpret_cast<const char*>(bytes), size_t(unicode_encode_utf8(string_get_char_at(text, i), bytes)));
    }
    return n;
}

// ---------------------------------------------------------------------------
// Actions

namespace {

// make takes a date or a spec block and refuses fields out of range; to
// lets them carry and also takes seconds since 1970 and text.
Cell* date_convert(Cell* proto, Cell* spec, bool to) {
    // A date! is copied for both make and to. Spec blocks are checked only for make. Integers
    // (seconds since 1970) and any string-family text are accepted only by to.
    switch (spec->type()) {
    case TYPE_DATE:
        return copy_cell(spec, proto);
    case TYPE_BLOCK:
    case TYPE_PAREN:
    case TYPE_HASH:
        date_create(proto, spec, !to);
        return proto;
    case TYPE_INTEGER:
        if (to) return date_from_epoch_at(proto, integer_get(spec), 0);
        break;
    default:
        if (to && type_string_family(spec->type())) {
            date_from_text(proto, spec);
            return proto;
        }
        break;
    }
    // Every other type reaches this point.
    raise_bad_to_arg(spec);
}

}  // namespace

Cell* date_make(Cell* proto, Cell* spec, int32_t) { return date_convert(proto, spec, false); }
Cell* date_to(Cell* proto, Cell* spec, int32_t) { return date_convert(proto, spec, true); }

int32_t date_form(const Cell* value, Cell* buffer, const Cell*, int32_t limit) {
    // The part argument is ignored, so form and mold give the same text.
    return date_text(value, buffer, limit);
}

int32_t date_mold(const Cell* value, Cell* buffer, bool, bool, bool, const Cell*, int32_t limit, int32_t) {
    return date_text(value, buffer, limit);
}

// Dates compare as instants: the zone and the time-present bit do not
// count, so 1-Jan-2000/10:00+02:00 equals 1-Jan-2000/8:00.
int32_t date_compare(const Cell* value1, const Cell* value2, int32_t op) {
    // Any non-date compares as incomparable.
    if (!value2->is(TYPE_DATE)) return kCompareIncomparable;
    // Sameness needs all three data words equal. The same instant in another zone, or without the
    // time bit, is not the same.
    if (op == COMP_SAME)
        return value1->data1 == value2->data1 && value1->data2 == value2->data2 && value1->data3 == value2->data3
                   ? 0
                   : 1;
    int64_t days = int64_t(date_to_days(value1->data1)) - date_to_days(value2->data1);
    // Both times count from their local date's midnight in UTC. Shifting the first by the day
    // difference makes a and b comparable instants.
    double a = double(days) * 86400 + date_time_of(value1), b = date_time_of(value2);
    // Instants within float tolerance compare equal.
    if (float_almost_equal_q(a, b)) return 0;
    switch (op) {
    case COMP_EQUAL:
    case COMP_NOT_EQUAL:
    case COMP_STRICT_EQUAL:
    case COMP_FIND:
    case COMP_FIND_WORD:
    case COMP_FIND_WORD_CASE:
        // Equality-style ops need only "unequal"; 1 reports it.
        return 1;
    default:
        return a < b ? -1 : 1;
    }
}

// A day from 1-Mar-0000 up to the date; with a time, a random zone and a
// random local time of day on the minute grid of 24 seconds.
Cell* date_random(Cell* value, bool seed, bool secure, bool) {
    uint32_t w = value->data1;
    double t = date_time_of(value);
    if (seed) {
        // Seeding uses the packed word plus the whole seconds of the time. The value then becomes
        // unset instead of a date.
        int32_t whole = 0;
        float_to_int32(t, whole);
        random_seed(static_cast<int32_t>(w + static_cast<uint32_t>(whole)));
        cell_set_unset(value);
        return value;
    }
    // The drawn number is reduced by one below.
    int32_t n = random_int(secure, date_to_days(w));
    bool has_time = date_has_time(w);
    uint32_t zone = 0;
    double local = 0;
    if (has_time) {
        // One random word supplies the zone: bits 2-5 are the hours, bits 0-1 the quarters, and
        // 0x40 the west bit.
        uint32_t bits = static_cast<uint32_t>(secure ? random_secure() : random_next());
        zone = date_zone_bits(static_cast<int32_t>(bits >> 2 & 0xF), static_cast<int32_t>(bits & 3) * 15,
                              bits & kDateZoneWest);
        double x;
        if (secure) {
            double r1 = random_secure(), r2 = random_secure();
            // Both branches scale to a value near 0..3600. Flooring and multiplying by 24 puts the
            // local time on a 24-second grid.
            x = (r2 + r1 / 2147483647.0) / (2147483648.0 / 3600);
        } else {
            x = 3600.0 * random_next() / 2147483647.0;
        }
        local = 24 * std::floor(x);
    }
    // The zone is stored with the day, and the random time is then set as local time in it.
    date_set_cell(value, date_from_days(int64_t(n) - 1, zone, has_time), 0.0);
    if (has_time) date_set_time(value, local, true);
    return value;
}

void date_init() {
    // Wires the date! action slots to the handlers of this and the sibling date files.
    TypeRow(TYPE_DATE)
        .set<ACT_MAKE>(date_make)
        .set<ACT_RANDOM>(date_random)
        .set<ACT_TO>(date_to)
        .set<ACT_FORM>(date_form)
        .set<ACT_MOLD>(date_mold)
        .set<ACT_EVAL_PATH>(date_eval_path)
        .set<ACT_COMPARE>(date_compare)
        .set<ACT_ADD>(date_add)
        .set<ACT_SUBTRACT>(date_subtract)
        .set<ACT_PICK>(date_pick)
        .commit();
    // Installs the date constructors and conversions used by the lexer, integer! conversion and
    // the value natives.
    g_lexer_constructors.make_date = lexer_make_date;
    g_number_services.date_to_epoch_seconds = date_to_epoch_seconds;
    g_value_services.date_difference = date_difference;
}

}  // namespace kel
