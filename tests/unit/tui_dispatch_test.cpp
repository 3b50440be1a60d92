// Events from the text-mode backend reaching the language: `awake` gets an
// event! whose fields come from the backend's record, its answers `done`
// and `stop` end key handling, and nothing a handler raises or throws leaves the
// dispatch. The suite brings the whole runtime up (one suite a process).
#include <gtest/gtest.h>

#include <string>

#include "gui/tui_events.h"
#include "gui/tui_input.h"
#include "gui/tui_terminal.h"
#include "gui/tui_widget.h"
#include "runtime/boot/boot.h"
#include "runtime/datatypes/block.h"
#include "runtime/boot/system_object.h"
#include "runtime/core/gc.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/event.h"
#include "runtime/datatypes/string.h"
#include "runtime/eval/interpreter.h"
#include "runtime/eval/stack.h"
#include "runtime/startup.h"
#include "tests/unit/global_source.h"
#include "tests/unit/runtime_fixture.h"

namespace kel {
namespace {

using test::run;

// Each test gets a window widget, with no face, holding one field widget whose face is a language
// object named "name-field". The field has the focus, and a fresh `awake` handler is in place.
class TuiDispatch : public ::testing::Test {
protected:
    // The record and the window widget point at each other, which makes `window` a top-level
    // window of the loop.
    TuiWindowRecord record;
    TuiWidget window, field;

    // The runtime without the library: event! and a `system` object of one
    // field are made here.
    static void SetUpTestSuite() {
        // The runtime is booted once for the whole suite on the large stack. Tests then share it
        // and reset only the view, the log and the loop.
        interp_run_on_big_stack([] {
            runtime_boot();
            event_init();
        });
        // `system` gets its one `view` field before it is attached, so that SetUp can assign
        // `system/view` later.
        run("system: make object! [view: none]");
        system_object_attach();
    }
    void SetUp() override {
        // `awake` logs six values for every event: type, offset, key, picked, face name and
        // shift?. It answers `reply` only when the type equals `answer`. With `answer` none, every
        // event gets none.
        run(R"(
            log: make block! 20
            answer: none
            reply: 'done
            system/view: make object! [
                screens: reduce [make object! [type: 'screen size: 0x0]]
                platform: make object! [mouse-event?: true]
                awake: func [event /with face] [
                    append log reduce [event/type event/offset event/key event/picked event/face/name event/shift?]
                    either event/type = answer [reply] [none]
                ]
            ]
        )");
        window.window = &record;
        record.widget = &window;
        field.parent = &window;
        window.children = {&field};
        field.right = 10;
        field.bottom = 1;
        // The face source is loaded into a pushed cell, bound to the global context and evaluated
        // into `field.face`. The cell is then popped, so the stack is left as it was found.
        interp_run_on_big_stack([&] {
            Cell* face = stack_push_cell();
            std::string src = "make object! [name: \"name-field\"]";
            boot_load_source(reinterpret_cast<const uint8_t*>(src.data()), static_cast<uint32_t>(src.size()), face);
            context_bind_block(face, g_global_context, false);
            interp_do_block(face, &field.face);
            stack_pop(1);
        });
        tui_widget_register(&field);  // its face is a root from here on
        // The loop is reset, and then the window and focus are set. The log is cleared last, so
        // tests see only the events they cause.
        g_tui_loop = TuiLoop{};
        g_tui_loop.current = &window;
        g_tui_loop.windows = {&window};
        tui_set_focus(&field);
        run("clear log");
    }
    void TearDown() override {
        g_tui_loop = TuiLoop{};
        tui_widget_unregister(&field);
    }
    // This runs the dispatch on the large stack and returns whether the language answered the
    // event as done.
    static bool send(TuiWidget* w, int32_t type, float x, float y, uint32_t flags, int32_t detail = 0,
                     float amount = 0) {
        bool done = false;
        interp_run_on_big_stack([&] { done = tui_send_to_widget(w, type, x, y, flags, detail, amount); });
        return done;
    }
};

// The lookup by handle finds the field, and handle 0 finds nothing. After several collections the
// face still answers: log/5, the fifth logged value, is its name.
TEST_F(TuiDispatch, WidgetsAreNumberedAndTheirFacesKept) {
    EXPECT_EQ(tui_widget_of(field.handle), &field);
    EXPECT_EQ(tui_widget_of(0), nullptr);
    interp_run_on_big_stack([] {
        for (int i = 0; i < 3; i++) gc_collect();
    });
    run("recycle");
    EXPECT_FALSE(send(&field, EVT_CLICK, 0, 0, 0));
    EXPECT_EQ(run("log/5"), "\"name-field\"");
}

TEST_F(TuiDispatch, AwakeReadsTheEventsFields) {
    // The offset is logged in whole cells, so x 3.7 logs as 3x0. The wheel's amount, -1.0, lands
    // in the picked slot.
    EXPECT_FALSE(send(&field, EVT_CLICK, 3.7f, 0, EVENT_SHIFT));
    EXPECT_FALSE(send(&field, EVT_WHEEL, 0, 0, 0, 0, -1.0f));
    EXPECT_EQ(run("log"), "[click 3x0 #\"^@\" 0 \"name-field\" true wheel 0x0 #\"^@\" -1.0 \"name-field\" false]");
    // A widget without a face reaches no language.
    EXPECT_FALSE(send(&window, EVT_CLICK, 0, 0, 0));
    // Two events of six values make 12 entries. The click on the faceless window adds none.
    EXPECT_EQ(run("length? log"), "12");
}

TEST_F(TuiDispatch, KeysAndTheAnswersThatEndThem) {
    interp_run_on_big_stack([] {
        // Two keys each give key-down then key, which is four events and 24 values. The types sit
        // at 1, 7, 13 and 19, and the keys sit two places after them, at 3 and 15.
        tui_route_input(0, 'a', 0, 0, 0, 0);
        tui_route_input(0, TUI_KEY_UP, 0, 0, 0, EVENT_SPECIAL_KEY);
    });
    EXPECT_EQ(run("reduce [log/1 log/7 log/13 log/19 length? log]"), "[key-down key key-down key 24]");
    EXPECT_EQ(run("log/3"), "#\"a\"");
    EXPECT_EQ(run("log/15"), "up");
    // `done` or `stop` on key-down ends the key there: no `key` follows.
    // Any other answer lets it go on.
    struct Case {
        const char* reply;
        const char* seen;
    } cases[] = {{"done", "[key-down]"}, {"stop", "[key-down]"}, {"continue", "[key-down key]"}};
    for (const Case& c : cases) {
        // `answer` becomes key-down and `reply` becomes the case's word. `extract log 6` keeps
        // only the event types.
        run(std::string("clear log answer: 'key-down reply: '") + c.reply);
        interp_run_on_big_stack([] { tui_route_input(0, 'b', 0, 0, 0, 0); });
        EXPECT_EQ(run("extract log 6"), c.seen) << c.reply;
    }
}

TEST_F(TuiDispatch, NothingAHandlerDoesLeavesTheDispatch) {
    const char* bodies[] = {
        "1 / 0", "throw 'x", "throw/name 1 'console", "break", "return 5", "do make error! \"boom\"", "exit",
    };
    for (const char* body : bodies) {
        run(std::string("system/view/awake: func [event /with face] [") + body + "]");
        // The depth is taken before each send, so that anything the failing handler leaves pushed
        // shows up as a difference.
        uint32_t depth = stack_depth();
        EXPECT_FALSE(send(&field, EVT_CLICK, 0, 0, 0)) << body;
        EXPECT_EQ(stack_depth(), depth) << body;
    }
    EXPECT_EQ(run("1 + 1"), "2");  // the runtime goes on
}

TEST_F(TuiDispatch, MouseReportingAndTheScreenFaceFromTheView) {
    EXPECT_TRUE(g_tui_mouse_wanted());
    run("system/view/platform/mouse-event?: false");
    EXPECT_FALSE(g_tui_mouse_wanted());
    interp_run_on_big_stack([] { tui_set_screen_face_size(120, 40); });
    EXPECT_EQ(run("system/view/screens/1/size"), "120x40");
    run("system/view: none");
    EXPECT_FALSE(g_tui_mouse_wanted());
    EXPECT_FALSE(send(&field, EVT_CLICK, 0, 0, 0));  // no awake
}

// An integer rate is events per second: 10 gives 100 ms, 3 gives 333 and 2000 gives 0. A time
// gives its length in milliseconds: 0:0:2 gives 2000 and 0:0:0.0015 gives 1. Zero, negative,
// zero-length, decimal and string rates raise.
TEST_F(TuiDispatch, FaceRates) {
    struct Case {
        const char* rate;
        int64_t interval;  // -1: invalid-facet-type
    } cases[] = {
        {"10", 100}, {"3", 333}, {"2000", 0}, {"0:0:2", 2000}, {"0:0:0.0015", 1},
        {"0", -1}, {"-5", -1}, {"0:0:0", -1}, {"2.5", -1}, {"\"fast\"", -1},
    };
    for (const Case& c : cases) {
        // The timers are cleared so each case is checked against its own timer only.
        g_tui_loop.timers.clear();
        bool raised = false;
        interp_run_on_big_stack([&] {
            StackGuard guard;
            Cell* rate = stack_push_cell();
            std::string src = c.rate;
            // Loading yields a block. The next line keeps only its first value as the rate.
            boot_load_source(reinterpret_cast<const uint8_t*>(src.data()), static_cast<uint32_t>(src.size()), rate);
            *rate = *block_head(rate);
            try {
                tui_set_rate(&field, rate);
            } catch (const KelThrow&) {
                raised = true;
            }
        });
        if (c.interval < 0) {
            EXPECT_TRUE(raised) << c.rate;
            EXPECT_TRUE(g_tui_loop.timers.empty()) << c.rate;
        } else {
            ASSERT_EQ(g_tui_loop.timers.size(), 1u) << c.rate;
            EXPECT_EQ(g_tui_loop.timers[0].interval, c.interval) << c.rate;
        }
    }
    interp_run_on_big_stack([&] {
        // A none rate leaves the field with no timer.
        Cell none{TYPE_NONE, 0, 0, 0};
        tui_set_rate(&field, &none);
    });
    EXPECT_TRUE(g_tui_loop.timers.empty());
}

}  // namespace
}  // namespace kel
