// The text-mode backend's screen: colour mapping, attribute changes and the
// bytes of a whole frame, read back from a pipe that stands for the
// terminal.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "gui/tui_events.h"
#include "gui/tui_screen.h"
#include "gui/tui_terminal.h"
#include "gui/tui_widget.h"
#include "runtime/core/output.h"
#include "runtime/datatypes/string.h"
#include "runtime/platform/console.h"
#include "tests/unit/runtime_fixture.h"

namespace kel {
namespace {

// Points console output at a pipe for the test's lifetime.
class TuiScreenTest : public ::testing::Test {
protected:
    int fds[2] = {-1, -1};
    int saved_fd = 1;
    void SetUp() override {
        ASSERT_EQ(pipe(fds), 0);
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        saved_fd = console_output_fd();
        console_set_output_fd(fds[1]);
        g_tui_screen = TuiScreen{};
        g_tui_terminal = TuiTerminal{};
        g_tui_loop.current = nullptr;
    }
    void TearDown() override {
        console_set_output_fd(saved_fd);
        close(fds[0]);
        close(fds[1]);
    }
    std::string written() {
        std::string s;
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
        return s;
    }
    void grid(int width, int height) {
        g_tui_screen.width = width;
        g_tui_screen.height = height;
        g_tui_screen.cells.assign(static_cast<size_t>(width) * height, TuiCell{});
    }
    TuiCell& at(int col, int row) { return g_tui_screen.cells[static_cast<size_t>(row * g_tui_screen.width + col)]; }
};

TEST_F(TuiScreenTest, RgbToPalette) {
    struct Case {
        uint32_t r, g, b, a;
        uint32_t index;
    } cases[] = {
        {95, 135, 175, 0, 67},     // an exact cube colour
        {128, 128, 128, 0, 244},   // grey ramp, closer than the cube's 102
        {255, 0, 0, 0, 196},       // pure red, in the cube
        {0, 0, 0, 0, 16},          // black: the exact cube colour beats the ramp's 8.8.8
        {255, 255, 255, 0, 231},   // white
        {240, 240, 240, 0, 255},   // the ramp's top
        {10, 20, 30, 255, 0},      // fully transparent: default colour
    };
    for (const Case& c : cases) {
        uint32_t word = tui_rgb_to_xterm256(c.r | c.g << 8 | c.b << 16 | c.a << 24);
        uint32_t expected = c.a == 255 ? 0 : tui_palette_color(c.index);
        EXPECT_EQ(word, expected) << c.r << "." << c.g << "." << c.b;
    }
    EXPECT_EQ(tui_cube_level(47), 0);
    EXPECT_EQ(tui_cube_level(48), 1);
    EXPECT_EQ(tui_cube_level(114), 1);
    EXPECT_EQ(tui_cube_level(115), 2);
    EXPECT_EQ(tui_cube_level(255), 5);
}

TEST_F(TuiScreenTest, ColourSequencesByKind) {
    struct Case {
        uint32_t word;
        bool fg;
        const char* sgr;
    } cases[] = {
        {0, true, "\033[39m"},          {0, false, "\033[49m"},
        {tui_basic_color(1), true, "\033[31m"}, {tui_basic_color(12), false, "\033[102m"},
        {tui_basic_color(8), true, "\033[0m"},  {tui_palette_color(208), true, "\033[38;5;208m"},
        {tui_palette_color(17), false, "\033[48;5;17m"},
        {tui_true_color(1, 2, 3), true, "\033[38;2;1;2;3m"},
        {tui_true_color(255, 128, 0), false, "\033[48;2;255;128;0m"},
        {0x3000000, true, "\033[m"},    {tui_basic_color(40), true, "\033[m"},
    };
    for (const Case& c : cases) {
        std::string out;
        tui_emit_color(out, c.word, c.fg);
        EXPECT_EQ(out, c.sgr) << std::hex << c.word;
    }
}

TEST_F(TuiScreenTest, AttributeChangesInTheirOrder) {
    auto diff = [](uint32_t p, uint32_t q) {
        std::string out;
        tui_emit_attributes(out, TuiCell{0, 0, 0, p}, TuiCell{0, 0, 0, q});
        return out;
    };
    EXPECT_EQ(diff(0, TUI_BOLD), "\033[1m");
    EXPECT_EQ(diff(TUI_BOLD, 0), "\033[22m");
    EXPECT_EQ(diff(0, 0), "");
    EXPECT_EQ(diff(0, TUI_DIM | TUI_REVERSE | TUI_BOLD | TUI_ITALIC | TUI_STRIKE | TUI_UNDERLINE),
              "\033[2m\033[7m\033[1m\033[3m\033[9m\033[4m");
    EXPECT_EQ(diff(TUI_REVERSE | TUI_UNDERLINE | TUI_ITALIC | TUI_STRIKE, 0),
              "\033[27m\033[23m\033[29m\033[24m");
    // One "22" ends both bold and dim: the one that stays is sent again.
    EXPECT_EQ(diff(TUI_BOLD | TUI_DIM, TUI_DIM), "\033[22m\033[2m");
    EXPECT_EQ(diff(TUI_BOLD | TUI_DIM, TUI_BOLD), "\033[22m\033[1m");
    EXPECT_EQ(diff(TUI_BOLD | TUI_DIM, 0), "\033[22m");
    // Bits that are no style are never sent.
    EXPECT_EQ(diff(0, TUI_MASKED | TUI_WIDE_TAIL | 0x1), "");

    std::string out;
    tui_emit_attributes(out, TuiCell{}, TuiCell{'x', tui_palette_color(4), tui_palette_color(9), 0});
    EXPECT_EQ(out, "\033[38;5;9m\033[48;5;4m");
}

TEST_F(TuiScreenTest, InlineFrameBytes) {
    grid(3, 2);
    at(0, 0) = TuiCell{'a', 0, 0, TUI_BOLD};
    at(1, 0) = TuiCell{0x4E2D, 0, 0, TUI_BOLD};  // a double-width character...
    at(2, 0) = TuiCell{0, 0, 0, TUI_BOLD | TUI_WIDE_TAIL};  // ...and its tail, never sent
    at(0, 1) = TuiCell{'s', tui_palette_color(1), 0, TUI_MASKED};
    at(1, 1) = TuiCell{'t', tui_palette_color(1), 0, 0};
    g_tui_screen.inline_offset = 1;
    tui_flush_frame();
    EXPECT_EQ(written(),
              "\r\033[1A\033[0J"
              "\033[1ma\xE4\xB8\xAD"
              "\033[49m\r\n"
              "\033[22m\033[48;5;1m*t\033[49m ");
    EXPECT_EQ(g_tui_screen.inline_offset, 1);  // no caret: height - 1
    EXPECT_TRUE(g_tui_screen.frame_on_screen);
    EXPECT_TRUE(g_tui_screen.out.empty());

    // The next frame starts by going up that many rows; the erase hook too.
    tui_erase_inline_frame();
    EXPECT_EQ(written(), "\r\033[1A\033[0J");
    EXPECT_EQ(g_tui_screen.inline_offset, 0);
}

TEST_F(TuiScreenTest, FullScreenFrameAndEmptyFrame) {
    g_tui_screen.full_screen = true;
    grid(2, 1);
    at(0, 0).code = 'h';
    at(1, 0).code = 'i';
    tui_flush_frame();
    EXPECT_EQ(written(), "\033[Hhi");
    grid(0, 3);
    tui_flush_frame();
    EXPECT_EQ(written(), "");
}

// A control character in a cell (a tab, an escape, a return in a face's
// text) would move the terminal's cursor or start a sequence: it is sent
// as a blank.
TEST_F(TuiScreenTest, ControlCharactersAreSentAsBlanks) {
    g_tui_screen.full_screen = true;
    grid(7, 1);
    const uint32_t codes[7] = {'a', '\t', 27, '\r', 127, 0x9B, 0xA0};
    for (int i = 0; i < 7; ++i) at(i, 0).code = codes[i];
    tui_flush_frame();
    EXPECT_EQ(written(), "\033[Ha     \xC2\xA0");
}

// Each cell lands at its own column: a double-width character goes out
// whole only beside its empty, marked second half; once something covered
// either half, the other goes out as a blank. The rows are 6 cells of a
// full-screen frame; "T" marks an empty second half.
TEST_F(TuiScreenTest, HalfCoveredWideCharactersKeepTheColumns) {
    constexpr uint32_t W = 0x4E2D, T = 0xFFFFFFFF;  // a wide character, a second half
    struct Case {
        const char* what;
        uint32_t codes[6];
        uint32_t masked;  // columns masked, a bit each
        const char* sent;
    } cases[] = {
        {"whole pairs", {W, T, 'a', W, T, 'b'}, 0, "\xE4\xB8\xAD" "a\xE4\xB8\xAD" "b"},
        {"first half covered", {'Z', T, W, T, 'c', 'd'}, 0, "Z \xE4\xB8\xAD" "cd"},
        {"second half covered", {W, 'Z', W, T, 'c', 'd'}, 0, " Z\xE4\xB8\xAD" "cd"},
        {"a box corner on the second half", {W, 0x2510, 'a', 'b', 'c', 'd'}, 0, " \xE2\x94\x90" "abcd"},
        {"a second half over a first", {W, W, T, T, 'c', 'd'}, 0, " \xE4\xB8\xAD" " cd"},
        {"no second half: the last column", {'a', 'b', 'c', 'd', 'e', W}, 0, "abcde "},
        {"masked: a star in each cell", {W, T, 'a', 'b', 'c', 'd'}, 0x3, "**abcd"},
        {"a zero-width character", {'a', 0x200B, 0x301, 'b', 'c', 'd'}, 0, "a  bcd"},
    };
    g_tui_screen.full_screen = true;
    for (const Case& c : cases) {
        grid(6, 1);
        for (int i = 0; i < 6; ++i) {
            uint32_t style = c.masked >> i & 1 ? uint32_t{TUI_MASKED} : 0u;
            at(i, 0) = c.codes[i] == T ? TuiCell{0, 0, 0, style | TUI_WIDE_TAIL} : TuiCell{c.codes[i], 0, 0, style};
        }
        // A box corner drawn on a second half keeps its mark.
        if (c.codes[1] == 0x2510) at(1, 0).style |= TUI_WIDE_TAIL;
        tui_flush_frame();
        EXPECT_EQ(written(), std::string("\033[H") + c.sent) << c.what;
    }
}

TEST_F(TuiScreenTest, CaretPlacesTheCursorInTheFrame) {
    TuiWindowRecord record;
    TuiWidget window, field;
    window.window = &record;
    field.parent = &window;
    field.flags = TUI_W_CARET;
    record.focused = &field;
    g_tui_loop.current = &window;
    grid(4, 3);
    g_tui_screen.caret_col = 2;
    g_tui_screen.caret_row = 1;
    tui_flush_frame();
    std::string out = written();
    EXPECT_EQ(out.substr(out.size() - 9), "\r\033[1A\033[2C");
    EXPECT_EQ(g_tui_screen.inline_offset, 1);
    g_tui_loop.current = nullptr;
}

TEST_F(TuiScreenTest, RefreshFitsTheGridToTheWindowAndTheConsole) {
    TuiWindowRecord record;
    TuiWidget window;
    window.window = &record;
    window.right = 100;
    window.bottom = 2;
    g_tui_loop.current = &window;
    g_tui_terminal.width = 10;
    g_tui_terminal.height = 5;
    g_tui_screen.frame_row = 4;  // the frame would pass the last row: the terminal scrolls
    tui_refresh();
    EXPECT_EQ(g_tui_screen.frame_row, 3);
    EXPECT_EQ(written(), "");  // nothing to redraw
    tui_mark_redraw();
    tui_refresh();
    EXPECT_EQ(g_tui_screen.width, 10);
    EXPECT_EQ(g_tui_screen.height, 2);
    EXPECT_EQ(written(), "\033[?25l\r\033[0J          \033[49m\r\n          ");
    EXPECT_FALSE(g_tui_screen.redraw_needed);
    g_tui_loop.current = nullptr;
}

TEST_F(TuiScreenTest, PrintHooksEraseTheFrameAndAskWhereItGoesNext) {
    g_tui_terminal.terminal_mode = true;
    g_tui_screen.frame_on_screen = true;
    g_tui_screen.inline_offset = 2;
    tui_suspend_for_print();
    EXPECT_EQ(written(), "\r\033[2A\033[0J");
    EXPECT_FALSE(g_tui_screen.frame_on_screen);
    tui_resume_after_print();
    EXPECT_EQ(written(), "\033[6n");
    EXPECT_TRUE(g_tui_screen.redraw_needed);
    // Outside terminal mode the hooks do nothing.
    g_tui_terminal.terminal_mode = false;
    g_tui_screen.frame_on_screen = true;
    tui_suspend_for_print();
    tui_resume_after_print();
    EXPECT_EQ(written(), "");
}

TEST_F(TuiScreenTest, PrintingThroughAnInlineFrame) {
    test::runtime_core_init();
    g_tui_suspend_for_print = tui_suspend_for_print;
    g_tui_resume_after_print = tui_resume_after_print;
    g_tui_terminal.terminal_mode = true;
    grid(3, 2);
    tui_flush_frame();
    written();
    // A handler prints: the frame goes, the text comes, and the terminal is
    // asked where the cursor now stands.
    Cell text;
    string_from_utf8_checked(reinterpret_cast<const uint8_t*>("hello"), 5, &text);
    output_print_string(&text, true);
    std::string out = written();
    EXPECT_EQ(out.rfind("\r\033[1A\033[0Jhello", 0), 0u) << out;
    EXPECT_EQ(out.substr(out.size() - 4), "\033[6n");
    EXPECT_TRUE(g_tui_screen.redraw_needed);
    EXPECT_FALSE(g_tui_screen.frame_on_screen);
    // The next frame starts where the cursor is, below the text.
    tui_flush_frame();
    EXPECT_EQ(written().rfind("\r\033[0J   ", 0), 0u);
    g_tui_suspend_for_print = nullptr;
    g_tui_resume_after_print = nullptr;
}

TEST_F(TuiScreenTest, ControlSequences) {
    tui_mouse_on();
    EXPECT_EQ(written(), "\033[?1000h\033[?1003h\033[?1015h\033[?1006h");
    tui_mouse_off();
    EXPECT_EQ(written(), "\033[?1000l\033[?1003l\033[?1015l\033[?1006l");
    tui_cursor_show();  // not hidden: nothing
    tui_cursor_hide();
    tui_cursor_hide();
    tui_cursor_show();
    EXPECT_EQ(written(), "\033[?25l\033[?25h");
    tui_cursor_down(0);
    tui_cursor_down(3);
    EXPECT_EQ(written(), "\033[3B");
    tui_alt_screen_on();  // only in full-screen mode
    EXPECT_EQ(written(), "");
    g_tui_screen.full_screen = true;
    tui_alt_screen_on();
    tui_alt_screen_on();
    EXPECT_EQ(written(), "\033[?1049h\033[2J");
    tui_clear_screen();
    tui_alt_screen_off();
    EXPECT_EQ(written(), "\033[2J\033[?1049l");
}

}  // namespace
}  // namespace kel
