// The platform layer's step of the runtime initialisation.
#pragma once

namespace kel {

// Prepares the process for the run, once, right after the output hooks:
// console output (SIGPIPE ignored, so a closed reader is seen as EPIPE) and
// the reaping of children started without waiting. Calling it again does
// nothing.
void platform_init();

}  // namespace kel
