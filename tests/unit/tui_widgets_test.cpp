// Widgets of shown faces drawn into the screen's cells, and their built-in
// input: fields, areas, check boxes, radios, text-lists, group-boxes, hints, text
// with SGR codes, image cells. The faces are plain objects with the fields
// the backend reads; the suite brings the runtime up without the library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/backend_routines.h"
#include "gui/tui_events.h"
#include "gui/tui_render.h"
#include "gui/tui_screen.h"
#include "gui/tui_widget.h"
#include "gui/tui_face.h"
#include "gui/tui_widgets.h"
#include "runtime/boot/boot.h"
#include "runtime/boot/system_object.h"
#include "runtime/core/gc.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/event.h"
#include "runtime/datatypes/handle.h"
#include "runtime/datatypes/logic.h"
#include "runtime/eval/interpreter.h"
#include "runtime/eval/stack.h"
#include "runtime/startup.h"
#include "tests/unit/global_source.h"
#include "tests/unit/runtime_fixture.h"

namespace kel {
namespace {

using test::run;

Cell global(const char* name) {
    Cell word;
    word_from_cstring(&word, name);
    return *word_get_any(&word);
}

// The face fields the backend reads, with [fields] set on top.
std::string face_spec(const std::string& fields) {
    return "make object! [type: 'base offset: 0x0 size: 10x1 text: none image: none color: none data: none "
           "enabled?: true visible?: true selected: none flags: none options: none pane: none state: none "
           "rate: none para: none font: none draw: none " + fields + "]";
}

class TuiWidgets : public ::testing::Test {
protected:
    TuiWidget* window = nullptr;

    static void SetUpTestSuite() {
        interp_run_on_big_stack([] {
            runtime_boot();
            event_init();
            tui_symbols_init();
        });
        run("system: make object! [view: none]");
        system_object_attach();
    }
    void SetUp() override {
        run(R"(
            log: make block! 20
            system/view: make object! [
                auto-sync?: true
                awake: func [event /with face] [append log event/type none]
            ]
        )");
        g_tui_loop = TuiLoop{};
        tui_screen_init(2);
        window = make("win", "type: 'window size: 20x6");
        tui_show_window(window);
    }
    void TearDown() override {
        interp_run_on_big_stack([&] { tui_free_widget(window); });
        g_tui_loop = TuiLoop{};
    }

    // A face made from [fields] under the name [name], and its widget.
    TuiWidget* make(const char* name, const std::string& fields, TuiWidget* parent = nullptr) {
        run(std::string(name) + ": " + face_spec(fields));
        TuiWidget* w = nullptr;
        interp_run_on_big_stack([&] {
            Cell face = global(name);
            w = tui_make_widget(&face, parent);
        });
        return w;
    }
    TuiWidget* child(const char* name, const std::string& fields) { return make(name, fields, window); }

    // Draws the window on a screen of its size.
    void draw() {
        TuiScreen& s = g_tui_screen;
        s.width = 20;
        s.height = 6;
        s.cells.assign(120, TuiCell{});
        interp_run_on_big_stack([&] { tui_render_window(window); });
    }
    static const TuiCell& cell(int x, int y) { return g_tui_screen.cells[static_cast<size_t>(y) * 20 + x]; }
    // Row [y] from column [x], [n] cells, as UTF-8 (a blank or a wide tail as a space).
    static std::string row(int y, int x = 0, int n = 20) {
        std::string out;
        for (int i = x; i < x + n; ++i) {
            uint32_t c = cell(i, y).code;
            if (c < 0x80) {
                out += c ? static_cast<char>(c) : ' ';
            } else {
                char buf[5] = {};
                int len = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
                for (int k = len - 1; k > 0; --k, c >>= 6) buf[k] = static_cast<char>(0x80 | (c & 0x3F));
                buf[0] = static_cast<char>((len == 2 ? 0xC0 : len == 3 ? 0xE0 : 0xF0) | c);
                out += buf;
            }
        }
        return out;
    }
    static void key(TuiWidget* w, int32_t code) {
        interp_run_on_big_stack([&] { w->on_event(w, EVT_KEY, 0, 0, code); });
    }
    // destroy-view of the face under [name].
    static void destroy(const char* name) {
        interp_run_on_big_stack([&] {
            Cell face = global(name), no{};
            logic_set(&no, false);
            Cell* args[2] = {&face, &no};
            lib_gui_destroy_view(args, 2);
        });
    }
    // The state block that show gives a face: its widget's handle first.
    static void shown(const char* name, const TuiWidget* w) {
        run(std::string(name) + "/state: reduce [none 0 none false]");
        interp_run_on_big_stack([&] {
            Cell face = global(name);
            Cell state = tui_field(&face, "state");
            handle_set_cell(block_cell_edit(&state, state.data1), w->handle, HANDLE_WINDOW);
        });
    }
};

TEST_F(TuiWidgets, FaceTextIsPlacedByItsPara) {
    struct Case {
        const char* fields;
        int y;
        const char* row;
    } cases[] = {
        {"size: 8x1 text: \"ab\"", 0, "ab      "},
        {"size: 8x1 text: \"ab\" para: make object! [align: 'right v-align: none wrap?: false]", 0, "      ab"},
        {"size: 8x3 text: \"ab\" para: make object! [align: 'center v-align: 'middle wrap?: false]", 1, "   ab   "},
        {"size: 8x3 text: \"ab\" para: make object! [align: none v-align: 'bottom wrap?: false]", 2, "ab      "},
        {"size: 4x2 text: \"abcdef\" para: make object! [align: none v-align: none wrap?: true]", 1, "ef  "},
        {"size: 4x2 text: \"abcdef\"", 0, "abcd"},
        {"size: 4x1 text: \"x^/y\"", 0, "x   "},
        // The hint stands in for empty text.
        {"size: 8x1 text: \"\" options: [hint \"name\"]", 0, "name    "},
    };
    for (const Case& c : cases) {
        TuiWidget* w = child("t", c.fields);
        draw();
        std::string fields = c.fields;
        int width = fields[6] - '0';
        EXPECT_EQ(row(c.y, 0, width), c.row) << c.fields;
        interp_run_on_big_stack([&] { tui_free_widget(w); });
    }
}

TEST_F(TuiWidgets, HintIsDimAndTextIsNot) {
    child("t", "size: 8x1 text: none options: [hint \"name\"]");
    child("u", "offset: 0x1 size: 8x1 text: \"name\" options: [hint \"other\"]");
    draw();
    EXPECT_EQ(row(0, 0, 4), "name");
    EXPECT_TRUE(cell(0, 0).style & TUI_DIM);
    EXPECT_EQ(row(1, 0, 4), "name");
    EXPECT_FALSE(cell(0, 1).style & TUI_DIM);
}

TEST_F(TuiWidgets, SgrCodesInTextColourAndStyleTheCells) {
    child("t", "size: 12x1 text: \"^[[31mabc^[[0mde^[[1;38;5;200mf^[[21mg\"");
    draw();
    EXPECT_EQ(row(0, 0, 7), "abcdefg");
    for (int x = 0; x < 3; ++x) EXPECT_EQ(cell(x, 0).fg, tui_basic_color(1)) << x;
    EXPECT_EQ(cell(3, 0).fg, 0u);
    EXPECT_EQ(cell(5, 0).fg, tui_palette_color(200));
    EXPECT_TRUE(cell(5, 0).style & TUI_BOLD);
    EXPECT_FALSE(cell(6, 0).style & TUI_BOLD);
    EXPECT_EQ(row(0, 7, 5), "     ");
}

TEST_F(TuiWidgets, DoubleWidthCharactersAndTheClip) {
    // Three wide characters in 5 cells: the third does not fit.
    child("t", "size: 5x1 text: \"\xE4\xB8\x80\xE4\xBA\x8C\xE4\xB8\x89\"");
    draw();
    EXPECT_EQ(cell(0, 0).code, 0x4E00u);
    EXPECT_TRUE(cell(1, 0).style & TUI_WIDE_TAIL);
    EXPECT_EQ(cell(2, 0).code, 0x4E8Cu);
    EXPECT_EQ(cell(4, 0).code, static_cast<uint32_t>(' '));
    EXPECT_EQ(cell(5, 0).code, 0u);
}

TEST_F(TuiWidgets, ChildrenAreClippedToTheirParent) {
    TuiWidget* panel = child("p", "offset: 2x1 size: 4x2 color: 255.0.0");
    run("q: " + face_spec("offset: 2x0 size: 6x3 text: \"abcdef\""));
    interp_run_on_big_stack([&] {
        Cell face = global("q");
        tui_make_widget(&face, panel);
    });
    draw();
    EXPECT_EQ(row(1, 0, 10), "    ab    ");
    EXPECT_EQ(cell(2, 1).bg, tui_rgb_to_xterm256(0xFF));
    EXPECT_EQ(row(3, 0, 10), "          ");
}

TEST_F(TuiWidgets, FieldEditsItsTextWithinItsWidth) {
    TuiWidget* f = child("f", "type: 'field size: 10x1 text: \"0123456789\"");
    EXPECT_EQ(f->caret.index, 10);
    key(f, 'x');
    EXPECT_EQ(run("f/text"), "\"0123456789\"");
    key(f, 127);
    key(f, -23);  // left
    key(f, -23);
    key(f, 'x');
    EXPECT_EQ(run("f/text"), "\"0123456x78\"");
    EXPECT_EQ(f->caret.column, 8);
    key(f, 2);  // Ctrl-B
    key(f, 8);
    key(f, 8);
    EXPECT_EQ(run("f/text"), "\"01234x78\"");
    EXPECT_EQ(f->caret.column, 5);
    // A wide character takes two cells of the width and moves the caret by two.
    key(f, 0x4E00);
    EXPECT_EQ(f->caret.column, 7);
    EXPECT_EQ(f->caret.text_width, 10);
    key(f, 'y');
    EXPECT_EQ(run("f/text"), "\"01234\u4E00x78\"");
    for (int i = 0; i < 5; ++i) key(f, 6);  // Ctrl-F past the end stays at the end
    EXPECT_EQ(f->caret.index, 9);
    EXPECT_EQ(f->caret.column, 10);
    // A field without text gets an empty string at its first key.
    TuiWidget* g = child("g", "type: 'field offset: 0x1 size: 4x1");
    key(g, 'a');
    EXPECT_EQ(run("g/text"), "\"a\"");
    // The caret stands after the text when the field has the focus.
    tui_set_focus(g);
    draw();
    EXPECT_EQ(g_tui_screen.caret_col, 1);
    EXPECT_EQ(g_tui_screen.caret_row, 1);
}

// An edit sets the face's text through its on-change* and then sends
// `change`; caret moves and refused keys send nothing. The caret stays at
// the edit unless a handler gave the face other text.
TEST_F(TuiWidgets, FieldEditsReachTheFaceAndSendChange) {
    TuiWidget* f = child("f", "type: 'field size: 4x1 text: \"ac\" on-change*: func [word old new] ["
                              "append log reduce [word old new] "
                              "if new = \"abcd\" [set-quiet in self 'text copy \"zz\"]]");
    key(f, -23);  // left
    key(f, 'b');
    EXPECT_EQ(run("log"), "[text \"ac\" \"abc\" change]");
    EXPECT_EQ(f->caret.index, 2);
    EXPECT_EQ(f->caret.column, 2);
    run("clear log");
    key(f, 6);  // Ctrl-F
    key(f, 'd');
    EXPECT_EQ(run("reduce [log f/text]"), "[[text \"abc\" \"abcd\" change] \"zz\"]");
    EXPECT_EQ(f->caret.index, 2);
    run("clear log");
    for (int32_t k : {'x', 'y', 'q'}) key(f, k);  // the third does not fit
    key(f, 2);                                    // Ctrl-B
    EXPECT_EQ(run("reduce [f/text length? log]"), "[\"zzxy\" 8]");
    run("clear log");
    key(f, 8);
    EXPECT_EQ(run("log"), "[text \"zzxy\" \"zzy\" change]");
    EXPECT_EQ(f->caret.index, 2);
}

// Where the layout puts each character is where the drawer draws it:
// wrapping at the width, a line feed ending a full row, a wide character
// that does not fit the row's end, a zero-width mark.
TEST_F(TuiWidgets, TextLayoutAgreesWithTheDrawer) {
    struct Case {
        std::vector<uint32_t> text;
        int width;
    } cases[] = {
        {{'a', 'b', 'c', 'd', 'e', 'f'}, 4},
        {{'a', 'b', '\n', 'c', '\n', '\n', 'd'}, 2},
        {{'a', 0x4E00, 'b', 0x4E8C}, 2},
        {{'a', 'b', 'c', 0x4E00, 'd'}, 4},
        {{'e', 0x301, 'x', 'y', 0x301}, 2},
        {{0x4E00, 'a', 0x4E00}, 1},  // too wide for any row: not drawn, and the next starts a row
    };
    for (const Case& c : cases) {
        draw();  // a blank screen
        TuiTextOptions o;
        o.layout = TUI_WRAP;
        o.wrap_right = c.width;
        interp_run_on_big_stack([&] { tui_draw_text(c.text, 0, 0, TuiClip{0, 0, 20, 6}, o); });
        std::vector<TuiTextPos> at = tui_text_layout(c.text, c.width);
        ASSERT_EQ(at.size(), c.text.size() + 1);
        for (size_t i = 0; i < c.text.size(); ++i) {
            int w = tui_char_width(c.text[i]);
            if (c.text[i] == '\n' || w == 0 || at[i].column + w > c.width) continue;
            EXPECT_EQ(cell(at[i].column, at[i].row).code, c.text[i]) << "width " << c.width << ", character " << i;
        }
    }
    // A row ends at the width: what follows a full row starts the next.
    std::vector<TuiTextPos> at = tui_text_layout({'a', 'b', 'c'}, 2);
    EXPECT_EQ(at[2].row, 1);
    EXPECT_EQ(at[3].column, 1);
}

// Keys edit an area of 4x2 cells across its lines; each step's text, caret
// (index, row and column in cells) and first visible row. Edits send
// `change`, moves send nothing.
TEST_F(TuiWidgets, AreaEditsAcrossLinesAndScrolls) {
    TuiWidget* a = child("a", "type: 'area size: 4x2 text: \"ab\"");
    EXPECT_EQ(a->caret.index, 2);
    constexpr int32_t kUp = -20, kDown = -21, kRight = -22, kLeft = -23, kEnd = -24, kHome = -25, kDelete = -27;
    struct Step {
        int32_t key;
        const char* text;
        int32_t index, row, column, first_row;
        bool edit;
    } steps[] = {
        {13, "ab^/", 3, 1, 0, 0, true},
        {'c', "ab^/c", 4, 1, 1, 0, true},
        {0x4E00, "ab^/c\u4E00", 5, 1, 3, 0, true},  // two cells wide
        {'d', "ab^/c\u4E00d", 6, 1, 4, 0, true},     // the row is full: the caret after it
        {'e', "ab^/c\u4E00de", 7, 2, 1, 1, true},    // wraps to a third row: the view scrolls
        {kUp, "ab^/c\u4E00de", 4, 1, 1, 1, false},   // the column of the wide character
        {kUp, "ab^/c\u4E00de", 1, 0, 1, 0, false},   // scrolls back
        {kUp, "ab^/c\u4E00de", 1, 0, 1, 0, false},   // the first row: stays
        {kEnd, "ab^/c\u4E00de", 2, 0, 2, 0, false},  // before the line feed
        {kRight, "ab^/c\u4E00de", 3, 1, 0, 0, false},
        {kLeft, "ab^/c\u4E00de", 2, 0, 2, 0, false},
        {kDelete, "abc\u4E00de", 2, 0, 2, 0, true},  // joins the lines; the wide character wraps
        {kDown, "abc\u4E00de", 4, 1, 2, 0, false},
        {kDown, "abc\u4E00de", 4, 1, 2, 0, false},   // the last row: stays
        {kHome, "abc\u4E00de", 0, 0, 0, 0, false},
        {8, "abc\u4E00de", 0, 0, 0, 0, false},       // nothing before the caret
        {kEnd, "abc\u4E00de", 6, 1, 4, 0, false},
        {kDelete, "abc\u4E00de", 6, 1, 4, 0, false}, // nothing after it
        {127, "abc\u4E00d", 5, 1, 3, 0, true},
        {9, "abc\u4E00d^-", 6, 1, 4, 0, true},      // Tab, when it reaches the area, is a character
        {27, "abc\u4E00d^-", 6, 1, 4, 0, false},     // other control keys do nothing
    };
    int changes = 0;
    for (const Step& st : steps) {
        key(a, st.key);
        SCOPED_TRACE(::testing::Message() << "key " << st.key << " to " << st.text);
        changes += st.edit;
        EXPECT_EQ(run("a/text"), std::string("\"") + st.text + "\"");
        EXPECT_EQ(std::vector<int32_t>({a->caret.index, a->caret.row, a->caret.column, a->first_row}),
                  std::vector<int32_t>({st.index, st.row, st.column, st.first_row}));
        EXPECT_EQ(run("length? log"), std::to_string(changes));
    }
}

TEST_F(TuiWidgets, AreaDrawsFromItsFirstVisibleRow) {
    TuiWidget* a = child("a", "type: 'area offset: 1x1 size: 4x2 text: \"ab^/cdefg\"");
    tui_set_focus(a);
    run("clear log");
    draw();
    // The caret after the last character, on the third row: the view starts
    // at the second.
    EXPECT_EQ(a->first_row, 1);
    EXPECT_EQ(row(1, 0, 6), " cdef ");
    EXPECT_EQ(row(2, 0, 6), " g    ");
    EXPECT_EQ(g_tui_screen.caret_col, 2);
    EXPECT_EQ(g_tui_screen.caret_row, 2);
    // Text that shrinks under a scrolled view is shown from its top.
    key(a, 8);
    key(a, 8);
    draw();
    EXPECT_EQ(a->first_row, 0);
    EXPECT_EQ(row(1, 0, 6), " ab   ");
    EXPECT_EQ(row(2, 0, 6), " cde  ");
    run("clear log");
    // Empty text shows the hint.
    TuiWidget* b = child("b", "type: 'area offset: 6x0 size: 4x2 text: \"\" options: [hint \"note\"]");
    draw();
    EXPECT_EQ(row(0, 6, 4), "note");
    EXPECT_TRUE(cell(6, 0).style & TUI_DIM);
    // A click puts the caret at the character of the clicked cell, the
    // second cell of a wide character before it; below the text, at its end.
    struct Click {
        float x, y;
        int32_t index;
    } clicks[] = {{0, 0, 3}, {2, 0, 4}, {3, 1, 10}, {0, 1, 7}, {3, 2, 13}, {1, 0, 8}, {2, 5, 13}};
    run("b/text: \"ab^/c\u4E00d^/efghij\"");
    interp_run_on_big_stack([&] { tui_update_widget(b, TUI_CHANGED_TEXT); });
    b->first_row = 1;
    for (const Click& c : clicks) {
        interp_run_on_big_stack([&] { b->on_event(b, EVT_CLICK, c.x, c.y, 0); });
        EXPECT_EQ(b->caret.index, c.index) << c.x << "x" << c.y;
    }
    EXPECT_EQ(run("log"), "[]");
}

// A face updated for anything but its text keeps its caret; a new text
// puts the caret after its last character.
TEST_F(TuiWidgets, CaretStaysUnlessTheTextChanges) {
    TuiWidget* f = child("f", "type: 'field size: 6x1 text: \"abc\"");
    TuiWidget* a = child("a", "type: 'area offset: 0x1 size: 6x2 text: \"abc^/de\"");
    key(f, -23);
    key(a, -20);
    run("f/size: 5x1 a/color: 1.2.3");
    interp_run_on_big_stack([&] {
        tui_update_widget(f, TUI_CHANGED_SIZE);
        tui_update_widget(a, 0);
    });
    EXPECT_EQ(std::vector<int32_t>({f->caret.index, f->caret.column, a->caret.index, a->caret.row}),
              std::vector<int32_t>({2, 2, 2, 0}));
    run("f/text: \"xy\" a/text: \"x^/y^/z\"");
    interp_run_on_big_stack([&] {
        tui_update_widget(f, TUI_CHANGED_TEXT);
        tui_update_widget(a, TUI_CHANGED_TEXT);
    });
    EXPECT_EQ(std::vector<int32_t>({f->caret.index, f->caret.column, a->caret.index, a->caret.row, a->first_row}),
              std::vector<int32_t>({2, 2, 5, 2, 1}));
}

TEST_F(TuiWidgets, PasswordFieldsAreMasked) {
    child("f", "type: 'field size: 6x1 text: \"secret\" flags: [password]");
    draw();
    EXPECT_TRUE(cell(0, 0).style & TUI_MASKED);
}

TEST_F(TuiWidgets, CheckRadioAndTextListChangeTheirFaces) {
    TuiWidget* c = child("c", "type: 'check size: 4x1");
    TuiWidget* r = child("r", "type: 'radio offset: 0x1 size: 4x1 data: false");
    TuiWidget* t = child("t", "type: 'text-list offset: 0x2 size: 6x2 data: [\"a\" \"b\" \"c\"]");
    key(c, ' ');
    key(c, ' ');
    interp_run_on_big_stack([&] { c->on_event(c, EVT_CLICK, 0, 0, 0); });
    key(r, ' ');
    key(r, ' ');
    EXPECT_EQ(run("reduce [c/data r/data]"), "[true true]");
    EXPECT_EQ(run("log"), "[change change change change change]");
    run("clear log");
    key(t, -21);  // down: the first row
    key(t, -21);
    key(t, -21);
    key(t, -21);  // stays on the last
    EXPECT_EQ(run("t/selected"), "3");
    EXPECT_EQ(t->first_row, 1);
    interp_run_on_big_stack([&] { t->on_event(t, EVT_CLICK, 0, 0, 0); });
    EXPECT_EQ(run("t/selected"), "2");
    EXPECT_EQ(run("log"), "[select change select change select change select change]");
}

// The backend hears of a list's data once it changed: a scrolled list
// whose data shrank stays filled, and one emptied starts at its first row.
TEST_F(TuiWidgets, TextListScrollFollowsItsData) {
    TuiWidget* t = child("t", "type: 'text-list size: 6x2 data: [\"a\" \"b\" \"c\" \"d\" \"e\"]");
    shown("t", t);
    for (int i = 0; i < 5; ++i) key(t, -21);
    ASSERT_EQ(t->first_row, 3);
    auto told = [&](const char* change, const char* action, int32_t index) {
        run(change);
        interp_run_on_big_stack([&] {
            Cell face = global("t"), word{}, data = tui_field(&face, "data"), act{}, none{}, at{}, part{};
            word_from_cstring(&word, "data");
            word_from_cstring(&act, action);
            integer_set_cell(&at, index);
            integer_set_cell(&part, 0);
            Cell* args[7] = {&face, &word, &data, &act, &none, &at, &part};
            lib_gui_update_facet(args, 7);
        });
    };
    told("take/last t/data", "taken", 4);
    EXPECT_EQ(t->first_row, 2);
    EXPECT_EQ(run("t/selected"), "4");
    told("clear t/data", "cleared", 0);
    EXPECT_EQ(t->first_row, 0);
}

TEST_F(TuiWidgets, GroupBoxBordersAndTitle) {
    struct Case {
        const char* options;
        const char* top;
    } cases[] = {
        {"[border-corners round]", "\xE2\x95\xAD" "ab\xE2\x94\x80\xE2\x95\xAE"},
        {"[border-corners square]", "\xE2\x94\x8C" "ab\xE2\x94\x80\xE2\x94\x90"},
        {"none", "\xE2\x94\x8C" "ab\xE2\x94\x80\xE2\x94\x90"},
    };
    for (const Case& c : cases) {
        TuiWidget* g = child("g", std::string("type: 'group-box size: 5x3 text: \"ab\" options: ") + c.options);
        draw();
        EXPECT_EQ(row(0, 0, 5), c.top) << c.options;
        EXPECT_EQ(cell(0, 1).code, 0x2502u);
        EXPECT_EQ(cell(4, 2).code, c.top[2] == '\xAD' ? 0x256Fu : 0x2518u);
        interp_run_on_big_stack([&] { tui_free_widget(g); });
    }
}

TEST_F(TuiWidgets, HiddenWidgetsAreNeitherDrawnNorHit) {
    TuiWidget* w = child("h", "size: 4x1 text: \"abcd\"");
    run("h/visible?: false");
    interp_run_on_big_stack([&] { tui_update_widget(w, TUI_CHANGED_VISIBLE); });
    draw();
    EXPECT_EQ(row(0, 0, 4), "    ");
    EXPECT_TRUE(w->flags & TUI_W_HIDDEN);
    run("h/visible?: true h/offset: 1x1");
    interp_run_on_big_stack([&] { tui_update_widget(w, TUI_CHANGED_VISIBLE | TUI_CHANGED_OFFSET); });
    draw();
    EXPECT_EQ(row(1, 0, 5), " abcd");
}

TEST_F(TuiWidgets, ImageCellsAreHalfBlocks) {
    // Top half red, bottom half blue, the left column's top pixel transparent.
    run("img: make image! 8x8 repeat y 8 [repeat x 8 [poke img as-pair x y either y <= 4 [255.0.0.0] [0.0.255.0]]] "
        "poke img 1x1 0.0.0.255");
    TuiWidget* w = child("i", "size: 4x2 image: img");
    ASSERT_EQ(w->extra.size(), 8u);
    EXPECT_EQ(w->extra[0].code, static_cast<uint32_t>(' '));
    EXPECT_EQ(w->extra[1].code, 0x2584u);
    EXPECT_EQ(w->extra[1].bg, tui_rgb_to_xterm256(0x0000FF));
    EXPECT_EQ(w->extra[5].fg, tui_rgb_to_xterm256(0xFF0000));
    g_tui_screen.color_level = 4;
    interp_run_on_big_stack([&] { tui_build_image_cells(w); });
    EXPECT_EQ(w->extra[1].bg, tui_true_color(255, 0, 0));
}

TEST_F(TuiWidgets, FreedWidgetsLeaveNothingInTheLoop) {
    window->window->focused = nullptr;
    TuiWidget* a = child("a", "size: 4x1 rate: 10 flags: [focusable]");
    EXPECT_EQ(g_tui_loop.timers.size(), 1u);
    EXPECT_EQ(tui_focused_widget(), a);
    g_tui_loop.hovered = g_tui_loop.captured = a;
    g_tui_loop.pressed = {a};
    interp_run_on_big_stack([&] { tui_free_widget(a); });
    EXPECT_EQ(g_tui_loop.hovered, nullptr);
    EXPECT_EQ(g_tui_loop.captured, nullptr);
    EXPECT_TRUE(g_tui_loop.pressed.empty());
    EXPECT_TRUE(g_tui_loop.timers.empty());
    EXPECT_EQ(tui_focused_widget(), nullptr);
    EXPECT_TRUE(window->children.empty());
}

// A face taken out of a pane, or a window that no loop waits for while
// others stay open (one of view/no-wait), leaves the loops running; closing
// the window a loop waits for ends that loop, a loop around it waiting for
// another window running on; closing the last window ends every loop.
TEST_F(TuiWidgets, ClosingEndsTheLoopsThatWaitForTheWindow) {
    TuiWidget* other = make("other", "type: 'window size: 20x6");
    TuiWidget* spare = make("spare", "type: 'window size: 20x6");
    shown("other", other);
    shown("spare", spare);
    shown("b", child("b", "size: 4x1"));
    shown("win", window);
    auto& loops = g_tui_loop.loops;
    loops = {TuiLoopFrame{window->handle}, TuiLoopFrame{other->handle}, TuiLoopFrame{}};
    auto ended = [&] { return std::vector<bool>{loops[0].ended, loops[1].ended, loops[2].ended}; };
    destroy("b");
    EXPECT_EQ(ended(), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(run("b/state"), "none");
    EXPECT_TRUE(window->children.empty());
    destroy("spare");
    EXPECT_EQ(ended(), (std::vector<bool>{false, false, false}));
    destroy("win");
    EXPECT_EQ(ended(), (std::vector<bool>{true, false, false}));
    destroy("other");
    EXPECT_EQ(ended(), (std::vector<bool>{true, true, true}));
    EXPECT_TRUE(g_tui_loop.windows.empty());
    loops.clear();
    window = make("win", "type: 'window size: 20x6");  // for TearDown
}

// A window is current from its first showing. Showing it again (enabled
// again under a closed modal one) leaves the keys where they are; closing
// the current window makes current again the one that was current when it
// opened, or, when that one closed meanwhile, the one that one came from.
TEST_F(TuiWidgets, ClosingAWindowGivesTheKeysBackToItsOpener) {
    shown("win", window);
    TuiWidget* child_window = make("c", "type: 'window size: 20x6");
    shown("c", child_window);
    tui_show_window(child_window);
    TuiWidget* alert = make("a", "type: 'window size: 20x6");
    shown("a", alert);
    tui_show_window(alert);
    tui_show_window(child_window);
    tui_show_window(window);
    EXPECT_EQ(tui_current_window(), alert);
    destroy("a");
    EXPECT_EQ(tui_current_window(), child_window);
    TuiWidget* last = make("d", "type: 'window size: 20x6");
    shown("d", last);
    tui_show_window(last);
    destroy("c");
    EXPECT_EQ(tui_current_window(), last);
    destroy("d");
    EXPECT_EQ(tui_current_window(), window);
}

}  // namespace
}  // namespace kel
