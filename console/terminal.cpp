// The console's line input: the edit loop with its key table, history and
// completion; the line reader for piped input; the routines.
//
// The line is the string `_set-buffer-history` received; the cursor is an
// index into it. Raw mode is on only inside `_read-input`, and a guard puts
// the terminal's mode back whichever way the edit ends (a completion that
// raises an error included).
#include "console/terminal.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "console/terminal_internal.h"
#include "runtime/boot/system_object.h"
#include "runtime/core/gc.h"
#include "runtime/core/unicode.h"
#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/interpreter.h"
#include "runtime/eval/stack.h"
#include "runtime/platform/console.h"
#include "runtime/platform/input.h"
#include "runtime/platform/keys.h"
#include "runtime/platform/terminal.h"

namespace kel {

Editor g_editor;

namespace {

constexpr uint32_t kEsc = 27;
// What stands for a character that piped input does not hold in valid UTF-8.
constexpr uint32_t kInvalidInput = 0xFFFE;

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

// Reads the window's size into the editor and `system/console/size`.
void read_size() {
    Editor& e = g_editor;
    g_terminal_resized = 0;
    int columns, rows;
    console_size(&columns, &rows);
    if (terminal_size(&columns, &rows)) set_console_size(columns, rows);
    e.columns = columns > 0 ? columns : 80;
    e.rows = rows > 0 ? rows : 50;
    if (e.start_column >= e.columns) e.start_column = 0;
}

// ---- the line --------------------------------------------------------------------------

uint32_t line_length() { return string_length_total(&g_editor.line); }

void line_set(const std::vector<uint32_t>& cps, uint32_t cursor) {
    string_truncate(&g_editor.line, 0);
    string_append_codepoints(&g_editor.line, cps.data(), static_cast<uint32_t>(cps.size()));
    g_editor.cursor = cursor;
}

void line_set_ascii(const char* text) {
    string_truncate(&g_editor.line, 0);
    string_append_cstring(&g_editor.line, text);
    g_editor.cursor = 0;
}

void pending_clear() {
    if (g_editor.pending.is(TYPE_STRING)) {
        string_truncate(&g_editor.pending, 0);
        g_editor.pending.data1 = 0;
    }
}

// ---- history ---------------------------------------------------------------------------

uint32_t history_count() {
    const Cell& h = g_editor.history;
    return h.is(TYPE_BLOCK) ? node_cell_count(h.data2) : 0;
}

// The line becomes a copy of entry [i] (newest first) with the cursor at its end.
void recall(uint32_t i) {
    const Cell* entry = block_cell_at(&g_editor.history, i);
    std::vector<uint32_t> cps = editor_chars(entry);
    line_set(cps, static_cast<uint32_t>(cps.size()));
}

// At Return: the line itself (the series `ask` returns) becomes the newest
// entry, unless hidden, empty or equal to the newest entry.
void history_add() {
    Editor& e = g_editor;
    if (e.hidden || line_length() == 0 || !e.history.is(TYPE_BLOCK)) return;
    if (history_count() > 0) {
        const Cell* newest = block_cell_at(&e.history, 0);
        if (editor_text_q(newest) && string_to_utf8(newest) == string_to_utf8(&e.line)) return;
    }
    Cell line = e.line, at = e.history;
    GcRootCell keep_line(&line), keep_at(&at);
    line.data1 = 0;
    at.data1 = 0;
    block_insert_value(&at, &line, false, true);
}

// ---- completion ------------------------------------------------------------------------

enum class Edit { Going, Ended };

// Tab: `complete-input` with the line (its head at the cursor) and true.
Edit complete() {
    Editor& e = g_editor;
    Cell result = {TYPE_NONE, 0, 0, 0};
    GcRootCell keep(&result);
    {
        StackGuard scope;
        Cell* call = stack_push_cell();
        block_make_at(call, 3);
        Cell word, yes;
        word_from_cstring(&word, "complete-input");
        block_append_value(call, &word);
        Cell* line = block_append_value(call, &e.line);
        line->data1 = e.cursor;
        cell_set(&yes, TYPE_LOGIC, 1);
        block_append_value(call, &yes);
        interp_do_block(call, &result);
    }
    uint32_t n = result.is(TYPE_BLOCK) ? node_cell_count(result.data2) - result.data1 : 0;
    for (uint32_t i = 0; i < n; i++)
        if (!editor_text_q(block_cell_at(&result, result.data1 + i))) n = 0;
    if (n == 0) {
        string_insert_char(&e.line, e.cursor++, '\t');
        editor_redraw();
        return Edit::Going;
    }
    const Cell* first = block_cell_at(&result, result.data1);
    uint32_t head = string_head_index(first);
    std::vector<uint32_t> text = editor_chars(first);
    if (n == 1) {
        line_set(text, head);
        editor_redraw();
        return Edit::Going;
    }
    // Several candidates: the line completed as far as they agree waits in
    // the pending line; the candidates are shown after the prompt.
    string_truncate(&e.pending, 0);
    string_append_codepoints(&e.pending, text.data(), static_cast<uint32_t>(text.size()));
    e.pending.data1 = head;
    std::vector<uint32_t> list;
    for (uint32_t i = 1; i < n; i++) {
        std::vector<uint32_t> c = editor_chars(block_cell_at(&result, result.data1 + i));
        list.insert(list.end(), c.begin(), c.end());
        list.push_back(' ');
    }
    line_set(list, static_cast<uint32_t>(list.size()));
    editor_redraw();
    string_truncate(&e.line, 0);
    e.cursor = 0;
    return Edit::Ended;
}

// ---- keys ------------------------------------------------------------------------------

void insert_char(uint32_t cp) {
    Editor& e = g_editor;
    if (e.cursor >= line_length()) {
        string_append_char(&e.line, cp);
        editor_echo(cp);
        e.full_redraw = false;
    } else {
        string_insert_char(&e.line, e.cursor, cp);
    }
    e.cursor++;
    editor_redraw();
}

// Acts on one key.
Edit on_key(int32_t key, int* history_index) {
    Editor& e = g_editor;
    uint32_t length = line_length();
    int count = static_cast<int>(history_count());
    switch (key) {
    case '\t':
        return complete();
    case KEY_RETURN:
        history_add();
        pending_clear();
        e.cursor = 0;
        return Edit::Ended;
    case 8:
    case 127:
        if (e.cursor > 0) {
            string_remove_char_at(&e.line, --e.cursor);
            if (e.cursor == line_length()) e.full_redraw = false;
            editor_redraw();
            if (!e.full_redraw) editor_erase_below();
        }
        return Edit::Going;
    case KEY_LEFT:
    case 2:
        if (e.cursor > 0) {
            e.cursor--;
            e.full_redraw = false;
            editor_redraw();
        }
        return Edit::Going;
    case KEY_RIGHT:
    case 6:
        if (e.cursor < length) {
            e.cursor++;
            e.full_redraw = false;
            editor_redraw();
        }
        return Edit::Going;
    case KEY_UP:
    case 16:
        if (*history_index < count - 1) recall(static_cast<uint32_t>(++*history_index));
        else line_set({}, 0);
        editor_redraw();
        return Edit::Going;
    case KEY_DOWN:
    case 14:
        if (*history_index < 0) {
            line_set({}, 0);
        } else {
            recall(static_cast<uint32_t>(*history_index));
            --*history_index;
        }
        editor_redraw();
        return Edit::Going;
    case KEY_HOME:
    case 1:
        e.cursor = 0;
        editor_redraw();
        return Edit::Going;
    case KEY_END:
    case 5:
        e.cursor = length;
        editor_redraw();
        return Edit::Going;
    case KEY_DELETE:
        if (e.cursor < length) {
            string_remove_char_at(&e.line, e.cursor);
            editor_redraw();
        }
        return Edit::Going;
    case 11:  // Ctrl-K
        if (e.cursor < length) {
            string_truncate(&e.line, e.cursor);
            editor_redraw();
        }
        return Edit::Going;
    case 4:  // Ctrl-D
        if (length == 0) {
            line_set_ascii("q");
            pending_clear();
            return Edit::Ended;
        }
        if (e.cursor < length) {
            string_remove_char_at(&e.line, e.cursor);
            editor_redraw();
        }
        return Edit::Going;
    case KEY_INTERRUPTED:  // SIGINT sent from outside: as Ctrl-C
        g_terminal_interrupt = 0;
        [[fallthrough]];
    case 3:  // Ctrl-C: what was typed is dropped
        line_set_ascii("q");
        pending_clear();
        return Edit::Ended;
    case kEsc:
        pending_clear();
        string_append_char(&e.line, kEsc);
        return Edit::Ended;
    case KEY_RESIZED:
        read_size();
        return Edit::Going;
    case KEY_END_OF_INPUT:
        line_set({}, 0);
        pending_clear();
        return Edit::Ended;
    default:
        if (key > 31) insert_char(static_cast<uint32_t>(key));
        return Edit::Going;
    }
}

// Raw mode for the length of an edit; the cursor leaves the input's rows
// whichever way the edit ends.
struct RawMode {
    RawMode() { terminal_raw_on(); }
    ~RawMode() {
        editor_finish();
        terminal_raw_off();
    }
};

void edit() {
    Editor& e = g_editor;
    g_terminal_interrupt = 0;
    e.head = e.end = e.row = e.column = e.rows_shown = 0;
    e.first_draw = true;
    e.full_redraw = true;
    e.cursor = 0;
    int history_index = -1;
    read_size();
    RawMode raw;
    editor_find_start();
    if (e.pending.is(TYPE_STRING) && string_length_total(&e.pending) > 0) {
        std::vector<uint32_t> text = editor_chars(&e.pending);
        string_append_codepoints(&e.line, text.data(), static_cast<uint32_t>(text.size()));
        e.cursor = string_head_index(&e.pending);
    }
    editor_redraw();
    for (;;) {
        e.full_redraw = true;
        // A resize that came while a key was being handled.
        int32_t key = g_terminal_resized ? KEY_RESIZED : keys_read();
        if (on_key(key, &history_index) == Edit::Ended) return;
    }
}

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
// that opens the input is dropped. Ctrl-C while waiting gives "q", as it
// does in the editor. False when the input had ended before anything came.
bool stdin_readline(Cell* line) {
    static bool at_start = true;
    std::vector<uint32_t> cps;
    bool any = false;
    for (;;) {
        int b = input_byte();
        if (b == kInputInterrupted) {
            if (!g_terminal_interrupt) continue;
            g_terminal_interrupt = 0;
            cps.assign(1, 'q');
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
        edit();
    } else {
        // A terminal that cannot edit (TERM=dumb) still shows the prompt;
        // piped input has none.
        e.hidden = false;
        if (e.plain_terminal && e.prompt.is(TYPE_STRING)) {
            std::string prompt = string_to_utf8(&e.prompt);
            console_write_raw(prompt.data(), prompt.size());
        }
        stdin_readline(&e.line);
    }
    return unset_result();
}

const Cell* lib_terminate_console(Cell* const*, uint32_t) { return unset_result(); }

const Cell* lib_input_ended_q(Cell* const*, uint32_t) {
    cell_set(&g_result, TYPE_LOGIC, input_ended() ? 1u : 0u);
    return &g_result;
}

const Cell* lib_input_stdin(Cell* const*, uint32_t) {
    Cell line;
    string_make(&line, 256);
    GcRootCell keep(&line);
    stdin_readline(&line);
    g_result = line;
    return &g_result;
}

const Cell* lib_read_stdin(Cell* const* args, uint32_t) {
    Cell* buffer = args[0];
    int32_t want = static_cast<int32_t>(args[1]->data2);
    SeriesBuf* b = node_buffer(buffer->data2);
    Off at = b->head + buffer->data1;
    uint32_t room = at < b->data_end() ? b->data_end() - at : 0;
    uint32_t n = want > 0 ? static_cast<uint32_t>(want) : 0;
    if (n > room) n = room;
    // input_read allocates nothing in the arena: the buffer stays put.
    uint32_t got = static_cast<uint32_t>(input_read(arena_ptr(at), n));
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
