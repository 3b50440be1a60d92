// The text-mode backend's input parser on byte strings: keys, escape
// sequences, SGR mouse reports, cursor reports, and items split across
// polls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/tui_events.h"
#include "gui/tui_input.h"
#include "gui/tui_screen.h"
#include "gui/tui_terminal.h"
#include "gui/tui_widget.h"

namespace kel {
namespace {

std::vector<TuiInputRecord> g_seen;

void collect(const TuiInputRecord& r) { g_seen.push_back(r); }

class TuiInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        tui_input_clear();
        g_tui_input.last_button_state = 1;
        g_tui_input.sink = collect;
        g_tui_screen.frame_row = 0;
        g_seen.clear();
    }
    // Feeds one poll's bytes and parses them; gives what was consumed whole.
    bool feed(const std::string& bytes) {
        tui_input_append(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        return tui_process_input();
    }
    std::vector<int32_t> keys() const {
        std::vector<int32_t> out;
        for (const auto& r : g_seen) out.push_back(r.code);
        return out;
    }
};

TEST_F(TuiInputTest, KeysOfEscapeSequencesAndControlBytes) {
    struct Case {
        const char* bytes;
        int32_t code;
        uint32_t flags;
    } cases[] = {
        {"\033[A", TUI_KEY_UP, EVENT_SPECIAL_KEY},      {"\033[D", TUI_KEY_LEFT, EVENT_SPECIAL_KEY},
        {"\033[H", TUI_KEY_HOME, EVENT_SPECIAL_KEY},    {"\033[3~", TUI_KEY_DELETE, EVENT_SPECIAL_KEY},
        {"\033[6~", TUI_KEY_PAGE_DOWN, EVENT_SPECIAL_KEY}, {"\033OP", -31, EVENT_SPECIAL_KEY},
        {"\033[15~", -35, EVENT_SPECIAL_KEY},            {"\033[24~", -42, EVENT_SPECIAL_KEY},
        {"\033[Z", 9, EVENT_SHIFT},                  {"\b", 127, 0},
        {"\n", 13, 0},                                  {"\x03", 3, 0},
        {"a", 'a', 0},                                  {"\xC3\xA9", 0xE9, 0},
        {"\xF0\x9F\x98\x80", 0x1F600, 0},               {"\033", 27, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        EXPECT_TRUE(feed(c.bytes)) << c.bytes + 1;
        ASSERT_EQ(g_seen.size(), 1u) << c.bytes + 1;
        EXPECT_EQ(g_seen[0].type, 0);
        EXPECT_EQ(g_seen[0].code, c.code) << c.bytes + 1;
        EXPECT_EQ(g_seen[0].flags, c.flags) << c.bytes + 1;
    }
}

TEST_F(TuiInputTest, SequencesThatAreNoKeySendNothing) {
    // Insert, an unknown final, a "~" form without its "~", an OSC ended by
    // its terminator or by BEL, a device control string.
    EXPECT_TRUE(feed("\033[2~x\033[99Xy\033[3Az\033]0;title\033\\1\033]2;t\a2\033Pq\033\\3"));
    EXPECT_EQ(keys(), (std::vector<int32_t>{'x', 'y', 'z', '1', '2', '3'}));
}

TEST_F(TuiInputTest, AltAndALetterDoesNotSwallowTheNextKey) {
    EXPECT_TRUE(feed("\033ab"));
    EXPECT_EQ(keys(), (std::vector<int32_t>{'b'}));
}

TEST_F(TuiInputTest, ItemsSplitAcrossPollsArriveOnceComplete) {
    EXPECT_FALSE(feed("a\xE2\x82"));
    EXPECT_EQ(keys(), (std::vector<int32_t>{'a'}));
    EXPECT_EQ(g_tui_input.buffer.size(), 2u);  // the partial character moved to the front
    EXPECT_TRUE(feed("\xAC" "b"));
    EXPECT_EQ(keys(), (std::vector<int32_t>{'a', 0x20AC, 'b'}));

    g_seen.clear();
    EXPECT_FALSE(feed("\033[1"));
    EXPECT_FALSE(feed("5"));
    EXPECT_TRUE(feed("~"));
    EXPECT_EQ(keys(), (std::vector<int32_t>{-35}));

    // An Escape followed by other bytes waits; alone in the next poll it is
    // the Escape key.
    g_seen.clear();
    EXPECT_FALSE(feed("q\033"));
    EXPECT_EQ(keys(), (std::vector<int32_t>{'q'}));
    EXPECT_TRUE(tui_process_input());
    EXPECT_EQ(keys(), (std::vector<int32_t>{'q', 27}));
    EXPECT_TRUE(g_tui_input.buffer.empty());
}

TEST_F(TuiInputTest, InvalidUtf8GivesTheReplacementCharacter) {
    EXPECT_TRUE(feed("\xFF" "a\x80"));
    EXPECT_EQ(keys(), (std::vector<int32_t>{0xFFFD, 'a', 0xFFFD}));
}

TEST_F(TuiInputTest, MousePressDragReleaseAndWheel) {
    g_tui_screen.frame_row = 1;  // the inline frame starts on the second row
    EXPECT_TRUE(feed("\033[<0;5;3M\033[<32;6;3M\033[<0;6;3m\033[<64;1;1M\033[<65;1;1M\033[<35;2;4M"));
    ASSERT_EQ(g_seen.size(), 6u);
    EXPECT_EQ(g_seen[0].type, EVT_DOWN);
    EXPECT_EQ(g_seen[0].x, 4);
    EXPECT_EQ(g_seen[0].y, 1);
    EXPECT_EQ(g_seen[1].type, EVT_OVER);  // a drag
    EXPECT_EQ(g_seen[1].flags, EVENT_DOWN);
    EXPECT_EQ(g_seen[1].x, 5);
    EXPECT_EQ(g_seen[2].type, EVT_UP);
    EXPECT_EQ(g_seen[3].type, EVT_WHEEL);
    EXPECT_EQ(g_seen[3].amount, 1.0f);
    EXPECT_EQ(g_seen[4].amount, -1.0f);
    EXPECT_EQ(g_seen[5].type, EVT_OVER);  // motion without a button
    EXPECT_EQ(g_seen[5].flags, 0u);
}

TEST_F(TuiInputTest, MouseButtonsAndModifiers) {
    EXPECT_TRUE(feed("\033[<1;1;1M\033[<1;1;1m\033[<2;1;1M\033[<2;1;1m\033[<4;1;1M\033[<24;1;1m\033[<12;1;1M"));
    ASSERT_EQ(g_seen.size(), 7u);
    int32_t types[] = {EVT_MID_DOWN, EVT_MID_UP, EVT_ALT_DOWN, EVT_ALT_UP,
                       EVT_DOWN, EVT_UP, EVT_DOWN};
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(g_seen[i].type, types[i]) << i;
    EXPECT_EQ(g_seen[4].flags, EVENT_SHIFT);
    EXPECT_EQ(g_seen[5].flags, EVENT_ALT | EVENT_CONTROL);
    EXPECT_EQ(g_seen[6].flags, EVENT_SHIFT | EVENT_ALT);
}

TEST_F(TuiInputTest, CursorReportSetsTheFrameOrigin) {
    EXPECT_TRUE(feed("\033[12;7R"));
    EXPECT_TRUE(g_seen.empty());
    EXPECT_EQ(g_tui_screen.frame_row, 11);
    EXPECT_EQ(g_tui_screen.frame_col, 6);
    // Wrong parameter counts are ignored, as is a report with many parameters.
    EXPECT_TRUE(feed("\033[3R\033[1;2;3;4;5;6M\033[<0;1M"));
    EXPECT_EQ(g_tui_screen.frame_row, 11);
    EXPECT_TRUE(g_seen.empty());
}

// The answer tells where the cursor stood when the query was made, before
// the frame was drawn. A frame of 6 rows drawn from row 8 of 10 scrolled the
// terminal and starts on row 5: a click read with the late answer is placed
// by that row, before the next frame fits the origin again.
TEST_F(TuiInputTest, ACursorReportFromBeforeAFrameThatScrolledPlacesTheClickAfterIt) {
    TuiWindowRecord record;
    TuiWidget window;
    window.window = &record;
    window.right = 20;
    window.bottom = 6;
    g_tui_loop.current = &window;
    int height = g_tui_terminal.height;
    g_tui_terminal.height = 10;
    EXPECT_TRUE(feed("\033[8;1R\033[<0;3;6M"));
    g_tui_loop.current = nullptr;
    g_tui_terminal.height = height;
    EXPECT_EQ(g_tui_screen.frame_row, 4);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].type, EVT_DOWN);
    EXPECT_EQ(g_seen[0].y, 1);
}

// The Escape key read together with what follows it at once: a cursor
// report the terminal sent meanwhile, or Escape again.
TEST_F(TuiInputTest, AnEscapeKeyBeforeAnotherSequenceIsAKey) {
    EXPECT_TRUE(feed("\033\033[3;1R\033\033\033[A"));
    EXPECT_EQ(keys(), (std::vector<int32_t>{27, 27, 27, TUI_KEY_UP}));
    EXPECT_EQ(g_tui_screen.frame_row, 2);
}

TEST_F(TuiInputTest, AnEscapeInsideASequenceAbandonsIt) {
    EXPECT_TRUE(feed("\033[12\033[B"));
    EXPECT_EQ(keys(), (std::vector<int32_t>{TUI_KEY_DOWN}));
}

}  // namespace
}  // namespace kel
