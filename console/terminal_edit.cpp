// The line editor: the edit loop with its key table, history and
// completion.
//
// The line is the string `_set-buffer-history` received; the cursor is an
// index into it. Raw mode is on only for the length of an edit, and a guard
// puts the terminal's mode back whichever way the edit ends (a completion
// that raises an error included).
#include <utility>
#include <vector>

#include "console/terminal_internal.h"
#include "runtime/core/gc.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/interpreter.h"
#include "runtime/eval/stack.h"
#include "runtime/platform/input.h"
#include "runtime/platform/keys.h"
#include "runtime/platform/terminal.h"

namespace kel {

namespace {

constexpr uint32_t kEsc = 27;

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

enum class Edit { Going, Ended, Halted };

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

// A key that puts its character in the line.
bool inserts(int32_t key) { return key > 31 && key != 127; }

// The most characters read ahead into one run: what is drawn keeps up with
// what is read, and a key after a long paste waits no longer than a run.
constexpr size_t kRunMax = 4096;

// The character [first] and those that follow it, typed or pasted ahead and
// there to be read now: a paste goes into the line a run at a time, each
// drawn once, so that its cost grows with its length alone. The run ends
// at the first other key, read into [*after], or when Ctrl-C comes from
// outside or the window changes size.
std::vector<uint32_t> read_run(int32_t first, int32_t* after) {
    std::vector<uint32_t> run{static_cast<uint32_t>(first)};
    while (run.size() < kRunMax && !g_terminal_interrupt && !g_terminal_resized && input_wait(0)) {
        int32_t key = keys_read();
        if (!inserts(key)) {
            *after = key;
            break;
        }
        run.push_back(static_cast<uint32_t>(key));
    }
    return run;
}

// Puts [run] in the line at the cursor: at the end it is written as it
// is, elsewhere the line is drawn again.
void insert_run(const std::vector<uint32_t>& run) {
    Editor& e = g_editor;
    uint32_t n = static_cast<uint32_t>(run.size());
    if (e.cursor >= line_length()) {
        string_append_codepoints(&e.line, run.data(), n);
        e.cursor = line_length();
        editor_echo(run.data(), n);
        return;
    }
    std::vector<uint32_t> rest = editor_chars(&e.line);
    rest.erase(rest.begin(), rest.begin() + e.cursor);
    string_truncate(&e.line, e.cursor);
    string_append_codepoints(&e.line, run.data(), n);
    string_append_codepoints(&e.line, rest.data(), static_cast<uint32_t>(rest.size()));
    e.cursor += n;
    editor_redraw();
}

// Escape: the line ends with the escape character, which drops the input.
Edit escape() {
    pending_clear();
    string_append_char(&g_editor.line, kEsc);
    return Edit::Ended;
}

// Acts on one key; one read past a run of characters goes to [*after].
Edit on_key(int32_t key, int* history_index, int32_t* after) {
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
    case KEY_INTERRUPTED:  // a signal woke the read: SIGINT sent from outside is Ctrl-C
        if (!g_terminal_interrupt) return Edit::Going;
        [[fallthrough]];
    case 3:  // Ctrl-C
        switch (editor_interrupt(length > 0)) {
        case Interrupt::Halt: return Edit::Halted;
        case Interrupt::Drop: return escape();
        case Interrupt::Quit:
            line_set_ascii("q");
            pending_clear();
            return Edit::Ended;
        case Interrupt::Ignore: return Edit::Going;
        }
        return Edit::Going;
    case kEsc:
        return escape();
    case KEY_RESIZED:
        editor_read_size();
        return Edit::Going;
    case KEY_END_OF_INPUT:
        line_set({}, 0);
        pending_clear();
        return Edit::Ended;
    default:
        if (inserts(key)) insert_run(read_run(key, after));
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

}  // namespace

bool editor_edit() {
    Editor& e = g_editor;
    // A Ctrl-C that came just before the edit: the evaluation that asks
    // for a line halts; at the prompt the key has nothing left to stop.
    if (g_terminal_interrupt && editor_interrupt(false) == Interrupt::Halt) return false;
    e.head = e.end = e.row = e.column = e.rows_shown = 0;
    e.first_draw = true;
    e.full_redraw = true;
    e.cursor = 0;
    int history_index = -1;
    editor_read_size();
    RawMode raw;
    editor_find_start();
    if (e.pending.is(TYPE_STRING) && string_length_total(&e.pending) > 0) {
        std::vector<uint32_t> text = editor_chars(&e.pending);
        string_append_codepoints(&e.line, text.data(), static_cast<uint32_t>(text.size()));
        e.cursor = string_head_index(&e.pending);
    }
    editor_redraw();
    int continues = g_terminal_continues;
    int32_t after = KEY_NONE;
    for (;;) {
        e.full_redraw = true;
        // Continued after a stop: the shell has written below the input,
        // which is drawn whole again where the cursor now stands.
        if (continues != g_terminal_continues) {
            continues = g_terminal_continues;
            e.first_draw = true;
            editor_find_start();
            editor_redraw();
        }
        // A resize that came while a key was being handled, Ctrl-C sent
        // from outside while keys kept coming, a key read past a run.
        int32_t key = KEY_NONE;
        if (g_terminal_resized) key = KEY_RESIZED;
        else if (g_terminal_interrupt) key = KEY_INTERRUPTED;
        else if (after != KEY_NONE) std::swap(key, after);
        else key = keys_read();
        switch (on_key(key, &history_index, &after)) {
        case Edit::Going: break;
        case Edit::Ended: return true;
        case Edit::Halted: return false;
        }
    }
}

}  // namespace kel
