// The text-mode backend's screen: a grid of character cells that the widgets
// draw into, sent to the terminal once per frame as one block of UTF-8 with
// escape sequences, either full-screen on the alternate screen or inline
// below the console's prompt.
//
// Attributes are sent only where two neighbouring cells differ; the whole
// grid is still sent every frame. Console printing passes through an inline
// frame: the print hooks erase the frame before each piece of output and
// have it drawn again below the output at the next frame.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kel {

struct TuiWidget;

// One screen cell. A zeroed cell is a blank in default colours, no style.
struct TuiCell {
    uint32_t code = 0;  // code point; 0 is sent as a space
    uint32_t bg = 0;    // cell colour words
    uint32_t fg = 0;
    uint32_t style = 0;
};

// Cell style flags; other bits are never sent.
enum TuiStyle : uint32_t {
    TUI_BOLD = 0x2, TUI_DIM = 0x4, TUI_REVERSE = 0x8, TUI_UNDERLINE = 0x10,
    TUI_STRIKE = 0x40, TUI_ITALIC = 0x100,
    TUI_WIDE_TAIL = 0x400,  // second cell of a double-width character, empty: goes out with
                            // it, or as a blank once either half is covered
    TUI_MASKED = 0x800,     // sent as "*" (password fields)
};

// Cell colour word: the kind in the top byte. Kind 0 the terminal's own
// colour; 1 an index 0-17 into the 16-colour table; 2 a palette index in the
// low byte; 4 true colour with R in bits 16-23, G 8-15, B 0-7.
constexpr uint32_t tui_color_kind(uint32_t word) { return word >> 24; }
constexpr uint32_t tui_basic_color(uint32_t index) { return 0x1000000 | index; }
constexpr uint32_t tui_palette_color(uint32_t index) { return 0x2000000 | (index & 0xFF); }
constexpr uint32_t tui_true_color(uint32_t r, uint32_t g, uint32_t b) {
    return 0x4000000 | (r & 0xFF) << 16 | (g & 0xFF) << 8 | (b & 0xFF);
}

struct TuiScreen {
    std::vector<TuiCell> cells;  // width x height, row by row
    int width = 0, height = 0;
    std::string out;             // the frame being built
    bool full_screen = false;    // a window asked for the full screen
    bool alt_screen = false;     // the alternate screen is on
    bool frame_on_screen = false;
    bool redraw_needed = false;
    bool locate = false;         // the next inline frame asks where its first row stands
    int inline_offset = 0;       // rows the cursor stands below the frame's first row
    int caret_col = 0, caret_row = 0;  // in the frame, while a caret is drawn
    int frame_row = 0, frame_col = 0;  // the inline frame's first terminal cell
    int color_level = 4;         // 4 true colour, 2 256 colours
};

extern TuiScreen g_tui_screen;

// The window's widget tree drawn into the cells (the widget code sets it;
// without it a frame shows the window's blank cells).
extern void (*g_tui_render_window)(TuiWidget* window);

// A face colour (RGBA: R in bits 0-7, alpha in 24-31) as a palette cell
// colour word; alpha 255 (fully transparent) gives the default colour.
uint32_t tui_rgb_to_xterm256(uint32_t rgba);
// The 6x6x6 cube step (0-5) of a component.
int tui_cube_level(int v);
// Appends one SGR sequence for a cell colour word.
void tui_emit_color(std::string& out, uint32_t color, bool foreground);
// Appends the sequences that change the terminal's attributes from [p]'s
// to [q]'s.
void tui_emit_attributes(std::string& out, const TuiCell& p, const TuiCell& q);

// The inline frame's first cell as the terminal answered a cursor query
// (0-based), made before the frame was drawn: a frame drawn since that
// reaches past the last row scrolled the terminal, and stands higher. Mouse
// reports that follow the answer are placed by it.
void tui_set_frame_origin(int row, int col);
// Builds the whole grid into the output buffer and writes it in one write.
void tui_flush_frame();
// The event loop's per-frame call: fits the grid to the current window,
// draws it and sends it, when a redraw is needed.
void tui_refresh();
// Marks the screen for a redraw at the next frame.
inline void tui_mark_redraw() { g_tui_screen.redraw_needed = true; }

// The print hooks around console output, and the frame's removal.
void tui_erase_inline_frame();
void tui_suspend_for_print();
void tui_resume_after_print();
// After the terminal moved its rows (a resize): the next inline frame is
// drawn from where the cursor finds the frame's first row, which the
// terminal is asked just before, in the same write.
void tui_relocate_inline_frame();
// Moves the cursor below an inline frame when the outermost loop ends.
void tui_leave_frame();

void tui_alt_screen_on();
void tui_alt_screen_off();
void tui_clear_screen();
// Makes the screen state ready (colour level from the caller) and installs
// the print hooks.
void tui_screen_init(int color_level);
// Empties the screen state after the outermost loop (cell array freed).
void tui_screen_reset();

}  // namespace kel
