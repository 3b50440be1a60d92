// date!: a date of the proleptic Gregorian calendar, optionally with a time
// of day and a zone.
//
// Cell: header type 47; data1 the packed date word; data2..data3 the time
// as a double (seconds).
//
//   packed word  bits 17-31  year, signed (-16384 .. 16383)
//                bit  16     time present (the value has a time and a zone)
//                bits 12-15  month 1..12
//                bits 7-11   day 1..31
//                bit  6      zone west of UTC (negative offset)
//                bits 2-5    zone hours 0..15
//                bits 0-1    zone quarter hours
//
// Invariants, kept by every operation that changes a date:
//  - year, month and day are the local date, as seen in the value's zone;
//  - the double is the time in UTC counted from the local date's midnight:
//    local time of day = time + zone offset, and 0 <= local time < 86400;
//    the instant is (local date at 00:00 UTC) + time;
//  - without the time-present bit the time is 0.0 and the zone bits are 0,
//    except after `d/time: none`, which keeps the zone for a later time.
//
// Calendar arithmetic goes through day numbers (day 0 = 1 March of year 0)
// with floor division, so negative years follow the same 400-year cycle as
// positive ones. A result outside the year range raises script
// `out-of-range`; nothing wraps.
#pragma once
#include <cstdint>
#include <string>

#include "runtime/core/cell.h"
#include "runtime/eval/actions.h"

namespace kel {

constexpr uint32_t kDateTimeBit = 1u << 16;
constexpr uint32_t kDateZoneMask = 0x7F;
constexpr uint32_t kDateZoneWest = 0x40;
constexpr int32_t kDateYearMin = -16384;
constexpr int32_t kDateYearMax = 16383;
constexpr int32_t kDateEpochDays = 719468;  // 1-Jan-1970

inline int32_t date_year(uint32_t word) { return static_cast<int32_t>(word) >> 17; }
inline int32_t date_month(uint32_t word) { return static_cast<int32_t>(word >> 12 & 0xF); }
inline int32_t date_day(uint32_t word) { return static_cast<int32_t>(word >> 7 & 0x1F); }
inline uint32_t date_zone(uint32_t word) { return word & kDateZoneMask; }
inline bool date_has_time(uint32_t word) { return (word & kDateTimeBit) != 0; }
inline uint32_t date_word_of(const Cell* c) { return c->data1; }
inline double date_time_of(const Cell* c) { return cell_get_float(c); }

// ---- calendar ------------------------------------------------------------------------------

// The day number of [year]-[month]-[day]. The month carries into the
// year (13 is January of the next year, 0 December of the one before) and
// the day into the months (day 0 is the last day of the month before).
int64_t date_days_of(int64_t year, int64_t month, int64_t day);
// The day number of a packed word's local date.
int32_t date_to_days(uint32_t word);
// The packed word of day number [g] with [zone] bits and the time bit set
// when [time]; script `out-of-range` when the year leaves its 15 bits.
uint32_t date_from_days(int64_t g, uint32_t zone, bool time);
// 0 Monday .. 6 Sunday.
int32_t date_weekday_index(int64_t g);
bool date_leap_year_q(int32_t year);
// Day number of 1 January of [year].
int64_t date_year_start_days(int64_t year);
// Day number of the Monday that starts ISO week 1 of [year].
int64_t date_iso_week1_days(int64_t year);
// The ISO 8601 week number of day number [g].
int32_t date_iso_week(int64_t g);

// ---- zone and time of day -----------------------------------------------------------------

// The offset of [zone] bits from UTC, in seconds.
int32_t date_zone_seconds(uint32_t zone);
// Zone bits for an offset of [hours] and [minutes] (minutes 0..59, their
// quarters kept); [west] gives the sign, so a zone of -0:30 keeps it.
uint32_t date_zone_bits(int32_t hours, int32_t minutes, bool west);
// Zone bits for an offset in seconds, truncated toward zero to quarter
// hours; offsets beyond 15:45 are clamped to it.
uint32_t date_zone_from_seconds(int32_t seconds);
// Moves whole days of [time] into [g] so that the local time of day lies in
// 0 .. 86400; returns the new day number. A time that is not finite or
// carries the date past any year raises script `out-of-range`.
int64_t date_normalize_time(int64_t g, double& time, uint32_t zone);
// Stores [time] in [date] (taken as local time first when [local]),
// carrying whole days into its date; zone and time-present bit kept.
void date_set_time(Cell* date, double time, bool local);

// ---- values ---------------------------------------------------------------------------------

// Writes a whole date! cell.
Cell* date_set_cell(Cell* cell, uint32_t word, double time);
Cell* date_push(uint32_t word, double time);
// Appends a date! at the tail of [block]; valid until the next allocation.
Cell* date_append_cell(const Cell* block, uint32_t word, double time);
// A date of [year]-[month]-[day] (checked by the caller), with a local
// [time] in a zone of [zone_hours] and [zone_minutes] (the minutes carry
// the sign when the hours are 0) when [has_time].
Cell* date_make_full_at(Cell* cell, int32_t year, int32_t month, int32_t day, double time, int32_t zone_hours,
                        int32_t zone_minutes, bool has_time);
// A UTC date with time present.
Cell* date_make_hms_at(Cell* cell, int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                       int32_t second, int32_t nanoseconds);
// The UTC date of [seconds] past 1-Jan-1970 00:00 UTC and [nanos].
Cell* date_from_epoch_at(Cell* cell, int64_t seconds, int32_t nanos);
// Moves [date] to the zone [zone] keeping its instant.
void date_move_to_zone(Cell* date, uint32_t zone);
// Seconds since 1-Jan-1970 00:00 UTC (the time rounded to whole seconds,
// halves upward); script `out-of-range` beyond the integer! range.
int32_t date_to_epoch_seconds(const Cell* date);
// [date1] becomes the time! from [date2] to [date1].
void date_difference(Cell* date1, const Cell* date2);
// Where the date's text finds `system/locale/months`: the system object
// installs it; stale after the next allocation. Until then the English names.
extern const Cell* (*g_date_months)();
// Appends to [out] (UTF-8) the first three characters of month [month]'s name
// and gives how many characters it appended; script `invalid-months` when
// the list has no text for the month.
uint32_t date_month_abbreviation(int32_t month, std::string& out);

// ---- fields ---------------------------------------------------------------------------------

enum DateField : int32_t {
    DATE_F_DATE = 1, DATE_F_YEAR, DATE_F_MONTH, DATE_F_DAY, DATE_F_ZONE, DATE_F_TIME, DATE_F_HOUR, DATE_F_MINUTE,
    DATE_F_SECOND, DATE_F_WEEKDAY, DATE_F_YEARDAY, DATE_F_TIMEZONE, DATE_F_WEEK, DATE_F_ISOWEEK,
};
// The index of an accessor word (compared by canonical symbol); another word
// raises script `cannot-use` when [on_date] (pick on a date!), else gives -1.
int32_t date_field_index(const Cell* word, bool on_date);
// [out] becomes field [index] (1..14) of [date].
Cell* date_get_field(const Cell* date, int32_t index, Cell* out);
// Stores [value] into field [index] of [date]; script `invalid-arg` for a
// value of a wrong type.
void date_set_field(Cell* date, int32_t index, const Cell* value);

// ---- actions (slot signatures of runtime/eval/actions.h) ----------------------------------------

Cell* date_make(Cell* proto, Cell* spec, int32_t type);
Cell* date_to(Cell* proto, Cell* spec, int32_t type);
Cell* date_random(Cell* value, bool seed, bool secure, bool only);
int32_t date_form(const Cell* value, Cell* buffer, const Cell* part, int32_t limit);
int32_t date_mold(const Cell* value, Cell* buffer, bool only, bool all, bool flat, const Cell* part, int32_t limit,
                  int32_t indent);
const Cell* date_eval_path(Cell* parent, Cell* element, Cell* value, const EvalPathArgs& args);
int32_t date_compare(const Cell* value1, const Cell* value2, int32_t op);
void date_add();
void date_subtract();
Cell* date_pick(Cell* value, int32_t index, const Cell* index_cell);

// Registers date! and installs its constructors and conversions for the
// lexer, integer! and the set natives.
void date_init();

}  // namespace kel
