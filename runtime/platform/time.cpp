// The clock, the local zone and sleeping (see time.h).
#include "runtime/platform/time.h"

#include <cerrno>
#include <ctime>

#include "runtime/platform/terminal.h"

namespace kel {

ClockReading time_now(bool utc) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    ClockReading r;
    r.epoch_sec = static_cast<int64_t>(ts.tv_sec);
    r.nanos = static_cast<int32_t>(ts.tv_nsec);
    struct tm tm {};
    time_t t = ts.tv_sec;
    // localtime_r reads TZ only once; tzset picks up a zone that changed
    // since (set-env "TZ").
    if (!utc) tzset();
    if (utc ? !gmtime_r(&t, &tm) : !localtime_r(&t, &tm)) gmtime_r(&t, &tm);
    r.zone_sec = utc ? 0 : static_cast<int32_t>(tm.tm_gmtoff);
    r.year = tm.tm_year + 1900;
    r.month = tm.tm_mon + 1;
    r.day = tm.tm_mday;
    r.hour = tm.tm_hour;
    r.minute = tm.tm_min;
    r.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second reads as :59
    r.weekday = tm.tm_wday == 0 ? 7 : tm.tm_wday;
    r.yearday = tm.tm_yday + 1;
    return r;
}

int32_t time_zone_offset_at(int64_t epoch_sec) {
    struct tm tm {};
    time_t t = static_cast<time_t>(epoch_sec);
    tzset();
    if (!localtime_r(&t, &tm)) return 0;
    return static_cast<int32_t>(tm.tm_gmtoff);
}

namespace {

int64_t monotonic_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

void time_sleep(double seconds) {
    // !(x >= y) also catches NaN.
    double ms = !(seconds * 1000.0 >= 1.0) ? 1.0 : seconds * 1000.0;
    if (ms > 9.0e12) ms = 9.0e12;  // about 285 years: keeps the nanoseconds in range
    int64_t end = monotonic_ns() + static_cast<int64_t>(ms) * 1000000;
    // Other signals (a resize, a child that ended) resume the sleep; Ctrl-C
    // ends it early: the evaluation halts right after.
    while (!g_terminal_interrupt) {
        int64_t left = end - monotonic_ns();
        if (left <= 0) return;
        struct timespec step;
        step.tv_sec = static_cast<time_t>(left / 1000000000);
        step.tv_nsec = static_cast<long>(left % 1000000000);
        if (terminal_poll(nullptr, 0, &step) == 0) return;
    }
}

int64_t time_monotonic_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t time_monotonic_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace kel
