// The guards of compiled code: the stamp and the hook (see code_guard.h).
#include "runtime/core/code_guard.h"

namespace kel {

uint32_t g_callable_stamp = 1;

namespace {
void nothing_compiled(Off) {}
}  // namespace

void (*g_code_written)(Off node) = nothing_compiled;

}  // namespace kel
