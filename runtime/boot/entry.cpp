// The entry point and the outermost catch point.
#include "runtime/boot/entry.h"

#include <cstdlib>
#include <new>

#include "runtime/core/error.h"
#include "runtime/datatypes/error.h"
#include "runtime/eval/interpreter.h"
#include "runtime/platform/signals.h"
#include "runtime/platform/terminal.h"
#include "runtime/startup.h"

namespace kel {

namespace {

// Filled once by startup_main and only read after that; startup_command_line hands out a reference
// to it, so the vector must outlive every caller.
std::vector<std::string> g_command_line;

}  // namespace

void system_throw(uint32_t value) { throw SystemThrow{value}; }

int startup_outermost(int (*body)()) {
    try {
        return body();
    } catch (const SystemThrow& t) {
        // The quit value ends the run normally with status 0; any other SystemThrow value goes to
        // fatal_runtime_error instead.
        if (t.value == kSystemQuitValue) return 0;
        fatal_runtime_error(95);
    } catch (const KelThrow& t) {
        return error_report_uncaught(t);
    } catch (const std::bad_alloc&) {
        fatal_runtime_error(94);
    }
}

void startup_exit(int status) {
    terminal_restore(false);
    // _Exit runs no atexit handlers and no static destructors, so the terminal's modes have to be
    // put back before it.
    std::_Exit(status);
}

const std::vector<std::string>& startup_command_line() { return g_command_line; }

void startup_main(int argc, char** argv, int (*launch)()) {
    g_command_line.assign(argv, argv + argc);
    terminal_save();
    signals_install_fatal();
    // The lambda passed to startup_outermost must convert to a plain function pointer, so it
    // cannot capture `launch`; the pointer reaches it through this static, assigned again on each
    // call.
    static int (*s_launch)() = nullptr;
    s_launch = launch;
    int status = 0;
    // status is written inside the big-stack run and read only after interp_run_on_big_stack
    // returns, when startup_exit ends the process with it.
    interp_run_on_big_stack([&] {
        status = startup_outermost([] {
            runtime_boot();
            return s_launch();
        });
    });
    startup_exit(status);
}

}  // namespace kel
