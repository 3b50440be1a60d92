// Fuzz target for the VID layout dialect: the input bytes drive a generator
// of layouts (a header with titles, sizes and backdrops of every kind,
// faces of every style with their options, nested and divided panels,
// group-boxes and tab-panels, origin, space, pad, at, across, below and
// return with alignment words, styles, texts wide, empty, multi-line and
// in CJK, and rich text whose fonts are named by strings, sizes or
// blocks), laid out plain or tight with `silent?` on or off, and each
// window that comes out shown and drawn on the screen of cells. Faces
// placed with `at` and draw blocks cover halves of double-width
// characters: the frame sent must put every cell at its column.
//
// Words hold a function that counts its calls, `quit` and a date, and
// stand after every keyword that takes a value; no expression the
// generator writes names them, so the count stays 0 and the program never
// ends. A layout fails only with the dialects' syntax errors (or with
// no-value, for a word with none given as an argument), and every
// face it places has a pair or a point for its offset and its size.
#include <cstdint>
#include <cstdio>
#include <string>

#include "gui/tui_screen.h"
#include "runtime/core/gc.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/stack.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_frame.h"
#include "tests/fuzz/fuzz_gen.h"
#include "tests/fuzz/fuzz_run.h"

using namespace kel;

namespace {

using fuzz::Gen;

// Run once: the words the layouts use, and the check of one layout, which
// leaves none in fz-bad or a block saying what went wrong.
const char kSetup[] = R"(
fz-calls: 0
fz-count: does [fz-calls: fz-calls + 1 1x1]
fz-quit: :quit
fz-day: 1-Jan-2020
fz-red: 255.0.0
fz-img: make image! 3x2
fz-bad: none
fz-known: [vid-invalid-syntax rtd-invalid-syntax rtd-no-match no-value]
fz-planar?: func [v] [any [pair? :v point2D? :v]]
fz-walk: func [pane [block!] /local face] [
    foreach face pane [
        unless all [object? :face fz-planar? get in face 'offset fz-planar? get in face 'size] [
            fz-bad: reduce ['geometry face]
        ]
        if block? get in face 'pane [fz-walk face/pane]
    ]
]
fz-run: func [spec [block!] tight? [logic!] silent? [logic!] /local result] [
    fz-bad: none
    fz-calls: 0
    system/view/silent?: silent?
    set/any 'result try [either tight? [layout/tight spec] [layout spec]]
    system/view/silent?: false
    case [
        fz-calls <> 0 [fz-bad: reduce ['called fz-calls]]
        error? :result [unless find fz-known result/id [fz-bad: result]]
        not object? :result [fz-bad: reduce ['result :result]]
        true [
            fz-walk result/pane
            unless fz-bad [view/no-wait result]
        ]
    ]
]
)";

const char* const kStyles[] = {
    "text", "button", "field", "area", "base", "box", "rich-text", "check", "radio", "text-list",
    "drop-list", "drop-down", "progress", "slider", "image", "h1", "toggle",
};
const char* const kTexts[] = {
    "\"a\"", "\"abcdefghijkl\"", "\"ab^/cde\"", "\"\xE4\xB8\xAD\xE6\x96\x87\"", "\"\"", "\"Cancel\"", "\"OK\"",
    "\"\xE4\xB8\xAD\xE6\x96\x87\xE4\xB8\xAD\xE6\x96\x87\xE4\xB8\xAD\"", "\"a\xE4\xB8\xAD^(200B)b\xE6\x96\x87^(FF01)\"",
};
// Places where a face covers part of the faces before it.
const char* const kAt[] = {"0x0", "1x0", "2x0", "3x1", "1x1", "4x2", "(1.5, 0.5)"};
const char* const kSizes[] = {"3x1", "12x2", "0x0", "1x5", "(2.5, 1.5)", "(0.5, 3)", "20x1"};
// Every value a word of the target's own may hold, and values of no use.
const char* const kWords[] = {
    "fz-count", "fz-quit", "fz-day", "fz-red", "fz-img", "none", "no-such-word", "fz-spare",
};
const char* const kBackdrops[] = {"1.2.3", "fz-red", "#00FF00", "#GG", "fz-img", "5", "\"s\""};
// Keywords that take a value, given a word of the target's own.
const char* const kValueKeywords[] = {
    "font", "para", "font-name", "font-size", "font-color", "options", "select", "rate", "default",
    "hint", "cursor", "init", "with", "react", "on-click",
};
const char* const kFlags[] = {
    "bold", "italic", "underline", "strike", "left", "center", "right", "top", "middle", "bottom",
    "wrap", "no-wrap", "hidden", "disabled", "focus", "loose", "tight", "all-over", "no-border",
};
const char* const kOptions[] = {
    "font-size 12", "font-name \"Mono\"", "font-color fz-red", "font [size: 9]", "para [wrap?: true]",
    "select 2", "rate 2", "hint \"h\"", "cursor hand", "default 5", "extra 1", "options [class: small]",
    "on-click [fz-x: 1]", "with [color: 1.2.3]", "data [\"a\" \"b\"]", "data 50%", "1.2.3", "fz-red",
    "#FF0000", "3", "12", "draw [pen fz-red box 0x0 2x2]", "[fz-x: 2]", ":print",
    "draw [pen fz-red box 1x0 3x2]", "draw [fill-pen fz-red box 1x0 2x1]", "draw [pen fz-red line 1x0 6x0]",
    "draw [text 1x0 \"\xE4\xB8\xAD\xE6\x96\x87\"]", "draw [pen fz-red circle 3x1 2]",
};
// Rich text: fonts by string, size and block, styles, colours and
// hostile blocks.
const char* const kRichText[] = {
    "[f \"Mono\" \"x\" /f]", "[font \"A\" [\"x\"]]", "[<font> \"Mono\" \"x\" </font>]", "[f [12 \"M\"] \"x\" /f]",
    "[f [\"M\" 9] b \"xy\" /b /f]", "[b \"x\" i [\"y\"] /b]", "[fz-red \"x\"]", "[bg #FF0000 \"x\" /bg]",
    "[f fz-count \"x\" /f]", "[f \"A\"]", "[b/i/fz-red [\"x\"]]", "[\"plain\"]", "[f 12 \"x\" /i]",
    "[f fz-day \"x\" /f]", "[1x2 bold]", "[]", "[f \"\" \"\" /f]", "[\"\xE4\xB8\xAD\" f \"Mono\" [\"a^/b\"]]",
};
const char* const kAligns[] = {"left", "center", "right", "top", "middle", "bottom"};

void body(Gen& g, std::string& out, int depth);

void face(Gen& g, std::string& out, int depth) {
    uint32_t kind = g.pick(depth >= 2 ? 6 : 9);
    if (g.pick(6) == 0) out += "fz-name: ";
    if (kind == 6 || kind == 7) {
        out += kind == 6 ? "panel " : "group-box ";
        if (g.pick(2)) out += std::to_string(1 + g.pick(3)) + " ";
        body(g, out, depth + 1);
        out += ' ';
        return;
    }
    if (kind == 8) {
        out += "tab-panel [\"A\" ";
        body(g, out, depth + 1);
        if (g.pick(2)) {
            out += " \"B\" ";
            body(g, out, depth + 1);
        }
        out += "] ";
        if (g.pick(3) == 0) out += ":print ";
        return;
    }
    // fzs is a style only after a style definition.
    const char* style = g.pick(30) ? g.from(kStyles) : "fzs";
    out += style;
    out += ' ';
    if (std::string(style) == "rich-text" && g.pick(3)) {
        out += g.pick(4) ? "data " : "";
        out += g.from(kRichText);
        out += ' ';
    }
    uint32_t options = g.pick(4);
    for (uint32_t k = 0; k < options; k++) {
        // The words of the target's own are rare: most of them end the
        // layout at once.
        switch (g.pick(40)) {
        case 0: case 1: case 2: case 3: case 4: case 5: case 6: out += g.from(kTexts); break;
        case 7: case 8: case 9: case 10: out += g.from(kSizes); break;
        case 11: case 12: case 13: case 14: case 15: out += g.from(kFlags); break;
        case 38: out += std::string(g.from(kValueKeywords)) + " " + g.from(kWords); break;
        case 39: out += g.from(kWords); break;
        default: out += g.from(kOptions); break;
        }
        out += ' ';
    }
}

// One face or keyword of a body.
void item(Gen& g, std::string& out, int depth) {
    switch (g.pick(20)) {
    case 0: out += "across "; break;
    case 1: out += "below "; break;
    case 2: out += "return "; break;
    case 3: out += std::string("origin ") + g.from(kSizes) + " "; break;
    case 4: out += std::string("space ") + g.from(kSizes) + " "; break;
    case 5: out += std::string("pad ") + g.from(kSizes) + " "; break;
    case 6: out += std::string("at ") + (g.pick(3) ? g.from(kAt) : g.from(kSizes)) + " "; break;
    case 7: out += std::string(g.from(kAligns)) + " "; break;
    case 8: out += "style fzs: text \"q\" "; break;
    case 9:
        if (g.pick(3) == 0) out += std::string(g.pick(2) ? "origin " : "space ") + g.from(kWords) + " ";
        break;
    default: face(g, out, depth);
    }
}

void body(Gen& g, std::string& out, int depth) {
    out += '[';
    uint32_t count = g.pick(depth == 0 ? 14 : 6);
    for (uint32_t k = 0; k < count; k++) item(g, out, depth);
    out += ']';
}

void header(Gen& g, std::string& out) {
    uint32_t count = g.pick(4);
    for (uint32_t k = 0; k < count; k++) {
        switch (g.pick(12)) {
        case 0: out += "title \"T\" "; break;
        case 1: out += std::string("size ") + g.from(kSizes) + " "; break;
        case 2: out += std::string("backdrop ") + g.from(kWords) + " "; break;
        case 4: case 5: case 6: case 7: break;
        case 3: out += "on-close [fz-x: 3] "; break;
        default: out += std::string("backdrop ") + g.from(kBackdrops) + " ";
        }
    }
}

void setup() {
    static bool ready = false;
    if (ready) return;
    ready = true;
    fuzz::boot_quiet_once();
    interp_run_on_big_stack([] {
        StackGuard guard;
        Cell* block = stack_push_cell();
        Cell* out = stack_push_cell();
        fuzz::load_and_do(kSetup, block, out);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 300) return 0;
    setup();
    // Past its end the input goes on as a stream seeded by all of it, so
    // that a short input still makes a layout of many faces.
    Gen g{data, size};
    g.endless = true;
    uint32_t mode = g.byte();
    std::string spec = "[";
    header(g, spec);
    std::string rest;
    body(g, rest, 0);
    spec += rest.substr(1);
    std::string code = "fz-run " + spec + (mode & 1 ? " true" : " false") + (mode & 2 ? " true" : " false");

    g_tui_screen.frame_row = 0;
    interp_run_on_big_stack([&] {
        StackGuard guard;
        Cell* block = stack_push_cell();
        Cell* out = stack_push_cell();
        fuzz::load_and_do(code, block, out);
        Cell word;
        word_from_cstring(&word, "fz-bad");
        if (!word_get_any(&word)->is(TYPE_NONE)) {
            console_set_output_fd(2);
            fuzz::load_and_do("print mold/flat/part fz-bad 2000", block, out);
            std::fprintf(stderr, "layout gone wrong: %s\n", code.c_str());
            std::abort();
        }
        tui_mark_redraw();
        tui_refresh();
        check(g_tui_screen.cells.size() >= static_cast<size_t>(g_tui_screen.width) * g_tui_screen.height);
        fuzz::check_frame_columns();
        fuzz::load_and_do("unview/all", block, out);
    });
    return 0;
}
