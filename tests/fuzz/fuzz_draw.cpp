// Fuzz target for the draw dialect interpreter: the input bytes drive a
// generator of draw blocks (every keyword, points of both kinds including
// huge and off-screen ones up to the ends of 32-bit pairs, radii up to
// the ends of integer!, numbers, colours and colour words, strings, images,
// lit-words, set-words, nested and shape blocks, values of no command, and
// blocks that hold themselves), drawn on a widget of a small screen or on
// an image with errors caught or raised and `silent?` on or off, and also
// walked as a rich-text style block. Nothing may crash or paint outside the
// screen's cells or the image; the only errors are draw-invalid and
// draw-infinite. The screen may first hold rows of double-width text laid
// over one another at odd offsets; whatever the drawing covers of them, the
// frame sent puts every cell at its column. The closed forms that place a
// line's and an ellipse's cells are checked against stepping the whole
// shape.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "gui/draw.h"
#include "gui/draw_raster.h"
#include "gui/tui_render.h"
#include "gui/tui_widget.h"
#include "runtime/boot/system_object.h"
#include "runtime/core/gc.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/stack.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_frame.h"
#include "tests/fuzz/fuzz_gen.h"
#include "tests/fuzz/fuzz_run.h"
#include "tests/unit/ellipse_steps.h"

using namespace kel;

namespace {

using fuzz::Gen;

const char* const kKeywords[] = {
    "line", "line-width", "box", "triangle", "pen", "fill-pen", "polygon", "circle", "anti-alias", "font",
    "ellipse", "arc", "curve", "spline", "line-join", "line-cap", "line-pattern", "matrix", "invert-matrix",
    "reset-matrix", "push", "clip", "crop", "replace", "intersect", "union", "xor", "exclude", "rotate", "scale",
    "translate", "skew", "transform", "shape", "text", "image", "shadow", "off", "closed", "border", "inset",
    "repeat", "reflect", "pad", "linear", "radial", "diamond", "pattern", "bitmap", "tile", "flip-x", "flip-y",
    "flip-xy", "clamp", "move", "hline", "vline", "curv", "qcurve", "qcurv", "close", "sweep", "large",
    "backdrop", "bold", "italic", "underline", "strike", "LINE", "Box",
};
const char* const kValues[] = {
    "0x0", "3x2", "19x9", "-5x-5", "100x3", "2147483647x2147483647", "-2147483648x0", "(1.5, 2.5)",
    "(1e30, -1e30)", "(-0.5, 3.0)", "0", "1", "2", "-1", "1000000", "0.5", "2.5", "-1e300", "50%", "1x3",
    "255.0.0", "0.0.255.128", "1.2.3.255", "red", "img", "fnt", "not-colour", "unset-word", "\"ab\"",
    "\"a^/b\"", "\"\xE4\xB8\xAD\"", "'pen", "'fill-pen", "'line", "'foo", "p:", "#issue", "none", "42.0",
    "[1 0 0 1 0 0]", "[1 0 0 1 0]", "[]", "2147483647", "-2147483648", "-2147483648x-2147483648",
    "2147483647x-2147483648", "-2147483648x2147483647", "-2147483640x5", "5x-2147483644", "9223372036854775807",
    "-9223372036854775808", "1e18", "70000", "65536", "(4e15, 4e15)", "(-4e15, 3.0)", "1.0e300",
};

void block(Gen& g, std::string& out, int depth) {
    out += '[';
    uint32_t count = g.pick(depth == 0 ? 24 : 8);
    for (uint32_t k = 0; k < count && g.more(); k++) {
        uint32_t kind = g.pick(depth >= 3 ? 2 : 7);
        if (kind == 0 || kind == 3)
            out += g.from(kKeywords);
        else if (kind == 6)
            block(g, out, depth + 1);
        else
            out += g.from(kValues);
        out += ' ';
    }
    out += ']';
}

void setup() {
    fuzz::boot_quiet_once();
    static bool ready = false;
    if (ready) return;
    ready = true;
    interp_run_on_big_stack([] {
        StackGuard guard;
        Cell* block = stack_push_cell();
        Cell* out = stack_push_cell();
        fuzz::load_and_do(
            "system: make object! [view: make object! [silent?: false]] "
            "red: 255.0.0 img: make image! 2x2 fnt: make object! [color: 1.2.3] not-colour: 5 "
            "canvas: make image! 7x5",
            block, out);
    });
    system_object_attach();
    g_gc_enabled = true;
}

// Texts of double-width characters, some with narrow and zero-width ones
// among them, written over one another as later faces would be.
void lay_wide_text(Gen& g) {
    static const std::vector<uint32_t> texts[] = {
        {0x4E2D, 0x6587, 0x4E2D, 0x6587, 0x4E2D, 0x6587, 0x4E2D, 0x6587, 0x4E2D, 0x6587},
        {'a', 0x4E2D, 'b', 0x6587, 0x200B, 0x4E2D, 0xFF01},
        {'Z'},
        {'A', 'B'},
        {0x4E2D, 0x301, 0x1F600, '\n', 0x6587, 0x6587},
    };
    uint32_t count = 1 + g.pick(6);
    for (uint32_t k = 0; k < count; k++) {
        const std::vector<uint32_t>& text = texts[g.pick(std::size(texts))];
        int x = static_cast<int>(g.pick(22)) - 2, y = static_cast<int>(g.pick(10));
        TuiClip clip{static_cast<int>(g.pick(8)), 0, 12 + static_cast<int>(g.pick(9)), 10};
        TuiTextOptions options;
        options.flags = g.pick(8) == 0 ? TUI_MASKED : 0;
        tui_draw_text(text, x, y, clip, options);
    }
}

bool known_error(const KelThrow& t) { return t.id == "draw-invalid" || t.id == "draw-infinite"; }

// Steps an ellipse of radii a and b as a whole and checks that every row
// plots what ellipse_row places there.
void check_ellipse_rows(int64_t a, int64_t b) {
    std::vector<EllipseRow> rows(static_cast<size_t>(b) + 1, EllipseRow{1, -1});
    auto row = [&](int64_t x, int64_t y) {
        EllipseRow& r = rows.at(static_cast<size_t>(y));
        if (r.lo > r.hi) r = EllipseRow{x, x};
        r.lo = std::min(r.lo, x), r.hi = std::max(r.hi, x);
    };
    test::step_ellipse_quadrant(a, b, row);
    for (int64_t r = 0; r <= b; r++) {
        EllipseRow want = rows[static_cast<size_t>(r)], got = ellipse_row(a, b, r);
        check(got.lo == want.lo && got.hi == want.hi);
    }
}

// Steps a line from (0, 0) to (dx, dy), 0 <= dy <= dx, as the drawing
// once did, and checks that x moves every step and y by line_minor_offset.
void check_line_steps(int64_t dx, int64_t dy) {
    int64_t x = 0, y = 0, err = dx - dy;
    for (;;) {
        check(line_minor_offset(x, dx, dy) == y);
        if (x == dx && y == dy) return;
        int64_t e2 = 2 * err, before = x;
        if (e2 >= -dy) {
            check(x != dx);
            err -= dy, x++;
        }
        if (e2 <= dx) {
            check(y != dy);
            err += dx, y++;
        }
        check(x == before + 1);
    }
}

void check_rasters(Gen& g) {
    int64_t a = g.pick_wide(g.pick(4) ? 40 : 3000), b = g.pick_wide(g.pick(4) ? 40 : 3000);
    check_ellipse_rows(a, b);
    int64_t dx = g.pick_wide(2000), dy = g.pick_wide(2000);
    check_line_steps(std::max(dx, dy), std::min(dx, dy));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setup();
    Gen g{data, size};
    uint32_t mode = g.byte();
    std::string code = "system/view/silent?: ";
    code += mode & 1 ? "true " : "false ";
    code += "d: ";
    block(g, code, 0);
    if (mode & 2) code += " append/only d d";
    if (mode & 4) code += " insert/only d copy/deep d";
    bool catching = mode & 8;
    DrawClip clip{static_cast<int>(g.pick(30)) - 5, static_cast<int>(g.pick(20)) - 5, static_cast<int>(g.pick(30)),
                  static_cast<int>(g.pick(20))};
    int x = static_cast<int>(g.pick(40)) - 10, y = static_cast<int>(g.pick(20)) - 5;

    TuiScreen& screen = g_tui_screen;
    screen = TuiScreen{};
    screen.width = 20;
    screen.height = 10;
    screen.cells.assign(200, TuiCell{});
    screen.full_screen = true;
    bool wide_text = mode & 64;
    if (wide_text) lay_wide_text(g);
    static TuiWidget widget;
    interp_run_on_big_stack([&] {
        StackGuard guard;
        Cell* source = stack_push_cell();
        Cell* out = stack_push_cell();
        try {
            fuzz::load_and_do(code, source, out);
        } catch (const KelThrow&) {
            return;  // a program the loader or evaluator refuses draws nothing
        }
        Cell word, drawn, none{TYPE_NONE, 0, 0, 0};
        word_from_cstring(&word, "d");
        drawn = *word_get_any(&word);
        GcRootCell keep(&drawn);
        word_from_cstring(&word, "canvas");
        Cell canvas = *word_get_any(&word);
        GcRootCell keep_canvas(&canvas);
        try {
            if (mode & 32)
                draw_into_image(nullptr, &canvas, &drawn, 0, 0, DrawClip{}, catching);
            else
                draw_into_image(mode & 16 ? nullptr : &widget, &none, &drawn, x, y, clip, catching);
        } catch (const KelThrow& t) {
            check(known_error(t));
            check(!catching);
        }
        check(image_width(&canvas) == 7 && image_height(&canvas) == 5);
        std::vector<TuiCell> cells(g.pick(8));
        DrawContext ctx;
        draw_begin_without_cells(&ctx);
        try {
            draw_rich_text_styles(&ctx, cells, &drawn, static_cast<int32_t>(g.pick(10)), catching);
        } catch (const KelThrow& t) {
            check(known_error(t));
        }
    });
    check(screen.cells.size() == 200);
    if (wide_text) fuzz::check_frame_columns();
    // The shapes to step come from the generator seeded by the whole input,
    // as the program has used up its bytes.
    Gen shapes{data, size};
    shapes.endless = true;
    shapes.i = size;
    check_rasters(shapes);
    return 0;
}
