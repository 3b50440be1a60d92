// The screen of cells and the frame sent to the terminal.
#include "gui/tui_screen.h"

#include <algorithm>
#include <cstdio>

#include "gui/tui_events.h"
#include "gui/tui_terminal.h"
#include "gui/tui_widget.h"
#include "runtime/core/output.h"
#include "runtime/core/unicode.h"
#include "runtime/platform/terminal.h"

namespace kel {

TuiScreen g_tui_screen;
void (*g_tui_render_window)(TuiWidget* window) = nullptr;

namespace {

// The 16-colour SGR parameters: {background, foreground} by index.
constexpr const char* kBasicColors[18][2] = {
    {"40", "30"},   {"41", "31"},   {"42", "32"},   {"43", "33"},   {"44", "34"},   {"45", "35"},
    {"46", "36"},   {"47", "37"},   {"0", "0"},     {"49", "39"},   {"100", "90"},  {"101", "91"},
    {"102", "92"},  {"103", "93"},  {"104", "94"},  {"105", "95"},  {"106", "96"},  {"107", "97"},
};

constexpr uint8_t kVga[16][3] = {
    {0, 0, 0},     {128, 0, 0},   {0, 128, 0},   {128, 128, 0}, {0, 0, 128},     {128, 0, 128},
    {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0}, {0, 255, 0}, {255, 255, 0},
    {0, 0, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255},
};

constexpr int kCubeSteps[6] = {0, 95, 135, 175, 215, 255};

// The RGB of palette entry [index].
void palette_rgb(int index, int rgb[3]) {
    if (index < 16) {
        for (int i = 0; i < 3; ++i) rgb[i] = kVga[index][i];
    } else if (index < 232) {
        int n = index - 16;
        rgb[0] = kCubeSteps[n / 36];
        rgb[1] = kCubeSteps[n / 6 % 6];
        rgb[2] = kCubeSteps[n % 6];
    } else {
        rgb[0] = rgb[1] = rgb[2] = 8 + 10 * (index - 232);
    }
}

int distance(const int a[3], int index) {
    int b[3];
    palette_rgb(index, b);
    int d = 0;
    for (int i = 0; i < 3; ++i) d += (a[i] - b[i]) * (a[i] - b[i]);
    return d;
}

void append_format(std::string& out, const char* format, int a, int b = 0, int c = 0) {
    char buf[48];
    int n = std::snprintf(buf, sizeof buf, format, a, b, c);
    out.append(buf, static_cast<size_t>(n));
}

void append_utf8(std::string& out, uint32_t cp) {
    if (cp > 0x10FFFF || unicode_surrogate_q(cp)) cp = 0xFFFD;
    uint8_t bytes[4];
    out.append(reinterpret_cast<const char*>(bytes), unicode_put_utf8(cp, bytes));
}

// One attribute of the fixed order: its on and off sequences.
struct StyleStep {
    uint32_t flag;
    const char* on;
    const char* off;
};

constexpr StyleStep kStyleSteps[] = {
    {TUI_DIM, "\033[2m", "\033[22m"},      {TUI_REVERSE, "\033[7m", "\033[27m"},
    {TUI_BOLD, "\033[1m", "\033[22m"},     {TUI_ITALIC, "\033[3m", "\033[23m"},
    {TUI_STRIKE, "\033[9m", "\033[29m"},   {TUI_UNDERLINE, "\033[4m", "\033[24m"},
};

// The second half of a double-width character as the text drawer leaves
// it: marked, and empty. Whatever wrote over it since (a box corner keeps
// the mark) made it a cell of its own.
bool wide_tail(const TuiCell& cell) { return (cell.style & TUI_WIDE_TAIL) && cell.code == 0; }

// Whether the cell at [col] starts a double-width character whose second
// half still stands beside it, so that the two go out as one character.
// A masked character goes out as a star in each of its cells.
bool whole_wide_pair(const TuiCell* line, int col, int width) {
    const TuiCell& cell = line[col];
    return !(cell.style & TUI_MASKED) && !wide_tail(cell) && col + 1 < width && wide_tail(line[col + 1]) &&
           unicode_char_width(cell.code) == 2;
}

// What a cell sends when it goes out alone, in one column: a star when it
// is masked; a blank when it is empty, holds a control character (which
// would move the terminal's cursor or begin a sequence of the terminal's
// own), or holds a character that takes no column or two (half of a wide
// character whose other half something covered).
uint32_t sent_code(const TuiCell& cell) {
    if (cell.style & TUI_MASKED) return '*';
    uint32_t c = cell.code;
    if (c < 32 || c == 127 || (c >= 0x80 && c < 0xA0)) return ' ';
    return c < 0x300 || unicode_char_width(c) == 1 ? c : ' ';
}

bool caret_shown() {
    TuiWidget* focused = tui_focused_widget();
    return focused && (focused->flags & TUI_W_CARET);
}

}  // namespace

int tui_cube_level(int v) {
    if (v < 48) return 0;
    if (v < 115) return 1;
    return (v - 35) / 40;
}

uint32_t tui_rgb_to_xterm256(uint32_t rgba) {
    if ((rgba >> 24) == 255) return 0;
    int rgb[3] = {static_cast<int>(rgba & 0xFF), static_cast<int>(rgba >> 8 & 0xFF),
                  static_cast<int>(rgba >> 16 & 0xFF)};
    int cube = 16 + 36 * tui_cube_level(rgb[0]) + 6 * tui_cube_level(rgb[1]) + tui_cube_level(rgb[2]);
    int avg = (rgb[0] + rgb[1] + rgb[2]) / 3;
    int grey = 232 + (avg > 238 ? 23 : (avg - 3) / 10);
    int index = distance(rgb, cube) < distance(rgb, grey) ? cube : grey;
    return tui_palette_color(static_cast<uint32_t>(index));
}

void tui_emit_color(std::string& out, uint32_t color, bool foreground) {
    out += "\033[";
    uint32_t low = color & 0xFFFFFF;
    switch (tui_color_kind(color)) {
    case 0: out += foreground ? "39" : "49"; break;
    case 1:
        if (low < 18) out += kBasicColors[low][foreground ? 1 : 0];
        break;
    case 2: append_format(out, foreground ? "38;5;%d" : "48;5;%d", static_cast<int>(low & 0xFF)); break;
    case 4:
        append_format(out, foreground ? "38;2;%d;%d;%d" : "48;2;%d;%d;%d", static_cast<int>(low >> 16),
                      static_cast<int>(low >> 8 & 0xFF), static_cast<int>(low & 0xFF));
        break;
    default: break;
    }
    out += "m";
}

// "\033[22m" ends bold and dim together on the terminal: after it, the one
// of the two that [q] keeps is sent again, so the terminal ends up in q's
// attributes whatever the pair.
void tui_emit_attributes(std::string& out, const TuiCell& p, const TuiCell& q) {
    uint32_t shown = p.style;
    for (const StyleStep& step : kStyleSteps) {
        bool want = q.style & step.flag;
        bool have = shown & step.flag;
        if (want && !have) {
            out += step.on;
            shown |= step.flag;
        } else if (!want && have) {
            out += step.off;
            shown &= ~step.flag;
            if (step.flag == TUI_DIM || step.flag == TUI_BOLD) shown &= ~(TUI_DIM | TUI_BOLD);
        }
    }
    for (uint32_t flag : {TUI_DIM, TUI_BOLD}) {
        if ((q.style & flag) && !(shown & flag)) out += flag == TUI_DIM ? "\033[2m" : "\033[1m";
    }
    if (p.fg != q.fg) tui_emit_color(out, q.fg, true);
    if (p.bg != q.bg) tui_emit_color(out, q.bg, false);
}

void tui_flush_frame() {
    TuiScreen& s = g_tui_screen;
    if (s.width < 1 || s.height < 1) return;
    TerminalStopHold held;
    // A stop since the frame was asked for: the frame waits for the
    // terminal to be taken again, which draws it anew.
    tui_note_terminal_given_back();
    if (g_tui_terminal.to_take_again) return;
    std::string& out = s.out;
    if (s.full_screen) {
        out += "\033[H";
    } else {
        out += '\r';
        if (s.inline_offset > 0) append_format(out, "\033[%dA", s.inline_offset);
        if (s.locate) {
            terminal_cursor_asked();
            out += "\033[6n";
            s.locate = false;
        }
        out += "\033[0J";
    }
    TuiCell prev;
    for (int row = 0; row < s.height; ++row) {
        const TuiCell* line = &s.cells[static_cast<size_t>(row) * static_cast<size_t>(s.width)];
        // Every cell lands at its own column: a double-width character
        // goes out with its second half, any other cell as one column.
        for (int col = 0; col < s.width; ++col) {
            const TuiCell& cell = line[col];
            tui_emit_attributes(out, prev, cell);
            if (whole_wide_pair(line, col, s.width)) {
                append_utf8(out, cell.code);
                ++col;
            } else {
                append_utf8(out, sent_code(cell));
            }
            prev = cell;
        }
        if (row + 1 < s.height) {
            prev.bg = 0;
            out += "\033[49m\r\n";
        }
    }
    tui_emit_attributes(out, prev, TuiCell{});
    if (caret_shown() && (s.caret_col >= 0 || s.caret_row >= 0)) {
        out += '\r';
        int up = s.height - (s.caret_row + 1);
        if (up > 0) append_format(out, "\033[%dA", up);
        if (s.caret_col > 0) append_format(out, "\033[%dC", s.caret_col);
        s.inline_offset = s.caret_row;
    } else {
        s.inline_offset = s.height - 1;
    }
    // Noted before it is written: a signal that ends the process meanwhile
    // (no hold keeps it waiting) takes the cursor below the frame either
    // way, at worst a few rows further.
    s.frame_on_screen = true;
    s.redraw_needed = false;
    tui_register_leave_sequence();
    tui_raw_write(out);
    out.clear();
}

namespace {

// An inline frame that would reach past the terminal's last row scrolled
// the terminal: it stands as far up as it needs to fit.
void fit_frame_row() {
    TuiScreen& s = g_tui_screen;
    TuiWidget* window = tui_current_window();
    if (s.full_screen) {
        s.frame_row = s.frame_col = 0;
    } else if (window) {
        int height = static_cast<int>(window->bottom - window->top);
        if (s.frame_row + height > g_tui_terminal.height) s.frame_row = std::max(0, g_tui_terminal.height - height);
    }
}

}  // namespace

void tui_set_frame_origin(int row, int col) {
    g_tui_screen.frame_row = row;
    g_tui_screen.frame_col = col;
    fit_frame_row();
}

void tui_refresh() {
    tui_take_terminal_after_stop();
    TuiScreen& s = g_tui_screen;
    const TuiTerminal& t = g_tui_terminal;
    // Given back to the shell, behind the foreground: nothing is drawn.
    if (t.to_take_again) return;
    TuiWidget* window = tui_current_window();
    fit_frame_row();
    if (!s.redraw_needed) return;
    int width = 0, height = 0;
    if (window) {
        width = static_cast<int>(window->right - window->left);
        height = static_cast<int>(window->bottom - window->top);
    }
    width = std::min(width, t.width);
    height = std::min(height, t.height);
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    if (width > s.width || height > s.height) s.cells.assign(static_cast<size_t>(width) * height, TuiCell{});
    s.width = width;
    s.height = height;
    std::fill(s.cells.begin(), s.cells.end(), TuiCell{});
    if (window && g_tui_render_window) g_tui_render_window(window);
    bool caret = caret_shown();
    if (!caret) tui_cursor_hide();
    std::fflush(stdout);
    tui_flush_frame();
    if (caret) tui_cursor_show();
    std::fflush(stdout);
}

void tui_erase_inline_frame() {
    TerminalStopHold held;
    tui_note_terminal_given_back();
    TuiScreen& s = g_tui_screen;
    if (!s.frame_on_screen) return;
    tui_raw_write("\r", 1);
    if (s.inline_offset > 0) {
        std::string out;
        append_format(out, "\033[%dA\033[0J", s.inline_offset);
        tui_raw_write(out);
        s.inline_offset = 0;
        tui_register_leave_sequence();
    }
}

// Printing that goes elsewhere than the frames (a file) leaves the frame.
void tui_suspend_for_print() {
    if (!tui_prints_cross_frame()) return;
    TerminalStopHold held;
    tui_erase_inline_frame();
    g_tui_screen.frame_on_screen = false;
    tui_register_leave_sequence();
    std::fflush(stdout);
}

void tui_resume_after_print() {
    if (!tui_prints_cross_frame()) return;
    TerminalStopHold held;
    tui_note_terminal_given_back();
    tui_mark_redraw();
    // Given back: taking it again asks where the frame goes.
    if (!g_tui_terminal.to_take_again) tui_query_cursor();
}

void tui_relocate_inline_frame() {
    if (!g_tui_terminal.terminal_mode || g_tui_screen.full_screen) return;
    g_tui_screen.locate = true;
    tui_mark_redraw();
}

// The cursor goes to the frame's last row, wherever the caret left it, so
// that the line feed starts the console's output just below the frame.
void tui_leave_frame() {
    TerminalStopHold held;
    tui_note_terminal_given_back();
    TuiScreen& s = g_tui_screen;
    if (!s.frame_on_screen) return;
    tui_cursor_down(s.height - 1 - s.inline_offset);
    tui_raw_write("\r\n", 2);
    s.frame_on_screen = false;
    tui_register_leave_sequence();
}

void tui_alt_screen_on() {
    TuiScreen& s = g_tui_screen;
    if (!s.full_screen || s.alt_screen) return;
    TerminalStopHold held;
    tui_dec_mode_set(1049);
    tui_raw_write("\033[2J", 4);
    s.alt_screen = true;
    tui_register_leave_sequence();
}

void tui_alt_screen_off() {
    TerminalStopHold held;
    tui_dec_mode_reset(1049);
    g_tui_screen.alt_screen = false;
    tui_register_leave_sequence();
}

void tui_clear_screen() {
    if (g_tui_screen.alt_screen) tui_raw_write("\033[2J", 4);
    std::fflush(stdout);
}

void tui_screen_init(int color_level) {
    TuiScreen& s = g_tui_screen;
    s = TuiScreen{};
    s.out.reserve(2000);
    s.color_level = color_level;
    g_tui_suspend_for_print = tui_suspend_for_print;
    g_tui_resume_after_print = tui_resume_after_print;
}

void tui_screen_reset() {
    TuiScreen& s = g_tui_screen;
    s.cells.clear();
    s.cells.shrink_to_fit();
    s.width = s.height = 0;
    s.caret_col = s.caret_row = 0;
    s.frame_on_screen = false;
    s.redraw_needed = false;
    s.locate = false;
    s.inline_offset = 0;
    s.out.clear();
}

}  // namespace kel
