// Raising on an error that held work caught (held.h).
#include "runtime/core/held.h"

namespace kel {

void raise_held(const KelThrow& failed) {
    // The exception copy marks its own cells while the hook runs.
    KelThrow t = failed;
    // A halt that stopped the work is no error for the trace to report.
    if (g_error_trace_hook && t.code == EXIT_ERROR) g_error_trace_hook(t);
    throw t;
}

}  // namespace kel
