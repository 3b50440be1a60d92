// Drawing the edited line: cell counting, the redraw and the cursor moves.
//
// A redraw goes back to where the prompt begins, erases to the end of the
// screen, writes prompt and line, and moves the cursor back to its place,
// all in one write. Moving the cursor or typing at the end of the line
// writes no more than the moves or the new character.
#include <cstdio>
#include <string>

#include "console/terminal_internal.h"
#include "runtime/core/unicode.h"
#include "runtime/datatypes/string.h"
#include "runtime/platform/console.h"
#include "runtime/platform/input.h"
#include "runtime/platform/terminal.h"

namespace kel {

namespace {

constexpr uint32_t kEsc = 27;

void put_utf8(std::string& out, uint32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) cp = 0xFFFD;
    uint8_t bytes[4];
    uint32_t n = unicode_put_utf8(cp, bytes);
    out.append(reinterpret_cast<const char*>(bytes), n);
}

// A control character would act on the terminal instead of showing: it is
// shown as "?", one cell, as it is counted.
bool control_char(uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0); }

void append_number(std::string& out, int n) { out += std::to_string(n); }

// The cursor's row and column after text that ends at cell [offset]: a
// character written into the last column leaves it there, the wrap pending.
void cursor_after_text(int offset) {
    Editor& e = g_editor;
    if (offset > 0 && offset % e.columns == 0) {
        e.row = offset / e.columns - 1;
        e.column = e.columns - 1;
        e.wrap_pending = true;
    } else {
        e.row = offset / e.columns;
        e.column = offset % e.columns;
        e.wrap_pending = false;
    }
    if (e.row > e.rows_shown) e.rows_shown = e.row;
}

// Appends to [out] the moves to [row], [column]. A row below those the
// input has opened is opened with line feeds (scrolling the screen when it
// is at its bottom).
void move_to(std::string& out, int row, int column) {
    Editor& e = g_editor;
    if (row > e.rows_shown) {
        move_to(out, e.rows_shown, 0);
        out.append(static_cast<size_t>(row - e.rows_shown), '\n');
        e.rows_shown = e.row = row;
        e.column = 0;
        e.wrap_pending = false;
    }
    if (row < e.row) {
        out += "\x1b[";
        append_number(out, e.row - row);
        out += 'A';
    } else if (row > e.row) {
        out += "\x1b[";
        append_number(out, row - e.row);
        out += 'B';
    }
    if (column != e.column || e.wrap_pending) {
        out += '\r';
        if (column > 0) {
            out += "\x1b[";
            append_number(out, column);
            out += 'C';
        }
    }
    e.row = row;
    e.column = column;
    e.wrap_pending = false;
}

// Places the cursor for the cell offsets [head] and [end]: on the
// character after it, which is on the next row when it is wide and head is
// the last column's empty cell.
void place_cursor(std::string& out, int head, int end, uint32_t at_cursor) {
    Editor& e = g_editor;
    int row = head / e.columns, column = head % e.columns;
    if (head < end && column == e.columns - 1 && unicode_char_width(at_cursor) == 2) {
        row++;
        column = 0;
    }
    move_to(out, row, column);
}

void write_out(const std::string& out) {
    if (!out.empty()) console_write_raw(out.data(), out.size());
}

}  // namespace

void EditLayout::add(const uint32_t* cps, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) {
        uint32_t cp = cps[i];
        if (hidden) {
            cells++;
            if (out) *out += '*';
        } else if (cp == '\t') {
            cells += 4;
            if (out) out->append(4, ' ');
        } else if (cp == kEsc && sequences) {
            // An escape sequence (colours in a prompt) takes no cells.
            if (out) *out += '\x1b';
            if (i + 1 < n && (cps[i + 1] == '[' || cps[i + 1] == '(')) {
                i++;
                if (out) *out += static_cast<char>(cps[i]);
                while (i + 1 < n && ((cps[i + 1] >= '0' && cps[i + 1] <= '9') || cps[i + 1] == ';')) {
                    i++;
                    if (out) *out += static_cast<char>(cps[i]);
                }
                if (i + 1 < n) {
                    i++;
                    if (out) put_utf8(*out, cps[i]);
                }
            }
        } else if (control_char(cp)) {
            cells++;
            if (out) *out += '?';
        } else {
            int width = cp >= 0x1F300 && cp <= 0x1F5FF ? 2 : unicode_char_width(cp);
            // A wide character never starts in the last column: the
            // terminal leaves that cell empty and puts it on the next row.
            if (width == 2 && cells % columns == columns - 1) cells++;
            cells += width;
            if (out) put_utf8(*out, cp);
        }
    }
}

bool editor_text_q(const Cell* value) {
    switch (value->type()) {
    case TYPE_STRING: case TYPE_FILE: case TYPE_URL: case TYPE_TAG: case TYPE_EMAIL: return true;
    default: return false;
    }
}

std::vector<uint32_t> editor_chars(const Cell* str) {
    std::vector<uint32_t> cps;
    if (!editor_text_q(str)) return cps;
    const SeriesBuf* b = node_buffer(str->data2);
    uint32_t n = string_length_total(str);
    cps.reserve(n);
    for (uint32_t i = 0; i < n; i++) cps.push_back(string_get_char_at(b, i));
    return cps;
}

void editor_redraw() {
    Editor& e = g_editor;
    std::string& out = e.out;
    out.clear();
    bool write = e.full_redraw || e.first_draw;
    if (e.first_draw) {
        e.first_draw = false;
        e.row = 0;
        e.column = e.start_column;
        e.wrap_pending = false;
        e.rows_shown = 0;
    } else if (write) {
        move_to(out, 0, e.start_column);
        out += "\x1b[J";
    }
    std::vector<uint32_t> prompt = editor_chars(&e.prompt), line = editor_chars(&e.line);
    uint32_t cursor = e.cursor < line.size() ? e.cursor : static_cast<uint32_t>(line.size());
    EditLayout layout;
    layout.columns = e.columns;
    layout.cells = e.start_column;
    layout.out = write ? &out : nullptr;
    layout.sequences = true;
    layout.add(prompt.data(), static_cast<uint32_t>(prompt.size()));
    layout.sequences = false;
    layout.hidden = e.hidden;
    layout.add(line.data(), cursor);
    e.head = layout.cells;
    layout.add(line.data() + cursor, static_cast<uint32_t>(line.size() - cursor));
    e.end = layout.cells;
    if (write) cursor_after_text(e.end);
    place_cursor(out, e.head, e.end, cursor < line.size() && !e.hidden ? line[cursor] : ' ');
    write_out(out);
}

void editor_echo(const uint32_t* cps, uint32_t n) {
    Editor& e = g_editor;
    std::string& out = e.out;
    out.clear();
    EditLayout layout;
    layout.columns = e.columns;
    layout.cells = e.end;
    layout.out = &out;
    layout.hidden = e.hidden;
    layout.add(cps, n);
    e.end = e.head = layout.cells;
    cursor_after_text(e.end);
    place_cursor(out, e.head, e.end, ' ');
    write_out(out);
}

void editor_erase_below() { console_write_raw("\x1b[J", 3); }

void editor_finish() {
    Editor& e = g_editor;
    std::string& out = e.out;
    out.clear();
    // The input's last row; a cursor at the end of a full row stands at
    // the start of the next one, which is then the last.
    bool full_row = e.end > 0 && e.end % e.columns == 0;
    int last = full_row && e.head != e.end ? e.end / e.columns - 1 : e.end / e.columns;
    move_to(out, last, 0);
    out += '\n';
    write_out(out);
}

void editor_find_start() {
    Editor& e = g_editor;
    e.start_column = 0;
    if (console_output_at_line_start() || terminal_cursor_silent()) return;
    // Ask the terminal where its cursor is ("ESC [ row ; column R"). Keys
    // typed ahead may come before the answer: they are kept for the edit.
    console_write_raw("\x1b[6n", 4);
    std::string seen;
    int b = 0;
    for (;;) {
        b = input_byte(terminal_cursor_answer_wait_ms());
        // A resize goes on waiting (the edit reads the new size); Ctrl-C
        // sent from outside is for the edit.
        if (b == kInputInterrupted && !g_terminal_interrupt) continue;
        if (b < 0) break;
        seen += static_cast<char>(b);
        if (b != 'R') continue;
        size_t at = seen.rfind("\x1b[");
        int row = 0, column = 0;
        if (at != std::string::npos && std::sscanf(seen.c_str() + at, "\x1b[%d;%dR", &row, &column) == 2) {
            terminal_cursor_answer_seen();
            seen.erase(at);
            if (column > 1 && column <= e.columns) e.start_column = column - 1;
            input_unread(reinterpret_cast<const uint8_t*>(seen.data()), seen.size());
            return;
        }
    }
    // No answer in time: a terminal that never gave one is not asked again.
    if (b == kInputTimeout) terminal_cursor_answer_missed();
    input_unread(reinterpret_cast<const uint8_t*>(seen.data()), seen.size());
}

}  // namespace kel
