// An in-memory character-cell console and the escape interpreter that
// drives it.
//
// On a terminal the escape sequences in printed text pass through and the
// terminal acts on them. A console that only offers cursor, attribute and
// fill calls needs the program to interpret them itself: this is that
// interpreter, written against a small model of such a console (a buffer of
// cells with a 16-bit attribute each, a cursor, a current attribute), so it
// can be run and checked anywhere.
//
// Attributes: 0x01, 0x02, 0x04 the foreground's blue, green and red, 0x08
// its intensity; 0x10, 0x20, 0x40, 0x80 the same for the background; 0x8000
// underscore. Cursor positions are packed: column in the low 16 bits, row in
// the high 16 bits, both from 0.
//
// Recognised: ESC [ s, ESC [ u, ESC [ H, ESC [ f, ESC [ x ; y H (column
// first), ESC [ n A|B|C|D (a count is required), ESC [ J, ESC [ 1 J,
// ESC [ 2 J, ESC [ K, ESC [ 1 K, ESC [ 2 K, ESC [ a ; b ; ... m (codes 0, 1,
// 4, 7, 30-37, 39, 40-47, 49, applied left to right), and ESC [ ? (a report
// of the buffer). Any other sequence ends with no effect. Parameters wrap
// modulo 65535. An ESC not followed by "[" is an ordinary character; a
// sequence cut off by the end of the text is dropped.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kel {

struct ConsoleModel {
    int32_t width = 80, height = 25;
    std::vector<uint16_t> chars;  // width x height UTF-16 units, row by row
    std::vector<uint16_t> attrs;  // the attribute of each cell
    uint16_t attribute = 0x07;    // the attribute new text is written with
    uint16_t default_attributes = 0x07;  // what ESC [ 0 m and erasing use
    uint32_t cursor = 0;          // packed
    uint32_t saved_cursor = 0;    // packed; 0 until ESC [ s
    // The visible window within the buffer, and its largest size.
    int32_t window_left = 0, window_top = 0, window_right = 79, window_bottom = 24;
    int32_t max_window_width = 80, max_window_height = 25;
    uint32_t writes = 0;  // write calls made, one per flushed run of text
    std::vector<uint16_t> transcript;  // every unit written, in order
};

// A [width] x [height] buffer of spaces in [attributes], which are also the
// defaults; the window is the whole buffer.
ConsoleModel console_model_make(int32_t width, int32_t height, uint16_t attributes = 0x07);

inline uint32_t console_pack(int32_t column, int32_t row) {
    return static_cast<uint32_t>(column & 0xFFFF) | static_cast<uint32_t>(row & 0xFFFF) << 16;
}
inline int32_t console_column(uint32_t packed) { return static_cast<int32_t>(packed & 0xFFFF); }
inline int32_t console_row(uint32_t packed) { return static_cast<int32_t>(packed >> 16); }

// One write call of [n] UTF-16 units at the cursor in the current
// attribute: CR goes to column 0, LF to column 0 of the next row, BS one
// column back, TAB to the next multiple of 8; the text wraps at the right
// edge and the buffer scrolls up past the last row.
void console_write_units16(ConsoleModel& con, const uint16_t* units, size_t n);

// Text of [bytes] bytes, [unit] 1 (Latin-1) or 2 (UCS-2, little-endian),
// with escapes interpreted; [line_end] adds CR LF. At most 510 units go in
// one write call. Any other unit is fatal runtime error 101.
void console_write_ansi(ConsoleModel& con, const uint8_t* data, uint32_t bytes, uint32_t unit, bool line_end);
// Code points written one write call each, escapes shown as characters;
// [line_end] adds a single LF.
void console_write_ucs4(ConsoleModel& con, const uint8_t* data, uint32_t bytes, bool line_end);

// At an ESC with [bytes] bytes of [unit]-unit text from it: acts on the
// sequence and gives the bytes it took (0 when no "[" follows).
uint32_t console_parse_ansi_escape(ConsoleModel& con, const uint8_t* text, uint32_t bytes, uint32_t unit);
// [attribute] (or the current one for -1) changed by SGR [code]; codes
// outside the list leave it as it is.
uint16_t console_sgr_to_attribute(const ConsoleModel& con, int32_t attribute, uint32_t code);
// Fills a run with spaces in the default attributes: 0 from the start of
// the cursor's row to the end, 1 the rows above the cursor's, 2 everything,
// 3 the cursor's row, 4 from the cursor to the end of its row, 5 the
// cursor's row up to the cursor. Modes 2, 3 and 5 put the cursor at the
// run's start.
void console_erase(ConsoleModel& con, int mode);
// Moves the cursor; a position outside the buffer leaves it where it is.
void console_set_cursor_position(ConsoleModel& con, uint32_t packed);

// The characters of row [row] (trailing spaces kept), as UTF-16 units.
std::vector<uint16_t> console_model_row(const ConsoleModel& con, int32_t row);

}  // namespace kel
