// The in-memory console and its escape interpreter (see console_model.h).
#include "runtime/platform/console_model.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "runtime/core/error.h"

namespace kel {

namespace {

constexpr uint16_t kEsc = 0x1B;
// A run is flushed at 510 units so that a line's CR LF always fits in the
// 512-unit work buffer.
constexpr size_t kWorkUnits = 512;
// The loop below flushes as soon as 510 units wait, so it ends with at most 509; the line end's CR
// LF then brings the buffer to at most 511 of its 512 units.
constexpr size_t kFlushAt = 510;

// Unit 1 reads one byte; any other unit reads a little-endian pair, so the bytes 0x41, 0x00 give
// 0x0041.
uint16_t unit_at(const uint8_t* text, uint32_t i, uint32_t unit) {
    return unit == 1 ? text[i] : static_cast<uint16_t>(text[2 * i] | text[2 * i + 1] << 8);
}

// Assumes chars and attrs hold width x height cells: every row moves up by one, the top row is
// lost, and the freed bottom row becomes spaces in [fill], which next_line passes as the current
// attribute, not the default one.
void scroll_up(ConsoleModel& con, uint16_t fill) {
    size_t w = static_cast<size_t>(con.width);
    std::copy(con.chars.begin() + static_cast<ptrdiff_t>(w), con.chars.end(), con.chars.begin());
    std::copy(con.attrs.begin() + static_cast<ptrdiff_t>(w), con.attrs.end(), con.attrs.begin());
    std::fill(con.chars.end() - static_cast<ptrdiff_t>(w), con.chars.end(), ' ');
    std::fill(con.attrs.end() - static_cast<ptrdiff_t>(w), con.attrs.end(), fill);
}

// The cursor to column 0 of the next row, scrolling at the bottom.
void next_line(ConsoleModel& con, int32_t& col, int32_t& row) {
    col = 0;
    if (++row < con.height) return;
    row = con.height - 1;
    scroll_up(con, con.attribute);
}

// The run is clipped to the buffer, so a start at or past its end changes nothing.
void fill_run(ConsoleModel& con, size_t start, size_t length) {
    size_t end = std::min(start + length, con.chars.size());
    if (start >= end) return;
    std::fill(con.chars.begin() + static_cast<ptrdiff_t>(start), con.chars.begin() + static_cast<ptrdiff_t>(end), ' ');
    std::fill(con.attrs.begin() + static_cast<ptrdiff_t>(start), con.attrs.begin() + static_cast<ptrdiff_t>(end),
              con.default_attributes);
}

// Text printed through the low-level printers: one unit a byte.
void print_text(ConsoleModel& con, const char* text) {
    // Each byte becomes one unit and the whole text is one write call, so escapes in it are not
    // interpreted and its LFs start new rows.
    std::vector<uint16_t> units(text, text + std::strlen(text));
    console_write_units16(con, units.data(), units.size());
}

// ESC [ ?: the buffer's figures as they were before the report moved the
// cursor, integers in decimal, attributes in hex.
void print_report(ConsoleModel& con) {
    const ConsoleModel& at = con;
    // Every figure is read into the text before print_text writes it, so the report shows the
    // cursor as it was before the report moved it.
    uint32_t cursor = con.cursor;
    char text[512];
    std::snprintf(text, sizeof text,
                  "Screen buffer info:\n"
                  "   size______ %dx%d\n"
                  "   cursor____ %dx%d\n"
                  "   attribute_ %08X %08X\n"
                  "   left______ %d top: %d\n"
                  "   right_____ %d bottom: %d\n"
                  "   max_______ %dx%d\n",
                  at.width, at.height, console_column(cursor), console_row(cursor), unsigned(at.attribute),
                  unsigned(at.default_attributes), at.window_left, at.window_top, at.window_right, at.window_bottom,
                  at.max_window_width, at.max_window_height);
    print_text(con, text);
}

// Each digit folds in modulo 65535: "70000" goes 7, 70, 700, 7000, then 70000 % 65535 = 4465.
uint32_t accumulate(uint32_t p, uint16_t digit) { return (p * 10 + (digit - '0')) % 65535; }

// The cursor moved by a count, each coordinate clamped as the sequence
// asks; the console refuses a place outside the buffer.
void move_cursor(ConsoleModel& con, uint8_t final, uint32_t n) {
    // B and C clamp to height and width, one past the last row and column, which the cursor setter
    // refuses: with width 80 and the cursor at column 78, ESC [ 5 C asks for column 80 and the
    // cursor stays at 78.
    int32_t col = console_column(con.cursor), row = console_row(con.cursor);
    int32_t d = static_cast<int32_t>(n);
    switch (final) {
    case 'A': row = std::max(row - d, 0); break;
    case 'B': row = std::min(row + d, con.height); break;
    case 'C': col = std::min(col + d, con.width); break;
    case 'D': col = std::max(col - d, 0); break;
    }
    console_set_cursor_position(con, console_pack(col, row));
}

}  // namespace

ConsoleModel console_model_make(int32_t width, int32_t height, uint16_t attributes) {
    ConsoleModel con;
    // A width or height below 1 becomes 1, so the buffer always has at least one cell.
    con.width = std::max(width, 1);
    con.height = std::max(height, 1);
    con.chars.assign(static_cast<size_t>(con.width) * static_cast<size_t>(con.height), ' ');
    con.attrs.assign(con.chars.size(), attributes);
    con.attribute = con.default_attributes = attributes;
    con.window_right = con.width - 1;
    con.window_bottom = con.height - 1;
    con.max_window_width = con.width;
    con.max_window_height = con.height;
    return con;
}

void console_write_units16(ConsoleModel& con, const uint16_t* units, size_t n) {
    con.writes++;
    // The transcript keeps the units as given, control units included, before they act on the
    // cells.
    con.transcript.insert(con.transcript.end(), units, units + n);
    int32_t col = console_column(con.cursor), row = console_row(con.cursor);
    for (size_t i = 0; i < n; i++) {
        uint16_t u = units[i];
        switch (u) {
        case '\r': col = 0; continue;
        case '\n': next_line(con, col, row); continue;
        case '\b': col = std::max(col - 1, 0); continue;
        // From column 75 the next stop would be (75 / 8 + 1) * 8 = 80, so the cursor stops at the
        // last column, 79 when the width is 80.
        case '\t': col = std::min((col / 8 + 1) * 8, con.width - 1); continue;
        case 0x07: continue;  // the bell shows nothing
        }
        // The index stays within the buffer because col and row are kept below width and height:
        // the cursor setter refuses other places, tab and backspace clamp, and a full row or LF
        // moves on through next_line.
        size_t at = static_cast<size_t>(row) * static_cast<size_t>(con.width) + static_cast<size_t>(col);
        con.chars[at] = u;
        con.attrs[at] = con.attribute;
        // With width 80, the 80th character lands in column 79 and the cursor moves at once to
        // column 0 of the next row.
        if (++col == con.width) next_line(con, col, row);  // wraps at once
    }
    con.cursor = console_pack(col, row);
}

void console_write_ansi(ConsoleModel& con, const uint8_t* data, uint32_t bytes, uint32_t unit, bool line_end) {
    if (unit != 1 && unit != 2) fatal_runtime_error(101);
    uint16_t work[kWorkUnits];
    size_t waiting = 0;
    auto flush = [&] {
        if (waiting) console_write_units16(con, work, waiting);
        waiting = 0;
    };
    uint32_t count = bytes / unit;
    for (uint32_t i = 0; i < count; i++) {
        uint16_t u = unit_at(data, i, unit);
        if (u == kEsc) {
            flush();  // the text before it shows in the old place and colours
            uint32_t took = console_parse_ansi_escape(con, data + i * unit, (count - i) * unit, unit);
            if (took) {
                // [took] counts bytes from the ESC, and the loop's own step adds the last unit:
                // for ESC [ 2 J, took is 4 units' bytes and i moves on by 4. When took is 0, the
                // ESC falls through and is written as an ordinary unit.
                i += took / unit - 1;
                continue;
            }
        }
        work[waiting++] = u;
        if (waiting == kFlushAt) flush();
    }
    if (line_end) {
        work[waiting++] = '\r';
        work[waiting++] = '\n';
    }
    flush();
}

void console_write_ucs4(ConsoleModel& con, const uint8_t* data, uint32_t bytes, bool line_end) {
    // Trailing bytes short of four units are ignored.
    for (uint32_t i = 0; i + 4 <= bytes; i += 4) {
        uint32_t cp;
        std::memcpy(&cp, data + i, 4);
        if (cp < 0x10000) {
            uint16_t one = static_cast<uint16_t>(cp);
            console_write_units16(con, &one, 1);
        } else {
            // A code point above U+FFFF goes as a surrogate pair: U+1F600 leaves 0xF600, giving
            // 0xD83D and 0xDE00.
            uint16_t pair[2] = {static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10)),
                                static_cast<uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF))};
            console_write_units16(con, pair, 2);
        }
    }
    if (line_end) {
        uint16_t lf = '\n';
        console_write_units16(con, &lf, 1);
    }
}

// Only the low byte of each unit is compared. State 1 waits for a parameter's first digit, 2 reads
// the first parameter, 3 waits for the second's first digit, and 4 reads the second.
uint32_t console_parse_ansi_escape(ConsoleModel& con, const uint8_t* text, uint32_t bytes, uint32_t unit) {
    uint32_t count = bytes / unit;
    if (count < 2 || (unit_at(text, 1, unit) & 0xFF) != '[') return 0;
    uint32_t p1 = 0, p2 = 0;
    int32_t attribute = -1;
    int state = 1;
    for (uint32_t i = 2; i < count; i++) {
        uint8_t c = static_cast<uint8_t>(unit_at(text, i, unit) & 0xFF);
        uint32_t took = (i + 1) * unit;
        bool digit = c >= '0' && c <= '9';
        switch (state) {
        case 1:
            if (digit) {
                p1 = accumulate(p1, c);
                state = 2;
            } else if (c == ';') {
                // stays in state 1
            } else {
                switch (c) {
                case 's': con.saved_cursor = con.cursor; break;
                case 'u': console_set_cursor_position(con, con.saved_cursor); break;
                case 'K': console_erase(con, 4); break;
                case 'J': console_erase(con, 0); break;
                case 'H':
                case 'f': console_set_cursor_position(con, 0); break;
                case '?': print_report(con); break;
                }
                return took;
            }
            break;
        // A single parameter before H or f, as in ESC [ 5 H, reaches no case below and has no
        // effect.
        case 2:
            if (digit) {
                p1 = accumulate(p1, c);
            } else if (c == ';') {
                state = 3;
            } else {
                switch (c) {
                case 'm': con.attribute = console_sgr_to_attribute(con, attribute, p1); break;
                case 'A':
                case 'B':
                case 'C':
                case 'D': move_cursor(con, c, p1); break;
                case 'J':
                    if (p1 == 1 || p1 == 2) console_erase(con, static_cast<int>(p1));
                    break;
                case 'K':
                    // ESC [ 1 K erases with mode 5 and ESC [ 2 K with mode 3; ESC [ 0 K has no
                    // effect.
                    if (p1 == 1) console_erase(con, 5);
                    if (p1 == 2) console_erase(con, 3);
                    break;
                }
                return took;
            }
            break;
        case 3:
            if (digit) {
                p2 = accumulate(p2, c);
                state = 4;
            } else if (c != ';') {
                // A second parameter that never starts, as in ESC [ 5 ; H, ends the sequence with
                // no effect.
                return took;
            }
            break;
        case 4:
            if (digit) {
                p2 = accumulate(p2, c);
            } else if (c == ';') {
                // Pairs fold into [attribute] left to right: for ESC [ 1 ; 31 ; 44 m, codes 1 and
                // 31 are applied here, then 44 is read in state 2 and applied on m.
                attribute = console_sgr_to_attribute(con, console_sgr_to_attribute(con, attribute, p1), p2);
                p1 = p2 = 0;
                state = 1;
            } else {
                if (c == 'm') con.attribute = console_sgr_to_attribute(con, console_sgr_to_attribute(con, attribute, p1), p2);
                // The first parameter is the column and the second the row.
                if (c == 'H' || c == 'f') console_set_cursor_position(con, console_pack(int32_t(p1), int32_t(p2)));
                return took;
            }
            break;
        }
    }
    // Taking every whole unit to the end makes console_write_ansi skip the rest of the text.
    return bytes - bytes % unit;  // cut off by the end of the text: dropped
}

uint16_t console_sgr_to_attribute(const ConsoleModel& con, int32_t attribute, uint32_t code) {
    // The tables map SGR colour order onto the attribute bits: code 31 (red) sets 0x04 in the
    // foreground and code 41 sets 0x40 in the background.
    static const uint16_t kForeground[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    static const uint16_t kBackground[8] = {0x00, 0x40, 0x20, 0x60, 0x10, 0x50, 0x30, 0x70};
    uint16_t a = attribute < 0 ? con.attribute : static_cast<uint16_t>(attribute);
    // Code 0 ignores [attribute], so within one sequence it discards the codes before it.
    if (code == 0) return con.default_attributes;
    if (code == 1) return a | 0x88;
    if (code == 4) return a | 0x8000;
    // The nibbles swap and everything above the low byte, underscore included, is dropped: 0x801E
    // becomes 0xE1.
    if (code == 7) return static_cast<uint16_t>((a & 0x0F) << 4 | (a >> 4 & 0x0F));
    if (code >= 30 && code <= 37) return static_cast<uint16_t>((a & 0xF8) | kForeground[code - 30]);
    if (code == 39) return a | 0x08;
    if (code >= 40 && code <= 47) return static_cast<uint16_t>((a & 0x8F) | kBackground[code - 40]);
    if (code == 49) return a | 0x80;
    return a;
}

void console_erase(ConsoleModel& con, int mode) {
    size_t w = static_cast<size_t>(con.width), h = static_cast<size_t>(con.height);
    size_t c = static_cast<size_t>(console_column(con.cursor)), r = static_cast<size_t>(console_row(con.cursor));
    size_t start = 0, length = 0;
    switch (mode) {
    // With width 80 and the cursor at column 10 of row 3, mode 4 fills 70 cells from 250, and mode
    // 5 fills 10 cells from 240 and puts the cursor at column 0 of row 3.
    case 0: start = r * w, length = (h - r) * w; break;
    case 1: start = 0, length = r * w; break;
    case 2: start = 0, length = w * h; break;
    case 3: start = r * w, length = w; break;
    case 4: start = r * w + c, length = w - c; break;
    case 5: start = r * w, length = c; break;
    default: return;
    }
    fill_run(con, start, length);
    // These runs all start at column 0, so the cursor goes to column 0 of row 0 for mode 2 and of
    // the cursor's row for modes 3 and 5.
    if (mode == 2 || mode == 3 || mode == 5)
        con.cursor = console_pack(static_cast<int32_t>(start % w), static_cast<int32_t>(start / w));
}

void console_set_cursor_position(ConsoleModel& con, uint32_t packed) {
    // Both halves come unsigned from 16 bits, so a negative coordinate packed by console_pack
    // reads as 65535 and is refused.
    if (console_column(packed) >= con.width || console_row(packed) >= con.height) return;
    con.cursor = packed;
}

std::vector<uint16_t> console_model_row(const ConsoleModel& con, int32_t row) {
    // A row outside the buffer gives an empty vector.
    if (row < 0 || row >= con.height) return {};
    auto first = con.chars.begin() + static_cast<ptrdiff_t>(row) * con.width;
    return {first, first + con.width};
}

}  // namespace kel
