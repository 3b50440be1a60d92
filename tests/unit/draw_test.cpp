// The draw dialect on a screen of cells: what each command paints, the
// arguments it accepts, the errors of invalid blocks and how they are
// delivered, and the rich-text style walker. The suite brings the runtime
// up without the library (one suite a process).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gui/draw.h"
#include "gui/tui_widget.h"
#include "runtime/boot/boot.h"
#include "runtime/boot/system_object.h"
#include "runtime/core/gc.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/interpreter.h"
#include "runtime/eval/stack.h"
#include "runtime/startup.h"
#include "tests/unit/ellipse_steps.h"
#include "tests/unit/global_source.h"
#include "tests/unit/runtime_fixture.h"

namespace kel {
namespace {

using test::run;

class Draw : public ::testing::Test {
protected:
    static constexpr int kWidth = 20, kHeight = 10;

    // The runtime boots once for the whole suite, so words defined here and in tests (red, img, d,
    // fnt) persist between tests. The boot runs on the interpreter's large stack.
    static void SetUpTestSuite() {
        interp_run_on_big_stack([] { runtime_boot(); });
        // The system object with view/silent? is made before system_object_attach; SetUp and the
        // error tests later assign system/view/silent? through it.
        run("system: make object! [view: make object! [silent?: false]]");
        system_object_attach();
        // img is a 2x2 image for the bitmap and image commands; not-colour is an integer that the
        // pen must refuse.
        run("red: 255.0.0 green: 0.255.0 blue: 0.0.255 img: make image! 2x2 not-colour: 5");
    }
    // Gives each test a blank kWidth by kHeight screen. Tests also call SetUp() between draws to
    // clear it, and it restores silent? to false after the test that sets it true.
    void SetUp() override {
        g_tui_screen = TuiScreen{};
        g_tui_screen.width = kWidth;
        g_tui_screen.height = kHeight;
        g_tui_screen.cells.assign(kWidth * kHeight, TuiCell{});
        run("system/view/silent?: false");
    }
    // Leaves an empty screen so that no cells outlive the test.
    void TearDown() override { g_tui_screen = TuiScreen{}; }

    // Draws the block written `source` on a widget at (x, y) clipped to
    // `clip`; gives "ok", or the raised error's id and the offending
    // value's position in its block (1-based).
    static std::string draw(const std::string& source, bool catching = false, int x = 0, int y = 0,
                            DrawClip clip = {0, 0, kWidth, kHeight}) {
        // The block is stored in word d, so draw_word("d") can redraw it after it has been
        // changed.
        run("d: [" + source + "]");
        return draw_word("d", catching, x, y, clip);
    }
    static std::string draw_word(const char* name, bool catching = false, int x = 0, int y = 0,
                                 DrawClip clip = {0, 0, kWidth, kHeight}) {
        // One widget serves every draw in the process.
        static TuiWidget widget;
        std::string result = "ok";
        interp_run_on_big_stack([&] {
            // With a widget and none as the image, the commands paint the screen cells.
            Cell word, block, none{TYPE_NONE, 0, 0, 0};
            word_from_cstring(&word, name);
            block = *word_get_any(&word);
            // Keeps the block reachable by the collector while drawing runs.
            GcRootCell keep(&block);
            try {
                draw_into_image(&widget, &none, &block, x, y, clip, catching);
            } catch (const KelThrow& t) {
                // args[0].data1 is the offending value's 0-based index. A command cut short points
                // one past the block's end, so "box 0x0" gives "draw-invalid@3".
                result = t.id + "@" + std::to_string(t.args[0].data1 + 1);
            }
        });
        return result;
    }
    // A row of the screen: '.' untouched, '#' a pen block, 'f' a filled
    // space, '+' '|' '-' box borders, other characters as they are.
    static std::string row(int y) {
        std::string out;
        for (int x = 0; x < kWidth; x++) {
            const TuiCell& c = g_tui_screen.cells[y * kWidth + x];
            switch (c.code) {
                case 0: out += '.'; break;
                case 0x2588: out += '#'; break;
                case ' ': out += c.bg ? 'f' : ' '; break;
                case 0x250C: case 0x2510: case 0x2514: case 0x2518: out += '+'; break;
                case 0x2502: out += '|'; break;
                case 0x2500: out += '-'; break;
                default: out += c.code < 128 ? static_cast<char>(c.code) : '?';
            }
        }
        return out;
    }
    static std::vector<std::string> rows(int n) {
        std::vector<std::string> out;
        for (int y = 0; y < n; y++) out.push_back(row(y));
        return out;
    }
    // Counts cells with any code, whatever their colour.
    static int painted() {
        int n = 0;
        for (const TuiCell& c : g_tui_screen.cells) n += c.code != 0;
        return n;
    }
};

using Rows = std::vector<std::string>;

TEST_F(Draw, LinesAreRunsOfFullBlocksInThePenColour) {
    EXPECT_EQ(draw("pen red line 0x0 3x3"), "ok");
    EXPECT_EQ(rows(4), (Rows{"#...................", ".#..................", "..#.................",
                             "...#................"}));
    // The pen colour 255.0.0 reaches the cell as the xterm-256 index of 0xFF. Green 0.255.0 maps
    // from 0xFF00 in the text test, so red sits in the low byte.
    EXPECT_EQ(g_tui_screen.cells[0].fg, tui_rgb_to_xterm256(0xFF));
    SetUp();
    EXPECT_EQ(draw("line 0x0 4x0 4x2"), "ok");  // two segments
    EXPECT_EQ(rows(3), (Rows{"#####...............", "....#...............", "....#..............."}));
    SetUp();
    // With pen off nothing is painted. The next draw has no pen command and paints again, so pen
    // state does not carry from one draw to the next.
    EXPECT_EQ(draw("pen off line 0x0 3x3"), "ok");
    EXPECT_EQ(painted(), 0);
    // A line running off the screen stops at its edge.
    EXPECT_EQ(draw("line 18x0 2000000000x0"), "ok");
    EXPECT_EQ(row(0), "..................##");
}

TEST_F(Draw, BoxesAreFramedAndFilled) {
    EXPECT_EQ(draw("box 0x0 4x2"), "ok");
    EXPECT_EQ(rows(3), (Rows{"+---+...............", "|...|...............", "+---+..............."}));
    SetUp();
    EXPECT_EQ(draw("fill-pen blue box 4x2 0x0 2"), "ok");  // corners in any order, a radius
    EXPECT_EQ(rows(3), (Rows{"+---+...............", "|fff|...............", "+---+..............."}));
    SetUp();
    // Corners are inclusive: 0x0 to 2x1 covers three columns and two rows, all filled when the pen
    // is off.
    EXPECT_EQ(draw("fill-pen blue pen off box 0x0 2x1"), "ok");
    EXPECT_EQ(rows(2), (Rows{"fff.................", "fff................."}));
    SetUp();
    // A box running off the screen is framed at the screen's edge.
    EXPECT_EQ(draw("box 17x8 30x30"), "ok");
    // Clipped at the screen, the box's right and bottom edges land on column 19 and row 9, so rows
    // 8 and 9 both carry corners.
    EXPECT_EQ(row(8), ".................+-+");
    EXPECT_EQ(row(9), ".................+-+");
}

TEST_F(Draw, EllipsesAndCirclesAreDrawnAroundTheirCentre) {
    EXPECT_EQ(draw("fill-pen red circle 10x5 2"), "ok");  // radii 4 and 2: 9 cells by 5 rows
    // Bounding box of every painted cell.
    int left = kWidth, right = -1, top = kHeight, bottom = -1;
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++)
            if (g_tui_screen.cells[y * kWidth + x].code) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    EXPECT_EQ(right - left + 1, 9);
    EXPECT_EQ(bottom - top + 1, 5);
    // Column 6 is the centre's column 10 minus the horizontal radius 4, drawn by the pen; the
    // centre itself is fill.
    EXPECT_EQ(row(5)[6], '#');
    EXPECT_EQ(row(5)[10], 'f');
    SetUp();
    EXPECT_EQ(draw("ellipse 0x0 4x2"), "ok");  // radii 2 and 1 around 2x1
    EXPECT_EQ(rows(3), (Rows{".###................", "#...#...............", ".###................"}));
    SetUp();
    // Outlines far off the screen and a negative radius paint nothing.
    EXPECT_EQ(draw("circle 5x5 100000000 circle 5x5 -3 ellipse 0x0 2000000000x2000000000"), "ok");
    EXPECT_EQ(painted(), 0);
}

// The cells an ellipse of radii a and b around (cx, cy) paints within
// `clip`, found by stepping the whole quadrant from (-a, 0) to (0, b):
// each step fills its row's span, then sets its four pen points.
Rows stepped_ellipse(int64_t cx, int64_t cy, int64_t a, int64_t b, bool fill, bool pen, DrawClip clip) {
    // Screen-sized grid; put drops anything outside clip, whose right and bottom edges are
    // exclusive.
    Rows out(10, std::string(20, '.'));
    auto put = [&](int64_t x, int64_t y, char c) {
        if (x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom) out[y][x] = c;
    };
    auto row = [&](int64_t x, int64_t y) {
        // The quadrant's x runs from -a up to 0, so cx + x is the span's left end and cx - x its
        // right. Clamping to the clip keeps a huge span from looping over off-screen columns. Each
        // step's pen points are set after its fill.
        int64_t from = std::max<int64_t>(cx + x, clip.left), to = std::min<int64_t>(cx - x, clip.right - 1);
        for (int64_t i = from; fill && i <= to; i++) put(i, cy + y, 'f'), put(i, cy - y, 'f');
        for (int64_t sx : {x, -x})
            for (int64_t sy : {y, -y})
                if (pen) put(cx + sx, cy + sy, '#');
    };
    test::step_ellipse_quadrant(a, b, row);
    return out;
}

TEST_F(Draw, EllipsesOfAnySizeArePaintedWhereTheyCoverTheScreen) {
    // centre, radius (a circle is twice as wide in cells), widget origin and clip
    struct Case {
        int64_t cx, cy, r;
        int x, y;
        DrawClip clip;
    } cases[] = {
        {10, 5, 2, 0, 0, {0, 0, 20, 10}},
        {10, -69997, 70000, 0, 0, {0, 0, 20, 10}},      // the bottom of a huge one
        {-139990, 5, 70000, 0, 0, {0, 0, 20, 10}},      // its right end
        {-98990, -49496, 70000, 0, 0, {0, 0, 20, 10}},  // its edge across a corner
        {-98992, -49498, 70000, 2, 1, {3, 2, 15, 8}},   // the same within a widget's clip
        {30, 12, 9, 0, 0, {0, 0, 20, 10}},
    };
    struct Pens {
        const char* words;
        bool fill, pen;
    } pens[] = {{"pen off fill-pen red", true, false}, {"fill-pen red", true, true}, {"fill-pen off", false, true}};
    // Every case runs under each of the three pen settings on a fresh screen. The result is
    // compared with the model using horizontal radius 2r and the centre shifted by the widget
    // origin.
    for (const Case& c : cases) {
        for (const Pens& p : pens) {
            SetUp();
            std::string source = std::string(p.words) + " circle " + std::to_string(c.cx) + "x" +
                                 std::to_string(c.cy) + " " + std::to_string(c.r);
            EXPECT_EQ(draw(source, false, c.x, c.y, c.clip), "ok");
            EXPECT_EQ(rows(kHeight), stepped_ellipse(c.cx + c.x, c.cy + c.y, 2 * c.r, c.r, p.fill, p.pen, c.clip))
                << source;
        }
    }
    // A radius far past the screen fills all of it, however long; an
    // ellipse likewise.
    for (const char* huge : {"circle 5x5 70000", "circle 5x5 2147483647", "circle -2147483648x5 2147483647",
                             "circle 5x5 1e300", "ellipse -70000x-70000 140000x140000",
                             "ellipse -1073741819x-1073741819 2147483647x2147483647"}) {
        SetUp();
        EXPECT_EQ(draw(std::string("pen off fill-pen red ") + huge), "ok");
        // All 200 cells must be painted, even for radii at the int32 limit or 1e300.
        EXPECT_EQ(painted(), kWidth * kHeight) << huge;
    }
}

TEST_F(Draw, LinesAndTrianglesWithHugeCornersArePaintedWhereTheyCoverTheScreen) {
    // A horizontal line on row 3 and a vertical one on column 7 span the whole int32 range and
    // cross in one cell: 20 + 10 - 1 = 29 painted.
    EXPECT_EQ(draw("line -2147483648x3 2147483647x3 line 7x-2147483648 7x2147483647"), "ok");
    EXPECT_EQ(row(3), "####################");
    for (int y = 0; y < kHeight; y++) EXPECT_EQ(row(y)[7], '#');
    EXPECT_EQ(painted(), kWidth + kHeight - 1);
    SetUp();
    // The diagonal from the int32 minimum to its maximum passes through (y, y) on each of the 10
    // rows and nowhere else.
    EXPECT_EQ(draw("line -2147483648x-2147483648 2147483647x2147483647"), "ok");
    for (int y = 0; y < kHeight; y++) EXPECT_EQ(row(y)[y], '#');
    EXPECT_EQ(painted(), kHeight);
    SetUp();
    EXPECT_EQ(draw("line -5x2 24x2"), "ok");  // a line from off the screen
    EXPECT_EQ(row(2), "####################");
    SetUp();
    // Row 0 lies on the triangle's top edge and is pen; the body below is fill, and all 200 cells
    // are painted.
    EXPECT_EQ(draw("fill-pen red triangle -2147483648x0 2147483647x0 0x2147483647"), "ok");
    EXPECT_EQ(row(0), "####################");
    EXPECT_EQ(rows(kHeight)[9], "ffffffffffffffffffff");
    EXPECT_EQ(painted(), kWidth * kHeight);
}

TEST_F(Draw, TrianglesAreFilledThenFramed) {
    // Edge cells are pen '#' drawn over the fill; interior cells stay 'f'.
    EXPECT_EQ(draw("fill-pen red triangle 0x0 4x4 0x4"), "ok");
    EXPECT_EQ(rows(5), (Rows{"#...................", "##..................", "#f#.................",
                             "#ff#................", "#####..............."}));
}

TEST_F(Draw, ShapesAreDrawnAtTheWidgetAndCutToItsClip) {
    // The widget origin 2x1 shifts every shape, and the clip keeps columns 2..5 and rows 1..2. The
    // line covers the box's top row, and the text overwrites row 2 and is cut after four
    // characters.
    EXPECT_EQ(draw("fill-pen red box 0x0 5x5 line 0x0 9x0 text 0x1 \"abcdef\"", false, 2, 1, {2, 1, 6, 3}), "ok");
    EXPECT_EQ(rows(4), (Rows{"....................", "..####..............", "..abcd..............",
                             "...................."}));
}

TEST_F(Draw, TextTakesTheFontColourOrThePen) {
    run("fnt: make object! [color: 0.255.0]");
    // "^/" starts a new line, so b lands under a; the font's colour overrides the pen for c.
    EXPECT_EQ(draw("pen red text 1x1 \"a^/b\" font fnt text 5x1 \"c\""), "ok");
    EXPECT_EQ(rows(3), (Rows{"....................", ".a...c..............", ".b.................."}));
    EXPECT_EQ(g_tui_screen.cells[kWidth + 1].fg, tui_rgb_to_xterm256(0xFF));
    EXPECT_EQ(g_tui_screen.cells[kWidth + 5].fg, tui_rgb_to_xterm256(0xFF00));
    // reduce makes the third value a face object, whose text field is what gets drawn.
    run("d: reduce ['text 0x0 make object! [text: \"xy\"]]");
    EXPECT_EQ(draw_word("d"), "ok");  // a rich-text face draws its text
    EXPECT_EQ(row(0), "xy..................");
}

TEST_F(Draw, ValidBlocksAreAccepted) {
    const char* blocks[] = {
        "pen off fill-pen off pen 255.0.0.128 pen blue",
        "fill-pen linear blue green 0x0 10x0 repeat",
        "fill-pen linear blue 0.1 green 0.9 red",
        "fill-pen radial blue 0.5 green 5x5 3 2x2 pad",
        "fill-pen diamond blue green 0x0 5x5 2x2 reflect",
        "fill-pen linear 0x0 0 10 45.0 1 1 red green 0.5 blue",
        "fill-pen pattern 4x4 0x0 4x4 flip-x [line 0x0 3x3]",
        "fill-pen bitmap img 0x0 2x2 clamp pen bitmap img",
        "line-width 2 line-width 1.5 line-join round line-cap flat line-pattern 1 2 3 line-pattern",
        "line",
        "polygon 0x0 5x0 5x5 spline 0x0 1x1 spline 0x0 1x1 2x2 closed curve 0x0 1x1 2x2 curve 0x0 1x1 2x2 3x3",
        "arc 5x5 3x3 0 90 arc 5x5 3x3 0 90 closed anti-alias off anti-alias on",
        "image img image img 0x0 image img 0x0 5x5 7x7 red border image img crop 0x0 1x1",
        "shadow off shadow 2x2 shadow 2x2 3 4 red inset",
        "clip 0x0 5x5 intersect clip 1x1 4x4 clip 0x0 3x3 [line 0x0 1x1] clip [move 0x0 line 1x1] xor",
        "shape [move 0x0 'line 5x0 0x5 close] shape [arc 10x10 5 5 0 large sweep] shape [arc 1x1 1 1 0 sweep]",
        "shape [hline 3 'vline 2.5 curv 1x1 2x2 qcurve 1x1 2x2 qcurv 1x1 [move 0x0] curve 0x0 1x1 2x2]",
        "rotate 30 rotate 'pen 30 5x5 scale 50% 2 scale 'fill-pen 1.5 1 0x0 [box 0x0 1x1] translate 2x2",
        "skew 10 skew 10 20 0x0 transform 30 1 1 0x0 transform 'pen 0x0 30 1 1 0x0 [line 0x0 1x1]",
        "matrix [1 0 0 1 0 0] matrix 'pen [1 0 0 1.5 0 0] reset-matrix invert-matrix 'fill-pen",
        "push [pen red line 0x0 1x1] [fill-pen blue [box 0x0 1x1]] line (1.5, 2.5) 5x5",
        "font fnt text 0x0 \"a\" text (1.5, 0.5) \"b\"",
    };
    // fnt is replaced with an object whose colour is none, and the font command accepts it.
    run("fnt: make object! [color: none]");
    for (const char* block : blocks) EXPECT_EQ(draw(block), "ok") << block;
}

TEST_F(Draw, InvalidBlocksNameTheOffendingValue) {
    const char* cases[][2] = {
        {"line 0x0", "draw-invalid@2"},
        {"line 0x0 10x0 foo", "draw-invalid@4"},
        {"polygon 0x0 5x5", "draw-invalid@4"},
        {"triangle 0x0 5x5", "draw-invalid@4"},
        {"box 0x0 10x10 blue", "draw-invalid@4"},
        {"box 0x0", "draw-invalid@3"},
        {"rotate 'foo 30", "draw-invalid@2"},
        {"reset-matrix 'foo", "draw-invalid@2"},
        {"matrix [1 0 0 1 0]", "draw-invalid@1"},
        {"matrix [1 0 0 1 0 x]", "draw-invalid@1"},
        {"pen foo", "draw-invalid@2"},
        {"pen not-colour", "draw-invalid@2"},
        {"pen", "draw-invalid@2"},
        {"fill-pen linear blue green 0x0 box 1x1 2x2", "draw-invalid@6"},
        {"fill-pen radial blue green 0x0 0x0", "draw-invalid@6"},
        {"fill-pen linear 0x0 0 10 red", "draw-invalid@7"},
        {"fill-pen pattern 4x4 flip-y", "draw-invalid@5"},
        {"fill-pen bitmap 42", "draw-invalid@3"},
        {"fill-pen bitmap img2", "draw-invalid@3"},
        {"shape [curve 0x0 1x1]", "draw-invalid@4"},
        {"shape [move 0x0 jump 1x1]", "draw-invalid@3"},
        {"shape [move 0x0 42]", "draw-invalid@3"},
        {"shape 5", "draw-invalid@2"},
        {"anti-alias 5", "draw-invalid@1"},
        {"shadow foo", "draw-invalid@2"},
        {"image 42", "draw-invalid@2"},
        {"image img crop 0x0", "draw-invalid@5"},
        {"text 0x0 42", "draw-invalid@3"},
        {"font 42", "draw-invalid@2"},
        {"spline 0x0 closed", "draw-invalid@3"},
        {"frob 1", "draw-invalid@1"},
        {"42", "draw-invalid@1"},
        {"[line 0x0 1x1] [line 0x0]", "draw-invalid@2"},
    };
    // Positions are 1-based in the drawn block. A command cut short points past the end ("pen"
    // gives @2), and a malformed matrix block is reported at the matrix word (@1).
    for (auto& c : cases) EXPECT_EQ(draw(c[0]), c[1]) << c[0];
}

TEST_F(Draw, ABlockThatHoldsItselfIsInfinite) {
    // Appending d to itself makes its fourth value the block being drawn; the line is painted
    // before the error.
    run("d: copy [line 0x0 1x1] append/only d d");
    EXPECT_EQ(draw_word("d"), "draw-infinite@4");
    run("inner: copy [] d: reduce ['line 0x0 1x1 inner] append/only inner d");
    EXPECT_EQ(draw_word("d"), "draw-infinite@1");  // met again inside the inner block
    run("d: copy [] s: copy [move 0x0] append/only s s append d reduce ['shape s]");
    // s holds itself at its position 3, which is where the shape walk meets it again.
    EXPECT_EQ(draw_word("d"), "draw-infinite@3");
    EXPECT_EQ(rows(2), (Rows{"#...................", ".#.................."}));  // drawn stays drawn
}

TEST_F(Draw, SetWordsMarkTheNextCommand) {
    EXPECT_EQ(draw("p: line 0x0 2x0"), "ok");
    // p refers to d at the line command's position, index 2, just after the set-word.
    EXPECT_EQ(run("reduce [index? p p/1]"), "[2 line]");
    // Changing p/3 changes d itself, so redrawing d paints the line out to 4x0.
    run("p/3: 4x0");
    EXPECT_EQ(draw_word("d"), "ok");
    EXPECT_EQ(row(0), "#####...............");
    EXPECT_EQ(draw("shape [m: move 0x0]"), "ok");
    EXPECT_EQ(run("m/1"), "move");
}

TEST_F(Draw, ErrorsAreQuietWhenSilentAndPrintedWhenCaught) {
    // With silent? true the error is swallowed: drawing stops at frob, the second line is not
    // drawn, and draw still returns "ok".
    run("system/view/silent?: true");
    EXPECT_EQ(draw("line 0x0 2x0 frob line 0x1 2x1"), "ok");
    EXPECT_EQ(rows(2), (Rows{"###.................", "...................."}));
    run("system/view/silent?: false");
    // With catching set, the error message is printed and nothing after frob is drawn; without
    // catching, the same block throws draw-invalid@4.
    testing::internal::CaptureStdout();
    EXPECT_EQ(draw("line 0x2 2x2 frob line 0x3 2x3", true), "ok");
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("DRAW - invalid input at:"), std::string::npos) << printed;
    EXPECT_EQ(rows(4)[3], "....................");
    EXPECT_EQ(draw("line 0x2 2x2 frob"), "draw-invalid@4");
}

TEST_F(Draw, PushAndLocalBlocksRestoreTheState) {
    // The push block's pen off and fill-pen blue end with it, so the line uses the red pen and the
    // box is framed but not filled.
    EXPECT_EQ(draw("pen red push [pen off fill-pen blue] line 0x0 1x0 box 0x1 2x3"), "ok");
    EXPECT_EQ(rows(4), (Rows{"##..................", "+-+.................", "|.|.................",
                             "+-+................."}));
    SetUp();
    // The block after translate scopes both the translation and the pen off, so the line starts at
    // 0x0 and is drawn.
    EXPECT_EQ(draw("translate 1x1 [pen off] line 0x0 1x0"), "ok");
    EXPECT_EQ(row(0), "##..................");
}

TEST_F(Draw, ImagesHaveNoCellsButTheirCommandsAreChecked) {
    interp_run_on_big_stack([] {
        Cell word, image, block;
        run("d: [line 0x0 5x5 box 0x0 3x3]");
        word_from_cstring(&word, "img");
        image = *word_get_any(&word);
        word_from_cstring(&word, "d");
        block = *word_get_any(&word);
        GcRootCell keep_image(&image), keep_block(&block);
        // A null widget with an image target paints no screen cells; DrawClip{} is the default
        // clip.
        draw_into_image(nullptr, &image, &block, 0, 0, DrawClip{}, false);
    });
    EXPECT_EQ(painted(), 0);
    run("d: [line 0x0 frob]");
    std::string id;
    interp_run_on_big_stack([&] {
        Cell word, image, block;
        word_from_cstring(&word, "img");
        image = *word_get_any(&word);
        word_from_cstring(&word, "d");
        block = *word_get_any(&word);
        GcRootCell keep_image(&image), keep_block(&block);
        try {
            // The same kind of block with an invalid word still raises draw-invalid, so commands
            // are checked on the image path too.
            draw_into_image(nullptr, &image, &block, 0, 0, DrawClip{}, false);
        } catch (const KelThrow& t) {
            id = t.id;
        }
    });
    EXPECT_EQ(id, "draw-invalid");
}

TEST_F(Draw, RichTextStylesApplyToTheirRanges) {
    // Runs the style block against the given cells under a context with no screen, reporting
    // errors the same way draw does.
    auto styled = [](const std::string& styles, int length, std::vector<TuiCell>& cells) {
        run("s: [" + styles + "]");
        std::string result = "ok";
        interp_run_on_big_stack([&] {
            Cell word, block;
            word_from_cstring(&word, "s");
            block = *word_get_any(&word);
            GcRootCell keep(&block);
            DrawContext ctx;
            draw_begin_without_cells(&ctx);
            try {
                draw_rich_text_styles(&ctx, cells, &block, length, false);
            } catch (const KelThrow& t) {
                result = t.id + "@" + std::to_string(t.args[0].data1 + 1);
            }
        });
        return result;
    };
    std::vector<TuiCell> cells(6);
    // Ranges are 1-based start x length: 1x3 covers cells 0..2, 4x2 covers cells 3..4, and 5x10
    // runs from cell 4 to the end, cut at length 6. Red after bold colours cells 0..2. Blue after
    // underline leaves the foreground 0, and backdrop green sets cell 5's background.
    EXPECT_EQ(styled("1x3 bold 255.0.0 4x2 italic 5x10 underline blue 'dash backdrop green", 6, cells), "ok");
    std::vector<uint32_t> styles, fgs;
    for (const TuiCell& c : cells) styles.push_back(c.style), fgs.push_back(c.fg);
    uint32_t red = tui_rgb_to_xterm256(0xFF);
    EXPECT_EQ(styles, (std::vector<uint32_t>{TUI_BOLD, TUI_BOLD, TUI_BOLD, TUI_ITALIC, TUI_ITALIC | TUI_UNDERLINE,
                                             TUI_UNDERLINE}));
    EXPECT_EQ(fgs, (std::vector<uint32_t>{red, red, red, 0, 0, 0}));
    EXPECT_EQ(cells[5].bg, tui_rgb_to_xterm256(0xFF00));
    // A double-width character covers two cells; its tail takes its style.
    std::vector<TuiCell> wide(3);
    // Cell 1 is marked as the tail of a wide character at cell 0.
    wide[1].style = TUI_WIDE_TAIL;
    EXPECT_EQ(styled("1x1 strike \"mono\" 12 2x1 border", 2, wide), "ok");
    // Strike on character 1 reaches the tail cell, while the 2x1 border range leaves cell 2
    // unstyled.
    EXPECT_EQ(wide[1].style, TUI_WIDE_TAIL | TUI_STRIKE);
    EXPECT_EQ(wide[2].style, 0u);
    // frob at position 2 is refused, and backdrop with nothing after it points one past the end.
    EXPECT_EQ(styled("1x2 frob", 2, wide), "draw-invalid@2");
    EXPECT_EQ(styled("1x2 backdrop", 2, wide), "draw-invalid@3");
    // Negative and zero-length ranges are accepted without error.
    EXPECT_EQ(styled("-5x2 bold 0x-3 italic", 2, wide), "ok");
}

}  // namespace
}  // namespace kel
