// What the draw interpreter (draw_parse.cpp) and its sub-grammars
// (draw_pens.cpp: pens, shapes, rich-text styles) share: the walk over one
// block, the argument kinds and the keyword symbols.
#pragma once
#include <cstdint>
#include <initializer_list>

#include "gui/draw.h"
#include "runtime/core/gc.h"

namespace kel {

// The keywords, in the order of kDrawWordNames (draw_parse.cpp).
enum DrawWord : uint32_t {
    DW_LINE, DW_LINE_WIDTH, DW_BOX, DW_TRIANGLE, DW_PEN, DW_FILL_PEN, DW_POLYGON, DW_CIRCLE, DW_ANTI_ALIAS,
    DW_FONT, DW_ELLIPSE, DW_ARC, DW_CURVE, DW_SPLINE, DW_LINE_JOIN, DW_LINE_CAP, DW_LINE_PATTERN, DW_MATRIX,
    DW_INVERT_MATRIX, DW_RESET_MATRIX, DW_PUSH, DW_CLIP, DW_CROP, DW_REPLACE, DW_INTERSECT, DW_UNION, DW_XOR,
    DW_EXCLUDE, DW_ROTATE, DW_SCALE, DW_TRANSLATE, DW_SKEW, DW_TRANSFORM, DW_SHAPE, DW_TEXT, DW_IMAGE,
    DW_SHADOW, DW_OFF, DW_CLOSED, DW_BORDER, DW_INSET,
    // pens
    DW_REPEAT, DW_REFLECT, DW_PAD, DW_LINEAR, DW_RADIAL, DW_DIAMOND, DW_PATTERN, DW_BITMAP, DW_TILE, DW_FLIP_X,
    DW_FLIP_Y, DW_FLIP_XY, DW_CLAMP,
    // shapes
    DW_MOVE, DW_HLINE, DW_VLINE, DW_CURV, DW_QCURVE, DW_QCURV, DW_CLOSE, DW_SWEEP, DW_LARGE,
    // rich-text styles
    DW_BACKDROP, DW_BOLD, DW_ITALIC, DW_UNDERLINE, DW_STRIKE,
    DW_COUNT,
    DW_NONE = DW_COUNT,
};

// Thrown to abandon a drawing; the entry points of draw.h stop it.
struct DrawAbandon {};

// The keyword of a word of any kind (matched by its canonical symbol), or DW_NONE.
DrawWord draw_word_of(const Cell* value);

// A walk over one block: the block (rooted, kept current across
// collections), the position of the next value, the context, the error
// mode, and the walk it is nested in (the recursion guard).
struct DrawWalk {
    DrawContext* ctx;
    Cell block;
    uint32_t pos;  // absolute index of the next value
    bool catch_errors;
    const DrawWalk* outer;
    GcRootCell root;

    DrawWalk(DrawContext* c, const Cell& b, bool catching, const DrawWalk* out)
        : ctx(c), block(b), pos(b.data1), catch_errors(catching), outer(out), root(&block) {}
    DrawWalk(const DrawWalk&) = delete;
    DrawWalk& operator=(const DrawWalk&) = delete;

    // The value at `pos`, or null at the tail. Stale after an allocation.
    const Cell* peek() const;
    const Cell* at(uint32_t i) const;
    // Whether a walk of this chain is inside the series of `value`.
    bool walking(const Cell* value) const;
    // Reports invalid input at `i` (draw-infinite when the value there is a
    // block being walked), by the delivery rules.
    [[noreturn]] void fail_at(uint32_t i) const;
    [[noreturn]] void fail() const { fail_at(pos); }
    // A walk nested in this one over `block` with the same context and
    // mode: a draw block, a shape block, or a part of a shape's path.
    enum Nest { COMMANDS, SHAPE, SHAPE_PART };
    void walk_nested(const Cell& block, Nest kind) const;
    // Sets the set-word at pos - 1 to the block positioned at pos.
    void set_word_here() const;
};

// Walks the values from the position to the tail: a word! (and, with
// `lit_words`, a lit-word!) runs `command` (which steps past what it
// takes), a set-word! marks the value after it, a block! is walked nested
// as `nested`, anything else is invalid.
template <class Command> void draw_walk_values(DrawWalk& w, DrawWalk::Nest nested, bool lit_words, Command command) {
    while (const Cell* v = w.peek()) {
        if (v->is(TYPE_WORD) || (lit_words && v->is(TYPE_LIT_WORD))) {
            command();
        } else if (v->is(TYPE_SET_WORD)) {
            w.pos++;
            w.set_word_here();
        } else if (v->is(TYPE_BLOCK)) {
            Cell block = *v;
            w.pos++;
            w.walk_nested(block, nested);
        } else {
            w.fail();
        }
    }
}

// Argument kinds.
bool draw_is_point(const Cell* v);
bool draw_is_number(const Cell* v);
bool draw_is_scale(const Cell* v);
// The value of a word (null when it has none); other values as they are.
const Cell* draw_word_value(const Cell* v);
// A tuple, or a word whose value is a tuple; null otherwise.
const Cell* draw_colour(const Cell* v);
double draw_number(const Cell* v);
// A point's coordinates, a point2D! truncated.
void draw_point(const Cell* v, int64_t* x, int64_t* y);

// Takes the next value when it has the kind; `need` fails when it has not.
bool draw_take(DrawWalk& w, bool (*kind)(const Cell*));
void draw_need(DrawWalk& w, bool (*kind)(const Cell*));
// Takes the run of consecutive values of the kind; gives its length.
uint32_t draw_take_run(DrawWalk& w, bool (*kind)(const Cell*));
// Takes the next value when it is a word of one of the keywords; gives it, or DW_NONE.
DrawWord draw_take_word(DrawWalk& w, std::initializer_list<DrawWord> words);

// The sub-grammars of draw_pens.cpp, after their keyword.
void draw_pen_command(DrawWalk& w, bool fill);
// Walks a shape block; a nested one is a part of the same path.
void draw_shape_walk(DrawWalk& w, bool nested);

}  // namespace kel
