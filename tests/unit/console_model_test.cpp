// The escape interpreter on the in-memory console: what each sequence does
// to the cursor, the attributes and the cells.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/platform/console_model.h"

using namespace kel;

namespace {

constexpr uint16_t kDefault = 0x07;

void write(ConsoleModel& con, const std::string& text, bool line = false) {
    console_write_ansi(con, reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()), 1, line);
}

void write16(ConsoleModel& con, const std::u16string& text, bool line = false) {
    std::vector<uint8_t> bytes;
    for (char16_t u : text) bytes.insert(bytes.end(), {uint8_t(u & 0xFF), uint8_t(u >> 8)});
    console_write_ansi(con, bytes.data(), static_cast<uint32_t>(bytes.size()), 2, line);
}

void write32(ConsoleModel& con, const std::u32string& text, bool line = false) {
    console_write_ucs4(con, reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size() * 4), line);
}

std::string row(const ConsoleModel& con, int32_t r) {
    std::string out;
    for (uint16_t u : console_model_row(con, r)) out += u < 0x80 ? static_cast<char>(u) : '?';
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::pair<int32_t, int32_t> cursor(const ConsoleModel& con) {
    return {console_column(con.cursor), console_row(con.cursor)};
}

}  // namespace

TEST(ConsoleModel, SgrCodesCombineLeftToRight) {
    struct Case {
        const char* seq;
        uint16_t start, want;
    } cases[] = {
        {"\x1b[1;33;44m", kDefault, 0x9E},  // bright yellow on bright blue
        {"\x1b[0m", 0x9E, kDefault},        // back to the attributes at start
        {"\x1b[m", 0x9E, 0x9E},             // no code: nothing
        {"\x1b[4m", 0x07, 0x8007},
        {"\x1b[7m", 0x1E, 0xE1},             // halves swapped
        {"\x1b[7m", 0x801E, 0xE1},           // and the underscore dropped
        {"\x1b[31m", 0x8F, 0x8C},            // red: the console's 0x04
        {"\x1b[34m", 0x0F, 0x09},            // blue: 0x01, intensity kept
        {"\x1b[39m", 0x01, 0x09},            // sets intensity, no default
        {"\x1b[42m", 0xF7, 0xA7},            // green background, intensity kept
        {"\x1b[49m", 0x07, 0x87},
        {"\x1b[99m", 0x1234, 0x1234},        // unknown code: unchanged
        {"\x1b[31;1;4;42m", 0x07, 0xAC},     // four codes; 42 keeps only 0x8F of the rest
    };
    for (const Case& c : cases) {
        ConsoleModel con = console_model_make(20, 5);
        con.attribute = c.start;
        write(con, c.seq);
        EXPECT_EQ(con.attribute, c.want) << c.seq + 1;
        EXPECT_EQ(con.writes, 0u) << c.seq + 1;  // nothing printed
    }
}

TEST(ConsoleModel, CursorMovesAndPositions) {
    struct Case {
        const char* seq;
        int32_t col, row;  // start
        int32_t want_col, want_row;
    } cases[] = {
        {"\x1b[5;10H", 0, 0, 5, 10},     // column first, from 0
        {"\x1b[5H", 3, 3, 3, 3},         // one number: nothing
        {"\x1b[H", 7, 7, 0, 0},
        {"\x1b[f", 7, 7, 0, 0},
        {"\x1b[A", 4, 4, 4, 4},          // a count is required
        {"\x1b[3A", 4, 1, 4, 0},         // clamped at the top
        {"\x1b[2B", 4, 1, 4, 3},
        {"\x1b[30B", 4, 1, 4, 1},        // to the height: refused, stays
        {"\x1b[65536C", 4, 1, 5, 1},     // parameters wrap modulo 65535
        {"\x1b[9D", 4, 1, 0, 1},
        {"\x1b[40;1H", 0, 0, 0, 0},      // outside the buffer: refused
        {"\x1b[2;3;4H", 0, 0, 0, 0},     // SGR collection, then H: no move
    };
    for (const Case& c : cases) {
        ConsoleModel con = console_model_make(40, 12);
        con.cursor = console_pack(c.col, c.row);
        write(con, c.seq);
        EXPECT_EQ(cursor(con), std::make_pair(c.want_col, c.want_row)) << c.seq + 1;
    }
    ConsoleModel con = console_model_make(40, 12);
    con.cursor = console_pack(6, 2);
    write(con, "\x1b[s\x1b[9;9Hab\x1b[u!");
    EXPECT_EQ(row(con, 2), "      !");
    EXPECT_EQ(row(con, 9), "         ab");
}

// A screen full of 'x', the cursor at column 3 of row 2, then one erase.
TEST(ConsoleModel, EraseModes) {
    struct Case {
        const char* seq;
        std::vector<std::string> rows;  // rows 0..3 afterwards
        int32_t col, row;
    } cases[] = {
        {"\x1b[J", {"xxxxxx", "xxxxxx", "", ""}, 3, 2},           // from the row's start
        {"\x1b[1J", {"", "", "xxxxxx", "xxxxxx"}, 3, 2},          // rows above
        {"\x1b[2J", {"", "", "", ""}, 0, 0},
        {"\x1b[2K", {"xxxxxx", "xxxxxx", "", "xxxxxx"}, 0, 2},
        {"\x1b[K", {"xxxxxx", "xxxxxx", "xxx", "xxxxxx"}, 3, 2},
        {"\x1b[1K", {"xxxxxx", "xxxxxx", "   xxx", "xxxxxx"}, 0, 2},  // up to the cursor
        {"\x1b[0J", {"xxxxxx", "xxxxxx", "xxxxxx", "xxxxxx"}, 3, 2},  // an explicit 0: nothing
        {"\x1b[3K", {"xxxxxx", "xxxxxx", "xxxxxx", "xxxxxx"}, 3, 2},
    };
    for (const Case& c : cases) {
        ConsoleModel con = console_model_make(6, 4, 0x1F);
        con.attribute = 0x4E;
        std::fill(con.chars.begin(), con.chars.end(), 'x');
        con.cursor = console_pack(3, 2);
        write(con, c.seq);
        for (int32_t r = 0; r < 4; r++) EXPECT_EQ(row(con, r), c.rows[static_cast<size_t>(r)]) << c.seq + 1 << " row " << r;
        EXPECT_EQ(cursor(con), std::make_pair(c.col, c.row)) << c.seq + 1;
        for (size_t i = 0; i < con.chars.size(); i++) {
            if (con.chars[i] == ' ') {
                EXPECT_EQ(con.attrs[i], 0x1F) << c.seq + 1;  // filled with the defaults
            }
        }
    }
}

TEST(ConsoleModel, TextColoursLineEndsAndWidths) {
    ConsoleModel con = console_model_make(20, 4);
    write(con, "a\x1b[31mb\x1b" "c", true);
    EXPECT_EQ(row(con, 0), "ab\x1b" "c");  // an ESC without "[" is a character
    EXPECT_EQ(con.attrs[0], kDefault);
    EXPECT_EQ(con.attrs[1], 0x04);           // text after the sequence in its colour
    EXPECT_EQ(cursor(con), std::make_pair(0, 1));
    EXPECT_EQ(con.transcript.back(), u'\n');
    EXPECT_EQ(con.transcript[con.transcript.size() - 2], u'\r');

    con = console_model_make(20, 4);
    write16(con, u"\u00e9\x1b[32m\u4e2d", true);
    EXPECT_EQ(con.chars[0], 0x00E9);
    EXPECT_EQ(con.chars[1], 0x4E2D);
    EXPECT_EQ(con.attrs[1], 0x02);
    EXPECT_EQ(std::u16string(con.transcript.end() - 2, con.transcript.end()), u"\r\n");

    // Four-byte text: no interpretation, one write a code point, a single LF.
    con = console_model_make(20, 4);
    write32(con, U"\x1b[31m\U0001F600", true);
    EXPECT_EQ(row(con, 0), "\x1b[31m??");  // the surrogate pair takes two cells
    EXPECT_EQ(con.chars[5], 0xD83D);
    EXPECT_EQ(con.chars[6], 0xDE00);
    EXPECT_EQ(con.attribute, kDefault);
    EXPECT_EQ(con.writes, 7u);
    EXPECT_EQ(con.transcript.back(), u'\n');
    EXPECT_NE(con.transcript[con.transcript.size() - 2], u'\r');
}

// Long text goes out in runs of at most 510 units; nothing is lost or
// doubled at the seams, escapes included.
TEST(ConsoleModel, LongTextInSeveralWrites) {
    ConsoleModel con = console_model_make(100, 20);
    std::string text;
    for (int i = 0; i < 1200; i++) text += static_cast<char>('a' + i % 26);
    text.insert(700, "\x1b[1m");
    write(con, text);
    EXPECT_EQ(con.writes, 3u);  // 510 and 190 before the escape, 500 after
    std::string seen(con.transcript.begin(), con.transcript.end());
    text.erase(700, 4);
    EXPECT_EQ(seen, text);
    EXPECT_EQ(row(con, 11), text.substr(1100));
    EXPECT_EQ(con.attrs[699], kDefault);
    EXPECT_EQ(con.attrs[700], 0x8F);
}

// A sequence cut off by the end of the text is dropped without reading
// beyond it (the sanitizer build checks the reads); the report prints the
// buffer's figures.
TEST(ConsoleModel, CutOffSequencesAndTheReport) {
    for (const char* cut : {"\x1b[", "\x1b[1", "\x1b[1;", "\x1b[1;3", "\x1b[;;"}) {
        ConsoleModel con = console_model_make(10, 3);
        std::string text = std::string("ab") + cut;
        std::vector<uint8_t> exact(text.begin(), text.end());  // no NUL after it
        console_write_ansi(con, exact.data(), static_cast<uint32_t>(exact.size()), 1, false);
        EXPECT_EQ(row(con, 0), "ab") << cut + 1;
    }
    ConsoleModel con = console_model_make(10, 3);
    write(con, "x\x1b");
    EXPECT_EQ(row(con, 0), "x\x1b");

    con = console_model_make(30, 10, 0x17);
    con.cursor = console_pack(2, 1);
    write(con, "\x1b[?25l");
    std::string seen(con.transcript.begin(), con.transcript.end());
    EXPECT_EQ(seen,
              "Screen buffer info:\n"
              "   size______ 30x10\n"
              "   cursor____ 2x1\n"
              "   attribute_ 00000017 00000017\n"
              "   left______ 0 top: 0\n"
              "   right_____ 29 bottom: 9\n"
              "   max_______ 30x10\n"
              "25l");  // what follows the "?" is text
}
