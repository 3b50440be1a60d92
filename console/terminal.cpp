// The console's line input: the routines, the console object's size, and
// the line reader for piped input (the editor is terminal_edit.cpp).
#include "console/terminal.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "console/terminal_internal.h"
#include "runtime/boot/system_object.h"
#include "runtime/core/gc.h"
#include "runtime/core/symbols.h"
#include "runtime/core/unicode.h"
#include "runtime/datatypes/file.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/exits.h"
#include "runtime/platform/console.h"
#include "runtime/platform/input.h"
#include "runtime/platform/terminal.h"

namespace kel {

Editor g_editor;

namespace {

// What stands for a character that piped input does not hold in valid UTF-8.
constexpr uint32_t kInvalidInput = 0xFFFE;
// Ends a line that drops the input it belongs to.
constexpr uint32_t kEscape = 27;

// A routine's result is copied into the frame before anything allocates.
Cell g_result = {TYPE_NONE, 0, 0, 0};

void mark_roots() { gc_mark_cells(&g_editor.line, &g_editor.pending + 1); }

void roots_once() {
    static bool rooted = false;
    if (rooted) return;
    rooted = true;
    gc_add_root_callback(mark_roots);
}

const Cell* unset_result() {
    cell_set_unset(&g_result);
    return &g_result;
}

// ---- the console object -------------------------------------------------------------

// The index of the field `name` of `system/console`, the object written
// into [console] (a rooted cell); -1 when the console object is gone (a
// script may replace it).
int32_t console_field(const char* name, Cell* console) {
    const Cell* system = system_object();
    if (!system->is(TYPE_OBJECT)) return -1;
    Cell word;
    word_from_cstring(&word, "console");
    *console = *object_get_field(system, &word);
    if (!console->is(TYPE_OBJECT)) return -1;
    word_from_cstring(&word, name);
    return object_find_field(console, &word);
}

void set_console_size(int columns, int rows) {
    Cell console = {TYPE_NONE, 0, 0, 0};
    GcRootCell keep(&console);
    int32_t i = console_field("size", &console);
    if (i < 0) return;
    Cell size;
    cell_set(&size, TYPE_PAIR, 0, static_cast<uint32_t>(columns), static_cast<uint32_t>(rows));
    object_set_field(&console, static_cast<uint32_t>(i), &size);
}

// Columns and rows of `system/console/size` (0 when unknown).
void console_size(int* columns, int* rows) {
    Cell console = {TYPE_NONE, 0, 0, 0};
    GcRootCell keep(&console);
    int32_t i = console_field("size", &console);
    *columns = *rows = 0;
    if (i < 0) return;
    const Cell* size = object_get_values(&console) + i;
    if (!size->is(TYPE_PAIR)) return;
    *columns = static_cast<int32_t>(size->data2);
    *rows = static_cast<int32_t>(size->data3);
}

// Whether an input is open over several lines: `system/console/mode` is
// `other`.
bool input_open() {
    Cell console = {TYPE_NONE, 0, 0, 0};
    GcRootCell keep(&console);
    int32_t i = console_field("mode", &console);
    if (i < 0) return false;
    const Cell* mode = object_get_values(&console) + i;
    Cell other;
    word_from_cstring(&other, "other");
    return mode->is(TYPE_WORD) && symbol_resolve(mode->data2) == symbol_resolve(other.data2);
}

}  // namespace

Interrupt editor_interrupt(bool typed) {
    g_terminal_interrupt = 0;
    if (exits_halt_ends_evaluation()) return Interrupt::Halt;
    if (typed || input_open()) return Interrupt::Drop;
    return terminal_interrupt_just_served() ? Interrupt::Ignore : Interrupt::Quit;
}

void editor_read_size() {
    Editor& e = g_editor;
    g_terminal_resized = 0;
    int columns, rows;
    console_size(&columns, &rows);
    if (terminal_size(&columns, &rows)) set_console_size(columns, rows);
    e.columns = columns > 0 ? columns : 80;
    e.rows = rows > 0 ? rows : 50;
    if (e.start_column >= e.columns) e.start_column = 0;
}

namespace {

// ---- piped input -----------------------------------------------------------------------

// One character from its first byte on: the bytes its lead byte announces,
// as far as they continue it; what is not valid UTF-8 is U+FFFE, and a byte
// that does not continue the sequence is left for the next character.
uint32_t utf8_char(int lead) {
    uint8_t bytes[4] = {static_cast<uint8_t>(lead)};
    uint32_t n = 1, want = static_cast<uint32_t>(unicode_utf8_lead_length(bytes[0]));
    if (lead < 0x80) return static_cast<uint32_t>(lead);
    while (n < want) {
        int b = input_byte();
        if (b < 0) break;
        if ((b & 0xC0) != 0x80) {
            uint8_t back = static_cast<uint8_t>(b);
            input_unread(&back, 1);
            break;
        }
        bytes[n++] = static_cast<uint8_t>(b);
    }
    uint32_t len = 0;
    int32_t cp = want && n == want ? unicode_utf8_decode_checked(bytes, n, &len) : UTF8_INVALID;
    return cp >= 0 && len == n ? static_cast<uint32_t>(cp) : kInvalidInput;
}

// Appends one line of standard input to [line]: up to a line feed (not
// kept) or the end of input; carriage returns are kept. A byte-order mark
// that opens the input is dropped. Ctrl-C while waiting does what it does
// in the editor: it halts the evaluation that reads, or at the console's
// prompt drops what came of the line ("q" when nothing did). False when
// the input had ended before anything came.
bool stdin_readline(Cell* line) {
    static bool at_start = true;
    std::vector<uint32_t> cps;
    bool any = false;
    for (;;) {
        int b = input_byte();
        if (b == kInputInterrupted) {
            if (!g_terminal_interrupt) continue;
            Interrupt what = editor_interrupt(!cps.empty());
            if (what == Interrupt::Ignore) continue;
            if (what == Interrupt::Halt) exits_halt();
            if (what == Interrupt::Drop) cps.push_back(kEscape);
            else cps.assign(1, 'q');
            any = true;
            break;
        }
        if (b < 0) break;
        any = true;
        if (b == '\n') break;
        uint32_t cp = utf8_char(b);
        if (at_start && cp == 0xFEFF) cp = 0;
        else cps.push_back(cp);
        at_start = false;
    }
    string_append_codepoints(line, cps.data(), static_cast<uint32_t>(cps.size()));
    return any;
}

// Input that gave nothing because a read failed (no end of input, no pause)
// is an error naming the cause; the end of input is none.
void raise_input_failure() {
    if (int failure = input_failure()) file_raise_cause("standard input", failure);
}

}  // namespace

// ---- routines ------------------------------------------------------------------------------

const Cell* lib_set_buffer_history(Cell* const* args, uint32_t) {
    roots_once();
    g_editor.line = *args[0];
    g_editor.history = *args[1];
    return unset_result();
}

const Cell* lib_read_input(Cell* const* args, uint32_t) {
    Editor& e = g_editor;
    if (!e.line.is(TYPE_STRING)) return unset_result();
    e.prompt = *args[0];
    if (e.console) {
        e.hidden = args[1]->is(TYPE_LOGIC) && args[1]->data1;
        // The edit has put the cursor below the input already.
        if (!editor_edit()) exits_halt(false);
        raise_input_failure();
    } else {
        // A terminal that cannot edit (TERM=dumb) still shows the prompt;
        // piped input has none.
        e.hidden = false;
        if (e.plain_terminal && e.prompt.is(TYPE_STRING)) {
            std::string prompt = string_to_utf8(&e.prompt);
            console_write_raw(prompt.data(), prompt.size());
        }
        if (!stdin_readline(&e.line)) raise_input_failure();
    }
    return unset_result();
}

const Cell* lib_terminate_console(Cell* const*, uint32_t) { return unset_result(); }

const Cell* lib_input_ended_q(Cell* const*, uint32_t) {
    cell_set(&g_result, TYPE_LOGIC, input_ended() ? 1u : 0u);
    return &g_result;
}

const Cell* lib_input_terminal_q(Cell* const*, uint32_t) {
    cell_set(&g_result, TYPE_LOGIC, isatty(STDIN_FILENO) ? 1u : 0u);
    return &g_result;
}

const Cell* lib_input_stdin(Cell* const*, uint32_t) {
    Cell line;
    string_make(&line, 256);
    GcRootCell keep(&line);
    if (!stdin_readline(&line)) raise_input_failure();
    g_result = line;
    return &g_result;
}

const Cell* lib_read_stdin(Cell* const* args, uint32_t) {
    Cell* buffer = args[0];
    int32_t want = static_cast<int32_t>(args[1]->data2);
    SeriesBuf* b = series_edit(buffer->data2);
    Off at = b->head + buffer->data1;
    uint32_t room = at < b->data_end() ? b->data_end() - at : 0;
    uint32_t n = want > 0 ? static_cast<uint32_t>(want) : 0;
    if (n > room) n = room;
    // input_read allocates nothing in the arena: the buffer stays put.
    uint32_t got = static_cast<uint32_t>(input_read(b->head_ptr() + buffer->data1, n));
    // A read that Ctrl-C woke halts the evaluation; one that failed says why.
    if (got == 0) {
        exits_check_halt();
        raise_input_failure();
    }
    if (got > 0 && at + got > b->tail) b->tail = at + got;
    return unset_result();
}

const Cell* lib_console_init(Cell* const* args, uint32_t) {
    roots_once();
    Editor& e = g_editor;
    // The editor draws on standard output: both must be the terminal.
    e.console = terminal_is_editor() && isatty(STDOUT_FILENO);
    e.plain_terminal = !e.console && isatty(STDIN_FILENO);
    if (e.console) {
        std::string title = "\x1b]0;" + string_to_utf8(args[0]) + "\x07";
        console_write_raw(title.data(), title.size());
    }
    terminal_signals_install();
    string_make(&e.pending, 16);
    int columns = 0, rows = 0;
    if (terminal_size(&columns, &rows)) set_console_size(columns, rows);
    console_size(&columns, &rows);
    if (columns == 0 || rows == 0) set_console_size(80, 50);
    return unset_result();
}

}  // namespace kel
