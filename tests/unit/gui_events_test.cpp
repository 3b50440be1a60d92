// The GUI services only C++ reaches: backend events and their record, the
// facet conversions, a font's faces, moving a window to its screen, and the
// frame stopwatch.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>

#include "eval_fixture.h"
#include "gui/event_record.h"
#include "gui/face_links.h"
#include "gui/facets.h"
#include "gui/timer.h"
#include "runtime/datatypes/event.h"
#include "runtime/datatypes/handle.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/startup.h"

using namespace kel;
using test::eval_text;

namespace {

// Every test boots the whole runtime again, on the interpreter's large stack, so each one starts
// from a fresh global context and an empty event ring.
struct GuiServices : ::testing::Test {
    void SetUp() override { interp_run_on_big_stack([] { runtime_boot(); }); }

    // Field `name` of the event, molded.
    static std::string field(const Cell& event, const char* name) {
        Cell w = test::word(name);
        int32_t index = event_field_index(&w);
        // A field index of zero or below means the name is not an event field; streaming the name
        // into the failure shows which lookup went wrong.
        EXPECT_GT(index, 0) << name;
        Cell out{TYPE_NONE, 0, 0, 0};
        // The output cell is rooted before the read, so a collection during the read or the mold
        // still sees the value it holds.
        GcRootCell keep(&out);
        event_get_field(&event, index, &out);
        return test::mold(&out);
    }
    // The value of Kel text, molded (kept rooted while it molds).
    static std::string molded(const char* text) {
        Cell v = eval_text(text);
        GcRootCell keep(&v);
        return test::mold(&v);
    }
    static Cell backend_event(uint32_t type, EventPayload p, uint32_t flags, const Cell* face = nullptr) {
        // The record fills this local cell, and the function returns a copy of that cell, so
        // callers may keep the event after the helper returns.
        Cell e;
        return *event_record_make(&e, type, p, face, flags);
    }
};

TEST_F(GuiServices, BackendEventFieldsComeFromItsRecord) {
    Cell face = eval_text("make object! [name: \"button\"]");
    GcRootCell keep(&face);
    EventPayload p;
    p.x = 3.9f;
    p.y = -1.9f;
    p.detail = 'a';
    // EVENT_MADE is passed in deliberately, to check that a backend event drops it.
    Cell e = backend_event(EVT_KEY, p, EVENT_SHIFT | EVENT_DOWN | EVENT_MADE, &face);
    EXPECT_EQ(e.data3 & EVENT_MADE, 0u);  // the backend never marks an event made
    EXPECT_EQ(field(e, "type"), "key");
    EXPECT_EQ(field(e, "face"), test::mold(&face));
    EXPECT_EQ(field(e, "window"), "none");
    // The float coordinates 3.9 and -1.9 read as 3x-1, so they are truncated toward zero, not
    // rounded.
    EXPECT_EQ(field(e, "offset"), "3x-1");
    EXPECT_EQ(field(e, "key"), "#\"a\"");
    // For a key event, picked is the detail as an integer: 'a' gives 97.
    EXPECT_EQ(field(e, "picked"), "97");
    // Only down and shift are listed, in that order; the made bit passed in does not appear.
    EXPECT_EQ(field(e, "flags"), "[down shift]");
    EXPECT_EQ(field(e, "shift?"), "true");
    EXPECT_EQ(field(e, "orientation"), "none");
    EXPECT_EQ(field(backend_event(EVT_KEY, p, 0), "face"), "none");
}

TEST_F(GuiServices, SpecialKeysReadAsWordsAndWheelPicksAFloat) {
    const std::pair<int32_t, const char*> keys[] = {
        {-20, "up"},   {-25, "home"}, {-26, "insert"}, {-28, "page-up"}, {-29, "page-down"},
        {-31, "F1"},   {-42, "F12"},  {-30, "none"},   {-19, "none"},    {-43, "none"},
    };
    // With EVENT_SPECIAL_KEY set, negative details name keys: -31 to -42 are F1 to F12. Codes
    // outside the named ones (-19, -30, -43) read as none.
    for (auto [code, word] : keys) {
        EventPayload p;
        p.detail = code;
        EXPECT_EQ(field(backend_event(EVT_KEY, p, EVENT_SPECIAL_KEY), "key"), word) << code;
    }
    EventPayload bad;
    bad.detail = -5;  // not a code point, without the special flag
    EXPECT_EQ(field(backend_event(EVT_KEY, bad, 0), "key"), "none");
    EventPayload wheel;
    wheel.amount = -1;
    wheel.detail = 4;
    // A wheel event's picked field comes from amount, as a float. The same payload on a click
    // gives the integer detail, 4, instead.
    EXPECT_EQ(field(backend_event(EVT_WHEEL, wheel, 0), "picked"), "-1.0");
    EXPECT_EQ(field(backend_event(EVT_CLICK, wheel, 0), "picked"), "4");
    EventPayload far;
    far.x = std::numeric_limits<float>::quiet_NaN();
    far.y = 1e20f;
    // A NaN x and an out-of-range y both read as 0, not as a clamped or garbage coordinate.
    EXPECT_EQ(field(backend_event(EVT_OVER, far, 0), "offset"), "0x0");
}

// A kept event whose record slot went to a newer event reads as empty,
// never as that newer event.
TEST_F(GuiServices, AnEventOlderThanTheRingReadsEmpty) {
    Cell face = eval_text("make object! [name: \"old\"]");
    GcRootCell keep(&face);
    EventPayload p;
    p.x = 7;
    p.detail = 'z';
    Cell old = backend_event(EVT_CLICK, p, EVENT_CONTROL, &face);
    // Filling kEventRecordCount - 1 more records leaves the old event's slot untouched, so its
    // offset still reads 7x0.
    for (uint32_t i = 0; i < kEventRecordCount - 1; i++) backend_event(EVT_OVER, EventPayload{}, 0);
    EXPECT_EQ(field(old, "offset"), "7x0");
    // One more record reuses the old event's slot. From here the old cell no longer matches any
    // record.
    backend_event(EVT_OVER, EventPayload{}, 0);
    EXPECT_EQ(event_record_of(&old), nullptr);
    EXPECT_EQ(field(old, "face"), "none");
    EXPECT_EQ(field(old, "offset"), "0x0");
    EXPECT_EQ(field(old, "key"), "none");
    // Fields kept in the cell itself still read correctly after the record is gone; only record
    // fields fall back to none or 0x0.
    EXPECT_EQ(field(old, "type"), "click");  // type and flags live in the cell
    EXPECT_EQ(field(old, "ctrl?"), "true");
}

// The ring's faces survive collections that move their contexts.
TEST_F(GuiServices, RecordFacesAreCollectorRoots) {
    // The face object is referenced only by the event record, so it survives only if the ring is
    // marked as a root.
    Cell e = backend_event(EVT_FOCUS, EventPayload{}, 0, &(const Cell&)eval_text("make object! [n: 42]"));
    gc_collect();
    // Under collector stress every allocation collects: a few suffice.
    eval_text("loop either get-env \"KEL_GC_STRESS\" [20] [2000] [make object! [a: copy \"xxxxxxxx\"]]");
    gc_collect();
    Cell w = test::word("face");
    Cell out{TYPE_NONE, 0, 0, 0};
    GcRootCell keep(&out);
    event_get_field(&e, event_field_index(&w), &out);
    EXPECT_EQ(test::mold(&out), "make object! [\n    n: 42\n]");
}

TEST_F(GuiServices, ColourWordsAndPoints) {
    uint8_t red[4] = {255, 0, 0, 128};
    Cell t;
    // A three-element tuple leaves alpha at 0, and red lands in the low byte. A fourth element of
    // 128 becomes the top byte, giving 0x800000FF.
    EXPECT_EQ(tuple_to_rgba(tuple_make_at(&t, red, 3)), 0x000000FFu);
    EXPECT_EQ(tuple_to_rgba(tuple_make_at(&t, red, 4)), 0x800000FFu);
    Cell p;
    pair_make_at(&p, 3, -4);
    pair_to_point2d(&p);
    ASSERT_TRUE(p.is(TYPE_POINT2D));
    EXPECT_EQ(point_coord(&p, 0), 3.0f);
    EXPECT_EQ(point_coord(&p, 1), -4.0f);
    struct Case {
        float x, y;
        int32_t px, py;
    };
    // Converting to a pair truncates toward zero (1.9 becomes 1), turns NaN into 0, and saturates
    // out-of-range values to INT32_MAX or INT32_MIN.
    const Case cases[] = {{1.9f, -1.9f, 1, -1}, {std::nanf(""), 0.5f, 0, 0}, {3e9f, -3e9f, INT32_MAX, INT32_MIN}};
    for (const Case& c : cases) {
        point2d_make_at(&p, c.x, c.y);
        point2d_to_pair(&p);
        ASSERT_TRUE(p.is(TYPE_PAIR));
        EXPECT_EQ(pair_x(&p), c.px);
        EXPECT_EQ(pair_y(&p), c.py);
    }
}

TEST_F(GuiServices, FlagsFacetBits) {
    // A non-word value like 42 gives no bits. next skips all-over, so only focusable counts. The
    // mixed-case Resize is still recognised.
    const std::pair<const char*, uint32_t> cases[] = {
        {"[no-title no-border]", 0xC0000000u}, {"[]", 0},  {"42", 0}, {"'modal", FACET_FLAG_MODAL},
        {"next [all-over focusable]", FACET_FLAG_FOCUSABLE}, {"[Resize popup]", 0x5000000u},
    };
    for (auto [text, bits] : cases) {
        Cell v = eval_text(text);
        GcRootCell keep(&v);
        EXPECT_EQ(face_flags_to_bits(&v), bits) << text;
    }
    // An unknown word, bare or in a block, and any non-word inside the block all raise
    // invalid-arg.
    for (const char* bad : {"[blink]", "'blink", "[modal 5]"}) {
        Cell v = eval_text(bad);
        GcRootCell keep(&v);
        EXPECT_EQ(test::raised([&] { face_flags_to_bits(&v); }), "invalid-arg") << bad;
    }
}

TEST_F(GuiServices, AFontListsEachFaceOnceBeforeItsHead) {
    Cell cells[3] = {};
    GcRootCell keep(cells, 3);
    cells[0] = eval_text("make object! [parent: none size: 10]");
    cells[1] = eval_text("make object! [a: 1]");
    cells[2] = eval_text("make object! [a: 1]");
    Cell &font = cells[0], &face = cells[1], &twin = cells[2];
    font_link_face(&face, &font);
    // Linking the same face a second time adds nothing. The twin is added because the check is by
    // identity, not equality.
    font_link_face(&face, &font);
    font_link_face(&twin, &font);  // equal but not the same face
    Cell w = test::word("parent");
    Cell list = *object_get_field(&font, &w);
    ASSERT_TRUE(list.is(TYPE_BLOCK));
    // The list sits at its tail: its length is 0, while the total of 2 counts the faces before its
    // head.
    EXPECT_EQ(series_length(&list), 0);
    EXPECT_EQ(series_length_total(&list), 2);
    EXPECT_EQ(block_cell_at(&list, 0)->data1, face.data1);
    EXPECT_EQ(block_cell_at(&list, 1)->data1, twin.data1);
    Cell none{TYPE_NONE, 0, 0, 0}, number = test::integer(3);
    // A none face or a non-object font adds no entry.
    font_link_face(&none, &font);
    font_link_face(&face, &number);
    EXPECT_EQ(series_length_total(object_get_field(&font, &w)), 2);
}

TEST_F(GuiServices, AWindowMovesToTheScreenOfItsMonitor) {
    Cell screens = eval_text(
        "do load \"system/view: make object! [screens: reduce ["
        "    make object! [state: copy [0] pane: copy [] name: 1]"
        "    make object! [state: copy [0] pane: copy [] name: 2]"
        "]] "
        "window: make object! [parent: system/view/screens/1 name: 3] "
        "append system/view/screens/1/pane window "
        "system/view/screens\"");
    GcRootCell keep_screens(&screens);
    ASSERT_TRUE(screens.is(TYPE_BLOCK));
    Cell cells[3];
    GcRootCell keep(cells, 3);
    Cell &first = cells[0], &second = cells[1], &window = cells[2];
    first = *block_cell_at(&screens, 0);
    second = *block_cell_at(&screens, 1);
    window = eval_text("window");
    Cell state = test::word("state");
    for (uint32_t i = 0; i < 2; i++) {
        Cell block = *object_get_field(&cells[i], &state);
        // The first element of each screen's state block becomes a monitor handle, 7 for the first
        // screen and 8 for the second.
        handle_set_cell(block_cell_edit(&block, 0), 7 + i, HANDLE_MONITOR);
    }
    // Neither call moves the window: monitor 99 matches no screen, and monitor 7 is the screen it
    // is already on.
    face_move_to_screen(99, &window, &first);  // no such monitor
    face_move_to_screen(7, &window, &first);   // already there
    EXPECT_EQ(molded("do load \"reduce [length? system/view/screens/1/pane length? system/view/screens/2/pane window/parent/name]\""),
              "[1 0 1]");
    // Moving to monitor 8 takes the window out of the first pane, appends it to the second, and
    // repoints its parent.
    face_move_to_screen(8, &window, &first);
    EXPECT_EQ(molded("do load \"reduce [length? system/view/screens/1/pane same? window system/view/screens/2/pane/1 window/parent/name]\""),
              "[0 true 2]");
}

// The timer's reading lies between two readings of the monotonic clock
// taken inside and outside it, however long the thread waited between.
TEST(GuiTimer, MeasuresMillisecondsOnTheMonotonicClock) {
    using Clock = std::chrono::steady_clock;
    auto ms_since = [](Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); };
    auto outer = Clock::now();
    int64_t start;
    timer_start(&start);
    auto inner = Clock::now();
    // A 20 ms sleep. least is measured after timer_start, and most is measured from before it, so
    // the timer's reading must fall between them.
    timespec pause{0, 20 * 1000000};
    nanosleep(&pause, nullptr);
    double least = ms_since(inner);
    double ms = timer_elapsed(start);
    double most = ms_since(outer);
    EXPECT_GE(least, 20.0);
    // The 0.01 ms slack allows for float rounding in the two conversions to milliseconds.
    EXPECT_GE(ms, least - 0.01);
    EXPECT_LE(ms, most + 0.01);
    // Readings far apart still subtract exactly in 64 bits.
    EXPECT_EQ(timer_diff64(int64_t{5} << 40, int64_t{1} << 40), int64_t{4} << 40);
    // The test treats the start value as nanoseconds. Moving start back by 3 << 32
    // (12,884,901,888) should add about 12,885 ms, within 5 s.
    EXPECT_NEAR(timer_elapsed(start - (int64_t{3} << 32)), (int64_t{3} << 32) / 1e6, 5000.0);
}

}  // namespace
