// Unicode loaders, decoders, encoders, widening, case folding and display
// width.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/core/case_fold.h"
#include "runtime/core/error.h"
#include "runtime/core/memory.h"
#include "runtime/core/unicode.h"

using namespace kel;

namespace {

using Bytes = std::vector<uint8_t>;
using Points = std::vector<uint32_t>;

// The fixture brings up memory, a node frame and a series frame only when they are missing, so
// later tests in the same process reuse them. case_init runs before every test.
struct UnicodeTest : ::testing::Test {
    void SetUp() override {
        if (!memory_ready()) memory_init();
        if (!g_memory.node_frames_head) node_frame_make(kNodeFrameCapacity);
        if (!g_memory.series_frames_head) series_frame_make();
        case_init();
    }
};

// Reference UTF-8 encoder, written apart from the one under test.
Bytes utf8(const Points& cps) {
    // Code points below 0x80 take one byte, below 0x800 two, and below 0x10000 three. Anything
    // from 0x10000 up takes the four-byte form. For example, 0x20AC gives E0|0x2 = E2, then
    // 80|(0x20AC>>6 & 63) = 82, then 80|0x2C = AC.
    Bytes out;
    for (uint32_t c : cps) {
        if (c < 0x80) {
            out.push_back(uint8_t(c));
        } else if (c < 0x800) {
            out.insert(out.end(), {uint8_t(0xC0 | c >> 6), uint8_t(0x80 | (c & 63))});
        } else if (c < 0x10000) {
            out.insert(out.end(), {uint8_t(0xE0 | c >> 12), uint8_t(0x80 | (c >> 6 & 63)), uint8_t(0x80 | (c & 63))});
        } else {
            out.insert(out.end(), {uint8_t(0xF0 | c >> 18), uint8_t(0x80 | (c >> 12 & 63)),
                                   uint8_t(0x80 | (c >> 6 & 63)), uint8_t(0x80 | (c & 63))});
        }
    }
    return out;
}

// Each 16-bit unit is written low byte first, so 0x20AC becomes AC 20. Surrogate pairs must
// already be split into two units by the caller, as the UTF-16 cases do.
Bytes utf16(const std::vector<uint16_t>& units) {
    Bytes out;
    for (uint16_t u : units) out.insert(out.end(), {uint8_t(u), uint8_t(u >> 8)});
    return out;
}

// Returns the byte width of each stored code point: 1, 2 or 4.
uint32_t unit_of(Off node) { return node_buffer(node)->unit(); }

// Copies each unit from head to tail into a zeroed 32-bit value, so one- and two-byte units land
// in the low bytes. The series may also be a binary node, read one byte at a time.
Points points(Off node) {
    SeriesBuf* buf = node_buffer_raw(node);
    uint32_t unit = buf->unit();
    Points out;
    for (uint32_t off = buf->head; off < buf->tail; off += unit) {
        uint32_t v = 0;
        std::memcpy(&v, arena_ptr(off), unit);
        out.push_back(v);
    }
    return out;
}

// Allocates room for exactly cps.size() units. It stores only the low `unit` bytes of each code
// point, so callers pick a unit wide enough for every value, then sets the tail past the last
// unit.
Off make_string(const Points& cps, uint32_t unit) {
    Off node = alloc_string(uint32_t(cps.size()), unit);
    SeriesBuf* buf = node_buffer_raw(node);
    for (size_t i = 0; i < cps.size(); i++) std::memcpy(buf->head_ptr() + i * unit, &cps[i], unit);
    buf->tail = buf->head + uint32_t(cps.size()) * unit;
    return node;
}

// The head index goes in data1 and the node in data2. data3 starts at zero, and the
// conversion-buffer and UTF-8 cache tests later expect it to be filled.
Cell string_cell(Off node, uint32_t head = 0) {
    Cell c;
    cell_set(&c, TYPE_STRING, head, node, 0);
    return c;
}

Points repeat(uint32_t c, size_t n) { return Points(n, c); }
Points cat(std::initializer_list<Points> parts) {
    Points out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Runs f, expecting the error `id`; returns its first argument.
template <class F>
Cell expect_error(F f, const char* id) {
    try {
        f();
    } catch (const KelThrow& t) {
        EXPECT_EQ(t.id, id);
        return t.args[0];
    }
    ADD_FAILURE() << "no error " << id;
    return Cell{};
}

TEST_F(UnicodeTest, LoadingWidensOnlyWhenACodePointNeedsIt) {
    // 37 one-byte characters make two whole 16-byte blocks plus 5 left over, so both the block
    // path and the tail path run.
    Points ascii = repeat('x', 37);  // long enough for whole 16-byte blocks
    // The expected unit is the smallest width that holds the largest code point. 0xE9 fits one
    // byte, 0x20AC needs two and 0x1F600 needs four. The long cases put wide characters after long
    // runs, so widening happens partway through the input.
    struct Case { Points text; uint32_t unit; } cases[] = {
        {{'a', 'b'}, 1},
        {{0xE9}, 1},                                  // C3 A9: Latin-1 stays at one byte
        {{0xE9, 0x20AC}, 2},                          // E2 82 AC
        {{0xE9, 0x20AC, 0x1F600}, 4},                 // F0 9F 98 80
        {cat({ascii, {0xE9}, ascii, {0x20AC}, ascii, {0x1F600}, ascii}), 4},
        {cat({ascii, {0x1F600}, ascii, {0xFF}}), 4},  // straight from 1 to 4
        {cat({{0x400}, ascii, ascii}), 2},
    };
    for (auto& c : cases) {
        Bytes in = utf8(c.text);
        Off node = unicode_load_utf8_new(in.data(), uint32_t(in.size()));
        // The text size is printed on failure only to tell the cases apart.
        EXPECT_EQ(unit_of(node), c.unit) << c.text.size();
        EXPECT_EQ(points(node), c.text);
    }
}

TEST_F(UnicodeTest, LoadingIntoATargetRefillsItAndKeepsItsNode) {
    Off node = make_string({'o', 'l', 'd', '!', '!', '!'}, 1);
    Bytes in = utf8({'n', 0x20AC});
    Cell target = string_cell(node);
    // Loading into a target cell returns the target's own node rather than a new one, and it
    // replaces the old six characters entirely.
    EXPECT_EQ(unicode_load_utf8_into(in.data(), uint32_t(in.size()), &target), node);
    EXPECT_EQ(points(node), (Points{'n', 0x20AC}));

    // A wide target keeps its unit; a long input grows it.
    Points long_text = cat({repeat('y', 300), {0xE9}});
    Bytes in2 = utf8(long_text);
    // Passing the node offset directly as the target is the other form of the same loader. After
    // the first load the node already has unit 2, from 0x20AC.
    EXPECT_EQ(unicode_load_utf8(in2.data(), uint32_t(in2.size()), node, nullptr, false), node);
    EXPECT_EQ(unit_of(node), 2u);
    EXPECT_EQ(points(node), long_text);
}

TEST_F(UnicodeTest, ByteOrderMarkAndTruncatedInput) {
    // The remainder counts trailing bytes of a sequence cut off by the end. For 'a', E2, 82, the
    // lead E2 promises three bytes but only two exist, so the remainder is 2 and only 'a' is
    // stored. A leading EF BB BF is dropped.
    struct Case { Bytes in; Points text; uint32_t remainder; } cases[] = {
        {{0xEF, 0xBB, 0xBF}, {}, 0},
        {{0xEF, 0xBB, 0xBF, 'a'}, {'a'}, 0},
        {{'a', 0xE2, 0x82}, {'a'}, 2},
        {{0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98}, {0x20AC}, 3},
        {{}, {}, 0},
    };
    for (auto& c : cases) {
        // Starting at 99 shows that the loader writes 0 when no bytes are left over.
        uint32_t remainder = 99;
        // A target of 0 asks for a new node.
        Off node = unicode_load_utf8(c.in.data(), uint32_t(c.in.size()), 0, &remainder, false);
        EXPECT_EQ(points(node), c.text);
        EXPECT_EQ(remainder, c.remainder);
    }
}

TEST_F(UnicodeTest, EmptyInputWithoutBytes) {
    EXPECT_TRUE(points(unicode_load_utf8_new(nullptr, 0)).empty());
    EXPECT_TRUE(points(unicode_load_utf16le(nullptr, 0, nullptr, false)).empty());
    EXPECT_TRUE(points(unicode_load_cp1251(nullptr, 0, nullptr, true)).empty());
    // A target without a conversion buffer has nothing to read.
    Cell str = string_cell(make_string({'x'}, 1));
    // With a null source, the UTF-16 loader reads the target's conversion buffer. This cell has
    // none, so even a count of 5 yields nothing.
    EXPECT_TRUE(points(unicode_load_utf16le(nullptr, 5, &str, false)).empty());
}

TEST_F(UnicodeTest, LineEndsWithTheCrlfFlag) {
    // With the flag, CR LF becomes LF and a lone CR also becomes LF. For 13, 13, 10, the first CR
    // stands alone and becomes 10, and the CR LF pair becomes one 10.
    struct Case { Bytes in; Points text; } cases[] = {
        {{'a', 13, 10, 'b'}, {'a', 10, 'b'}},
        {{'a', 13, 'b', 13}, {'a', 10, 'b', 10}},
        {{13, 13, 10}, {10, 10}},
    };
    for (auto& c : cases) {
        Off node = unicode_load_utf8(c.in.data(), uint32_t(c.in.size()), 0, nullptr, true);
        EXPECT_EQ(points(node), c.text);
    }
    // CR inside long runs, at every unit.
    Points run = repeat('r', 21);
    // 0x41 keeps unit 1 while 0x20AC and 0x1F600 force units 2 and 4, so CR handling is checked at
    // each width. The 21-character runs span a whole block and a remainder.
    for (uint32_t wide : {0x41u, 0x20ACu, 0x1F600u}) {
        Bytes in = utf8(cat({{wide}, run, {13, 10}, run, {13}, run}));
        Off node = unicode_load_utf8(in.data(), uint32_t(in.size()), 0, nullptr, true);
        EXPECT_EQ(points(node), cat({{wide}, run, {10}, run, {10}, run})) << wide;
    }
    // Without the flag CR is an ordinary character.
    Bytes in = {'a', 13, 10};
    EXPECT_EQ(points(unicode_load_utf8_new(in.data(), 3)), (Points{'a', 13, 10}));
}

TEST_F(UnicodeTest, CheckedDecoder) {
    // Both sentinels are negative. The length check below runs only for real code points.
    constexpr int32_t I = UTF8_INVALID, S = UTF8_SHORT;
    struct Case { Bytes in; int32_t cp; uint32_t len; } cases[] = {
        {{0x41}, 0x41, 1},
        {{0xC0, 0x80}, 0, 2},               // overlong NUL is accepted
        {{0xED, 0xA0, 0x80}, 0xD800, 3},    // high surrogates decode
        {{0xED, 0xB0, 0x80}, I, 0},         // U+DC00-U+DCFF do not
        {{0xEF, 0xBF, 0xBE}, 0xFFFE, 3},    // a code point like any other
        {{0xEF, 0xBF, 0xBF}, 0xFFFF, 3},
        {{0xF4, 0x8F, 0xBF, 0xBF}, 0x10FFFF, 4},
        {{0xF4, 0x90, 0x80, 0x80}, I, 0},   // above U+10FFFF
        {{0xF7, 0xBF, 0xBF, 0xBF}, I, 0},
        {{0xF8, 0x88, 0x80, 0x80}, I, 0},
        {{0x80}, I, 0},                     // stray continuation byte
        {{0xC3, 0x28}, I, 0},               // bad follower
        {{0xE2, 0x82}, S, 0},               // input ends inside the sequence
        {{0xF0, 0x9F, 0x98}, S, 0},
        {{}, S, 0},
    };
    for (auto& c : cases) {
        uint32_t len = 0;
        EXPECT_EQ(unicode_utf8_decode_checked(c.in.data(), uint32_t(c.in.size()), &len), c.cp);
        if (c.cp >= 0) {
            EXPECT_EQ(len, c.len);
        }
        // The raising form: the same results, invalid-utf8 for invalid input.
        uint32_t count = uint32_t(c.in.size());
        if (c.cp == I) {
            expect_error([&] { unicode_utf8_decode_char(c.in.data(), &count); }, "invalid-utf8");
        } else {
            // Short input does not raise in this form. It returns the same value as the checked
            // decoder.
            EXPECT_EQ(unicode_utf8_decode_char(c.in.data(), &count), c.cp);
            if (c.cp >= 0) {
                EXPECT_EQ(count, c.len);
            }
        }
    }
}

TEST_F(UnicodeTest, InvalidUtf8CarriesTheBytesFromTheLeadByte) {
    // The error argument is a binary holding up to four bytes starting at the lead byte. Here C3
    // 28 only makes a two-byte sequence, yet 'x' and 'y' are still included.
    Bytes in = {0xC3, 0x28, 'x', 'y', 'z'};
    uint32_t count = 5;
    Cell arg = expect_error([&] { unicode_utf8_decode_char(in.data(), &count); }, "invalid-utf8");
    ASSERT_TRUE(arg.is(TYPE_BINARY));
    EXPECT_EQ(points(arg.data2), (Points{0xC3, 0x28, 'x', 'y'}));
    // A lead byte without its followers is short input, not an error.
    count = 1;
    EXPECT_EQ(unicode_utf8_decode_char(in.data(), &count), -1);
    // At the end of the input only the bytes that exist are taken.
    uint32_t one = 1;
    Bytes stray = {0x80};
    arg = expect_error([&] { unicode_utf8_decode_char(stray.data(), &one); }, "invalid-utf8");
    EXPECT_EQ(points(arg.data2), (Points{0x80}));
}

TEST_F(UnicodeTest, LoaderStopsCleanlyAtAnInvalidSequence) {
    // The old contents of "older" must not survive. After the error, the node holds exactly what
    // was decoded before the bad byte 0xFF, and 'z' is never reached.
    Off node = make_string({'o', 'l', 'd', 'e', 'r'}, 1);
    Bytes in = utf8(cat({repeat('a', 20), {0x20AC}}));
    in.push_back(0xFF);
    in.push_back('z');
    expect_error([&] { unicode_load_utf8(in.data(), uint32_t(in.size()), node, nullptr, false); }, "invalid-utf8");
    EXPECT_EQ(points(node), cat({repeat('a', 20), {0x20AC}}));
}

TEST_F(UnicodeTest, TableDrivenDecoder) {
    // The returned pointer is just past the byte where decoding stopped. On rejection, cp is -1
    // and the consumed count includes the first rejected byte. C0 fails as a lead, so 1 byte is
    // consumed. ED A0 fails at A0, so 2 bytes are consumed.
    struct Case { Bytes in; int32_t cp; uint32_t consumed; } cases[] = {
        {{0x41}, 0x41, 1},
        {{0xC3, 0xA9}, 0xE9, 2},
        {{0xEF, 0xBF, 0xBE}, 0xFFFE, 3},
        {{0xF0, 0x9F, 0x98, 0x80}, 0x1F600, 4},
        {{0xC0, 0x80}, -1, 1},               // overlong: C0 cannot start a sequence
        {{0xED, 0xA0, 0x80}, -1, 2},         // surrogate: rejected at the second byte
        {{0xF4, 0x90, 0x80, 0x80}, -1, 2},   // above U+10FFFF
        {{0xE0, 0x80, 0x80}, -1, 2},         // overlong three-byte form
        {{0xC3, 0x41}, -1, 2},               // the bad follower is consumed
        {{0xE2, 0x82}, -1, 2},               // input ends inside the sequence
    };
    for (auto& c : cases) {
        int32_t cp = 0;
        const uint8_t* end = c.in.data() + c.in.size();
        const uint8_t* next = unicode_fast_decode_utf8_char(c.in.data(), end, &cp);
        EXPECT_EQ(cp, c.cp);
        EXPECT_EQ(uint32_t(next - c.in.data()), c.consumed);
    }
    // The text is 20 'q', é (2 bytes), € (3), the emoji (4) and 3 'r', which is 32 bytes.
    // Inserting 0x80 at offset 5 makes 33 bytes. That gives 20+1+1+1+1+3 = 27 characters.
    Bytes text = utf8(cat({repeat('q', 20), {0xE9, 0x20AC, 0x1F600}, repeat('r', 3)}));
    text.insert(text.begin() + 5, 0x80);  // a stray byte counts as one
    const uint8_t* b = text.data();
    const uint8_t* e = b + text.size();
    EXPECT_EQ(unicode_utf8_count(b, e), 27u);
    // Skipping 22 characters covers 5 'q', the stray byte, 15 more 'q' and é. That ends at byte
    // 5+1+15+2 = 23.
    EXPECT_EQ(unicode_utf8_skip(b, e, 22) - b, 5 + 1 + 15 + 2);
    // Asking for more characters than exist stops at the end pointer.
    EXPECT_EQ(unicode_utf8_skip(b, e, 100), e);
    // Cutting 4 bytes drops the 3 'r' and the emoji's last byte. The emoji's remaining three bytes
    // still count as one character: 20+1+1+1+1 = 24.
    EXPECT_EQ(unicode_utf8_count(b, b + text.size() - 4), 24u);  // the cut emoji counts as one
}

TEST_F(UnicodeTest, LeadLength) {
    // ASCII and continuation bytes report 0. Leads report their sequence length, and 0xFF is
    // reported as 4.
    struct Case { uint8_t b; int n; } cases[] = {{0x41, 0}, {0x80, 0}, {0xBF, 0}, {0xC2, 2}, {0xE2, 3}, {0xF0, 4}, {0xFF, 4}};
    for (auto c : cases) EXPECT_EQ(unicode_utf8_lead_length(c.b), c.n) << int(c.b);
}

TEST_F(UnicodeTest, Utf16LoadingPairsAndUnpairedSurrogates) {
    // Every case holding a surrogate, paired or not, ends at unit 4, even when the result would
    // fit two bytes. An unpaired surrogate becomes U+FFFD. A high surrogate followed by another
    // high one is unpaired, and the second high surrogate may still pair.
    struct Case { std::vector<uint16_t> in; bool crlf; Points text; uint32_t unit; } cases[] = {
        {{'a', 'b'}, false, {'a', 'b'}, 1},
        {{'a', 0xE9}, false, {'a', 0xE9}, 1},
        {{'a', 0x20AC, 13, 10}, false, {'a', 0x20AC, 13, 10}, 2},
        {{0xD83D, 0xDE00}, false, {0x1F600}, 4},
        {{'a', 0xD83D}, false, {'a', 0xFFFD}, 4},              // high surrogate last
        {{0xD83D, 'b'}, false, {0xFFFD, 'b'}, 4},              // high without its low
        {{0xDE00, 'c'}, false, {0xFFFD, 'c'}, 4},              // lone low surrogate
        {{0xD83D, 0xD83D, 0xDE00}, false, {0xFFFD, 0x1F600}, 4},
        {{'a', 13, 10, 13, 'b'}, true, {'a', 10, 'b'}, 1},     // every CR dropped
        {{0x20AC, 13, 10}, true, {0x20AC, 10}, 2},
        {{0xD83D, 0xDE00, 13}, true, {0x1F600}, 4},
    };
    for (auto& c : cases) {
        Bytes in = utf16(c.in);
        // The length passed is in 16-bit units, not bytes.
        Off node = unicode_load_utf16le(in.data(), uint32_t(c.in.size()), nullptr, c.crlf);
        EXPECT_EQ(points(node), c.text);
        EXPECT_EQ(unit_of(node), c.unit);
    }
}

TEST_F(UnicodeTest, Utf16LoadingFromTheConversionBuffer) {
    // A wide system call writes into the string's conversion buffer; the
    // loader reads it from there, never past its end.
    Off node = make_string({'x'}, 1);
    Cell str = string_cell(node);
    // The conversion buffer is asked for at least 8 bytes, enough for the three units copied in.
    // Its node is held in str.data3.
    uint8_t* scratch = string_conversion_buffer(&str, 8);
    Bytes in = utf16({'h', 0x20AC, 'i'});
    std::memcpy(scratch, in.data(), in.size());
    EXPECT_EQ(unicode_load_utf16le(nullptr, 3, &str, false), node);
    EXPECT_EQ(points(node), (Points{'h', 0x20AC, 'i'}));
    // room is the buffer's capacity in 16-bit units.
    uint32_t room = node_buffer(str.data3)->size / 2;
    // A count far beyond the buffer is clamped to its capacity, so exactly room characters are
    // loaded.
    unicode_load_utf16le(nullptr, 1000000, &str, false);
    EXPECT_EQ(points(node).size(), room);
}

TEST_F(UnicodeTest, Cp1251Loading) {
    // 0xC0 maps to 0x410 and 0xFF to 0x44F. 0x98 comes through as 0x98. CR LF and the lone
    // trailing CR both become LF, and the Cyrillic letters force unit 2.
    Bytes in = {'a', 0xC0, 0xFF, 0x98, 13, 10, 'b', 13};
    Off node = unicode_load_cp1251(in.data(), uint32_t(in.size()), nullptr, true);
    EXPECT_EQ(points(node), (Points{'a', 0x410, 0x44F, 0x98, 10, 'b', 10}));
    EXPECT_EQ(unit_of(node), 2u);
    Bytes latin = {'a', 0xA0, 0xA9};  // bytes that map below 0x100 keep unit 1
    node = unicode_load_cp1251(latin.data(), 3, nullptr, false);
    EXPECT_EQ(points(node), (Points{'a', 0xA0, 0xA9}));
    EXPECT_EQ(unit_of(node), 1u);
}

TEST_F(UnicodeTest, StringFromEncoded) {
    Bytes in = utf8({'k', 0x20AC});
    // The result is a bare string cell, with head 0, no conversion buffer, and the new node in
    // data2.
    Cell s = string_from_encoded(in.data(), uint32_t(in.size()), ENCODING_UTF8);
    EXPECT_EQ(s.header, uint32_t(TYPE_STRING));
    EXPECT_EQ(s.data1, 0u);
    EXPECT_EQ(s.data3, 0u);
    EXPECT_EQ(points(s.data2), (Points{'k', 0x20AC}));
    Bytes wide = utf16({'k', 0x20AC});
    s = string_from_encoded(wide.data(), uint32_t(wide.size()), ENCODING_UTF16LE);
    EXPECT_EQ(points(s.data2), (Points{'k', 0x20AC}));
    // An unknown encoding is a script error, not the end of the process.
    try {
        // Encoding 7 is not a known encoding. It raises a script-category invalid-arg carrying 7
        // as its argument.
        string_from_encoded(in.data(), 1, 7);
        ADD_FAILURE();
    } catch (const KelThrow& t) {
        EXPECT_EQ(t.category, ErrCat::Script);
        EXPECT_EQ(t.id, "invalid-arg");
        EXPECT_EQ(t.args[0].data2, 7u);
    }
}

TEST_F(UnicodeTest, WideningKeepsValuesAndTheNode) {
    // Distinct values over whole 16-byte blocks and a remainder, so that a
    // unit moved to the wrong place shows.
    Points bytes, wide;
    // i*6+7 peaks at 247, so it fits one byte. i*1601+3 peaks at 64043, so it fits two. 41
    // one-byte units are two 16-byte blocks and 9 left over.
    for (uint32_t i = 0; i < 41; i++) {
        bytes.push_back(i * 6 + 7);
        wide.push_back(i * 1601 + 3);
    }
    struct Case { uint32_t from, to; Points text; } cases[] = {
        {1, 2, {'a', 0xFF, 0}},
        {1, 4, {'a', 0xE9}},
        {2, 4, {0x20AC, 'b', 0xFFFF}},
        {1, 2, {}},
        {1, 2, bytes},
        {1, 4, bytes},
        {2, 4, wide},
    };
    for (auto& c : cases) {
        Off node = make_string(c.text, c.from);
        SeriesBuf* buf = node_buffer_raw(node);
        // The widening function is chosen by the from and to widths of the case.
        buf = c.from == 2 ? string_widen_2_to_4(buf) : c.to == 2 ? string_widen_1_to_2(buf) : string_widen_1_to_4(buf);
        // The node must now point at the returned buffer, so the node offset held elsewhere stays
        // valid.
        EXPECT_EQ(node_buffer(node), buf);
        EXPECT_EQ(buf->unit(), c.to);
        EXPECT_EQ(points(node), c.text);
        // After widening, at least one unit of the new width must fit past the tail.
        EXPECT_GE(buf->data_end() - buf->tail, c.to);  // room for one more unit
    }
}

TEST_F(UnicodeTest, Utf8Encoding) {
    struct Case { uint32_t cp; Bytes out; } cases[] = {
        {0x41, {0x41}}, {0xE9, {0xC3, 0xA9}}, {0x20AC, {0xE2, 0x82, 0xAC}},
        {0xFFFE, {0xEF, 0xBF, 0xBE}}, {0x10FFFF, {0xF4, 0x8F, 0xBF, 0xBF}},
    };
    for (auto& c : cases) {
        uint8_t buf[4] = {};
        // The return value is the number of bytes written, which matches unicode_utf8_length.
        EXPECT_EQ(unicode_encode_utf8(c.cp, buf), int(c.out.size()));
        EXPECT_EQ(Bytes(buf, buf + c.out.size()), c.out);
        EXPECT_EQ(unicode_utf8_length(c.cp), int(c.out.size()));
        uint8_t cut[4] = {};
        // With room for one byte, only the lead byte is written and the next byte stays zero.
        EXPECT_EQ(unicode_encode_utf8_bounded(c.cp, cut, 1), 1);
        EXPECT_EQ(cut[0], c.out[0]);
        EXPECT_EQ(cut[1], 0);
    }
    uint8_t buf[8];
    EXPECT_EQ(unicode_encode_utf8_bounded(0x20AC, buf, 0), 0);
    // A capacity of zero or below writes nothing and returns 0.
    EXPECT_EQ(unicode_encode_utf8_bounded(0x20AC, buf, -3), 0);
    // Values above 0x10FFFF raise invalid-char, with the value as an integer argument.
    Cell arg = expect_error([&] { unicode_encode_utf8(0x110000, buf); }, "invalid-char");
    EXPECT_TRUE(arg.is(TYPE_INTEGER));
    EXPECT_EQ(arg.data2, 0x110000u);
    expect_error([&] { unicode_utf8_length(0x110000); }, "invalid-char");
    expect_error([&] { unicode_encode_utf8_bounded(0x7FFFFFFF, buf, 8); }, "invalid-char");
}

TEST_F(UnicodeTest, StringToUtf8) {
    Off node = make_string({'a', 10, 0xE9, 0x20AC, 0x1F600}, 4);
    Cell str = string_cell(node);
    // -1 means the whole string from its head.
    int32_t len = -1;
    // With the flag true, LF is written as CR LF. The output ends in a zero byte that len does not
    // count, and it is cached through str.data3.
    uint8_t* out = unicode_to_utf8_cache(&str, &len, true);
    Bytes want = {'a', 13, 10, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80};
    ASSERT_EQ(len, int32_t(want.size()));
    EXPECT_EQ(Bytes(out, out + len), want);
    EXPECT_EQ(out[len], 0);
    EXPECT_NE(str.data3, 0u);

    // A head of 1 with a count of 3 encodes 10, é and €, which is 1+2+3 = 6 bytes.
    len = 3;  // a count, and a head index
    str.data1 = 1;
    out = unicode_to_utf8_cstring(&str, &len);
    // This form writes LF alone, with no CR before it.
    EXPECT_EQ(Bytes(out, out + len), (Bytes{10, 0xC3, 0xA9, 0xE2, 0x82, 0xAC}));

    // Every unit, Latin-1 included, with long ASCII runs.
    Points text = cat({repeat('z', 40), {0xFF}, repeat('w', 17)});
    for (uint32_t unit : {1u, 2u, 4u}) {
        Cell s = string_cell(make_string(text, unit));
        len = -1;
        out = unicode_to_utf8_cache(&s, &len, false);
        EXPECT_EQ(Bytes(out, out + len), utf8(text)) << unit;
        // The buffer is sized to the exact UTF-8 length plus one and pre-filled with 0xAA, so the
        // terminating zero can be seen.
        Bytes into(utf8(text).size() + 1, 0xAA);
        SeriesBuf* b = node_buffer_raw(s.data2);
        EXPECT_EQ(unicode_utf8_size(b->head_ptr(), b->tail_ptr(), unit), into.size() - 1);
        // The returned count excludes the terminating zero, which lands on the last byte.
        EXPECT_EQ(unicode_to_utf8_into(&s, into.data(), -1, true), into.size() - 1);
        EXPECT_EQ(into.back(), 0);
    }

    // 0x110000 fits a 4-byte unit but is no code point, so converting it raises invalid-char.
    Cell bad = string_cell(make_string({'a', 0x110000}, 4));
    len = -1;
    expect_error([&] { unicode_to_utf8_cache(&bad, &len, false); }, "invalid-char");
}

TEST_F(UnicodeTest, BoundedUtf8StopsAtTheCapacity) {
    Cell str = string_cell(make_string({'a', 0x20AC, 'b'}, 2));
    // Capacity is a hard byte limit, even mid-character. A positive n limits characters, and 0
    // sets no limit. With the NUL, capacity 3 leaves room for only 'a' and E2, and the returned
    // count excludes the NUL.
    struct Case { uint32_t capacity; int32_t n; bool nul; Bytes out; } cases[] = {
        {16, -1, false, {'a', 0xE2, 0x82, 0xAC, 'b'}},
        {3, -1, false, {'a', 0xE2, 0x82}},            // the euro sign is cut
        {3, -1, true, {'a', 0xE2, 0}},                // the NUL takes the last byte
        {16, 1, true, {'a', 0}},
        {16, 0, false, {'a', 0xE2, 0x82, 0xAC, 'b'}}, // 0 does not limit
        {0, -1, true, {}},
    };
    for (auto& c : cases) {
        Bytes dst(c.capacity + 4, 0xAA);
        uint32_t n = unicode_to_utf8_bounded(&str, dst.data(), c.capacity, c.n, c.nul);
        // The expected size adds the NUL only when there was room for it, so capacity 0 expects
        // nothing at all.
        EXPECT_EQ(n + (c.nul && c.capacity ? 1 : 0), c.out.size());
        EXPECT_EQ(Bytes(dst.begin(), dst.begin() + c.out.size()), c.out);
        // Bytes from the capacity onward must keep the 0xAA fill.
        for (size_t i = c.capacity; i < dst.size(); i++) EXPECT_EQ(dst[i], 0xAA) << c.capacity;
    }
}

TEST_F(UnicodeTest, Utf16Encoding) {
    uint8_t buf[4];
    // 0x1F600 gives the pair D83D DE00, stored low byte first, and the return value is the unit
    // count, 2.
    EXPECT_EQ(unicode_encode_utf16(0x1F600, buf), 2);
    EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{0x3D, 0xD8, 0x00, 0xDE}));
    // Out-of-range input returns 0 units instead of raising.
    EXPECT_EQ(unicode_encode_utf16(0x110000, buf), 0);

    Cell str = string_cell(make_string({'a', 10}, 1));
    int32_t len = -1;
    // LF becomes CR LF here. len counts 3 units and excludes the zero unit written after them.
    uint8_t* out = unicode_to_utf16(&str, &len, true);
    EXPECT_EQ(len, 3);
    EXPECT_EQ(Bytes(out, out + 8), utf16({'a', 13, 10, 0}));

    Cell wide = string_cell(make_string({0x1F600, 10, 'x'}, 4));
    // The C-string form also expands LF to CR LF and ends with a zero unit.
    out = unicode_to_utf16_cstring(&wide);
    EXPECT_EQ(Bytes(out, out + 12), utf16({0xD83D, 0xDE00, 13, 10, 'x', 0}));
    // A limit of one code point still yields 2 units, because the emoji needs a surrogate pair.
    len = 1;
    out = unicode_to_utf16(&wide, &len, false);
    EXPECT_EQ(len, 2);

    Cell bad = string_cell(make_string({'a', 0x110000}, 4));
    len = -1;
    // An invalid code point makes this form return null rather than raise.
    EXPECT_EQ(unicode_to_utf16(&bad, &len, false), nullptr);

    uint16_t dst[4];
    // The terminating zero is copied as well.
    unicode_ascii_to_utf16(reinterpret_cast<const uint8_t*>("ok"), dst);
    EXPECT_EQ(dst[0], 'o');
    EXPECT_EQ(dst[1], 'k');
    EXPECT_EQ(dst[2], 0);
}

TEST_F(UnicodeTest, CaseChangeChar) {
    // Each mapping yields one code point. 0xDF uppercases to plain 'S', 0x130 lowercases to 'i',
    // and 0x1C5 maps to 0x1C4. Unmapped values, including 0, 0xFFFF, 0x1E944 and 0x10FFFF, come
    // back unchanged.
    struct Case { uint32_t c; int mode; uint32_t want; } cases[] = {
        {'s', CASE_UPPER, 'S'},      {'S', CASE_LOWER, 's'},       {0xDF, CASE_UPPER, 'S'},
        {0x149, CASE_UPPER, 0x2BC},  {0x130, CASE_LOWER, 'i'},     {0xFF, CASE_UPPER, 0x178},
        {0x3C3, CASE_UPPER, 0x3A3},  {0x1C5, CASE_UPPER, 0x1C4},   {'5', CASE_UPPER, '5'},
        {0, CASE_LOWER, 0},          {0xFFFF, CASE_UPPER, 0xFFFF}, {0x10428, CASE_UPPER, 0x10400},
        {0x10400, CASE_LOWER, 0x10428}, {0x1E943, CASE_UPPER, 0x1E921}, {0x1E921, CASE_LOWER, 0x1E943},
        {0x1E944, CASE_UPPER, 0x1E944}, {0x103FF, CASE_LOWER, 0x103FF}, {0x1F600, CASE_UPPER, 0x1F600},
        {0x10FFFF, CASE_LOWER, 0x10FFFF},
    };
    for (auto c : cases) EXPECT_EQ(case_change_char(c.c, c.mode), c.want) << std::hex << c.c;
}

TEST_F(UnicodeTest, CaseChangeString) {
    // Changing case keeps the length. It widens when a result no longer fits, so 0xFF uppercases
    // to 0x178 and moves the unit from 1 to 2. Characters before the head are left alone, and a
    // head past the tail changes nothing.
    struct Case { Points text; uint32_t unit; int mode; uint32_t head; Points want; uint32_t want_unit; } cases[] = {
        {{'s', 't', 'r', 'a', 0xDF, 'e'}, 1, CASE_UPPER, 0, {'S', 'T', 'R', 'A', 'S', 'E'}, 1},
        {{'a', 0xFF}, 1, CASE_UPPER, 0, {'A', 0x178}, 2},
        {{'a', 'b', 'c'}, 1, CASE_UPPER, 1, {'a', 'B', 'C'}, 1},
        {{'a', 'b'}, 1, CASE_UPPER, 9, {'a', 'b'}, 1},  // head past the tail
        {{0x10428, 'A'}, 4, CASE_UPPER, 0, {0x10400, 'A'}, 4},
        {{0x10400, 0x130}, 4, CASE_LOWER, 0, {0x10428, 'i'}, 4},
    };
    for (auto& c : cases) {
        Off node = make_string(c.text, c.unit);
        Cell s = string_cell(node, c.head);
        case_change_string(&s, nullptr, c.mode);
        EXPECT_EQ(points(node), c.want);
        EXPECT_EQ(unit_of(node), c.want_unit);
    }
    // A char cell is changed in place, through data2.
    Cell ch;
    cell_set(&ch, TYPE_CHAR, 0, 0x1E943, 0);
    case_change_string(&ch, nullptr, CASE_UPPER);
    EXPECT_EQ(ch.data2, 0x1E921u);
}

TEST_F(UnicodeTest, CaseChangeStringPart) {
    Off node = make_string({'a', 'b', 'c', 'd'}, 1);
    Cell s = string_cell(node, 1);
    Cell part;
    // An integer part counts characters from the head, which is 1, clamps at the tail, and does
    // nothing when negative. A string part on the same node gives an end position: 3 covers 'b'
    // and 'c', 0 lies before the head, and 50 clamps to the tail.
    struct Case { uint32_t type, d1, d2; Points want; } cases[] = {
        {TYPE_INTEGER, 0, 1, {'a', 'B', 'c', 'd'}},
        {TYPE_INTEGER, 0, 99, {'a', 'B', 'C', 'D'}},          // clamped to the tail
        {TYPE_INTEGER, 0, uint32_t(-2), {'a', 'b', 'c', 'd'}},  // negative: nothing
        {TYPE_STRING, 3, node, {'a', 'B', 'C', 'd'}},        // a position in the series
        {TYPE_STRING, 0, node, {'a', 'b', 'c', 'd'}},        // before the head
        {TYPE_STRING, 50, node, {'a', 'B', 'C', 'D'}},
    };
    for (auto& c : cases) {
        // Lowercasing from head 1 resets "bcd" before each case. 'a' is never touched.
        case_change_string(&s, nullptr, CASE_LOWER);
        cell_set(&part, c.type, c.d1, c.d2, 0);
        case_change_string(&s, &part, CASE_UPPER);
        EXPECT_EQ(points(node), c.want);
    }
    Off other = make_string({'a'}, 1);
    // A part on another series, a part of another type on the same buffer, and a float part all
    // raise invalid-refine-arg. Each leaves the string as it was.
    Cell bad[3];
    cell_set(&bad[0], TYPE_STRING, 1, other, 0);  // another series
    cell_set(&bad[1], TYPE_FILE, 1, node, 0);     // another type on the same buffer
    cell_set(&bad[2], TYPE_FLOAT, 0, 0, 0);
    for (auto& p : bad) {
        case_change_string(&s, nullptr, CASE_LOWER);
        expect_error([&] { case_change_string(&s, &p, CASE_UPPER); }, "invalid-refine-arg");
        EXPECT_EQ(points(node), (Points{'a', 'b', 'c', 'd'}));
    }
}

TEST_F(UnicodeTest, DisplayWidth) {
    // Ambiguous characters such as 0xA1, 0x20AC, 0xE000 and 0xFFFD are 1 wide normally and 2 wide
    // in the CJK form. 0x301 is 0 normally but 2 in the CJK form. Control characters 0x7, 0x7F and
    // 0x9F count 1, and NUL counts 0.
    struct Case { uint32_t cp; int width, cjk; } cases[] = {
        {0x41, 1, 1},      {0x301, 0, 2},    {0x1100, 2, 2},   {0x1160, 0, 0},   {0x7, 1, 1},
        {0, 0, 0},         {0x7F, 1, 1},     {0x9F, 1, 1},     {0xA1, 1, 2},     {0x4E00, 2, 2},
        {0xFF01, 2, 2},    {0x1F600, 2, 2},  {0xE0100, 0, 2},  {0x30000, 2, 2},  {0x3FFFD, 2, 2},
        {0xE000, 1, 2},    {0xFFFD, 1, 2},   {0x10FFFD, 1, 2}, {0x10FFFF, 1, 1}, {0x0600, 0, 0},
        {0x20AC, 1, 2},    {0x3000, 2, 2},   {0x303F, 1, 1},
        // Format characters show in no cell; the soft hyphen shows as a hyphen.
        {0x200B, 0, 0},    {0x200D, 0, 0},   {0x2060, 0, 0},   {0xFEFF, 0, 0},   {0x200F, 0, 0},
        {0xE0001, 0, 0},   {0xE007F, 0, 0},  {0xAD, 1, 2},
    };
    for (auto c : cases) {
        EXPECT_EQ(unicode_char_width(c.cp), c.width) << std::hex << c.cp;
        EXPECT_EQ(unicode_char_width_cjk(c.cp), c.cjk) << std::hex << c.cp;
    }
    // The table holds the inclusive ranges [10,20], [30,30] and [40,50], and the count is the
    // array's 6 entries. A probe of 35 falls in the gap between the second and third ranges. A
    // count of 0 finds nothing.
    const uint32_t table[] = {10, 20, 30, 30, 40, 50};
    struct Probe { uint32_t cp; int in; } probes[] = {{9, 0}, {10, 1}, {20, 1}, {21, 0}, {30, 1}, {35, 0}, {50, 1}, {51, 0}};
    for (auto p : probes) EXPECT_EQ(unicode_range_search(p.cp, table, 6), p.in) << p.cp;
    EXPECT_EQ(unicode_range_search(5, table, 0), 0);
}

}  // namespace
