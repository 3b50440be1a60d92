/* A wall clock set back while a program runs: every reading of the
 * real-time clock (clock_gettime, gettimeofday, time) is an hour earlier
 * than the one before it, as if the clock were set back by hand or by the
 * time service between any two readings. The monotonic clock is left as it
 * is. Preloaded into the program by clock_shift.sh. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdatomic.h>
#include <stddef.h>
#include <sys/time.h>
#include <time.h>

static atomic_long readings;

/* Seconds to add to the reading being made. */
static long shift(void) { return -3600L * atomic_fetch_add(&readings, 1); }

int clock_gettime(clockid_t id, struct timespec* ts) {
    static int (*real)(clockid_t, struct timespec*);
    if (!real) real = (int (*)(clockid_t, struct timespec*))dlsym(RTLD_NEXT, "clock_gettime");
    int r = real(id, ts);
    if (r == 0 && (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE)) ts->tv_sec += shift();
    return r;
}

int gettimeofday(struct timeval* tv, void* zone) {
    static int (*real)(struct timeval*, void*);
    if (!real) real = (int (*)(struct timeval*, void*))dlsym(RTLD_NEXT, "gettimeofday");
    int r = real(tv, zone);
    if (r == 0) tv->tv_sec += shift();
    return r;
}

time_t time(time_t* out) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    if (out) *out = ts.tv_sec;
    return ts.tv_sec;
}
