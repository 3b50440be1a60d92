// Work that holds pointers into series buffers across calls that may allocate
// or raise (a sort in place, a hash table's walk asking the comparison
// action): the collector is off for its duration, so nothing moves, the
// error trace hook is held back, so no script runs under it, and long work
// inside it does not halt (core/halt.h). An error the work raises is caught
// and handed back; the caller raises it on once its pointers no longer
// matter (the trace hook then sees it), or drops it.
#pragma once

#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/core/halt.h"

namespace kel {

// Holds the error trace hook back for its lifetime.
class TraceHookHeld {
public:
    TraceHookHeld() : saved_(g_error_trace_hook) { g_error_trace_hook = nullptr; }
    ~TraceHookHeld() { g_error_trace_hook = saved_; }
    TraceHookHeld(const TraceHookHeld&) = delete;
    TraceHookHeld& operator=(const TraceHookHeld&) = delete;

private:
    void (*saved_)(const KelThrow&);
};

// Runs f() held; true when it raised an error, which *failed then holds.
template <class F> bool run_held(F&& f, KelThrow* failed) {
    GcEnabledScope no_collection(false);
    TraceHookHeld hold;
    HaltHeld no_halt;  // the work asks for halts itself where it can stop (a sort between comparisons)
    try {
        f();
    } catch (const KelThrow& t) {
        *failed = t;
        return true;
    }
    return false;
}

// Raises on what held work caught, as error_raise would have: the trace hook
// sees an error first; a halt passes it by.
[[noreturn]] void raise_held(const KelThrow& failed);

}  // namespace kel
