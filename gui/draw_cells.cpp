// The draw context's primitives on the screen's cells, or on an image's pixels (see draw.h).
//
// Every plot lies inside the visible area: the clip cut to the screen or the
// image. Loops run only over the rows and columns of that area, asking
// draw_raster where the shape falls there, so a shape of any size costs
// what the area costs and is painted wherever it covers it.
#include <algorithm>

#include "gui/draw.h"
#include "gui/draw_raster.h"
#include "gui/facets.h"
#include "gui/tui_face.h"
#include "gui/tui_render.h"
#include "gui/tui_widget.h"
#include "gui/tui_widgets.h"
#include "runtime/core/gc.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/word.h"

namespace kel {

namespace {

constexpr uint32_t kFullBlock = 0x2588;

// The pixels of the context's image, null when it paints cells or nothing.
// Read at each shape: the image keeps its buffer while it has one.
uint32_t* image_surface(const DrawContext* ctx) {
    return ctx->image.is(TYPE_IMAGE) ? image_pixels(&ctx->image) : nullptr;
}

// The width and height of what the context paints: the screen or the image.
void surface_size(const DrawContext* ctx, int64_t* width, int64_t* height) {
    if (ctx->image.is(TYPE_IMAGE)) {
        *width = image_surface(ctx) ? image_width(&ctx->image) : 0;
        *height = image_surface(ctx) ? image_height(&ctx->image) : 0;
        return;
    }
    const TuiScreen& s = g_tui_screen;
    bool cells = ctx->has_cells && static_cast<int64_t>(s.cells.size()) >= int64_t(s.width) * s.height;
    *width = cells ? s.width : 0;
    *height = cells ? s.height : 0;
}

// The clip cut to the surface.
DrawClip visible_area(const DrawContext* ctx) {
    int64_t width = 0, height = 0;
    surface_size(ctx, &width, &height);
    DrawClip c = ctx->clip;
    c.left = std::max(c.left, 0);
    c.top = std::max(c.top, 0);
    c.right = static_cast<int>(std::min<int64_t>(c.right, width));
    c.bottom = static_cast<int>(std::min<int64_t>(c.bottom, height));
    if (width == 0) c.right = c.left;
    return c;
}

bool inside(const DrawClip& c, int64_t x, int64_t y) { return x >= c.left && x < c.right && y >= c.top && y < c.bottom; }

TuiCell& cell_at(int64_t x, int64_t y) { return g_tui_screen.cells[static_cast<size_t>(y * g_tui_screen.width + x)]; }

// A pixel of the image; the caller has checked it lies inside the clip.
void set_pixel(const DrawContext* ctx, int64_t x, int64_t y, uint32_t argb) {
    uint32_t* pixels = image_surface(ctx);
    if (pixels) pixels[static_cast<size_t>(y * image_width(&ctx->image) + x)] = argb;
}

void plot_pen(const DrawContext* ctx, const DrawClip& c, int64_t x, int64_t y) {
    if (!inside(c, x, y)) return;
    if (ctx->image.is(TYPE_IMAGE)) return set_pixel(ctx, x, y, ctx->state.pen_pixel);
    TuiCell& cell = cell_at(x, y);
    cell.code = kFullBlock;
    cell.fg = ctx->state.pen;
    cell.style = 0;
}

// Fills the cells from x0 to x1 inclusive on row y with spaces on the fill colour.
void fill_span(const DrawContext* ctx, const DrawClip& c, int64_t x0, int64_t x1, int64_t y) {
    if (y < c.top || y >= c.bottom) return;
    if (x0 > x1) std::swap(x0, x1);
    for (int64_t x = std::max<int64_t>(x0, c.left); x <= x1 && x < c.right; x++) {
        if (ctx->image.is(TYPE_IMAGE)) {
            set_pixel(ctx, x, y, ctx->state.fill_pixel);
            continue;
        }
        TuiCell& cell = cell_at(x, y);
        cell.code = ' ';
        cell.bg = ctx->state.fill;
        cell.style = 0;
    }
}

// Pen blocks on the cells from x0 to x1 inclusive of row y.
void pen_span(const DrawContext* ctx, const DrawClip& c, int64_t x0, int64_t x1, int64_t y) {
    if (y < c.top || y >= c.bottom) return;
    for (int64_t x = std::max<int64_t>(x0, c.left); x <= x1 && x < c.right; x++) plot_pen(ctx, c, x, y);
}

// The segment in cells (or pixels): the steps from (x0, y0) to (x1, y1)
// that fall inside the visible area. Only the steps whose major coordinate
// lies in the area are visited.
void line_cells(const DrawContext* ctx, const DrawClip& c, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    int64_t dx = x1 > x0 ? x1 - x0 : x0 - x1, dy = y1 > y0 ? y1 - y0 : y0 - y1;
    int64_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    bool across = dx >= dy;  // x moves every step
    int64_t major = across ? dx : dy, minor = across ? dy : dx;
    int64_t start = across ? x0 : y0, step = across ? sx : sy;
    int64_t first = across ? c.left : c.top, last = (across ? c.right : c.bottom) - 1;
    int64_t k0 = step > 0 ? first - start : start - last, k1 = step > 0 ? last - start : start - first;
    for (int64_t k = std::max<int64_t>(k0, 0); k <= k1 && k <= major; k++) {
        int64_t off = line_minor_offset(k, major, minor);
        if (across)
            plot_pen(ctx, c, x0 + sx * k, y0 + sy * off);
        else
            plot_pen(ctx, c, x0 + sx * off, y0 + sy * k);
    }
}

uint32_t border_glyph(bool left, bool right, bool top, bool bottom) {
    if (top && left) return 0x250C;
    if (top && right) return 0x2510;
    if (bottom && left) return 0x2514;
    if (bottom && right) return 0x2518;
    return left || right ? 0x2502 : 0x2500;
}

}  // namespace

void draw_begin(DrawContext* ctx, TuiWidget* widget, int x, int y, DrawClip clip) {
    *ctx = DrawContext{};
    ctx->widget = widget;
    ctx->x = x;
    ctx->y = y;
    ctx->clip = clip;
    ctx->has_cells = true;
}

void draw_begin_without_cells(DrawContext* ctx) { *ctx = DrawContext{}; }

void draw_begin_on_image(DrawContext* ctx, const Cell* image) {
    *ctx = DrawContext{};
    ctx->image = *image;
    ctx->clip = DrawClip{0, 0, static_cast<int>(image_width(image)), static_cast<int>(image_height(image))};
}

void draw_end(DrawContext*) {}

// An RGBA colour word (R in the low byte, transparency in the high one) as
// an image pixel.
static uint32_t rgba_to_pixel(uint32_t rgba) {
    return bitmap_argb(255 - (rgba >> 24), rgba & 0xFF, rgba >> 8 & 0xFF, rgba >> 16 & 0xFF);
}

void draw_set_pen(DrawContext* ctx, uint32_t rgba) {
    ctx->state.pen_pixel = rgba_to_pixel(rgba);
    ctx->state.pen = tui_rgb_to_xterm256(rgba);
    ctx->state.pen_on = true;
}
void draw_pen_off(DrawContext* ctx) { ctx->state.pen_on = false; }
void draw_set_fill(DrawContext* ctx, uint32_t rgba) {
    ctx->state.fill_pixel = rgba_to_pixel(rgba);
    ctx->state.fill = tui_rgb_to_xterm256(rgba);
    ctx->state.fill_on = true;
}
void draw_fill_off(DrawContext* ctx) { ctx->state.fill_on = false; }

void draw_set_font(DrawContext* ctx, const Cell* font_in) {
    ctx->state.has_font_color = false;
    if (!font_in->is(TYPE_OBJECT)) return;
    Cell font = *font_in, word;
    GcRootCell keep(&font);
    word_from_cstring(&word, "color");
    if (object_find_field(&font, &word) < 0) return;
    const Cell* color = object_get_field(&font, &word);
    if (!color->is(TYPE_TUPLE)) return;
    ctx->state.font_color = tui_rgb_to_xterm256(tuple_to_rgba(color));
    ctx->state.has_font_color = true;
}

void draw_line(DrawContext* ctx, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    if (!ctx->state.pen_on) return;
    DrawClip c = visible_area(ctx);
    if (c.left >= c.right) return;
    line_cells(ctx, c, x0 + ctx->x, y0 + ctx->y, x1 + ctx->x, y1 + ctx->y);
}

void draw_box(DrawContext* ctx, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
    x0 += ctx->x, x1 += ctx->x, y0 += ctx->y, y1 += ctx->y;
    DrawClip c = visible_area(ctx);
    if (c.left >= c.right || x1 < c.left || x0 >= c.right || y1 < c.top || y0 >= c.bottom) return;
    // A box running off the surface is framed at its edge.
    int64_t width = 0, height = 0;
    surface_size(ctx, &width, &height);
    x1 = std::min<int64_t>(x1, width - 1);
    y1 = std::min<int64_t>(y1, height - 1);
    for (int64_t y = std::max<int64_t>(y0, c.top); y <= y1 && y < c.bottom; y++) {
        if (ctx->state.fill_on) fill_span(ctx, c, x0, x1, y);
        if (!ctx->state.pen_on) continue;
        for (int64_t x = std::max<int64_t>(x0, c.left); x <= x1 && x < c.right; x++) {
            bool left = x == x0, right = x == x1, top = y == y0, bottom = y == y1;
            if (!(left || right || top || bottom)) continue;
            if (ctx->image.is(TYPE_IMAGE)) {
                set_pixel(ctx, x, y, ctx->state.pen_pixel);
                continue;
            }
            TuiCell& cell = cell_at(x, y);
            cell.code = border_glyph(left, right, top, bottom);
            cell.fg = ctx->state.pen;
        }
    }
}

void draw_triangle(DrawContext* ctx, const int64_t xs[3], const int64_t ys[3]) {
    int64_t px[3], py[3];
    int order[3] = {0, 1, 2};
    std::sort(order, order + 3, [&](int a, int b) { return ys[a] < ys[b]; });
    for (int i = 0; i < 3; i++) {
        px[i] = xs[order[i]] + ctx->x;
        py[i] = ys[order[i]] + ctx->y;
    }
    DrawClip c = visible_area(ctx);
    if (c.left >= c.right) return;
    if (ctx->state.fill_on) {
        for (int64_t y = std::max<int64_t>(py[0], c.top); y <= py[2] && y < c.bottom; y++) {
            int64_t along = edge_column(px[0], py[0], px[2], py[2], y);
            int64_t half = y < py[1] ? edge_column(px[0], py[0], px[1], py[1], y)
                                     : edge_column(px[1], py[1], px[2], py[2], y);
            fill_span(ctx, c, along, half, y);
        }
    }
    if (ctx->state.pen_on) {
        line_cells(ctx, c, px[0], py[0], px[1], py[1]);
        line_cells(ctx, c, px[1], py[1], px[2], py[2]);
        line_cells(ctx, c, px[2], py[2], px[0], py[0]);
    }
}

void draw_ellipse(DrawContext* ctx, int64_t cx, int64_t cy, int64_t a, int64_t b) {
    if (a < 0 || b < 0) return;
    a = std::min(a, kDrawMaxRadius);
    b = std::min(b, kDrawMaxRadius);
    DrawClip c = visible_area(ctx);
    if (c.left >= c.right) return;
    cx += ctx->x;
    cy += ctx->y;
    // Each row of the area the ellipse reaches: the fill's span, then the
    // pen's runs on both sides, as the stepping leaves them.
    int64_t bottom = std::min<int64_t>(cy + b, c.bottom - 1);
    for (int64_t row = std::max<int64_t>(cy - b, c.top); row <= bottom; row++) {
        EllipseRow r = ellipse_row(a, b, row < cy ? cy - row : row - cy);
        if (ctx->state.fill_on) fill_span(ctx, c, cx + r.lo, cx - r.lo, row);
        if (ctx->state.pen_on) {
            pen_span(ctx, c, cx + r.lo, cx + r.hi, row);
            pen_span(ctx, c, cx - r.hi, cx - r.lo, row);
        }
    }
}

bool draw_text(DrawContext* ctx, int64_t x, int64_t y, const Cell* text) {
    if (ctx->image.is(TYPE_IMAGE)) return true;  // no glyphs for pixels: nothing to paint
    Cell value = *text, word;
    GcRootCell keep(&value);
    TuiWidget* laid_out = nullptr;
    if (value.is(TYPE_OBJECT)) {  // a rich-text face: its laid-out cells, else its text
        laid_out = tui_face_widget(&value);
        word_from_cstring(&word, "text");
        if (object_find_field(&value, &word) < 0) return true;
        value = *object_get_field(&value, &word);
    }
    if (!ctx->has_cells || !value.is(TYPE_STRING)) return true;
    x += ctx->x;
    y += ctx->y;
    if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) return true;
    DrawClip c = visible_area(ctx);
    TuiClip clip{c.left, c.top, c.right, c.bottom};
    const DrawState& st = ctx->state;
    TuiTextOptions options;
    options.flags = ctx->text_style | TUI_TEXT_ESCAPES;
    options.fg = st.has_font_color ? st.font_color : st.pen_on ? st.pen : 0;
    if (laid_out && !laid_out->line.empty())
        tui_draw_cells(laid_out->line, static_cast<int>(x), static_cast<int>(y), clip, options);
    else
        tui_draw_text(tui_codepoints(&value), static_cast<int>(x), static_cast<int>(y), clip, options);
    return true;
}

}  // namespace kel
