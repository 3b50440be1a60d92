// The frame the text screen sends, read back as a terminal places it: each
// row must put every cell at its own column.
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "gui/tui_screen.h"
#include "runtime/core/unicode.h"
#include "runtime/platform/console.h"
#include "tests/fuzz/fuzz_check.h"

namespace kel::fuzz {

// The bytes of one frame of the screen's cells as it stands.
inline std::string sent_frame() {
    static const int fd = memfd_create("kel-frame", 0);
    check(fd >= 0);
    check(ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0);
    int saved = console_output_fd();
    console_set_output_fd(fd);
    tui_flush_frame();
    console_set_output_fd(saved);
    std::string bytes;
    char buf[4096];
    ssize_t n;
    for (off_t at = 0; (n = pread(fd, buf, sizeof buf, at)) > 0; at += n) bytes.append(buf, static_cast<size_t>(n));
    return bytes;
}

// Whether the cell is the empty second half of a double-width character.
inline bool second_half(const TuiCell& cell) { return (cell.style & TUI_WIDE_TAIL) && cell.code == 0; }

// Checks that the frame sends, on each row, characters one or two columns
// wide that fill the screen's width exactly: each at its column the cell's
// own character or a blank or star in its stead, a two-column one only
// where the next cell is its second half.
inline void check_frame_columns() {
    const TuiScreen& s = g_tui_screen;
    if (s.width < 1 || s.height < 1) return;
    std::string bytes = sent_frame();
    int row = 0, col = 0, rows_done = 0;
    auto end_row = [&] {
        check(col == s.width);
        rows_done++;
        col = 0;
    };
    for (size_t i = 0; i < bytes.size();) {
        uint8_t b = static_cast<uint8_t>(bytes[i]);
        if (b == 0x1B) {  // a control sequence: ESC [ parameters final
            check(i + 1 < bytes.size() && bytes[i + 1] == '[');
            i += 2;
            while (i < bytes.size() && !(bytes[i] >= 0x40 && bytes[i] <= 0x7E)) i++;
            i++;
            continue;
        }
        if (b == '\r') {  // ends a row, or goes back to the frame's left edge
            if (col > 0) end_row();
            i++;
            continue;
        }
        if (b == '\n') {
            check(col == 0);
            row++;
            i++;
            continue;
        }
        uint32_t count = static_cast<uint32_t>(bytes.size() - i);
        int32_t cp = unicode_utf8_decode_char(reinterpret_cast<const uint8_t*>(bytes.data() + i), &count);
        check(cp >= 32);
        i += count;
        check(row < s.height && col < s.width);
        const TuiCell* line = &s.cells[static_cast<size_t>(row) * s.width];
        int w = unicode_char_width(static_cast<uint32_t>(cp));
        bool own = static_cast<uint32_t>(cp) == line[col].code ||
                   (cp == 0xFFFD && (line[col].code > 0x10FFFF || unicode_surrogate_q(line[col].code)));
        if (w == 2) {
            check(own && col + 1 < s.width && second_half(line[col + 1]));
        } else {
            check(w == 1);
            check(own || cp == ' ' || cp == '*');
        }
        col += w;
    }
    if (col > 0) end_row();
    check(rows_done == s.height && row == s.height - 1);
}

}  // namespace kel::fuzz
