// The platform layer's step of the runtime initialisation (see init.h).
#include "runtime/platform/init.h"

#include <csignal>

#include "runtime/platform/console.h"
#include "runtime/platform/ending_signals.h"
#include "runtime/platform/process.h"

namespace kel {

void platform_init() {
    static bool done = false;
    if (done) return;
    done = true;
    console_output_init();
    process_init();
    // A write beyond the file size limit fails with EFBIG, as a full disk
    // fails it, instead of ending the process.
    signal(SIGXFSZ, SIG_IGN);
    // The runtime is made on the thread that will run the scripts.
    ending_signals_taken_here();
    ending_signals_install();
}

}  // namespace kel
