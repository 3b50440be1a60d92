// Raising on an error that held work caught (held.h).
#include "runtime/core/held.h"

namespace kel {

void raise_held(const KelThrow& failed) {
    // The exception copy marks its own cells while the hook runs.
    KelThrow t = failed;
    if (g_error_trace_hook) g_error_trace_hook(t);
    throw t;
}

}  // namespace kel
