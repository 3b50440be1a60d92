// The throwers and landers of the non-local exits.
#include "runtime/eval/exits.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/core/symbols.h"
#include "runtime/datatypes/word.h"
#include "runtime/platform/console.h"

namespace kel {

uint32_t g_thrown = 0;
uint32_t g_thrown_target = 0;

namespace {

// Walks down from `start` (included) for the first frame that `is_target`
// accepts; a try/all frame, or running out of frames, gives null.
template <class Pred> CallFrame* find_target(CallFrame* start, Pred is_target) {
    for (CallFrame* f = start; f >= g_stack.frame_bottom; f--) {
        // A try/all frame ends the search before it is tested as a target, so nothing below it is
        // ever reached; the thrower then raises its throw-category error.
        if (f->type() == (FRAME_TRY_ALL & FRAME_TYPE_MASK)) return nullptr;
        if (is_target(f)) return f;
    }
    return nullptr;
}

void set_pending(uint32_t code, CallFrame* target) {
    g_thrown = code;
    // The target is kept as an index from the bottom of the frame stack; landers turn it back into
    // a frame with stack_frame_at and compare it with their own.
    g_thrown_target = stack_frame_index(target);
}

}  // namespace

void stack_throw_break(bool has_value, bool is_continue) {
    CallFrame* target = nullptr;
    // The search starts one frame below the current one, which is the frame of the break or
    // continue native itself; with no frames at all there is no target.
    if (stack_depth() > 0)
        target = find_target(stack_current_frame() - 1,
                             [](const CallFrame* f) { return f->type() == (FRAME_LOOP & FRAME_TYPE_MASK); });
    if (!target) error_raise(ErrCat::Throw, is_continue ? "continue" : "break");
    Cell* slot = stack_frame_args(target);
    // continue never carries a value, even when has_value is set; the landing slot gets unset
    // instead.
    if (has_value && !is_continue) copy_cell(g_stack.args, slot);
    else cell_set_unset(slot);
    set_pending(is_continue ? EXIT_CONTINUE : EXIT_BREAK, target);
}

void stack_throw_return(bool is_return, bool from_compiled) {
    CallFrame* target = nullptr;
    if (stack_depth() > 0) {
        // Compiled code has no frame of its own for return, so the current frame may itself be the
        // body frame and is included in the search.
        CallFrame* start = from_compiled ? stack_current_frame() : stack_current_frame() - 1;
        target = find_target(start, [](const CallFrame* f) { return (f->header & FRAME_BODY_FLAG) != 0; });
    }
    if (!target) error_raise(ErrCat::Throw, "return");
    Cell* slot = stack_frame_args(target);
    if (is_return) copy_cell(g_stack.args, slot);
    else cell_set_unset(slot);
    set_pending(is_return ? EXIT_RETURN : EXIT_EXIT, target);
}

void stack_rethrow_value(const Cell& value, const Cell& name, CallFrame* from) {
    CallFrame* target = find_target(
        from - 1, [](const CallFrame* f) { return f->type() == (FRAME_CATCH & FRAME_TYPE_MASK); });
    if (!target) error_raise(ErrCat::Throw, "throw", &value);
    // The caller frame remembered for an uncaught error is dropped once a catch is found, so it
    // does not outlive this throw.
    g_stack.remembered = nullptr;
    KelThrow t;
    t.code = EXIT_THROW;
    t.id = "throw";
    t.category = ErrCat::Throw;
    t.target = stack_frame_index(target);
    t.value = value;
    t.name = name;
    throw t;
}

void stack_throw_value() {
    // The error raised when nothing catches names the caller of throw.
    if (!g_stack.remembered && stack_depth() > 0) g_stack.remembered = stack_current_frame();
    Cell value = g_stack.args[0];
    // A name is present only when the frame holds two arguments; otherwise an unset! cell stands
    // in its place.
    Cell name = g_stack.top > g_stack.args + 1 ? g_stack.args[1] : Cell{TYPE_UNSET, 0, 0, 0};
    if (stack_depth() == 0) error_raise(ErrCat::Throw, "throw", &value);
    stack_rethrow_value(value, name, stack_current_frame());
}

namespace {

bool g_console_interrupted = false;

CallFrame* innermost_console_catch() {
    if (!g_terminal_halt_catchers) return nullptr;
    // Unlike the throwers, this search includes the current frame, and it finds nothing while the
    // count of console catches is zero, as under HaltCatchersHidden.
    for (CallFrame* f = stack_current_frame(); f >= g_stack.frame_bottom; f--)
        if (f->type() == (FRAME_CATCH & FRAME_TYPE_MASK) && (f->header & FRAME_CONSOLE_FLAG)) return f;
    return nullptr;
}

// With KEL_HALT_TRACE set, each halt writes a line to standard error:
// "halt-trace WALL CPU WORD...", the microseconds since Ctrl-C came on the
// monotonic and the process's CPU clocks, then the calls it ends, the
// innermost first (a test of long work tells from these where the halt
// landed, and how long it took whatever else the machine ran).
void trace_halt(const CallFrame* target) {
    // The environment is read once per process; later changes to KEL_HALT_TRACE have no effect.
    static const bool on = std::getenv("KEL_HALT_TRACE") != nullptr;
    if (!on) return;
    TerminalInterruptStamp asked = terminal_interrupt_stamp(), now = terminal_stamp_now();
    char head[64];
    snprintf(head, sizeof head, "halt-trace %lld %lld", static_cast<long long>((now.wall_ns - asked.wall_ns) / 1000),
             static_cast<long long>((now.cpu_ns - asked.cpu_ns) / 1000));
    std::string line = head;
    // Only frames strictly above the target are listed, from the top down, so the innermost call
    // comes first.
    for (const CallFrame* f = g_stack.frame_top - 1; f > target; f--)
        if (f->symbol && !stack_label_hidden(f->symbol)) line.append(" ").append(symbol_name(f->symbol));
    line += "\n";
    if (::write(STDERR_FILENO, line.data(), line.size()) < 0) return;  // a trace lost is no fault
}

}  // namespace

void exits_halt(bool echoed) {
    CallFrame* target = innermost_console_catch();
    if (!target) return;
    trace_halt(target);
    // The request is cleared before the throw so that the evaluator's checks inside the landing
    // catch do not start a second halt.
    g_terminal_interrupt = 0;
    terminal_interrupt_served();
    // The newline goes out only when console output is a terminal.
    if (echoed && isatty(console_output_fd())) console_write_raw("\n", 1);
    g_stack.remembered = nullptr;
    KelThrow t;
    t.code = EXIT_THROW;
    t.id = kInterruptThrowId;
    t.category = ErrCat::Throw;
    t.target = stack_frame_index(target);
    t.value = g_words.halt_request;
    t.name = g_words.console;
    throw t;
}

void exits_halt_again() {
    // The request is set again first, so that when no catch is found exits_halt returns and the
    // request waits.
    g_terminal_interrupt = 1;
    exits_halt(false);
}

void exits_halt_due() {
    exits_halt();
    // exits_halt returns only when no console catch stands.
    error_raise(ErrCat::Internal, "not-done");  // unreachable while the catch stands
}

bool exits_halt_ends_evaluation() {
    CallFrame* f = innermost_console_catch();
    if (!f) return false;
    // The walk goes on downward from the console catch itself; any try or try/all frame at or
    // below it counts.
    for (; f >= g_stack.frame_bottom; f--)
        if (f->type() == (FRAME_TRY & FRAME_TYPE_MASK) || f->type() == (FRAME_TRY_ALL & FRAME_TYPE_MASK)) return true;
    return false;
}

bool exits_ended_by_interrupt() { return g_console_interrupted || g_terminal_interrupt; }

namespace {
bool g_interrupt_landed = false;
}  // namespace

void exits_note_console_finished(bool interrupted) {
    g_console_interrupted = interrupted;
    // g_console_interrupted is overwritten at each finish, while the landed flag stays set until
    // exits_take_interrupt_landed reads it.
    if (interrupted) g_interrupt_landed = true;
}

bool exits_take_interrupt_landed() {
    bool landed = g_interrupt_landed;
    g_interrupt_landed = false;
    return landed;
}

void exits_throw_pending() {
    KelThrow t;
    t.code = g_thrown;
    t.category = ErrCat::Throw;
    t.id = "pending";
    t.target = g_thrown_target;
    // The pending code is cleared before throwing, so the C++ levels being unwound do not also
    // return early on it.
    g_thrown = 0;
    throw t;
}

bool exits_land_pending(CallFrame* frame, uint32_t low, uint32_t high) {
    // Both the code range and the frame must match; for example a pending EXIT_CONTINUE aimed at
    // an outer loop passes an inner loop's lander by.
    if (g_thrown < low || g_thrown > high || stack_frame_at(g_thrown_target) != frame) return false;
    g_thrown = 0;
    stack_land(frame);
    return true;
}

bool exits_land_caught(const KelThrow& t, CallFrame* frame, uint32_t low, uint32_t high) {
    // g_thrown is left alone here because a caught exception does not use the pending code.
    if (t.code < low || t.code > high || stack_frame_at(t.target) != frame) return false;
    stack_land(frame);
    return true;
}

}  // namespace kel
