// The line editor's keys from a terminal's bytes, and how it counts the
// cells of what it draws.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "console/terminal.h"
#include "runtime/platform/input.h"
#include "runtime/platform/keys.h"

using namespace kel;

namespace {

// The keys that [bytes] give, up to the end of input.
std::vector<int32_t> keys_of(const std::string& bytes) {
    std::string left = bytes;
    KeySource source{
        [&](int timeout_ms) {
            if (left.empty()) return timeout_ms < 0 ? kInputEnd : kInputTimeout;
            int b = static_cast<uint8_t>(left[0]);
            left.erase(0, 1);
            return b;
        },
        [&](uint8_t b) { left.insert(left.begin(), static_cast<char>(b)); },
    };
    std::vector<int32_t> keys;
    for (;;) {
        int32_t k = keys_decode(source);
        if (k == KEY_END_OF_INPUT) return keys;
        keys.push_back(k);
    }
}

TEST(ConsoleKeys, SequencesOfTheCommonTerminals) {
    struct Case {
        std::string bytes;
        std::vector<int32_t> keys;
    } cases[] = {
        {"a\r\x7f\x03", {'a', KEY_RETURN, 127, 3}},
        // Return typed ahead in the terminal's own mode, or pasted.
        {"a\nb\r\nc\r\rd\n\n", {'a', KEY_RETURN, 'b', KEY_RETURN, 'c', KEY_RETURN, KEY_RETURN, 'd', KEY_RETURN, KEY_RETURN}},
        {"\x1b[A\x1b[B\x1b[C\x1b[D", {KEY_UP, KEY_DOWN, KEY_RIGHT, KEY_LEFT}},
        {"\x1bOA\x1bOH\x1bOF\x1bOM", {KEY_UP, KEY_HOME, KEY_END, KEY_RETURN}},  // application mode
        {"\x1b[1;5C\x1b[1;3D", {KEY_RIGHT, KEY_LEFT}},                        // Ctrl, Alt
        {"\x1b[H\x1b[F\x1b[1~\x1b[4~\x1b[7~\x1b[8~", {KEY_HOME, KEY_END, KEY_HOME, KEY_END, KEY_HOME, KEY_END}},
        {"\x1b[2~\x1b[3~\x1b[3;5~\x1b[5~\x1b[6~", {KEY_INSERT, KEY_DELETE, KEY_DELETE, KEY_PAGE_UP, KEY_PAGE_DOWN}},
        {"\x1b[200~x\x1b[Zy", {KEY_NONE, 'x', KEY_NONE, 'y'}},  // not understood: consumed whole
        {"\x1b", {27}},                                           // Escape alone
        {"\x1b\x1b", {27, 27}},
        {"\x1bx", {'x'}},  // Alt and a key
        {"\x1b[1;5", {KEY_NONE}},  // cut short
    };
    for (const Case& c : cases) EXPECT_EQ(keys_of(c.bytes), c.keys) << c.bytes.substr(1);
}

TEST(ConsoleKeys, Utf8AndWhatIsNot) {
    struct Case {
        std::string bytes;
        std::vector<int32_t> keys;
    } cases[] = {
        {"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80", {0xE9, 0x4E2D, 0x1F600}},
        {"\xff" "a", {0xFFFD, 'a'}},
        {"\xc3(", {0xFFFD, '('}},  // the byte that does not continue starts the next key
        {"\xe4\xb8", {0xFFFD}},    // cut short
        {"\xc0\x80", {0xFFFD, 0xFFFD}},
        {"\xed\xa0\x80", {0xFFFD}},  // a surrogate
        {"\xf4\x90\x80\x80", {0xFFFD}},  // above U+10FFFF
        {"\x1b\xc3\xa9", {0xE9}},
    };
    for (const Case& c : cases) EXPECT_EQ(keys_of(c.bytes), c.keys);
}

// Cells of the code points of [text] from cell [start] in rows of [columns],
// laid out as the line is, or as the prompt is ([sequences]).
int cells_after(const std::u32string& text, int columns, int start, std::string* out = nullptr,
                bool hidden = false, bool sequences = false) {
    EditLayout layout;
    layout.columns = columns;
    layout.cells = start;
    layout.out = out;
    layout.hidden = hidden;
    layout.sequences = sequences;
    std::vector<uint32_t> cps(text.begin(), text.end());
    layout.add(cps.data(), static_cast<uint32_t>(cps.size()));
    return layout.cells;
}

TEST(ConsoleLayout, CellsOfWhatIsDrawn) {
    EXPECT_EQ(cells_after(U"abc", 10, 0), 3);
    EXPECT_EQ(cells_after(U"a\tb", 10, 0), 6);
    EXPECT_EQ(cells_after(U"\x1b[31m>> \x1b[0m", 10, 0, nullptr, false, true), 3);  // a prompt's colours take no cells
    EXPECT_EQ(cells_after(U"中文", 10, 0), 4);
    EXPECT_EQ(cells_after(U"中", 10, 9), 12);  // from the last column to the next row
    EXPECT_EQ(cells_after(U"e\u0301", 10, 0), 1);
    EXPECT_EQ(cells_after(U"\U0001F600", 10, 0), 2);
    std::string out;
    EXPECT_EQ(cells_after(U"a\x01\tb", 10, 0, &out), 7);
    EXPECT_EQ(out, "a?    b");  // a control character is shown, not obeyed
    // In the line an escape sequence is data: shown, never sent.
    for (std::u32string line : {U"\x1b[31mr", U"\x1b]0;T\x07", U"\x1b[?1049h", U"\u009b2J"}) {
        out.clear();
        EXPECT_EQ(cells_after(line, 80, 0, &out), static_cast<int>(line.size()));
        EXPECT_EQ(out.find_first_of("\x1b\x07\xc2"), std::string::npos) << out;
    }
    out.clear();
    EXPECT_EQ(cells_after(U"中\tb", 10, 0, &out, true), 3);
    EXPECT_EQ(out, "***");
}

}  // namespace
