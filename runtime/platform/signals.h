// Fatal signals: a processor fault (bad address, bad instruction,
// arithmetic trap, bus error) or an abort ends the process with the runtime
// error report of its code, on an alternate stack so that a machine stack
// exhausted to its last page can still be reported.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kel {

// Installs the handlers for the whole process. A fault prints the runtime
// error report (core/error.h) with the faulting address, puts the terminal
// modes back and ends the process with the error's code: 1 access
// violation, 19 stack overflow (a fault just below the stack of a thread
// that announced it), 13/14 integer divide by zero/overflow, 7-12 float
// traps, 15/17 privileged/illegal instruction, 34 bus error, 98 for an
// abort.
void signals_install_fatal();

// Gives the calling thread its alternate signal stack, [alt_size] bytes at
// [alt_stack] (at least kSignalStackSize; it must stay valid until
// signals_thread_done). [stack_low] is the low end of the thread's machine
// stack, below which a fault is reported as its overflow (0: not
// announced).
constexpr size_t kSignalStackSize = 64 * 1024;
void signals_thread_init(uintptr_t stack_low, void* alt_stack, size_t alt_size);
// Takes the calling thread's alternate stack away again.
void signals_thread_done();

// The runtime error code of a signal with its code (si_code); 0 for a
// signal that is not fatal here.
int signals_runtime_code(int signal, int code, uintptr_t address);

}  // namespace kel
