// The line editor's state, shared by the editing (terminal.cpp) and the
// drawing (terminal_draw.cpp).
//
// Screen positions are display cells counted from the start of the row the
// prompt begins on: cell n lies on row n / columns, column n % columns. The
// terminal's cursor is tracked relative to that row, so every move is a
// relative one and nothing has to be asked of the terminal, except the
// column the prompt starts in when earlier output left a row unfinished.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "console/terminal.h"
#include "runtime/core/cell.h"

namespace kel {

struct Editor {
    // The string being edited, the history block, the prompt, and the
    // pending line that carries a completed line (its head index the cursor)
    // into the next edit. Collector roots.
    Cell line = {TYPE_NONE, 0, 0, 0};
    Cell history = {TYPE_NONE, 0, 0, 0};
    Cell prompt = {TYPE_NONE, 0, 0, 0};
    Cell pending = {TYPE_NONE, 0, 0, 0};

    bool console = false;  // standard input is a terminal to edit on
    bool plain_terminal = false;  // a terminal that cannot edit (TERM=dumb)
    bool hidden = false;
    bool first_draw = true;
    bool full_redraw = true;
    int columns = 80, rows = 50;
    int start_column = 0;  // where the prompt begins on its row
    uint32_t cursor = 0;   // in characters from the line's first character

    // The terminal's cursor. `wrap_pending`: it stands in the last column
    // after a character written there, and the next character goes to the
    // next row. `rows_shown`: the last row the input has opened.
    int row = 0, column = 0;
    bool wrap_pending = false;
    int rows_shown = 0;
    // Cell offsets of the cursor and of the input's end at the last redraw.
    int head = 0, end = 0;

    std::string out;  // the redraw buffer, kept across edits
};
extern Editor g_editor;

// Whether a value holds text (string!, file!, url!, tag!, email!).
bool editor_text_q(const Cell* value);
// The code points of such a value from its first character (none for
// another value).
std::vector<uint32_t> editor_chars(const Cell* str);

// One edit of the line on the terminal, in raw mode. False when Ctrl-C
// asked to halt the evaluation that reads the line (raw mode is off again
// by then, the cursor below the input).
bool editor_edit();

// What Ctrl-C (the key, or SIGINT) does to a line being read; the request
// is taken. An evaluation that reads a line (`ask` in code) halts; at the
// console's own prompt, a line with characters typed ([typed]) or an input
// left open over several lines is dropped as Escape drops it, and an empty
// line at the first prompt gives "q" unless a halt has just been served
// (the key pressed twice to stop something is no request to quit).
enum class Interrupt { Halt, Drop, Quit, Ignore };
Interrupt editor_interrupt(bool typed);
// Reads the window's size into the editor and `system/console/size`.
void editor_read_size();

// Draws prompt and line, fully (clearing what was there) when the
// full-redraw flag is set, else only moving the cursor; one write.
void editor_redraw();
// Writes characters appended at the end of the line, alone, and leaves the
// cursor after them.
void editor_echo(const uint32_t* cps, uint32_t n);
// Erases everything after the cursor.
void editor_erase_below();
// Leaves the cursor at the start of the row after the input.
void editor_finish();
// Finds the column the prompt starts in, asking the terminal when earlier
// output did not end its row.
void editor_find_start();

}  // namespace kel
