// The event loop's stopwatch on the platform's monotonic clock.
#include "gui/timer.h"

#include "runtime/platform/time.h"

namespace kel {

void timer_start(int64_t* slot) { *slot = time_monotonic_ns(); }

double timer_elapsed(int64_t start) {
    return static_cast<double>(timer_diff64(time_monotonic_ns(), start)) * 1000.0 / kTimerFrequency;
}

}  // namespace kel
