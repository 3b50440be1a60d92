// The draw dialect on character cells: the draw context and its primitives
// (lines as runs of full blocks, filled shapes as runs of spaces on the fill
// colour, text), the interpreter that walks a draw block, and the rich-text
// style walker. What the backend's face renderer and its `draw-image`
// routine call.
//
// Coordinates are cells. Every shape is drawn at the context's origin (the
// widget's screen position) and painted only inside the context's clip
// rectangle and the screen, so a face's drawing never reaches outside the
// face. Drawing into an image paints its pixels with the same shapes, one
// pixel for each cell (a box is filled and framed in the pen colour; text
// has no glyphs there and draws nothing). A context without a surface
// checks the commands and paints nothing.
#pragma once
#include <cstdint>
#include <vector>

#include "gui/tui_screen.h"
#include "runtime/core/cell.h"

namespace kel {

struct TuiWidget;

// A rectangle of screen cells: right and bottom excluded.
struct DrawClip {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// The drawing state that `push` and the commands with a block save and
// restore. Colours are cell colour words (palette words mapped from RGBA).
struct DrawState {
    bool pen_on = true;
    uint32_t pen = 0;
    bool fill_on = false;
    uint32_t fill = 0;
    uint32_t pen_pixel = 0xFF000000;  // the same colours as image pixels (ARGB)
    uint32_t fill_pixel = 0xFF000000;
    bool has_font_color = false;
    uint32_t font_color = 0;
};

struct DrawContext {
    TuiWidget* widget = nullptr;
    int x = 0, y = 0;  // screen origin of the drawing
    DrawClip clip;
    bool has_cells = false;  // the screen's cells are painted
    Cell image{};            // else, when an image!, its pixels are
    uint32_t text_style = 0;  // cell style flags for text
    DrawState state;
};

// ---- the context and its primitives ------------------------------------------

// Begins a run on a widget's cells at screen origin (x, y) clipped to
// `clip`: pen on, fill off, no font colour.
void draw_begin(DrawContext* ctx, TuiWidget* widget, int x, int y, DrawClip clip);
// Begins a run that paints nothing (a target without cells).
void draw_begin_without_cells(DrawContext* ctx);
// Begins a run on an image's pixels: pen on, fill off.
void draw_begin_on_image(DrawContext* ctx, const Cell* image);
void draw_end(DrawContext* ctx);

// `pen` and `fill-pen` with an RGBA colour word, or off.
void draw_set_pen(DrawContext* ctx, uint32_t rgba);
void draw_pen_off(DrawContext* ctx);
void draw_set_fill(DrawContext* ctx, uint32_t rgba);
void draw_fill_off(DrawContext* ctx);
// `font`: the font object's `color` when it is a tuple, else no font colour.
void draw_set_font(DrawContext* ctx, const Cell* font);

// The shapes, in cells relative to the context's origin.
void draw_line(DrawContext* ctx, int64_t x0, int64_t y0, int64_t x1, int64_t y1);
void draw_box(DrawContext* ctx, int64_t x0, int64_t y0, int64_t x1, int64_t y1);
void draw_triangle(DrawContext* ctx, const int64_t xs[3], const int64_t ys[3]);
// An ellipse of radii a (columns) and b (rows) around a centre.
void draw_ellipse(DrawContext* ctx, int64_t cx, int64_t cy, int64_t a, int64_t b);
// `text` at a position through the backend's text drawer (in-text escape
// codes on): a string, or a rich-text face (its widget's laid-out cells, or
// its text when it has none). Answers whether it was drawn.
bool draw_text(DrawContext* ctx, int64_t x, int64_t y, const Cell* text);

// ---- the interpreter ---------------------------------------------------------

// Walks a draw block and draws it on the context. With `catch_errors` an
// invalid block has its error printed (not raised) and the drawing is
// abandoned; with `system/view/silent?` true it is abandoned quietly;
// otherwise the error is raised. Whatever was drawn before stays drawn.
void draw_parse(DrawContext* ctx, const Cell* block, bool catch_errors);

// The entry of the face renderer and the `draw-image` routine: prepares the
// context on the widget at (x, y) within `clip`, or, without a widget, on a
// target without cells (then only a non-empty block is walked), and runs the
// block. An abandoned drawing ends here; a raised error goes on to the
// caller unless `catch_errors` drops it.
void draw_into_image(TuiWidget* widget, const Cell* target, const Cell* block, int x, int y, DrawClip clip,
                     bool catch_errors);

// Plugs the dialect into the backend: a face's `draw` block (errors
// printed), `draw-image` (errors raised) and rich-text style blocks.
void draw_install_hooks();

// Applies a rich-text face's style block to its laid-out cells, one cell per
// character except the tail cells of double-width characters. `text_length`
// is the text's length in characters.
void draw_rich_text_styles(DrawContext* ctx, std::vector<TuiCell>& cells, const Cell* styles, int32_t text_length,
                           bool catch_errors);

}  // namespace kel
