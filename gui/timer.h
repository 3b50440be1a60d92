// Frame timing for the backend's event loop: a stopwatch on the monotonic
// clock. Readings are 64-bit nanoseconds and intervals 64-bit arithmetic
// converted to milliseconds, so nothing wraps however long the program runs
// or a frame lasts.
//
// Use: `int64_t start; timer_start(&start); ...work...;
//       int64_t ms = static_cast<int64_t>(timer_elapsed(start));`
#pragma once
#include <cstdint>

namespace kel {

// Clock ticks per second (the readings are nanoseconds).
constexpr int64_t kTimerFrequency = 1000000000;

// Stores the current reading in the caller's slot.
void timer_start(int64_t* slot);
// Milliseconds since the reading `start`, with fractions.
double timer_elapsed(int64_t start);
// The difference a - b of two readings, in ticks.
inline int64_t timer_diff64(int64_t a, int64_t b) { return a - b; }

}  // namespace kel
