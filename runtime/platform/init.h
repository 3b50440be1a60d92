// The platform layer's step of the runtime initialisation.
#pragma once

namespace kel {

// Prepares the process for the run, once, right after the output hooks:
// console output (SIGPIPE ignored, so a closed reader is seen as EPIPE), the
// reaping of children started without waiting, and SIGXFSZ ignored (a file
// size limit fails the write as a full disk does), and every signal that
// would end the process made to clean up first (ending_signals: the writes,
// their temporaries, the calls' children, the terminal). Calling it again
// does nothing.
void platform_init();

}  // namespace kel
