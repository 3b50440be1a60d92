// Non-local exits: break, continue, return, exit, throw and errors.
//
// Every exit has two halves. The thrower checks the frame stack for the frame
// where the exit lands (a loop frame, a return-target frame, a catch frame),
// raises the exit's `throw`-category error when there is none or a try/all
// frame stands in the way, and writes the exit's value into the landing
// frame's result slot. The lander, the C++ code that owns that frame, then
// pops every frame above its own (restoring function contexts) and goes on.
//
// Errors and `throw` travel as C++ exceptions (KelThrow). break, continue,
// return and exit take a fast path instead: the thrower sets the pending code
// and returns normally, and every C++ level between it and the lander returns
// at once without touching the stacks when it sees the code. A lander
// recognises its exit by the code and the landing frame's index.
//
// C++ code that evaluates Kel code and cannot hand a pending code back to
// its own caller turns it into an exception with exits_throw_pending(); every
// lander accepts an exit either way.
#pragma once
#include <cstdint>

#include "runtime/core/error.h"
#include "runtime/eval/stack.h"
#include "runtime/platform/terminal.h"

namespace kel {

// The pending fast-path exit (0 when none) and the frame-stack index of the
// frame where it lands.
extern uint32_t g_thrown;
extern uint32_t g_thrown_target;

inline bool exit_pending() { return g_thrown != 0; }
inline uint32_t stack_frame_index(const CallFrame* f) { return static_cast<uint32_t>(f - g_stack.frame_bottom); }
inline CallFrame* stack_frame_at(uint32_t index) { return g_stack.frame_bottom + index; }

// break (is_continue false; with has_value the caller's first argument is the
// loop's value) and continue. Returns with the code pending.
void stack_throw_break(bool has_value, bool is_continue);
// return (is_return: the caller's first argument is the value) and exit.
// From a native (from_compiled false) the search starts below its own frame.
void stack_throw_return(bool is_return, bool from_compiled);
// throw: the current frame holds the value, then the name (word! or unset!).
[[noreturn]] void stack_throw_value();
// Sends a throw on from the catch frame `from` (not included) downward.
[[noreturn]] void stack_rethrow_value(const Cell& value, const Cell& name, CallFrame* from);

// Ctrl-C asked to halt (g_terminal_interrupt). The halt lands on the
// innermost catch named console (a frame with FRAME_CONSOLE_FLAG) as the
// word halt-request thrown with the name console, as `halt` throws it, but
// straight there: a try/all or a catch without a name between them does
// not stop it, so code that guards every step cannot make itself
// unstoppable. With no such catch on the stack nothing is halted and the
// request waits for the next one. The evaluator checks at every block it
// evaluates and every statement, PARSE at every rule, calls that block
// (wait, HTTP, process waits, line input) when they return early, and long
// work below the evaluator between slices (core/halt.h).
// [echoed]: the terminal showed the key where the output stood, and what
// is said of the halt goes on a row of its own.
void exits_halt(bool echoed = true);
// The id of the throw that carries such a halt.
inline constexpr const char* kInterruptThrowId = "interrupt";
inline void exits_check_halt() {
    if (g_terminal_interrupt) [[unlikely]] exits_halt();
}
// Passes a Ctrl-C halt that a catch named console took on as a request
// again: it lands at once on the next such catch, or waits when none is
// left. A done script's catch, which must not keep Ctrl-C from ending the
// script that did it, passes its halts on so.
void exits_halt_again();
// Serves the halt for work below the evaluator that stopped because
// terminal_halt_due() said so: the catch it counted still stands, so the
// halt lands there.
[[noreturn]] void exits_halt_due();

// The number of catches named console on the stack is
// g_terminal_halt_catchers (terminal.h); native_catch keeps it.
// Whether a halt would end an evaluation: the innermost catch named console
// stands inside a try (the console's protected evaluation, or a script's),
// not the read-eval-print loop's own catch around the reading of a line.
bool exits_halt_ends_evaluation();
// Whether the last catch named console to finish was ended by Ctrl-C, or a
// request is still waiting: a script ended so exits with 130, as a process
// ended by SIGINT reports itself to a shell.
bool exits_ended_by_interrupt();
// Set by a catch named console as it finishes: [interrupted] when it landed
// a halt that Ctrl-C asked for.
void exits_note_console_finished(bool interrupted);
// Whether a catch named console landed a Ctrl-C halt since the last ask;
// asking forgets it. A window's event loop asks when an actor's guard ends
// the loop, to tell Ctrl-C from an ordinary exit request.
bool exits_take_interrupt_landed();

// While one stands, the catches named console already on the stack are out
// of Ctrl-C's reach: a halt lands only on a catch made after it, and with
// none the request waits (the evaluator's checks pass). A window's event
// loop runs the language under one, so that Ctrl-C halts an actor, whose
// guard is such a catch, or else waits for the loop to serve it; it never
// cuts the event system's own steps short, nor unwinds past the loop.
class HaltCatchersHidden {
public:
    HaltCatchersHidden() : saved_(g_terminal_halt_catchers) { g_terminal_halt_catchers = 0; }
    ~HaltCatchersHidden() { g_terminal_halt_catchers = saved_; }
    HaltCatchersHidden(const HaltCatchersHidden&) = delete;
    HaltCatchersHidden& operator=(const HaltCatchersHidden&) = delete;

private:
    uint32_t saved_;
};

// Turns the pending code into a KelThrow exception.
[[noreturn]] void exits_throw_pending();
inline void exits_check_pending() {
    if (g_thrown) exits_throw_pending();
}

// Landing. Each returns true when the exit (pending, or the caught exception
// `t`) lands on `frame` with one of the codes in [low, high]; it then pops
// the frames above `frame`, makes it current with its result slot kept, and
// clears the pending code.
bool exits_land_pending(CallFrame* frame, uint32_t low, uint32_t high);
bool exits_land_caught(const KelThrow& t, CallFrame* frame, uint32_t low, uint32_t high);

}  // namespace kel
