// The console's line input (the `terminal` module): a line editor on a
// terminal in raw mode, with history, hidden input and completion; plain
// UTF-8 lines when standard input is a pipe, a file or a terminal without
// editing (TERM=dumb). The language reaches it through the routines below
// (library/routines.h calling protocol); `ask` is their caller.
#pragma once
#include <cstdint>
#include <string>

#include "runtime/core/cell.h"

namespace kel {

// `_set-buffer-history line [string!] hist [block!]`: the string to edit
// into and the history block (newest entry first).
const Cell* lib_set_buffer_history(Cell* const* args, uint32_t count);
// `_read-input prompt [string!] hidden? [logic!]`: reads one line into the
// string given to `_set-buffer-history`, editing it on a terminal.
const Cell* lib_read_input(Cell* const* args, uint32_t count);
// `_terminate-console`: nothing to do here.
const Cell* lib_terminate_console(Cell* const* args, uint32_t count);
// `_input-ended?`: whether standard input has ended (the last read met its
// end), so that the console ends instead of reading empty lines forever.
const Cell* lib_input_ended_q(Cell* const* args, uint32_t count);
// `_input-terminal?`: whether standard input is a terminal (logic!).
const Cell* lib_input_terminal_q(Cell* const* args, uint32_t count);
// `input-stdin`: a new string! with one line of standard input.
const Cell* lib_input_stdin(Cell* const* args, uint32_t count);
// `read-stdin buffer [binary!] buflen [integer!]`: up to buflen bytes of
// standard input written at the binary's head (never past its room).
const Cell* lib_read_stdin(Cell* const* args, uint32_t count);
// `system/console/init str [string!]`: the window title, whether standard
// input is a terminal to edit on, the signal handlers and the console size.
const Cell* lib_console_init(Cell* const* args, uint32_t count);

// How the editor lays out a prompt and a line on the terminal's rows.
// Offsets are display cells from the start of the row the prompt begins on;
// the text to write goes to `out` (UTF-8, with escapes as they are).
struct EditLayout {
    int columns = 80;
    int cells = 0;      // the offset reached so far
    std::string* out = nullptr;
    bool hidden = false;  // characters are written (and counted) as "*"
    // Escape sequences are written as they are: a prompt's colours. The
    // line is data (typed, recalled, completed) and shows an escape
    // character as every other control character.
    bool sequences = false;

    // Counts and writes [n] code points: a tab as four spaces, an escape
    // sequence (when they are written) as it is and without cells, another
    // control character as "?", a wide character moved to the next row
    // when it would start in the last column.
    void add(const uint32_t* cps, uint32_t n);
};

}  // namespace kel
