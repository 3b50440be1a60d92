// date!'s calendar over the whole year range: day numbers and dates agree
// both ways, days follow each other through month, year and leap days on
// both sides of year 0, and the carry of a time of day keeps the local time
// within its day in every zone.
#include <gtest/gtest.h>

#include <cmath>

#include "runtime/core/error.h"
#include "runtime/datatypes/date.h"

using namespace kel;

namespace {

int32_t month_length(int32_t year, int32_t month) {
    static const int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && date_leap_year_q(year) ? 29 : kDays[month - 1];
}

// Every day of every year: the word of day g + 1 is the calendar's next day
// after the word of day g, and the word reads back as g.
TEST(DateCalendar, EveryDayFollowsTheOneBefore) {
    int64_t g = date_days_of(kDateYearMin, 1, 1);
    int32_t y = kDateYearMin, m = 1, d = 1;
    int32_t weekday = date_weekday_index(g);
    for (;; g++) {
        uint32_t w = date_from_days(g, 0, false);
        ASSERT_EQ(date_year(w), y) << g;
        ASSERT_EQ(date_month(w), m) << g;
        ASSERT_EQ(date_day(w), d) << g;
        ASSERT_EQ(date_to_days(w), g);
        ASSERT_EQ(date_weekday_index(g), weekday);
        weekday = (weekday + 1) % 7;
        if (y == kDateYearMax && m == 12 && d == 31) break;
        if (++d > month_length(y, m)) {
            d = 1;
            if (++m > 12) {
                m = 1;
                y++;
            }
        }
    }
}

TEST(DateCalendar, FixedPointsAndRangeEnds) {
    EXPECT_EQ(date_days_of(0, 3, 1), 0);
    EXPECT_EQ(date_days_of(1970, 1, 1), kDateEpochDays);
    EXPECT_EQ(date_weekday_index(kDateEpochDays), 3);  // a Thursday
    // Months and days carry through the day number.
    EXPECT_EQ(date_days_of(2000, 13, 1), date_days_of(2001, 1, 1));
    EXPECT_EQ(date_days_of(2000, 0, 1), date_days_of(1999, 12, 1));
    EXPECT_EQ(date_days_of(2000, -11, 1), date_days_of(1999, 1, 1));
    EXPECT_EQ(date_days_of(2000, 3, 0), date_days_of(2000, 2, 29));
    int64_t first = date_days_of(kDateYearMin, 1, 1), last = date_days_of(kDateYearMax, 12, 31);
    for (int64_t g : {first - 1, last + 1, int64_t(1) << 40, -(int64_t(1) << 40)}) {
        EXPECT_THROW(date_from_days(g, 0, false), KelThrow) << g;
    }
}

TEST(DateCalendar, IsoWeeks) {
    struct {
        int32_t y, m, d, week;
    } cases[] = {{2021, 1, 1, 53}, {2022, 1, 1, 52}, {2024, 12, 31, 1}, {2021, 1, 4, 1},
                 {2020, 12, 31, 53}, {2026, 1, 1, 1}, {-4, 1, 1, 1}, {2015, 12, 31, 53}};
    for (const auto& c : cases)
        EXPECT_EQ(date_iso_week(date_days_of(c.y, c.m, c.d)), c.week) << c.y << "-" << c.m << "-" << c.d;
}

// In every zone, any time of day carries whole days into the date and
// leaves the local time in 0 .. 86400, exactly for the quarter-hour zones.
TEST(DateCalendar, NormalisedTimeStaysInTheLocalDay) {
    const double times[] = {-1e6, -86400.5, -3600, -0.25, 0, 0.5, 3599.999, 86399.75, 86400, 1e7 + 0.125};
    for (uint32_t zone = 0; zone < 128; zone++) {
        double offset = date_zone_seconds(zone);
        for (double t0 : times) {
            double t = t0;
            int64_t g = date_normalize_time(1000, t, zone);
            double local = t + offset;
            EXPECT_GE(local, 0) << zone << " " << t0;
            EXPECT_LT(local, 86400) << zone << " " << t0;
            EXPECT_NEAR((g - 1000) * 86400.0 + t, t0, 1e-6) << zone << " " << t0;
        }
    }
    double t = NAN;
    EXPECT_THROW(date_normalize_time(0, t, 0), KelThrow);
    t = 1e300;
    EXPECT_THROW(date_normalize_time(0, t, 0), KelThrow);
}

TEST(DateCalendar, ZoneBits) {
    EXPECT_EQ(date_zone_seconds(date_zone_bits(5, 45, false)), 5 * 3600 + 45 * 60);
    EXPECT_EQ(date_zone_seconds(date_zone_bits(0, 30, true)), -1800);
    EXPECT_EQ(date_zone_bits(0, 0, true), 0u);  // UTC has no sign
    EXPECT_EQ(date_zone_seconds(date_zone_from_seconds(-(3 * 3600 + 30 * 60))), -(3 * 3600 + 30 * 60));
    EXPECT_EQ(date_zone_seconds(date_zone_from_seconds(20 * 3600)), 15 * 3600 + 45 * 60);
    EXPECT_EQ(date_zone_seconds(date_zone_from_seconds(1000)), 900);
}

}  // namespace
