// The draw dialect's sub-grammars: the arguments of `pen` and `fill-pen`
// (colours, off, gradients, patterns, bitmaps), the `shape` sub-dialect and
// the rich-text style walker. Gradients, patterns, bitmaps and shape paths
// have no cell form: they are checked and draw nothing.
#include <algorithm>

#include "gui/draw_walk.h"
#include "gui/facets.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/series.h"

namespace kel {

namespace {

bool is_block(const Cell* v) { return v->is(TYPE_BLOCK); }
bool is_float(const Cell* v) { return v->is(TYPE_FLOAT); }
bool is_integer(const Cell* v) { return v->is(TYPE_INTEGER); }
bool is_colour(const Cell* v) { return draw_colour(v) != nullptr; }
bool is_colour_or_float(const Cell* v) { return v->is(TYPE_FLOAT) || is_colour(v); }
bool is_lit_word(const Cell* v) { return v->is(TYPE_LIT_WORD); }

// The older positional form: point, two integers, up to three numbers, then
// colours and offsets with at least two colours.
void gradient_positional(DrawWalk& w) {
    draw_need(w, draw_is_point);
    draw_need(w, is_integer);
    draw_need(w, is_integer);
    for (int i = 0; i < 3 && draw_take(w, draw_is_number); i++) {
    }
    uint32_t colours = 0;
    while (draw_take(w, is_colour_or_float))
        if (is_colour(w.at(w.pos - 1))) colours++;
    if (colours < 2) w.fail();
}

// A stop slot: a colour and an optional offset. A slot without a colour
// stays empty.
void stop_slot(DrawWalk& w) {
    if (draw_take(w, is_colour)) draw_take(w, is_float);
}

void gradient(DrawWalk& w, DrawWord kind) {
    const Cell* next = w.peek();
    if (next && draw_is_point(next)) return gradient_positional(w);
    stop_slot(w);
    stop_slot(w);
    while (draw_take(w, is_colour)) draw_take(w, is_float);
    // The geometry: a first point makes the next value required.
    if (draw_take(w, draw_is_point)) {
        if (kind == DW_RADIAL)
            draw_need(w, draw_is_number);
        else
            draw_need(w, draw_is_point);
        if (kind != DW_LINEAR) draw_take(w, draw_is_point);  // sets the extra-point flag
    }
    draw_take_word(w, {DW_PAD, DW_REPEAT, DW_REFLECT});
}

void tile_mode(DrawWalk& w) { draw_take_word(w, {DW_TILE, DW_FLIP_X, DW_FLIP_Y, DW_FLIP_XY, DW_CLAMP}); }

void pattern(DrawWalk& w) {
    draw_need(w, draw_is_point);
    draw_take(w, draw_is_point);
    draw_take(w, draw_is_point);
    tile_mode(w);
    draw_need(w, is_block);
}

void bitmap(DrawWalk& w) {
    const Cell* next = w.peek();
    const Cell* image = next && next->is(TYPE_WORD) ? draw_word_value(next) : nullptr;
    if (!image || !image->is(TYPE_IMAGE)) w.fail();
    w.pos++;
    draw_take(w, draw_is_point);
    draw_take(w, draw_is_point);
    tile_mode(w);
}

// A shape command's run of points, at least `least` of them.
void point_run(DrawWalk& w, uint32_t least) {
    if (draw_take_run(w, draw_is_point) < least) w.fail();
}

void shape_command(DrawWalk& w) {
    uint32_t keyword = w.pos++;
    switch (draw_word_of(w.at(keyword))) {
        case DW_MOVE: draw_need(w, draw_is_point); break;
        case DW_LINE: point_run(w, 1); break;
        case DW_HLINE:
        case DW_VLINE: draw_need(w, draw_is_number); break;
        case DW_ARC: {
            draw_need(w, draw_is_point);
            for (int i = 0; i < 3; i++) draw_need(w, draw_is_number);
            bool sweep = false, large = false;
            for (;;) {
                DrawWord flag = draw_take_word(w, {sweep ? DW_NONE : DW_SWEEP, large ? DW_NONE : DW_LARGE});
                if (flag == DW_NONE) break;
                (flag == DW_SWEEP ? sweep : large) = true;
            }
            break;
        }
        case DW_CURVE: point_run(w, 3); break;
        case DW_CURV:
        case DW_QCURVE: point_run(w, 2); break;
        case DW_QCURV: point_run(w, 1); break;
        case DW_CLOSE: break;
        default: w.fail_at(keyword);
    }
}

}  // namespace

void draw_pen_command(DrawWalk& w, bool fill) {
    const Cell* next = w.peek();
    if (!next) w.fail();
    DrawWord word = next->is(TYPE_WORD) ? draw_word_of(next) : DW_NONE;
    switch (word) {
        case DW_OFF:
            w.pos++;
            fill ? draw_fill_off(w.ctx) : draw_pen_off(w.ctx);
            return;
        case DW_LINEAR:
        case DW_RADIAL:
        case DW_DIAMOND:
            w.pos++;
            return gradient(w, word);
        case DW_PATTERN:
            w.pos++;
            return pattern(w);
        case DW_BITMAP:
            w.pos++;
            return bitmap(w);
        default: break;
    }
    const Cell* colour = draw_colour(next);
    if (!colour) w.fail();
    uint32_t rgba = tuple_to_rgba(colour);
    w.pos++;
    fill ? draw_set_fill(w.ctx, rgba) : draw_set_pen(w.ctx, rgba);
}

void draw_shape_walk(DrawWalk& w, bool nested) {
    (void)nested;  // starting and ending a path have no cell form; ending always succeeds
    draw_walk_values(w, DrawWalk::SHAPE_PART, true, [&] { shape_command(w); });
}

void draw_rich_text_styles(DrawContext* ctx, std::vector<TuiCell>& cells, const Cell* styles, int32_t text_length,
                           bool catch_errors) {
    if (!styles->is(TYPE_BLOCK)) return;
    // The cell of each character: double-width tails are skipped.
    std::vector<size_t> cell_of;
    for (size_t i = 0; i < cells.size(); i++)
        if (!(cells[i].style & TUI_WIDE_TAIL)) cell_of.push_back(i);
    int64_t start = 0, end = 0;  // the current range of characters
    auto apply = [&](auto&& change) {
        for (int64_t c = start; c < end && c < static_cast<int64_t>(cell_of.size()); c++) {
            size_t i = cell_of[static_cast<size_t>(c)];
            change(cells[i]);
            if (i + 1 < cells.size() && (cells[i + 1].style & TUI_WIDE_TAIL)) change(cells[i + 1]);
        }
    };
    auto colour_word = [](const Cell* v) { return tui_rgb_to_xterm256(tuple_to_rgba(draw_colour(v))); };
    try {
        DrawWalk w(ctx, *styles, catch_errors, nullptr);
        while (const Cell* v = w.peek()) {
            w.pos++;
            if (v->is(TYPE_PAIR)) {
                start = std::max<int64_t>(int64_t(pair_x(v)) - 1, 0);
                end = std::min<int64_t>(start + std::max<int64_t>(pair_y(v), 0), text_length);
            } else if (v->is(TYPE_TUPLE)) {
                uint32_t fg = colour_word(v);
                apply([&](TuiCell& c) { c.fg = fg; });
            } else if (v->is(TYPE_STRING) || draw_is_number(v)) {
                // font name and size: no cell form
            } else if (v->is(TYPE_WORD)) {
                DrawWord word = draw_word_of(v);
                uint32_t style = 0;
                switch (word) {
                    case DW_BACKDROP: {
                        draw_need(w, is_colour);
                        uint32_t bg = colour_word(w.at(w.pos - 1));
                        apply([&](TuiCell& c) { c.bg = bg; });
                        break;
                    }
                    case DW_BOLD: style = TUI_BOLD; break;
                    case DW_ITALIC: style = TUI_ITALIC; break;
                    case DW_UNDERLINE: style = TUI_UNDERLINE; [[fallthrough]];
                    case DW_STRIKE:
                        if (word == DW_STRIKE) style = TUI_STRIKE;
                        [[fallthrough]];
                    case DW_BORDER:  // a border has no cell form
                        draw_take(w, is_colour);
                        draw_take(w, is_lit_word);
                        break;
                    default: w.fail_at(w.pos - 1);
                }
                if (style) apply([&](TuiCell& c) { c.style |= style; });
            } else {
                w.fail_at(w.pos - 1);
            }
        }
    } catch (const DrawAbandon&) {
    }
}

}  // namespace kel
