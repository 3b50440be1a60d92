// The text-mode backend's event routing and timers on a small widget tree:
// what each widget gets, in what order, for clicks, drags, the wheel and
// keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/backend_routines.h"
#include "gui/tui_events.h"
#include "gui/tui_input.h"
#include "gui/tui_widget.h"
#include "runtime/eval/exits.h"
#include "runtime/platform/terminal.h"
#include "thread_state.h"

namespace kel {
namespace {

struct Seen {
    std::string who;
    int32_t type;
    float x, y;
    uint32_t flags;
    bool language;  // through the language (else the built-in handler)
};

std::vector<Seen> g_seen;
int32_t g_done_type = 0;  // the language answers done to this type

std::string name_of(const TuiWidget* w);

bool fake_dispatch(TuiWidget* w, int32_t type, const EventPayload& p, uint32_t flags) {
    g_seen.push_back({name_of(w), type, p.x, p.y, flags, true});
    return type == g_done_type;
}

void builtin(TuiWidget* w, int32_t type, float x, float y, int32_t) {
    g_seen.push_back({name_of(w), type, x, y, 0, false});
}

// window (20x10) holding panel at 2x2 (10x5) holding button at 1x1 (4x1)
// and its sibling at 6x1 (3x2); a field at 0x8 that can take the focus.
class TuiEventsTest : public ::testing::Test {
public:
    TuiWindowRecord record;
    TuiWidget window, panel, button, sibling, field;
    static TuiEventsTest* self;
    bool (*saved_dispatch)(TuiWidget*, int32_t, const EventPayload&, uint32_t) = nullptr;

    void SetUp() override {
        self = this;
        place(window, nullptr, 0, 0, 20, 10);
        window.window = &record;
        record.widget = &window;
        place(panel, &window, 2, 2, 10, 5);
        place(button, &panel, 1, 1, 4, 1);
        place(sibling, &panel, 6, 1, 3, 2);
        place(field, &window, 0, 8, 10, 1);
        field.flags |= TUI_W_FOCUSABLE;
        g_tui_loop = TuiLoop{};
        g_tui_loop.current = &window;
        g_tui_loop.windows = {&window};
        saved_dispatch = g_tui_dispatch;
        g_tui_dispatch = fake_dispatch;
        g_done_type = 0;
        g_seen.clear();
    }
    void TearDown() override {
        g_tui_dispatch = saved_dispatch;
        g_tui_loop = TuiLoop{};
    }
    void place(TuiWidget& w, TuiWidget* parent, float x, float y, float width, float height) {
        w.left = x;
        w.top = y;
        w.right = x + width;
        w.bottom = y + height;
        w.parent = parent;
        w.face.header = TYPE_OBJECT;  // stands for a face: the language gets its events
        w.on_event = builtin;
        if (parent) parent->children.push_back(&w);
    }
    // The events the language got, as "who:type" in order.
    static std::vector<std::string> language() {
        std::vector<std::string> out;
        for (const Seen& s : g_seen) {
            if (s.language) out.push_back(s.who + ":" + std::to_string(s.type));
        }
        return out;
    }
    static void mouse(int32_t type, int x, int y, uint32_t flags = 0) { tui_route_input(type, 0, x, y, 0, flags); }
    static void click(int x, int y) {
        mouse(EVT_DOWN, x, y);
        mouse(EVT_UP, x, y);
    }
    static void frames(int n) {
        for (int i = 0; i < n; ++i) {
            if (g_tui_loop.click_state == 2 && g_tui_loop.click_counter < 800) g_tui_loop.click_counter += kTuiFrameMs;
        }
    }
};

TuiEventsTest* TuiEventsTest::self = nullptr;

std::string name_of(const TuiWidget* w) {
    const TuiEventsTest* t = TuiEventsTest::self;
    if (w == &t->window) return "window";
    if (w == &t->panel) return "panel";
    if (w == &t->button) return "button";
    if (w == &t->sibling) return "sibling";
    if (w == &t->field) return "field";
    return "?";
}

TEST_F(TuiEventsTest, ClicksAndDoubleClicks) {
    click(4, 3);  // the button's cell (1, 0)
    frames(6);    // about 200 ms
    click(4, 3);
    frames(1);
    click(4, 3);  // a third quick click is a click only
    EXPECT_EQ(language(), (std::vector<std::string>{
                              "button:1", "button:2", "button:9",
                              "button:1", "button:2", "button:9", "button:10",
                              "button:1", "button:2", "button:9"}));
    // The built-in handler saw each before the language, with the point
    // relative to the button.
    ASSERT_FALSE(g_seen.empty());
    EXPECT_FALSE(g_seen[0].language);
    EXPECT_EQ(g_seen[0].x, 1.0f);
    EXPECT_EQ(g_seen[0].y, 0.0f);
}

TEST_F(TuiEventsTest, ClicksTooFarApartAreNoDoubleClick) {
    click(4, 3);
    frames(16);  // 528 ms
    click(4, 3);
    for (const std::string& e : language()) EXPECT_NE(e, "button:10");
}

TEST_F(TuiEventsTest, ClickGivesTheFocusToAWidgetThatTakesIt) {
    click(1, 8);
    EXPECT_TRUE(tui_has_focus(&field));
    EXPECT_EQ(tui_focused_widget(), &field);
    EXPECT_EQ(language(), (std::vector<std::string>{"field:1", "field:2", "field:9", "field:17"}));
    g_seen.clear();
    sibling.flags |= TUI_W_FOCUSABLE;
    frames(16);  // no double click
    click(9, 3);
    EXPECT_FALSE(tui_has_focus(&field));
    EXPECT_EQ(language(), (std::vector<std::string>{"sibling:1", "sibling:2", "sibling:9", "field:18", "sibling:17"}));
}

TEST_F(TuiEventsTest, HiddenAndDisabledWidgets) {
    button.flags |= TUI_W_HIDDEN;
    click(4, 3);  // the hidden button is not hit: the panel gets it
    EXPECT_EQ(language()[0], "panel:1");
    g_seen.clear();
    button.flags = TUI_W_DISABLED;
    click(4, 3);
    EXPECT_TRUE(g_seen.empty());
}

TEST_F(TuiEventsTest, DragFromAButtonOntoItsSibling) {
    mouse(EVT_OVER, 4, 3);  // onto the button
    mouse(EVT_DOWN, 4, 3);
    g_seen.clear();
    mouse(EVT_OVER, 9, 3, EVENT_DOWN);  // drag onto the sibling
    ASSERT_EQ(language().size(), 2u);
    EXPECT_EQ(language()[0], "button:12");
    EXPECT_EQ(language()[1], "sibling:12");
    const Seen* away = nullptr;
    for (const Seen& s : g_seen) {
        if (s.language && s.who == "button") away = &s;
    }
    ASSERT_TRUE(away);
    EXPECT_TRUE(away->flags & EVENT_AWAY);
    EXPECT_EQ(away->x, 1.0f);  // the last pointer position, relative to the button
    EXPECT_TRUE(button.flags & TUI_W_AWAY);  // the captured widget is away
    // Releasing on the sibling: the captured button gets its up too.
    g_seen.clear();
    mouse(EVT_UP, 9, 3);
    EXPECT_EQ(language(), (std::vector<std::string>{"sibling:2", "button:2"}));
    EXPECT_EQ(g_tui_loop.captured, nullptr);
    EXPECT_TRUE(g_tui_loop.pressed.empty());
}

TEST_F(TuiEventsTest, AllOverWidgetsGetEveryMove) {
    button.flags |= TUI_W_ALL_OVER;
    mouse(EVT_OVER, 3, 3);
    mouse(EVT_OVER, 4, 3);
    mouse(EVT_OVER, 5, 3);
    EXPECT_EQ(language(), (std::vector<std::string>{"button:12", "button:12", "button:12"}));
}

TEST_F(TuiEventsTest, WheelGoesUpTheAncestors) {
    tui_route_input(EVT_WHEEL, 0, 4, 3, -1.0f, 0);
    EXPECT_EQ(language(), (std::vector<std::string>{"button:11", "panel:11", "window:11"}));
    EXPECT_EQ(g_seen.back().x, 4.0f);  // back in window cells
}

TEST_F(TuiEventsTest, KeysGoToTheFocusedWidget) {
    tui_route_input(0, 'a', 0, 0, 0, 0);  // nothing has the focus: the window's handlers
    EXPECT_EQ(language(), (std::vector<std::string>{"window:14", "window:13"}));
    tui_set_focus(&field);
    g_seen.clear();
    tui_route_input(0, 'a', 0, 0, 0, 0);
    EXPECT_EQ(language(), (std::vector<std::string>{"field:14", "field:13"}));
    ASSERT_EQ(g_seen.size(), 3u);
    EXPECT_FALSE(g_seen[2].language);  // the field's own handling last
    g_seen.clear();
    g_done_type = EVT_KEY_DOWN;  // done on key-down: nothing more
    tui_route_input(0, 'a', 0, 0, 0, 0);
    EXPECT_EQ(g_seen.size(), 1u);
}

// A disabled or hidden widget, or one in a disabled or hidden panel, never
// keeps the keyboard: a click does not reach or focus it, and the focus it
// holds goes to the window, which gets the keys.
TEST_F(TuiEventsTest, TheFocusNeverStaysWhereItCannotBe) {
    field.flags |= TUI_W_DISABLED;
    click(1, 8);
    EXPECT_FALSE(tui_has_focus(&field));
    EXPECT_TRUE(g_seen.empty());
    field.flags &= ~TUI_W_DISABLED;
    panel.flags |= TUI_W_DISABLED;
    button.flags |= TUI_W_FOCUSABLE;
    click(3, 3);  // the button in the panel
    EXPECT_FALSE(tui_has_focus(&button));
    EXPECT_TRUE(g_seen.empty());
    panel.flags &= ~TUI_W_DISABLED;
    button.flags &= ~TUI_W_FOCUSABLE;

    struct Case {
        TuiWidget* holder;   // has the focus
        TuiWidget* changed;  // the holder or a widget around it
        uint32_t flag;
    };
    for (const Case& c : {Case{&field, &field, TUI_W_DISABLED}, Case{&field, &field, TUI_W_HIDDEN},
                          Case{&button, &panel, TUI_W_HIDDEN}, Case{&button, &panel, TUI_W_DISABLED}}) {
        tui_set_focus(c.holder);
        c.changed->flags |= c.flag;
        tui_release_focus(c.changed);
        EXPECT_EQ(tui_focused_widget(), &window);
        EXPECT_FALSE(tui_has_focus(c.holder));
        g_seen.clear();
        tui_route_input(0, '\t', 0, 0, 0, 0);
        EXPECT_EQ(language(), (std::vector<std::string>{"window:14", "window:13"}));
        c.changed->flags &= ~c.flag;
    }
    // A window disabled under a modal one keeps its focus for later.
    tui_set_focus(&button);
    window.flags |= TUI_W_DISABLED;
    tui_release_focus(&window);
    EXPECT_EQ(tui_focused_widget(), &button);
}

TEST_F(TuiEventsTest, TimersFireAtMostOnceAFrame) {
    tui_timer_add(&button, 100);  // rate 10
    for (int i = 0; i < 8; ++i) tui_timers_advance(kTuiFrameMs);
    EXPECT_EQ(language(), (std::vector<std::string>{"button:33", "button:33"}));  // frames 4 and 8
    g_seen.clear();
    tui_timers_advance(1000);  // a long frame still fires once
    EXPECT_EQ(language().size(), 1u);

    int fired = 0;
    static int* counter;
    counter = &fired;
    tui_timer_new(&field, 10, [](TuiWidget*) { ++*counter; }, true);
    tui_timers_advance(50);
    tui_timers_advance(50);
    EXPECT_EQ(fired, 1);  // one-shot
    tui_timer_remove(&button);
    tui_timer_remove(&field);
    EXPECT_TRUE(g_tui_loop.timers.empty());
}

TEST_F(TuiEventsTest, ResizeReachesEveryWindow) {
    tui_deliver_resize(100, 40);
    EXPECT_EQ(language(), (std::vector<std::string>{"window:30"}));
    EXPECT_EQ(g_seen.back().x, 100.0f);
    EXPECT_EQ(g_seen.back().y, 40.0f);
}

// Without input a no-wait pass never waits: the thread does not give up the
// processor of itself, as any wait for input or a frame's time would.
TEST_F(TuiEventsTest, NoWaitPassWithoutInputReturnsAtOnce) {
    pid_t me = test::this_thread_id();
    long before = test::voluntary_switches(me);
    EXPECT_FALSE(tui_do_events_loop(true));
    EXPECT_EQ(test::voluntary_switches(me), before);
    EXPECT_TRUE(g_tui_loop.loops.empty());
}

TEST_F(TuiEventsTest, ExitRequestEndsTheLoopAfterItsFrame) {
    // A timer asks the loop to end; no loop is left running.
    tui_timer_new(&window, 1, [](TuiWidget*) { tui_post_quit(); }, true);
    EXPECT_FALSE(tui_do_events_loop(false));
    EXPECT_TRUE(g_tui_loop.loops.empty());
    EXPECT_EQ(tui_take_halted_window(), 0u);
}

// Ctrl-C ends the innermost loop only, once, whoever serves it: an actor's
// guard that it halted (the request then stays up for the rest of the
// frame, whose input is dropped) or the loop at the end of its frame. The
// loop's window is named for the backend to close; a loop around it runs on.
TEST_F(TuiEventsTest, CtrlCEndsTheInnermostLoopOnce) {
    void (*by_guard)(TuiWidget*) = [](TuiWidget*) {
        exits_note_console_finished(true);  // a catch named console landed it
        lib_gui_post_quit(nullptr, 0);
        EXPECT_EQ(g_terminal_interrupt, 1);
        tui_input_append(reinterpret_cast<const uint8_t*>("a"), 1);
    };
    void (*at_frame_end)(TuiWidget*) = [](TuiWidget*) { g_terminal_interrupt = 1; };
    window.handle = 5;
    for (auto halt : {by_guard, at_frame_end}) {
        g_tui_loop.loops = {TuiLoopFrame{}};  // a loop around this one
        g_seen.clear();
        tui_timer_new(&window, 1, halt, true);
        tui_do_events_loop(false);
        g_tui_loop.timers.clear();
        EXPECT_EQ(g_terminal_interrupt, 0);
        EXPECT_TRUE(g_seen.empty());
        ASSERT_EQ(g_tui_loop.loops.size(), 1u);
        EXPECT_FALSE(g_tui_loop.loops[0].ended);
        EXPECT_EQ(tui_take_halted_window(), 5u);
        EXPECT_EQ(tui_take_halted_window(), 0u);
    }
    exits_note_console_finished(false);
    EXPECT_FALSE(exits_take_interrupt_landed());
}

}  // namespace
}  // namespace kel
