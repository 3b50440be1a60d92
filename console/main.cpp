// The kel program: the start-up, then the console's main function
// `cli-console-ctx/launch` (console/launch.kel), which runs the script the
// command line names or the read-eval-print loop. When it returns, the
// process ends with status 0, or 130 when Ctrl-C (SIGINT) ended the script,
// as a shell reports a command that SIGINT ended.
#include <csignal>

#include "runtime/boot/entry.h"
#include "runtime/core/gc.h"
#include "runtime/eval/exits.h"
#include "runtime/eval/interpreter.h"
#include "runtime/loader/lexer.h"

namespace {

int launch_console() {
    static const char kLaunch[] = "cli-console-ctx/launch";
    kel::Cell code{kel::TYPE_NONE, 0, 0, 0}, result{kel::TYPE_NONE, 0, 0, 0};
    kel::GcRootCell keep(&code), keep_result(&result);
    kel::lexer_scan_utf8(&code, reinterpret_cast<const uint8_t*>(kLaunch), sizeof kLaunch - 1, false, true, true,
                         true, nullptr, nullptr, nullptr, nullptr);
    kel::interp_do_block(&code, &result);
    return kel::exits_ended_by_interrupt() ? 128 + SIGINT : 0;
}

}  // namespace

int main(int argc, char** argv) { kel::startup_main(argc, argv, launch_console); }
