// Drawing faces into the screen cells: the text drawer (alignment,
// wrapping, in-text SGR codes), the cell measures of text, and the generic
// renderer that every kind of widget builds on.
//
// Positions are screen cells; a clip is a half-open rectangle (right and
// bottom excluded) already cut to the screen.
#pragma once
#include <cstdint>
#include <vector>

#include "gui/tui_screen.h"
#include "runtime/core/cell.h"

namespace kel {

struct TuiWidget;

// Option bits of a text drawing that are never sent as cell style.
enum TuiTextFlag : uint32_t {
    TUI_TEXT_ESCAPES = 0x1000,  // interpret ESC "[" ... "m" in the text
    TUI_TEXT_NO_FACE = 0x2000,  // the renderer draws no face text
};

// Layout flags from a face's para.
enum TuiLayout : uint32_t {
    TUI_ALIGN_RIGHT = 0x1, TUI_ALIGN_CENTER = 0x2, TUI_ALIGN_MIDDLE = 0x4, TUI_ALIGN_BOTTOM = 0x8,
    TUI_WRAP = 0x20,
};

struct TuiClip {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool empty() const { return right <= left || bottom <= top; }
};

struct TuiTextOptions {
    uint32_t flags = 0;   // cell style bits | TuiTextFlag
    uint32_t layout = 0;  // TuiLayout
    uint32_t fg = 0, bg = 0;
    int wrap_right = -1;  // the column where wrapping starts a new line; -1 the clip's right
};

// Display width of a code point in cells: 0, 1 or 2.
int tui_char_width(uint32_t code);

// Largest line width and line count of [text] in cells, wrapping at
// [width] when it is above 0; in-text escape sequences take no room.
struct TuiExtent {
    int width = 0, lines = 0;
};
TuiExtent tui_text_extent(const std::vector<uint32_t>& text, int width);
TuiExtent tui_text_extent(const Cell* string, int width);

// Where each character of [text] stands, row and column in cells, when the
// text drawer draws it from (0, 0) wrapping at [width] cells; then where a
// character after the last would stand: text.size() + 1 positions, rows
// never decreasing. A line feed stands where it ends its row.
struct TuiTextPos {
    int row = 0, column = 0;
};
std::vector<TuiTextPos> tui_text_layout(const std::vector<uint32_t>& text, int width);

// Draws code points, or a laid-out cell line (each cell keeps its own
// colours), from (x, y) within [clip].
void tui_draw_text(const std::vector<uint32_t>& text, int x, int y, const TuiClip& clip, const TuiTextOptions& options);
void tui_draw_cells(const std::vector<TuiCell>& line, int x, int y, const TuiClip& clip, const TuiTextOptions& options);

// Spaces on [bg] in every cell of the rectangle that lies on the screen.
void tui_fill_rect(int left, int top, int width, int height, uint32_t bg);
// The widget's visible rectangle when its top-left cell is screen (x, y).
TuiClip tui_clip_rect(int x, int y, const TuiWidget* widget);

// The colours and para layout a face's text is drawn with, and [flags].
TuiTextOptions tui_face_text_options(const TuiWidget* widget, uint32_t flags);

// The generic renderer, and the window drawer the screen calls each frame.
void tui_render_face(int x, int y, TuiWidget* widget, uint32_t flags);
void tui_render_window(TuiWidget* window);

// Rich-text styles on a laid-out cell line, each on the run of [length]
// cells from [start] (clipped to the line): a colour (RGBA, mapped to 256
// colours) as foreground or background, or style bits (bold, italic,
// underline, strike-through) added.
void tui_line_color(std::vector<TuiCell>& line, int start, int length, uint32_t rgba, bool background);
void tui_line_style(std::vector<TuiCell>& line, int start, int length, uint32_t style);

// Applies a rich-text face's `data` styles to its widget's cell line (set
// by the rich-text style block; without it the line keeps plain cells).
extern void (*g_tui_rich_text_styles)(TuiWidget* widget, const Cell* data);

// A face's `draw` block run on the widget's cells (set by the draw
// dialect; without it a draw block draws nothing).
extern void (*g_tui_draw_block)(TuiWidget* widget, int x, int y, const TuiClip& clip, const Cell* commands);

}  // namespace kel
