// date!'s calendar: day numbers, weekdays and weeks, zones and the carry of
// a time of day into the date.
//
// Day numbers count from 1 March of year 0, so the leap day ends its year
// and a month's start is a linear function of its index from March: (m x
// 306 + 5) / 10. Every division by 4, 100 and 400 is a floor division, which
// keeps the 400-year cycle (146,097 days, 3,652,425 / 10,000 years a day)
// exact on both sides of year 0; the year estimate of `date_from_days` is
// then periodic too and needs one correction at most.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "runtime/core/error.h"
#include "runtime/datatypes/date.h"

namespace kel {

namespace {

constexpr int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
constexpr int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

// Days from 1 March of year 0 to 1 March of March-based year [y].
constexpr int64_t year_days(int64_t y) { return 365 * y + floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400); }

const int64_t kFirstDay = date_days_of(kDateYearMin, 1, 1);
const int64_t kLastDay = date_days_of(kDateYearMax, 12, 31);

struct Civil {
    int64_t year;
    int32_t month, day;
};

// The calendar date of day number [g]; [g] within a few million years.
Civil civil_of(int64_t g) {
    int64_t y = floor_div(10000 * g + 14780, 3652425);
    int64_t ddd = g - year_days(y);
    if (ddd < 0) {
        y--;
        ddd = g - year_days(y);
    }
    int64_t mi = (100 * ddd + 52) / 3060;
    Civil c;
    c.month = static_cast<int32_t>((mi + 2) % 12 + 1);
    c.year = y + (mi + 2) / 12;
    c.day = static_cast<int32_t>(ddd - (mi * 306 + 5) / 10 + 1);
    return c;
}

[[noreturn]] void raise_year_out_of_range(int64_t g) {
    // About 2.7 million years either side: far past any year, near enough
    // for the estimate below to stay exact in 64 bits.
    constexpr int64_t kBound = int64_t(1) << 40;
    Cell year;
    double y = g > -kBound && g < kBound ? static_cast<double>(civil_of(g).year) : static_cast<double>(g) / 365.2425;
    if (y >= INT32_MIN && y <= INT32_MAX) {
        cell_set(&year, TYPE_INTEGER, 0, static_cast<uint32_t>(static_cast<int32_t>(y)));
    } else {
        cell_set(&year, TYPE_FLOAT);
        cell_put_float(&year, std::trunc(y));
    }
    error_raise(ErrCat::Script, "out-of-range", &year);
}

[[noreturn]] void raise_time_out_of_range(double time) {
    Cell t;
    cell_set(&t, TYPE_TIME);
    cell_put_float(&t, time);
    error_raise(ErrCat::Script, "out-of-range", &t);
}

}  // namespace

// ---- calendar ------------------------------------------------------------------------------

int64_t date_days_of(int64_t year, int64_t month, int64_t day) {
    year += floor_div(month - 1, 12);
    month = floor_mod(month - 1, 12) + 1;
    int64_t m = (month + 9) % 12;  // March 0 .. February 11
    return year_days(year - m / 10) + (m * 306 + 5) / 10 + (day - 1);
}

int32_t date_to_days(uint32_t word) {
    return static_cast<int32_t>(date_days_of(date_year(word), date_month(word), date_day(word)));
}

uint32_t date_from_days(int64_t g, uint32_t zone, bool time) {
    if (g < kFirstDay || g > kLastDay) raise_year_out_of_range(g);
    Civil c = civil_of(g);
    return static_cast<uint32_t>(c.year) << 17 | static_cast<uint32_t>(c.month) << 12 |
           static_cast<uint32_t>(c.day) << 7 | (zone & kDateZoneMask) | (time ? kDateTimeBit : 0);
}

int32_t date_weekday_index(int64_t g) { return static_cast<int32_t>(floor_mod(g + 2, 7)); }

bool date_leap_year_q(int32_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int64_t date_year_start_days(int64_t year) { return date_days_of(year, 1, 1); }

int64_t date_iso_week1_days(int64_t year) {
    int64_t j = date_year_start_days(year);
    int32_t wd = date_weekday_index(j) + 1;
    return wd < 5 ? j + 1 - wd : j + 8 - wd;
}

int32_t date_iso_week(int64_t g) {
    int64_t year = civil_of(g).year;
    int64_t start = date_iso_week1_days(year);
    if (g < start) {
        start = date_iso_week1_days(year - 1);
    } else {
        int64_t next = date_iso_week1_days(year + 1);
        if (g >= next) start = next;
    }
    return static_cast<int32_t>((g - start) / 7 + 1);
}

// ---- zone and time of day -----------------------------------------------------------------

int32_t date_zone_seconds(uint32_t zone) {
    int32_t s = static_cast<int32_t>(zone >> 2 & 0xF) * 3600 + static_cast<int32_t>(zone & 3) * 900;
    return zone & kDateZoneWest ? -s : s;
}

uint32_t date_zone_bits(int32_t hours, int32_t minutes, bool west) {
    uint32_t bits = static_cast<uint32_t>(std::abs(hours) & 0xF) << 2 | static_cast<uint32_t>(minutes / 15 & 3);
    return bits && west ? bits | kDateZoneWest : bits;
}

uint32_t date_zone_from_seconds(int32_t seconds) {
    int32_t quarters = std::min(std::abs(seconds) / 900, 63);
    return date_zone_bits(quarters / 4, quarters % 4 * 15, seconds < 0);
}

int64_t date_normalize_time(int64_t g, double& time, uint32_t zone) {
    double offset = date_zone_seconds(zone);
    if (time + offset >= 0 && time + offset < 86400) return g;  // within its day already
    double carry = std::trunc((time + offset) / 86400);
    // A billion days is far past every year: the conversion below stays
    // defined and the date check refuses the result.
    if (!(std::fabs(carry) < 1e9)) raise_time_out_of_range(time);
    double t = time - carry * 86400;
    g += static_cast<int64_t>(carry);
    if (t + offset < 0) {
        g--;
        t += 86400;
        if (t + offset >= 86400) {  // a hair before midnight rounds to it
            g++;
            t = -offset;
        }
    } else if (t + offset >= 86400) {  // rounding at the day's end
        g++;
        t -= 86400;
    }
    time = t;
    return g;
}

void date_set_time(Cell* date, double time, bool local) {
    uint32_t word = date->data1, zone = date_zone(word);
    if (local) time -= date_zone_seconds(zone);
    int64_t g = date_normalize_time(date_to_days(word), time, zone);
    date->data1 = date_from_days(g, zone, date_has_time(word));
    cell_put_float(date, time);
}

}  // namespace kel
