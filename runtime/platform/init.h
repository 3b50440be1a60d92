// The platform layer's step of the runtime initialisation.
#pragma once

namespace kel {

// Prepares the process for the run, once, right after the output hooks:
// console output (SIGPIPE ignored, so a closed reader is seen as EPIPE), the
// reaping of children started without waiting, and SIGXFSZ ignored (a file
// size limit fails the write as a full disk does), and SIGINT, SIGTERM and
// SIGHUP, where they would end the process, made to remove the temporary
// file of a write first (temp_files). Calling it again does nothing.
void platform_init();

}  // namespace kel
