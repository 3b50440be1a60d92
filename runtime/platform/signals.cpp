// Fatal signal handlers.
#include "runtime/platform/signals.h"

#include <signal.h>
#include <unistd.h>

#include "runtime/core/error.h"
#include "runtime/platform/process.h"
#include "runtime/platform/temp_files.h"
#include "runtime/platform/terminal.h"

namespace kel {

namespace {

// The announced machine stack of the thread (one thread runs Kel code).
uintptr_t g_stack_low = 0;
// Faults this far below the stack's low end count as its overflow (the
// guard pages, and a large frame that jumped over them).
constexpr uintptr_t kOverflowReach = uintptr_t(1) << 20;

void on_fatal(int signal, siginfo_t* info, void*) {
    // Only a fault the processor raised has an address; a signal sent by
    // kill or raise (si_code <= 0) has none.
    uintptr_t address = info && info->si_code > 0 ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
    int code = signals_runtime_code(signal, info ? info->si_code : 0, address);
    fatal_runtime_report(code, address);
    process_end_calls();
    temp_files_remove_all();
    terminal_restore(true);
    _exit(code ? code : 99);
}

}  // namespace

int signals_runtime_code(int signal, int code, uintptr_t address) {
    switch (signal) {
    case SIGSEGV:
        if (g_stack_low && address < g_stack_low + 4096 && address + kOverflowReach >= g_stack_low) return 19;
        return 1;
    case SIGBUS:
        return code == BUS_ADRALN ? 2 : 34;
    case SIGILL:
        return code == ILL_PRVOPC || code == ILL_PRVREG ? 15 : 17;
    case SIGFPE:
        switch (code) {
        case FPE_INTDIV: return 13;
        case FPE_INTOVF: return 14;
        case FPE_FLTDIV: return 7;
        case FPE_FLTRES: return 8;
        case FPE_FLTOVF: return 10;
        case FPE_FLTUND: return 12;
        case FPE_FLTSUB: return 5;
        default: return 9;
        }
    case SIGABRT:
        return 98;
    default:
        return 0;
    }
}

void signals_install_fatal() {
    struct sigaction action = {};
    action.sa_sigaction = on_fatal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) sigaction(s, &action, nullptr);
}

void signals_thread_init(uintptr_t stack_low, void* alt_stack, size_t alt_size) {
    if (stack_low) g_stack_low = stack_low;
    stack_t alt = {};
    alt.ss_sp = alt_stack;
    alt.ss_size = alt_size;
    sigaltstack(&alt, nullptr);
}

void signals_thread_done() {
    stack_t alt = {};
    alt.ss_flags = SS_DISABLE;
    sigaltstack(&alt, nullptr);
}

}  // namespace kel
