// The platform layer's step of the runtime initialisation (see init.h).
#include "runtime/platform/init.h"

#include "runtime/platform/console.h"
#include "runtime/platform/process.h"

namespace kel {

void platform_init() {
    static bool done = false;
    if (done) return;
    done = true;
    console_output_init();
    process_init();
}

}  // namespace kel
