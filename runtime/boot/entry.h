// The program's entry point: the fatal-signal handlers, the runtime on its
// large-stack thread, the outermost catch point, the start-up and the
// hand-over to the console.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kel {

// The value a system-level throw carries to end the process quietly.
constexpr uint32_t kSystemQuitValue = 0xBADCAFE;

// A system-level throw: reaches the outermost catch point, where
// kSystemQuitValue ends the process with status 0 and any other value is
// runtime error 95 ("no CATCH for THROW").
struct SystemThrow {
    uint32_t value;
};
[[noreturn]] void system_throw(uint32_t value);

// Runs the program: keeps the command line, saves the terminal's modes,
// installs the fatal-signal handlers, then on the runtime's thread (a 512 MB
// stack) and inside the outermost catch point brings the runtime up
// (runtime_boot) and calls `launch`. Ends the process with the status
// `launch` returns; never returns.
[[noreturn]] void startup_main(int argc, char** argv, int (*launch)());

// The outermost catch point around `body`, as startup_main runs it: the
// status `body` returns, 0 for the quit value of a system-level throw,
// 254 after the report of an error or exit that nothing caught; any other
// system-level throw is runtime error 95, the host heap running out 94.
int startup_outermost(int (*body)());

// Ends the process with `status` after putting the terminal's modes back.
[[noreturn]] void startup_exit(int status);

// The command line as the process received it (program path first); empty
// when the program did not start through startup_main.
const std::vector<std::string>& startup_command_line();

}  // namespace kel
