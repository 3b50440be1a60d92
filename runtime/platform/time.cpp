// The clock, the local zone and sleeping (see time.h).
#include "runtime/platform/time.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "runtime/platform/terminal.h"

namespace kel {

namespace {

// The local zone comes from the C library, which reads it (from the file
// TZ names, or /etc/localtime) only when the text of TZ has changed since
// its last reading, and keeps a zone it could not read (UTC) as firmly as
// one it could. The zone is therefore looked at at each call: read again
// when TZ, or the file it names, changed, or when the last reading could
// not read the file for a passing cause (no descriptor left, memory
// short). A file that is not there, or not a zone, answers as at a start in
// that state: the library's reading of TZ's own text.

// What a zone file was at a reading: its identity, or why it had none.
struct ZoneFileId {
    int error = 0;  // of stat: 0 when it is there
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime {}, ctime {};

    bool operator==(const ZoneFileId& o) const {
        return error == o.error && dev == o.dev && ino == o.ino && size == o.size &&
               mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
               ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

struct ZoneReading {
    bool done = false;
    bool failed = false;          // the file was there but could not be read
    char path[PATH_MAX + 1] = {};  // the file TZ named then ("" for a text too long to keep)
    char tz[PATH_MAX + 1] = {};    // TZ's text then
    bool tz_set = false;
    ZoneFileId id;
};

ZoneReading g_zone;

// The file the C library reads the zone of [tz] from (null: TZ not set),
// as it finds it; false when the name is too long to keep.
bool zone_file_of(const char* tz, char* out, size_t room) {
    if (!tz) tz = "/etc/localtime";
    if (!*tz) tz = "Universal";
    if (*tz == ':') tz++;
    int n;
    if (*tz == '/') {
        n = std::snprintf(out, room, "%s", tz);
    } else {
        const char* dir = std::getenv("TZDIR");
        n = std::snprintf(out, room, "%s/%s", dir && *dir ? dir : "/usr/share/zoneinfo", tz);
    }
    return n >= 0 && static_cast<size_t>(n) < room;
}

ZoneFileId zone_file_id(const char* path) {
    ZoneFileId id;
    struct stat st;
    if (stat(path, &st) != 0) {
        id.error = errno;
        return id;
    }
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = st.st_size;
    id.mtime = st.st_mtim;
    id.ctime = st.st_ctim;
    return id;
}

// Whether the library can read the file now as far as this process goes:
// a descriptor, and memory for its contents, are to be had. False only for
// a file that is there and could not be read.
bool zone_file_readable(const char* path, const ZoneFileId& id) {
    if (id.error) return id.error == ENOENT || id.error == ENOTDIR;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t size = static_cast<size_t>(id.size) + 4096;  // what the library takes for its tables, about
    void* room = std::malloc(size);
    bool ok = room && read(fd, room, size) >= 0;
    std::free(room);
    close(fd);
    return ok;
}

// Makes the C library read the zone again. It does only when the text of TZ
// changed, so TZ takes another text (naming no file) for a moment. Nothing
// here allocates, but for adding TZ to the environment when it is not set:
// false when that fails.
bool zone_read_again() {
    static char other[] = "TZ=UTC0";
    char* tz = std::getenv("TZ");
    if (tz) {
        char* entry = tz - 3;  // the environment entry "TZ=..." the value stands in
        putenv(other);         // in place: TZ is there
        tzset();
        putenv(entry);
        tzset();
        return true;
    }
    if (putenv(other) != 0) return false;
    tzset();
    unsetenv("TZ");
    tzset();
    return true;
}

// The library's zone, read again when it may be stale (see above).
void zone_refresh() {
    const char* tz = std::getenv("TZ");
    char path[PATH_MAX + 1];
    bool kept = zone_file_of(tz, path, sizeof path) && (!tz || std::strlen(tz) <= PATH_MAX);
    ZoneFileId id = kept ? zone_file_id(path) : ZoneFileId{};
    bool same = kept && g_zone.done && !g_zone.failed && g_zone.tz_set == (tz != nullptr) &&
                (!tz || std::strcmp(g_zone.tz, tz) == 0) && std::strcmp(g_zone.path, path) == 0 && g_zone.id == id;
    if (same) return;
    bool readable = kept && zone_file_readable(path, id);
    if (!zone_read_again()) readable = false;
    g_zone.done = true;
    g_zone.failed = !readable;
    g_zone.tz_set = tz != nullptr;
    std::snprintf(g_zone.tz, sizeof g_zone.tz, "%s", tz && kept ? tz : "");
    std::snprintf(g_zone.path, sizeof g_zone.path, "%s", kept ? path : "");
    g_zone.id = id;
}

}  // namespace

ClockReading time_now(bool utc) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    ClockReading r;
    r.epoch_sec = static_cast<int64_t>(ts.tv_sec);
    r.nanos = static_cast<int32_t>(ts.tv_nsec);
    struct tm tm {};
    time_t t = ts.tv_sec;
    if (!utc) zone_refresh();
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
    zone_refresh();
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
