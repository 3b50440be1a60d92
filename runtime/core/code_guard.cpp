// The guards of compiled code and shared bodies: the stamp, the hooks and
// the funnel's slow road (see code_guard.h).
#include "runtime/core/code_guard.h"

#include "runtime/core/gc.h"
#include "runtime/core/key_watch.h"

namespace kel {

uint32_t g_callable_stamp = 1;
uint32_t g_code_epoch = 1;

namespace {
void nothing_watches(Off) {}

// A guarded series is about to change: an index that read it hears of it,
// the compiled forms that decoded it are given up, and the methods sharing a body it belongs to each take their
// own copy first, with the collector held off so that no buffer moves under
// the writer.
void series_guard(Off node) {
    uint32_t flags = node_buffer(node)->flags;
    if (flags & SERIES_KEYED) key_written(node);
    if (flags & SERIES_COMPILED) g_code_written(node);
    if (flags & SERIES_SHARED) {
        GcEnabledScope no_collection(false);
        g_shared_written(node);
    }
}
}  // namespace

void (*g_code_written)(Off node) = nothing_watches;
void (*g_shared_written)(Off node) = nothing_watches;
void (*g_series_guard)(Off node) = series_guard;

}  // namespace kel
