// error_raise and the fatal stop, and the hook that serves a halt for long
// work (core/halt.h).
#include "runtime/core/error.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "runtime/core/halt.h"
#include "runtime/eval/stack.h"
#include "runtime/platform/terminal.h"

namespace kel {

HaltServe g_halt_serve = nullptr;
uint32_t g_halt_holds = 0;

void (*g_error_value_builder)(const KelThrow&, Cell*) = nullptr;

namespace {

KelThrow* g_throws = nullptr;  // the newest KelThrow; each links to the one made before

}  // namespace

// Pushes at the head; a new throw has no prev_, and the old head gets this one as its prev_.
void KelThrow::link() {
    next_ = g_throws;
    if (g_throws) g_throws->prev_ = this;
    g_throws = this;
}

// Removal takes constant time from any place in the list; a throw without prev_ is the head, so
// the head moves to its next.
void KelThrow::unlink() {
    if (prev_) prev_->next_ = next_;
    else g_throws = next_;
    if (next_) next_->prev_ = prev_;
}

// Walks every live throw and marks its three args, value, name and where, so a collection while an
// exception unwinds keeps them.
void KelThrow::mark_all(void (*mark_cells)(Cell*, Cell*)) {
    for (KelThrow* t = g_throws; t; t = t->next_) {
        mark_cells(t->args, t->args + 3);
        mark_cells(&t->value, &t->value + 1);
        mark_cells(&t->name, &t->name + 1);
        mark_cells(&t->where, &t->where + 1);
    }
}
uint32_t (*g_error_id_symbol)(const char* id) = nullptr;
void (*g_error_trace_hook)(const KelThrow& t) = nullptr;

// A carried error! value is copied; else the installed builder makes one; else a minimal cell gets
// the category in data2 and the id's symbol, or 0, in data3.
void error_value_from_throw(const KelThrow& t, Cell* out) {
    if (t.value.is(TYPE_ERROR)) {
        copy_cell(&t.value, out);
    } else if (g_error_value_builder) {
        g_error_value_builder(t, out);
    } else {
        uint32_t sym = g_error_id_symbol ? g_error_id_symbol(t.id.c_str()) : 0;
        cell_set(out, TYPE_ERROR, 0, static_cast<uint32_t>(t.category), sym);
    }
}

void error_raise(ErrCat cat, const char* id, const Cell* arg1, const Cell* arg2, const Cell* arg3) {
    KelThrow t;
    t.code = EXIT_ERROR;
    t.category = cat;
    t.id = id;
    // Missing arguments become unset!, so all three args cells are set.
    const Cell* args[3] = {arg1, arg2, arg3};
    for (int i = 0; i < 3; i++) {
        if (args[i]) copy_cell(args[i], &t.args[i]);
        else cell_set_unset(&t.args[i]);
    }
    // With no frame on the stack, where stays none! and frame_depth 0.
    if (stack_ready() && stack_depth() > 0) {
        t.where = stack_get_call();
        t.frame_depth = stack_depth();
    }
    // The error! value travels with the exception (the builder makes it once
    // the catalogue exists); the exception's cells are roots of their own.
    if (g_error_value_builder) g_error_value_builder(t, &t.value);
    // Runs after the builder, so the trace sees the finished error! value.
    if (g_error_trace_hook) g_error_trace_hook(t);
    throw t;
}

const char* fatal_runtime_message(int code) {
    switch (code) {
    // Processor exceptions, as the platform layer maps its signals onto them.
    case 1: return "access violation";
    case 2: return "datatype misalignment";
    case 3: return "breakpoint";
    case 5: return "array bounds exceeded";
    case 7: return "float divide by zero";
    case 8: return "float inexact result";
    case 9: return "float invalid operation";
    case 10: return "float overflow";
    case 12: return "float underflow";
    case 13: return "integer divide by zero";
    case 14: return "integer overflow";
    case 15: return "privileged instruction";
    case 17: return "illegal instruction";
    case 19: return "stack overflow";
    case 34: return "Bus error";
    // The runtime's own stops.
    case 94: return "out of memory";
    case 95: return "no CATCH for THROW";
    case 98: return "assertion failed";
    case 99: return "unknown error";
    case 100: return "no value matched in CASE";
    case 101: return "no value matched in SWITCH";
    // Codes not listed, such as 4 or 96, have no message; the report then prints its unknown-code
    // line.
    default: return nullptr;
    }
}

namespace {

// Appends [text] at [at] without passing [end]; returns the new end.
char* put_text(char* at, char* end, const char* text) {
    while (*text && at < end) *at++ = *text++;
    return at;
}

// Digits come out least significant first and are written back in reverse; the do-while makes 0
// print as "0". Output past end is cut off.
char* put_decimal(char* at, char* end, unsigned value) {
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    while (n && at < end) *at++ = digits[--n];
    return at;
}

// Upper-case hexadecimal, at least eight digits.
char* put_hex(char* at, char* end, uintptr_t value) {
    char digits[2 * sizeof value];
    int n = 0;
    do {
        digits[n++] = "0123456789ABCDEF"[value & 15];
        value >>= 4;
    } while (value || n < 8);
    while (n && at < end) *at++ = digits[--n];
    return at;
}

}  // namespace

// Builds the report in a stack buffer without heap or stdio and sends it in one write to
// descriptor 1. For code 13 at 0x4010 it writes "*** Runtime Error 13: integer divide by zero" and
// then "*** at: 00004010h".
void fatal_runtime_report(int code, uintptr_t address) {
    if (code == 0) return;
    char line[160];
    char* end = line + sizeof line;
    char* at = line;
    const char* msg = fatal_runtime_message(code);
    if (msg) {
        at = put_text(at, end, "\n*** Runtime Error ");
        at = put_decimal(at, end, static_cast<unsigned>(code));
        at = put_text(at, end, ": ");
        at = put_text(at, end, msg);
        at = put_text(at, end, "\n*** at: ");
        at = put_hex(at, end, address);
        at = put_text(at, end, "h\n");
    } else {
        at = put_text(at, end, "\nunknown error code!\n");
    }
    (void)!write(1, line, static_cast<size_t>(at - line));
}

void fatal_runtime_error(int code) {
    // Address 0 is reported; the terminal is restored before std::_Exit, which ends the process
    // without running atexit handlers or static destructors.
    fatal_runtime_report(code, 0);
    terminal_restore(true);
    std::_Exit(code);
}

}  // namespace kel
