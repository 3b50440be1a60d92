// The draw dialect interpreter: walks a draw block, checks each command's
// arguments and calls the context's primitives (draw.h, draw_walk.h).
//
// A walk reads its arguments from the block in place. An invalid command
// ends the drawing by the delivery rules: abandoned quietly while
// `system/view/silent?` is true, printed and abandoned when the caller
// catches (the face renderer), raised otherwise. Abandoning throws
// DrawAbandon, which only this module's entry points stop.
#include <cmath>
#include <limits>

#include "gui/draw_raster.h"
#include "gui/draw_walk.h"
#include "runtime/boot/system_object.h"
#include "runtime/core/symbols.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/error.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/percent.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"

namespace kel {

namespace {

// The array is sized and indexed by DrawWord, so the order of these names must match the
// enumeration: learn_words stores the symbol of name i at g_draw_canon[i], and draw_word_of casts
// a matching index i back to a DrawWord.
constexpr const char* kDrawWordNames[DW_COUNT] = {
    "line", "line-width", "box", "triangle", "pen", "fill-pen", "polygon", "circle", "anti-alias", "font",
    "ellipse", "arc", "curve", "spline", "line-join", "line-cap", "line-pattern", "matrix", "invert-matrix",
    "reset-matrix", "push", "clip", "crop", "replace", "intersect", "union", "xor", "exclude", "rotate", "scale",
    "translate", "skew", "transform", "shape", "text", "image", "shadow", "off", "closed", "border", "inset",
    "repeat", "reflect", "pad", "linear", "radial", "diamond", "pattern", "bitmap", "tile", "flip-x", "flip-y",
    "flip-xy", "clamp", "move", "hline", "vline", "curv", "qcurve", "qcurv", "close", "sweep", "large",
    "backdrop", "bold", "italic", "underline", "strike",
};

// The canonical symbols of the keywords, learnt at the first drawing.
uint32_t g_draw_canon[DW_COUNT];
// Checked by draw_word_of before every lookup, so the table is filled only when the first keyword
// is actually looked up.
bool g_draw_words_learnt = false;

void learn_words() {
    // Both this table and draw_word_of compare symbols after symbol_resolve, so a keyword matches
    // when the two resolve to the same canonical symbol.
    for (uint32_t i = 0; i < DW_COUNT; i++) g_draw_canon[i] = symbol_resolve(symbol_make(kDrawWordNames[i]));
    g_draw_words_learnt = true;
}

// Nested walks deeper than this are refused as the cycle stack refuses them.
constexpr uint32_t kMaxDepth = 999;

// Follows system/view/silent? one field at a time. A non-object or a missing field anywhere on the
// way counts as not silent. Only a logic value with nonzero data counts as silent.
bool view_silent() {
    const Cell* system = system_object();
    if (!system->is(TYPE_OBJECT)) return false;
    Cell word;
    word_from_cstring(&word, "view");
    if (object_find_field(system, &word) < 0) return false;
    // The view object is copied out and rooted, so it stays reachable by the collector while the
    // second field is looked up.
    Cell view = *object_get_field(system, &word);
    GcRootCell keep(&view);
    if (!view.is(TYPE_OBJECT)) return false;
    word_from_cstring(&word, "silent?");
    if (object_find_field(&view, &word) < 0) return false;
    const Cell* silent = object_get_field(&view, &word);
    return silent->is(TYPE_LOGIC) && silent->data1 != 0;
}

// Prints the error's report on the console instead of raising it.
void print_error(const char* id, const Cell& arg) {
    // error_raise always throws, so catching it here turns the raise into an error value that can
    // be printed. A thrown value that is not an error is first converted with
    // error_value_from_throw.
    try {
        error_raise(ErrCat::Script, id, &arg);
    } catch (const KelThrow& t) {
        Cell error = t.value;
        GcRootCell keep(&error);
        if (!error.is(TYPE_ERROR)) error_value_from_throw(t, &error);
        error_print(&error);
    }
}

// Every branch throws. The silent? check comes first, so it overrides catch_errors. DrawAbandon is
// stopped by draw_parse. Otherwise the script error propagates to the caller. The argument is
// rooted while the lookup and the report run.
[[noreturn]] void deliver(const char* id, Cell arg, bool catch_errors) {
    GcRootCell keep(&arg);
    if (view_silent()) throw DrawAbandon{};
    if (catch_errors) {
        print_error(id, arg);
        throw DrawAbandon{};
    }
    error_raise(ErrCat::Script, id, &arg);
}

// Counts this walk and each enclosing one through outer, so a top-level walk has depth 1.
uint32_t depth_of(const DrawWalk* w) {
    uint32_t n = 0;
    for (; w; w = w->outer) n++;
    return n;
}

// The state saved around a block of its own: restored on every exit.
class StateGuard {
public:
    // Copies the whole DrawState when constructed, and the destructor writes it back. The state is
    // therefore restored even when a nested walk exits by DrawAbandon or a script error. Copying
    // is deleted, so each saved state is written back exactly once.
    explicit StateGuard(DrawContext* ctx) : ctx_(ctx), saved_(ctx->state) {}
    ~StateGuard() { ctx_->state = saved_; }
    StateGuard(const StateGuard&) = delete;
    StateGuard& operator=(const StateGuard&) = delete;

private:
    DrawContext* ctx_;
    DrawState saved_;
};

// Argument kinds passed to draw_need and draw_take. is_colour, is_font and is_image accept either
// a value of that type or a word whose value has it, because draw_word_value returns non-words
// unchanged.
bool is_block(const Cell* v) { return v->is(TYPE_BLOCK); }
bool is_word(const Cell* v) { return v->is(TYPE_WORD); }
bool is_integer(const Cell* v) { return v->is(TYPE_INTEGER); }
bool is_string_or_object(const Cell* v) { return v->is(TYPE_STRING) || v->is(TYPE_OBJECT); }
bool is_colour(const Cell* v) { return draw_colour(v) != nullptr; }
bool is_font(const Cell* v) {
    const Cell* value = draw_word_value(v);
    return value && value->is(TYPE_OBJECT);
}
bool is_image(const Cell* v) {
    const Cell* value = draw_word_value(v);
    return value && value->is(TYPE_IMAGE);
}

// Declared ahead because local_block and DrawWalk::walk_nested recurse back into the command
// walker.
void walk_commands(DrawWalk& w);

// A block after the arguments makes the effect local to it: the state is
// saved, the block walked and the state restored.
void local_block(DrawWalk& w) {
    // With no block next, nothing is consumed and the effect stays in the enclosing walk. The
    // guard is created only after the block is taken, so only changes made inside the block are
    // undone.
    const Cell* next = w.peek();
    if (!next || !next->is(TYPE_BLOCK)) return;
    Cell block = *next;
    w.pos++;
    StateGuard saved(w.ctx);
    w.walk_nested(block, DrawWalk::COMMANDS);
}

// The 'pen or 'fill-pen after a transform keyword.
void transform_target(DrawWalk& w) {
    // Only a lit-word naming pen or fill-pen is consumed. Any other lit-word is left for the next
    // command, which rejects it.
    const Cell* next = w.peek();
    if (!next || !next->is(TYPE_LIT_WORD)) return;
    DrawWord word = draw_word_of(next);
    if (word == DW_PEN || word == DW_FILL_PEN) w.pos++;
}

// A run of n points draws n-1 segments, each joining a point to the next. For example, three
// points give two lines. An empty run draws nothing and is accepted. A single point fails at that
// point.
void cmd_line(DrawWalk& w) {
    uint32_t first = w.pos, n = draw_take_run(w, draw_is_point);
    if (n == 1) w.fail_at(first);
    for (uint32_t i = first + 1; i < first + n; i++) {
        int64_t x0, y0, x1, y1;
        draw_point(w.at(i - 1), &x0, &y0);
        draw_point(w.at(i), &x1, &y1);
        draw_line(w.ctx, x0, y0, x1, y1);
    }
}

// The corners are read back by position after draw_need has checked them. The optional radius is
// consumed only so that the next command starts after it.
void cmd_box(DrawWalk& w) {
    uint32_t first = w.pos;
    draw_need(w, draw_is_point);
    draw_need(w, draw_is_point);
    draw_take(w, draw_is_number);  // the corner radius: no cell form
    int64_t x0, y0, x1, y1;
    draw_point(w.at(first), &x0, &y0);
    draw_point(w.at(first + 1), &x1, &y1);
    draw_box(w.ctx, x0, y0, x1, y1);
}

void cmd_triangle(DrawWalk& w) {
    uint32_t first = w.pos;
    for (int i = 0; i < 3; i++) draw_need(w, draw_is_point);
    int64_t xs[3], ys[3];
    for (uint32_t i = 0; i < 3; i++) draw_point(w.at(first + i), &xs[i], &ys[i]);
    draw_triangle(w.ctx, xs, ys);
}

// A radius as a whole count of cells, cut toward zero; a negative one (or
// NaN) gives no shape, one past every surface is held at the longest.
int64_t cells_of(double d) {
    // The cast truncates toward zero. For example, 2.9 gives 2, -0.5 gives 0 (a shape is still
    // drawn), and -1 or below gives -1 (no shape).
    if (std::isnan(d) || d <= -1) return -1;
    if (d >= static_cast<double>(kDrawMaxRadius)) return kDrawMaxRadius;
    return static_cast<int64_t>(d);
}

// The optional third number is consumed and ignored. For a radius of 2.7, r is 2, and the width is
// 4 cells on a widget or 2 pixels on an image.
void cmd_circle(DrawWalk& w) {
    uint32_t first = w.pos;
    draw_need(w, draw_is_point);
    draw_need(w, draw_is_number);
    draw_take(w, draw_is_number);
    int64_t cx, cy;
    draw_point(w.at(first), &cx, &cy);
    int64_t r = cells_of(draw_number(w.at(first + 1)));
    // A cell is about twice as tall as it is wide; a pixel is square.
    int64_t across = w.ctx->image.is(TYPE_IMAGE) ? r : 2 * r;
    // A zero radius still draws. Only cells_of's -1 skips the shape.
    if (r >= 0) draw_ellipse(w.ctx, cx, cy, across, r);
}

void cmd_ellipse(DrawWalk& w) {
    uint32_t first = w.pos;
    draw_need(w, draw_is_point);
    draw_need(w, draw_is_point);
    int64_t x, y, width, height;
    draw_point(w.at(first), &x, &y);
    draw_point(w.at(first + 1), &width, &height);
    // The second point is a size, halved after adding 0.5 and then truncated. For example, at 10x4
    // a size of 5x3 gives a=2 and b=1, centred at 12x5. A width of -3 gives -1.25, so no shape. A
    // width of -1 gives -0.25, which truncates to 0 and still draws.
    int64_t a = cells_of((static_cast<double>(width) + 0.5) / 2), b = cells_of((static_cast<double>(height) + 0.5) / 2);
    if (a >= 0 && b >= 0) draw_ellipse(w.ctx, x + a, y + b, a, b);
}

void cmd_font(DrawWalk& w) {
    draw_need(w, is_font);
    // Reads back the argument draw_need just accepted, at pos-1, and passes its resolved object.
    draw_set_font(w.ctx, draw_word_value(w.at(w.pos - 1)));
}

void cmd_text(DrawWalk& w) {
    uint32_t first = w.pos;
    draw_need(w, draw_is_point);
    draw_need(w, is_string_or_object);
    int64_t x, y;
    draw_point(w.at(first), &x, &y);
    Cell text = *w.at(first + 1);
    // A refused text is reported at the text argument, not at the keyword.
    if (!draw_text(w.ctx, x, y, &text)) w.fail_at(first + 1);
}

// Only the arguments' shapes are checked: the image, an optional run of points, an optional
// colour, and border or crop, where crop requires two points.
void cmd_image(DrawWalk& w) {
    draw_need(w, is_image);
    draw_take_run(w, draw_is_point);
    draw_take(w, is_colour);
    DrawWord word = draw_take_word(w, {DW_BORDER, DW_CROP});
    if (word == DW_CROP) {
        draw_need(w, draw_is_point);
        draw_need(w, draw_is_point);
    }
    // The image operation has no cell form; it reports success.
}

// A word here must be off. Any other word fails at that word instead of being tried as the pair
// form.
void cmd_shadow(DrawWalk& w) {
    const Cell* next = w.peek();
    if (next && next->is(TYPE_WORD)) {
        if (draw_word_of(next) != DW_OFF) w.fail();
        w.pos++;
        return;
    }
    draw_need(w, [](const Cell* v) { return v->is(TYPE_PAIR); });
    draw_take(w, is_integer);
    draw_take(w, is_integer);
    draw_take(w, is_colour);
    draw_take_word(w, {DW_INSET});
}

// mode belongs to the enclosing walk_commands call, so it persists across that walk's clip
// commands. A named mode replaces it, and without one the previous mode stays.
void cmd_clip(DrawWalk& w, DrawWord& mode) {
    const Cell* next = w.peek();
    if (next && next->is(TYPE_BLOCK)) {
        Cell shape = *next;
        w.pos++;
        w.walk_nested(shape, DrawWalk::SHAPE);
    } else {
        draw_need(w, draw_is_point);
        draw_need(w, draw_is_point);
    }
    DrawWord named = draw_take_word(w, {DW_REPLACE, DW_INTERSECT, DW_UNION, DW_XOR, DW_EXCLUDE});
    if (named != DW_NONE) mode = named;
    // The clip has no cell form: the context's clip stays the widget's.
    local_block(w);
}

// The keyword position is kept so that every failure, including a wrong block, is reported at
// matrix. The block must hold exactly six numbers, read from its own offset data1.
void cmd_matrix(DrawWalk& w) {
    uint32_t keyword = w.pos - 1;
    transform_target(w);
    const Cell* next = w.peek();
    if (!next || !next->is(TYPE_BLOCK) || series_length(next) != 6) w.fail_at(keyword);
    for (uint32_t i = 0; i < 6; i++)
        if (!draw_is_number(block_cell_at(next, next->data1 + i))) w.fail_at(keyword);
    w.pos++;
}

// A draw_need argument is required and a draw_take argument is optional. The order of the calls is
// the order in which the arguments must appear.
void cmd_transform(DrawWalk& w, DrawWord word) {
    transform_target(w);
    switch (word) {
        case DW_ROTATE:
            draw_need(w, draw_is_number);
            draw_take(w, draw_is_point);
            break;
        case DW_SCALE:
            draw_need(w, draw_is_scale);
            draw_need(w, draw_is_scale);
            draw_take(w, draw_is_point);
            break;
        case DW_TRANSLATE:
            draw_need(w, draw_is_point);
            break;
        case DW_SKEW:
            draw_need(w, draw_is_number);
            draw_take(w, draw_is_number);
            draw_take(w, draw_is_point);
            break;
        default:  // transform
            draw_take(w, draw_is_point);
            draw_need(w, draw_is_number);
            draw_need(w, draw_is_scale);
            draw_need(w, draw_is_scale);
            draw_need(w, draw_is_point);
            break;
    }
    local_block(w);
}

void run_command(DrawWalk& w, DrawWord& clip_mode) {
    // The keyword's position is kept before pos moves, so errors point at it. Commands without a
    // cell form still consume their arguments, so the walk stays in step with the block.
    uint32_t keyword = w.pos++;
    switch (draw_word_of(w.at(keyword))) {
        case DW_PEN: draw_pen_command(w, false); break;
        case DW_FILL_PEN: draw_pen_command(w, true); break;
        case DW_LINE_WIDTH: draw_need(w, draw_is_number); break;
        case DW_LINE_JOIN:
        case DW_LINE_CAP: draw_need(w, is_word); break;
        case DW_LINE_PATTERN: draw_take_run(w, is_integer); break;
        case DW_LINE: cmd_line(w); break;
        case DW_BOX: cmd_box(w); break;
        case DW_TRIANGLE: cmd_triangle(w); break;
        case DW_POLYGON:
            if (draw_take_run(w, draw_is_point) < 3) w.fail();
            break;
        case DW_CIRCLE: cmd_circle(w); break;
        case DW_ELLIPSE: cmd_ellipse(w); break;
        case DW_ARC:
            draw_need(w, draw_is_point);
            draw_need(w, draw_is_point);
            draw_need(w, draw_is_number);
            draw_need(w, draw_is_number);
            draw_take_word(w, {DW_CLOSED});
            break;
        case DW_CURVE:
            for (int i = 0; i < 3; i++) draw_need(w, draw_is_point);
            draw_take(w, draw_is_point);
            break;
        case DW_SPLINE:
            if (draw_take_run(w, draw_is_point) < 2) w.fail();
            draw_take_word(w, {DW_CLOSED});
            break;
        case DW_ANTI_ALIAS:
            // Any word is accepted here. A missing or non-word argument is reported at the
            // keyword.
            if (!w.peek() || !w.peek()->is(TYPE_WORD)) w.fail_at(keyword);
            w.pos++;
            break;
        case DW_FONT: cmd_font(w); break;
        case DW_TEXT: cmd_text(w); break;
        case DW_IMAGE: cmd_image(w); break;
        case DW_SHADOW: cmd_shadow(w); break;
        case DW_CLIP: cmd_clip(w, clip_mode); break;
        case DW_SHAPE: {
            draw_need(w, is_block);
            Cell shape = *w.at(w.pos - 1);
            w.walk_nested(shape, DrawWalk::SHAPE);
            break;
        }
        case DW_ROTATE:
        case DW_SCALE:
        case DW_TRANSLATE:
        case DW_SKEW:
        case DW_TRANSFORM: cmd_transform(w, draw_word_of(w.at(keyword))); break;
        case DW_MATRIX: cmd_matrix(w); break;
        case DW_RESET_MATRIX:
        case DW_INVERT_MATRIX: transform_target(w); break;
        case DW_PUSH: {
            draw_need(w, is_block);
            Cell block = *w.at(w.pos - 1);
            // Same as local_block, except the block is required. The guard starts after the block
            // is taken.
            StateGuard saved(w.ctx);
            w.walk_nested(block, DrawWalk::COMMANDS);
            break;
        }
        // Unknown keywords and values that are not keywords at all fail at their own position.
        default: w.fail_at(keyword);
    }
}

void walk_commands(DrawWalk& w) {
    DrawWord clip_mode = DW_REPLACE;  // each walk starts with `replace`
    draw_walk_values(w, DrawWalk::COMMANDS, false, [&] { run_command(w, clip_mode); });
}

}  // namespace

// ---- the walk ---------------------------------------------------------------------

DrawWord draw_word_of(const Cell* value) {
    // Non-word types are never keywords. The value's symbol, in data2, is resolved and compared
    // against the learnt table in order. No match gives DW_NONE.
    if (!word_type_q(value->type())) return DW_NONE;
    if (!g_draw_words_learnt) learn_words();
    uint32_t canon = symbol_resolve(value->data2);
    for (uint32_t i = 0; i < DW_COUNT; i++)
        if (g_draw_canon[i] == canon) return static_cast<DrawWord>(i);
    return DW_NONE;
}

const Cell* DrawWalk::at(uint32_t i) const {
    // Indexes the whole series by its total length, not from the block's offset. Out of range
    // gives null, which peek turns into the end of input.
    if (i >= static_cast<uint32_t>(series_length_total(&block))) return nullptr;
    return block_cell_at(&block, i);
}

const Cell* DrawWalk::peek() const { return at(pos); }

// Blocks are identified by their series (data2) through this walk and every outer one. A block met
// again while it is still being walked is therefore caught, whatever its position.
bool DrawWalk::walking(const Cell* value) const {
    if (!value->is(TYPE_BLOCK)) return false;
    for (const DrawWalk* w = this; w; w = w->outer)
        if (w->block.data2 == value->data2) return true;
    return false;
}

// The error's argument is the walked block repositioned at i, clamped to its total length so a
// failure past the end points at the tail. A value at i that is a block already being walked gives
// draw-infinite instead of draw-invalid.
void DrawWalk::fail_at(uint32_t i) const {
    uint32_t total = static_cast<uint32_t>(series_length_total(&block));
    Cell arg = block;
    arg.data1 = i < total ? i : total;
    const Cell* v = at(i);
    deliver(v && walking(v) ? "draw-infinite" : "draw-invalid", arg, catch_errors);
}

void DrawWalk::walk_nested(const Cell& nested, Nest kind) const {
    // The cycle is checked first and reported at the argument just taken. Excess depth is raised
    // as an internal error directly, so neither silent? nor catch_errors applies to it.
    if (walking(&nested)) fail_at(pos - 1);
    if (depth_of(this) >= kMaxDepth) error_raise(ErrCat::Internal, "too-deep");
    // The inner walk shares the context and catch_errors, and links to this walk as outer, which
    // is the chain that walking and depth_of follow.
    DrawWalk inner(ctx, nested, catch_errors, this);
    if (kind == COMMANDS)
        walk_commands(inner);
    else
        draw_shape_walk(inner, kind == SHAPE_PART);
}

// Takes the set-word just consumed, retypes a copy to a plain word, and sets it to the walked
// block positioned at pos, the value that follows it. Both cells are rooted around word_set.
void DrawWalk::set_word_here() const {
    Cell word = *at(pos - 1), value = block;
    GcRootCell keep_word(&word), keep_value(&value);
    value.data1 = pos;
    cell_set_type(&word, TYPE_WORD);
    word_set(&word, &value);
}

// ---- argument kinds ------------------------------------------------------------

bool draw_is_point(const Cell* v) { return v->is(TYPE_PAIR) || v->is(TYPE_POINT2D); }
bool draw_is_number(const Cell* v) { return v->is(TYPE_INTEGER) || v->is(TYPE_FLOAT); }
bool draw_is_scale(const Cell* v) { return draw_is_number(v) || v->is(TYPE_PERCENT); }

// A word that is unbound (data1 zero), unset, or whose lookup throws yields null. The kind
// predicates then treat it as the wrong kind instead of raising.
const Cell* draw_word_value(const Cell* v) {
    if (!v->is(TYPE_WORD)) return v;
    if (!v->data1) return nullptr;  // bound to no context
    try {
        const Cell* value = word_get_any(v);
        return value->is(TYPE_UNSET) ? nullptr : value;
    } catch (const KelThrow&) {
        return nullptr;
    }
}

const Cell* draw_colour(const Cell* v) {
    const Cell* value = draw_word_value(v);
    return value && value->is(TYPE_TUPLE) ? value : nullptr;
}

// Callers must already have checked draw_is_number. Anything that is not an integer is read as a
// float.
double draw_number(const Cell* v) { return v->is(TYPE_INTEGER) ? integer_get(v) : float_get(v); }

void draw_point(const Cell* v, int64_t* x, int64_t* y) {
    if (v->is(TYPE_PAIR)) {
        *x = pair_x(v);
        *y = pair_y(v);
        return;
    }
    // Non-finite coordinates become 0. Others are clamped to ±4e15 so the cast stays in range,
    // then truncated toward zero: 3.7 gives 3 and -2.5 gives -2.
    auto truncate = [](float f) -> int64_t {
        if (!std::isfinite(f)) return 0;
        return static_cast<int64_t>(std::fmax(std::fmin(f, 4e15f), -4e15f));
    };
    *x = truncate(point_coord(v, 0));
    *y = truncate(point_coord(v, 1));
}

// Consumes one value only when it matches. At the end of the block or on a mismatch, pos is left
// unchanged.
bool draw_take(DrawWalk& w, bool (*kind)(const Cell*)) {
    const Cell* next = w.peek();
    if (!next || !kind(next)) return false;
    w.pos++;
    return true;
}

// fail() reports at the current position, which is the value that did not match, or the end.
void draw_need(DrawWalk& w, bool (*kind)(const Cell*)) {
    if (!draw_take(w, kind)) w.fail();
}

// Greedy: stops at the first non-matching value without consuming it.
uint32_t draw_take_run(DrawWalk& w, bool (*kind)(const Cell*)) {
    uint32_t n = 0;
    while (draw_take(w, kind)) n++;
    return n;
}

DrawWord draw_take_word(DrawWalk& w, std::initializer_list<DrawWord> words) {
    const Cell* next = w.peek();
    // Only plain words are candidates. Lit-words and set-words are left in place.
    if (!next || !next->is(TYPE_WORD)) return DW_NONE;
    DrawWord word = draw_word_of(next);
    for (DrawWord candidate : words)
        if (candidate == word) {
            w.pos++;
            return word;
        }
    return DW_NONE;
}

// ---- entry points ----------------------------------------------------------------

void draw_parse(DrawContext* ctx, const Cell* block, bool catch_errors) {
    // A DrawAbandon from deliver ends this drawing quietly. Script errors pass on to the caller.
    try {
        DrawWalk walk(ctx, *block, catch_errors, nullptr);
        walk_commands(walk);
    } catch (const DrawAbandon&) {
    }
}

void draw_into_image(TuiWidget* widget, const Cell* target, const Cell* block, int x, int y, DrawClip clip,
                     bool catch_errors) {
    bool commands = block->is(TYPE_BLOCK);
    // Without a widget, an empty or non-block command value draws nothing, so no context is begun.
    // With a widget, the context is begun and ended even when there are no commands.
    if (!widget && !(commands && series_length(block) > 0)) return;
    DrawContext ctx;
    if (widget)
        draw_begin(&ctx, widget, x, y, clip);
    else if (target->is(TYPE_IMAGE))
        draw_begin_on_image(&ctx, target);
    else
        draw_begin_without_cells(&ctx);
    GcRootCell keep_image(&ctx.image);  // the collector may move its node
    // draw_end runs on both paths. A throw is dropped only when catch_errors is set and it is an
    // error exit. Every other throw is re-raised after the context is ended.
    try {
        if (commands) draw_parse(&ctx, block, catch_errors);
    } catch (const KelThrow& t) {
        draw_end(&ctx);
        if (!catch_errors || t.code != EXIT_ERROR) throw;
        return;
    }
    draw_end(&ctx);
}

}  // namespace kel
