// The lexer: token forms and the values they load, nesting and paths, the
// syntax errors with their texts, scan and prescan modes, the event
// callback, nested scans, the collector during scans and the string-to-number
// conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "runtime/datatypes/float.h"
#include "runtime/core/float_text.h"
#include "runtime/core/gc.h"
#include "runtime/loader/lexer.h"
#include "runtime/loader/lexer_values.h"
#include "runtime_fixture.h"
#include "tests/unit/lexer_render.h"

using namespace kel;
using namespace kel::test;

namespace {

// Constructors for the datatypes not built here: each writes a cell of the
// right type whose text the renderer finds in made().
void stub(Cell* out, uint32_t type, std::string text) {
    // The text is stored before the cell is written, so the index the cell carries is the text's
    // 1-based position in made(); the renderer reads made()[data1 - 1] and treats data1 0 as "no
    // recorded text". The first recorded text therefore gets 1, never 0.
    made().push_back(std::move(text));
    cell_set(out, type, static_cast<uint32_t>(made().size()));
}

// Every hook renders its arguments to text and records it through stub, so the tests compare
// values of these types as plain strings. SetUp installs the result and TearDown puts back the
// constructors saved when the fixture was built.
LexerConstructors test_constructors() {
    LexerConstructors k;
    // Builds "date:" plus the date in one of three forms, then the time in seconds and the zone.
    // For example "1-Jan-2000/10:00:30+5:30" gives "date:2000-1-1/36030.0z5:30", because 10 hours
    // and 30 seconds is 36000 + 30 seconds.
    k.make_date = [](Cell* out, const LexerDate& d) {
        std::string t = "date:";
        // Any form other than the year-month-day and week forms is printed as the year-day form.
        if (d.form == LEXER_DATE_YMD)
            t += std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day);
        else if (d.form == LEXER_DATE_WEEK)
            t += std::to_string(d.year) + "-W" + std::to_string(d.week) + "-" + std::to_string(d.weekday);
        else
            t += std::to_string(d.year) + "-D" + std::to_string(d.yearday);
        // Zone hours and minutes are printed separately, so a negative zone shows a sign on each
        // part, as "z-15:-45" in the extended-literal cases.
        if (d.has_time) t += "/" + fmt(d.time);
        if (d.has_zone) t += "z" + std::to_string(d.zone_hours) + ":" + std::to_string(d.zone_minutes);
        stub(out, TYPE_DATE, t);
    };
    // The time arrives as seconds: "12:30" is 12 * 3600 + 30 * 60 = 45000.
    k.make_time = [](Cell* out, double s) { stub(out, TYPE_TIME, "time:" + fmt(s)); };
    // Returns whether the money was accepted. A false answer makes the lexer report the literal as
    // invalid money, which is how "XXX$1" fails in the error cases and in the conversion checks.
    k.make_money = [](Cell* out, const LexerMoney& m) {
        // A null currency is treated as no code, giving texts such as "$1.".
        std::string code = m.currency ? m.currency : "";
        if (code == "XXX") return false;
        // Whole and fraction are pointer-and-length slices, so each is copied by its length. The
        // dot is always written: "$1" becomes "$1." with an empty fraction, and "USD$1'000.50"
        // arrives without its separator as "USD$1000.50".
        stub(out, TYPE_MONEY,
             std::string(m.negative ? "-" : "") + code + "$" + std::string(m.whole, m.whole_len) + "." +
                 std::string(m.fraction, m.fraction_len));
        return true;
    };
    k.make_tuple = [](Cell* out, const uint8_t* b, uint32_t n) {
        std::string t = "tuple:";
        for (uint32_t i = 0; i < n; i++) {
            if (i) t += '.';
            t += std::to_string(b[i]);
        }
        stub(out, TYPE_TUPLE, t);
    };
    // The stubbed pair carries a nonzero data1, so the renderer's pair branch falls through to the
    // recorded text instead of reading x and y from the cell.
    k.make_pair = [](Cell* out, int32_t x, int32_t y) {
        stub(out, TYPE_PAIR, std::to_string(x) + "x" + std::to_string(y));
    };
    // Each coordinate goes through fmt, so integers gain a ".0": "(1, 2)" renders as "(1.0, 2.0)".
    // Three coordinates make a 3D point, and any other count makes a 2D one.
    k.make_point = [](Cell* out, uint32_t n, const float* p) {
        std::string t = "(";
        for (uint32_t i = 0; i < n; i++) {
            if (i) t += ", ";
            t += fmt(p[i]);
        }
        stub(out, n == 3 ? TYPE_POINT3D : TYPE_POINT2D, t + ")");
    };
    // The value arrives already scaled: "12%" gives 0.12.
    k.make_percent = [](Cell* out, double d) { stub(out, TYPE_PERCENT, "percent:" + fmt(d)); };
    // Each byte is written as two uppercase hex digits; the 3-byte buffer holds those two digits
    // and snprintf's terminator. Every base reaches this same form, so "2#{00000001}" renders as
    // "#{01}".
    k.make_binary = [](Cell* out, const uint8_t* b, uint32_t n) {
        std::string t = "#{";
        char h[3];
        for (uint32_t i = 0; i < n; i++) {
            std::snprintf(h, sizeof h, "%02X", b[i]);
            t += h;
        }
        stub(out, TYPE_BINARY, t + "}");
    };
    // The map's source block is rendered with the block separator, so keys and values show in the
    // order they were written.
    k.make_map = [](Cell* out, const Cell* block) { stub(out, TYPE_MAP, "#[" + render_cells(block, " ") + "]"); };
    return k;
}

// A callback value: the test's C++ hook stands in for the evaluator.
struct Event {
    // These are the callback's arguments 0, 2 and 4 (event, type, token), rendered as text.
    std::string event, type, token;
    // The index comes from args[1].data1 and the line from args[3].data2; events() prints the
    // index but not the line.
    uint32_t index, line;
};

struct LexerTest : ::testing::Test {
    // Member initializers run when the fixture is built, before SetUp swaps in the test
    // constructors, so this copy holds what was installed before the test.
    LexerConstructors saved = g_lexer_constructors;
    LexerCallbackCall saved_call = nullptr;
    LexerCallbackBody saved_body = nullptr;
    // The runtime and the lexer are set up before the callbacks are saved and the constructors
    // replaced, so each test starts from fresh stacks with only the test hooks active.
    void SetUp() override {
        runtime_core_init();
        stack_clear_all();
        lexer_init();
        saved_call = g_lexer_callback_call;
        saved_body = g_lexer_callback_body;
        // With no body hook, a scan with a callback reports every event; one CallbackTest installs
        // its own hook to get a mask.
        g_lexer_callback_body = nullptr;
        g_lexer_constructors = test_constructors();
    }
    // Besides restoring the hooks, this turns the collector and stress mode back off, since the
    // collector test sets them, and checks that no scan was left registered as active, including
    // after scans that threw.
    void TearDown() override {
        g_lexer_constructors = saved;
        g_lexer_callback_call = saved_call;
        g_lexer_callback_body = saved_body;
        g_gc_enabled = false;
        g_gc.stress_every = 0;
        EXPECT_EQ(lexer_active_scans(), 0u);
    }

    // The whole text loaded, rendered without its outer brackets.
    static std::string load(const std::string& text) {
        // The result cell is rooted so a collection during the scan keeps the block it receives.
        Cell out{TYPE_NONE, 0, 0, 0};
        GcRootCell root(&out);
        // The first flag is false here, so the whole text is read into one block, unlike next(),
        // which passes true and stops after one value.
        lexer_scan_utf8(&out, reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()),
                        false, true, true, false, nullptr, nullptr, nullptr, nullptr);
        EXPECT_TRUE(out.is(TYPE_BLOCK));
        // Rendering the block's cells directly leaves out the outer brackets, and cells carrying
        // the new-line flag are separated by "\n".
        return render_cells(&out, " ");
    }
    // The syntax error a text raises: "id arg2 | text | line note".
    static std::string error_of(const std::string& text) {
        try {
            load(text);
        } catch (const KelThrow& t) {
            // Errors outside the syntax category get a "?" prefix, so a wrong category fails the
            // comparison.
            std::string r = std::string(t.category == ErrCat::Syntax ? "" : "?") + t.id;
            const Cell& mid = t.args[1];
            if (t.id == "invalid") r += " " + render(&mid);
            if (t.id == "missing") r += " " + std::string(1, static_cast<char>(mid.data2));
            const Cell& text_arg = t.id == "invalid" || t.id == "missing" ? t.args[2] : t.args[1];
            r += " | " + string_to_utf8(&text_arg) + " | " + string_to_utf8(&t.args[0]);
            return r;
        }
        return "no error";
    }
    // One-value scan: the value, and how much input it used.
    static std::string next(const std::string& text, uint32_t* consumed) {
        Cell out{TYPE_NONE, 0, 0, 0};
        GcRootCell root(&out);
        lexer_scan_utf8(&out, reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()),
                        true, true, true, false, consumed, nullptr, nullptr, nullptr);
        return render(&out);
    }
    // Result type of a scan (/scan) or prescan (/prescan) of the first token.
    static std::string classify(const std::string& text, bool prescan) {
        Cell out{TYPE_NONE, 0, 0, 0};
        int32_t t = lexer_scan_utf8(&out, reinterpret_cast<const uint8_t*>(text.data()),
                                    static_cast<uint32_t>(text.size()), !prescan, !prescan, prescan, false, nullptr,
                                    nullptr, nullptr, nullptr);
        return t > 0 ? datatype_name(t) : "none";
    }
};

// ---- values ------------------------------------------------------------------------------

TEST_F(LexerTest, ScalarLiteralsLoad) {
    struct {
        const char* text;
        const char* want;
    } cases[] = {
        {"1 -2 +3 0", "1 -2 3 0"},
        {"1'000'000", "1000000"},
        {"2147483647 -2147483648", "2147483647 -2147483648"},
        {"2147483648 12345678901", "2147483648.0 12345678901.0"},
        {"1.5 .5 -0.25 1e3 1.5E-2 1'000.5", "1.5 0.5 -0.25 1000.0 0.015 1000.5"},
        {"1.#INF -1.#INF", "1.#INF -1.#INF"},
        {"0FFh FFh 7FFFFFFFh FFFFFFFFh", "255 255 2147483647 -1"},
        {"FF Ah", "FF Ah"},
        {"#\"a\" #\"^-\" #\"^(tab)\" #\"^(09)\" #\"^(1F600)\" #\"\xC3\xA9\" #\"^\"\"", "#\"61\" #\"9\" #\"9\" #\"9\" #\"1F600\" #\"E9\" #\"22\""},
        {"#(true) #(FALSE) #(none) #(unset) #(word!)", "#(true) #(false) #(none) #(unset) word!"},
        {"12%", "percent:0.12"},
    };
    // These cases include overflow: 2147483648 no longer fits 32 bits and loads as a float, while
    // "FFFFFFFFh" wraps to -1.
    for (const auto& c : cases) EXPECT_EQ(load(c.text), c.want) << c.text;
    // NaN never equals itself, so it is checked with isnan rather than through the text
    // comparison; 7 is the byte length of "-1.#NaN".
    Cell out{TYPE_NONE, 0, 0, 0};
    const char* t = "-1.#NaN";
    lexer_scan_utf8(&out, reinterpret_cast<const uint8_t*>(t), 7, true, true, true, false, nullptr, nullptr, nullptr,
                    nullptr);
    EXPECT_TRUE(out.is(TYPE_FLOAT) && std::isnan(float_get(&out)));
}

TEST_F(LexerTest, WordsAndTheirKinds) {
    struct {
        const char* text;
        const char* want;
    } cases[] = {
        {"abc a: :a 'a /ref #iss", "abc a: :a 'a /ref #iss"},
        {"% / // < + - . =", "% / // < + - . ="},
        {"<= <> << >", "<= <> << >"},
        {"/:", "/:"},
        {"x1 a-b-c? \xC3\xA9t\xC3\xA9", "x1 a-b-c? \xC3\xA9t\xC3\xA9"},
    };
    for (const auto& c : cases) EXPECT_EQ(load(c.text), c.want) << c.text;
    // Words are bound to the global context.
    Cell out{TYPE_NONE, 0, 0, 0};
    const char* t = "foo";
    lexer_scan_utf8(&out, reinterpret_cast<const uint8_t*>(t), 3, true, true, true, false, nullptr, nullptr, nullptr,
                    nullptr);
    EXPECT_EQ(out.type(), TYPE_WORD);
    // The word's binding is in data1.
    EXPECT_EQ(out.data1, g_global_context);
}

TEST_F(LexerTest, StringLikeLiterals) {
    struct {
        const char* text;
        const char* want;
    } cases[] = {
        {"\"abc\" \"a^\"b\" \"^(41)^/^-^^\"", "\"abc\" \"a\"b\" \"A\n\t^\""},
        {"{a {b} c} {x^}y}", "\"a {b} c\" \"x}y\""},
        {"{line\none}", "\"line\none\""},
        {"%{a}b}% %%{x}%%", "\"a}b\" \"x\""},
        {"%%{a}% b}%%", "\"a}% b\""},
        {"%file.txt %\"with space\" %a%20b", "%file.txt %with space %a b"},
        {"http://x.org/a%41 a:b", "url:http://x.org/aA url:a:b"},
        {"<a href=\"x\"> <b>", "<a href=\"x\"> <b>"},
        {"me@host.org @ref", "email:me@host.org @ref"},
        {"\"\xE2\x82\xAC\" \"^(1234)\" \"^(10000)\"", "\"\xE2\x82\xAC\" \"\xE1\x88\xB4\" \"\xF0\x90\x80\x80\""},
    };
    // When a case loads, its output is compared; when it raises, the error text is compared, so
    // one expected string covers either outcome.
    for (const auto& c : cases) EXPECT_EQ(error_of(c.text) == "no error" ? load(c.text) : error_of(c.text), c.want) << c.text;
}

TEST_F(LexerTest, ExtendedLiteralsReachTheirConstructors) {
    struct {
        const char* text;
        const char* want;
    } cases[] = {
        {"1.2.3 255.0.0.128", "tuple:1.2.3 tuple:255.0.0.128"},
        {"1x2 -3X+4", "1x2 -3x4"},
        {"(1, 2) (1.5, -2, 3e2) (1.#INF, 0)", "(1.0, 2.0) (1.5, -2.0, 300.0) (1.#INF, 0.0)"},
        {"12:30 -1:30 12:30:45.5 12:30.5", "time:45000.0 time:-5400.0 time:45045.5 time:750.5"},
        {"$1 -$12.50 USD$1'000.50 $007", "$1. -$12.50 USD$1000.50 $7."},
        {"#{0A0B} 16#{0a 0b ; comment\n ff} 2#{00000001} 64#{AAE=}", "#{0A0B} #{0A0BFF} #{01} #{0001}"},
        {"#[a 1 \"b\" 2]", "#[a 1 \"b\" 2]"},
        {"1-Jan-2000 1/1/2000 2000-01-01 1-1-49 1-1-50", "date:2000-1-1 date:2000-1-1 date:2000-1-1 date:2049-1-1 date:1950-1-1"},
        {"2000-W01-1 2000-001 29-feb-2004", "date:2000-W1-1 date:2000-D1 date:2004-2-29"},
        {"20000101T120000Z 1-Jan-2000/10:00:30+5:30", "date:2000-1-1/43200.0z0:0 date:2000-1-1/36030.0z5:30"},
        {"2000-01-01T10:00-0800", "date:2000-1-1/36000.0z-8:0"},
        {"1/Jan/-16384 10000-1-1 31-Dec-16383/23:59:59-15:45",
         "date:-16384-1-1 date:10000-1-1 date:16383-12-31/86399.0z-15:-45"},
    };
    for (const auto& c : cases) EXPECT_EQ(load(c.text), c.want) << c.text;
}

TEST_F(LexerTest, LiteralsOfUnbuiltTypesAreInvalidSyntax) {
    // This puts back the runtime's own constructors, so literals of types it has not built raise
    // "invalid" instead of reaching the stubs.
    g_lexer_constructors = saved;
    // The report names the type and the literal, with its line (for the
    // types the runtime has not built yet).
    struct {
        uint32_t type;
        const char* text;
        const char* want;
    } cases[] = {
        {TYPE_TUPLE, "1.2.3", "invalid tuple! | 1.2.3 | (line 1)"},
        {TYPE_PAIR, "x\n1x2", "invalid pair! | 1x2 | (line 2)"},
        {TYPE_TIME, "12:00", "invalid time! | 12:00 | (line 1)"},
        {TYPE_MONEY, "$1", "invalid money! | $1 | (line 1)"},
        {TYPE_DATE, "1-Jan-2000", "invalid date! | 1-Jan-2000 | (line 1)"},
        {TYPE_BINARY, "#{00}", "invalid binary! | #{00} | (line 1)"},
        {TYPE_PERCENT, "50%", "invalid percent! | 50% | (line 1)"},
        {TYPE_POINT2D, "(1, 2)", "invalid point2D! | (1, 2) | (line 1)"},
        {TYPE_MAP, "#[a 1]", "invalid map! | #[a 1] | (line 1)"},
    };
    for (const auto& c : cases) {
        // Types whose literals the runtime already builds are skipped, because they would load
        // rather than fail.
        if (lexer_literal_built_q(c.type)) continue;
        EXPECT_EQ(error_of(c.text), c.want) << c.text;
    }
    // Scanning needs no constructor.
    EXPECT_EQ(classify("1-Jan-2000", false), "date!");
}

// ---- nesting and paths -------------------------------------------------------------------------

TEST_F(LexerTest, BlocksParensAndPaths) {
    struct {
        const char* text;
        const char* want;
    } cases[] = {
        {"[1 [2 (3)] ()] []", "[1 [2 (3)] ()] []"},
        {"a/b 'a/b :a/b a/b: a/1/(c d)/\"s\"", "a/b 'a/b :a/b a/b: a/1/(c d)/\"s\""},
        {"[a/b] (x/y)", "[a/b] (x/y)"},
        {"a/:b a/'c", "a/:b a/'c"},
        {"(1 + 2)", "(1 + 2)"},
    };
    for (const auto& c : cases) EXPECT_EQ(load(c.text), c.want) << c.text;
}

TEST_F(LexerTest, NewLineFlagsFollowLineFeedsBeforeValues) {
    // "\r\n" counts as a line feed. The first cell inside a block never shows its flag, because
    // only cells after the first get a separator, so "[\n4]" renders as "[4]".
    EXPECT_EQ(load("1\n2 3\r\n[\n4]\n{x}"), "1\n2 3\n[4]\n\"x\"");
}

// ---- errors --------------------------------------------------------------------------------------

TEST_F(LexerTest, SyntaxErrorsNameTheTypeTheTextAndTheLine) {
    struct {
        const char* text;
        const char* want;
    } cases[] = {
        {"12a", "invalid integer! | 12a | (line 1)"},
        {"[1 2", "missing ] | [1 2 | (line 1)"},
        {"x (1 2", "missing ) | (1 2 | (line 1)"},
        {"]", "missing [ | ] | (line 1)"},
        {"(1 2]", "missing ) | (1 2] | (line 1)"},
        {"[1 2)", "missing ] | [1 2) | (line 1)"},
        {"1\n2\n 3a", "invalid integer! | 3a | (line 3)"},
        {"1''0", "invalid integer! | 1''0 | (line 1)"},
        {"#\"^(110000)\" x", "invalid char! | #\"^(110000)\" x | (line 1)"},
        {"#\"\" x", "invalid char! | #\"\" x | (line 1)"},
        {"\"abc\ndef\"", "invalid string! | \"abc | (line 1)"},
        {"{abc", "invalid string! | {abc | (line 1)"},
        {"'a/b:", "missing ] | 'a/b: | (line 1)"},
        {"a/b/", "invalid path! | a/b/ | (line 1)"},
        {"x a/", "invalid path! | a/ | (line 1)"},  // no item after the head's "/"
        {"#(foo)", "malconstruct | #(foo) | (line 1)"},
        {"}", "bad-char | } | (line 1)"},
        {"\xC0\x80", "bad-char | \xEF\xBF\xBD\xEF\xBF\xBD | (line 1)"},
        {"x \xFF", "bad-char | \xEF\xBF\xBD | (line 1)"},       // a bad byte is one character
        {"\xF0\nab", "bad-char | \xEF\xBF\xBD | (line 1)"},    // and the text ends at the line
        {"1.5x2", "invalid pair! | 1.5x2 | (line 1)"},
        {"#[a 1 b]", "invalid map! | #[a 1 b] | (line 1)"},
        {"1, 2", "invalid point2D! | , 2 | (line 1)"},
        {"a, b", "invalid word! | a, b | (line 1)"},
        {"8#{00}", "invalid binary! | 8#{00} | (line 1)"},
        {"#{0}", "invalid binary! | #{0} | (line 1)"},
        {"12:", "invalid time! | 12: | (line 1)"},
        {"29-Feb-2001", "invalid date! | 29-Feb-2001 | (line 1)"},
        {"1-Jan-16384", "invalid date! | 1-Jan-16384 | (line 1)"},
        {"1/Jan/-16385", "invalid date! | 1/Jan/-16385 | (line 1)"},
        {"1-Jan-123456", "invalid date! | 1-Jan-123456 | (line 1)"},
        {"100000101T1200", "invalid date! | 100000101T1200 | (line 1)"},
        {"10000-W01", "invalid date! | 10000-W01 | (line 1)"},
        {"US$1", "invalid money! | US$1 | (line 1)"},
        {"$1.123456", "invalid money! | $1.123456 | (line 1)"},
        {"$123456789012345678", "invalid money! | $123456789012345678 | (line 1)"},
        {"XXX$1", "invalid money! | XXX$1 | (line 1)"},
        {"1.2.256", "invalid tuple! | 1.2.256 | (line 1)"},
        {":a:", "invalid word! | :a: | (line 1)"},
        {"'a:", "invalid lit-word! | 'a: | (line 1)"},
        {"#", "invalid issue! | # | (line 1)"},
        {"6#", "invalid issue! | 6# | (line 1)"},  // digits and "#" with no binary after them
        {"\xE1/b", "bad-char | \xEF\xBF\xBD/b | (line 1)"},  // names are UTF-8: path heads,
        {"#a\xE1", "bad-char | #a | (line 1)"},            // issues
        {"/a\xE1", "bad-char | /a | (line 1)"},            // and refinements
        {"1h", "invalid integer! | 1h | (line 1)"},
        {"123456789h", "invalid integer! | 123456789h | (line 1)"},
        {"%{a}%%", "invalid string! | %{a}%% | (line 1)"},
        {"1.#foo", "invalid float! | 1.#foo | (line 1)"},
        {"1E", "invalid float! | 1E | (line 1)"},
        {"(1, x)", "invalid point2D! | (1, x) | (line 1)"},
        {"(1, 1e)", "invalid float! | (1, 1e) | (line 1)"},
        {"(1, 2, 3, 4)", "invalid point2D! | (1, 2, 3, 4) | (line 1)"},
        {"(a * 2, b)", "invalid point2D! | (a * 2, b) | (line 1)"},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa:", "no error"},
        {"12aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "invalid integer! | 12aaaaaaaaaaaaaaaaaaaaaaaaaaaa | (line 1)"},
    };
    // Quoted texts are cut to at most 30 bytes: the last case keeps "12" plus 28 letters.
    for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.want) << c.text;
}

TEST_F(LexerTest, QuotedTextKeepsWholeCharacters) {
    // 29 ASCII bytes then a 2-byte character: it does not fit in 30 bytes.
    std::string t = "12" + std::string(27, 'a') + "\xC3\xA9";
    // "12" and 27 letters make 29 bytes; the 2-byte character would make 31, so it is dropped
    // whole rather than split.
    EXPECT_EQ(error_of(t), "invalid integer! | 12" + std::string(27, 'a') + " | (line 1)");
}

// ---- modes ------------------------------------------------------------------------------------------

TEST_F(LexerTest, OneValueModeStopsAfterTheFirstValue) {
    // Starting at 99 shows that the count is actually written.
    uint32_t used = 99;
    EXPECT_EQ(next("1 2", &used), "1");
    EXPECT_EQ(used, 1u);
    EXPECT_EQ(next("  [1 [2]] 3", &used), "[1 [2]]");
    EXPECT_EQ(used, 9u);
    EXPECT_EQ(next("a/b c", &used), "a/b");
    EXPECT_EQ(used, 3u);
    EXPECT_EQ(next("\"s\" x", &used), "\"s\"");
    EXPECT_EQ(used, 3u);
    // Input holding only a comment still yields an empty block.
    EXPECT_EQ(next("; only a comment\n", &used), "[]");
    // Inner braces nest, so the string ends at the second "}", after 6 bytes.
    EXPECT_EQ(next("{a{b}} x", &used), "\"a{b}\"");
    EXPECT_EQ(used, 6u);
}

TEST_F(LexerTest, ScanAndPrescanClassifyWithoutRaising) {
    struct {
        const char* text;
        const char* scan;
        const char* prescan;
    } cases[] = {
        {"12a", "error!", "error!"},
        {"[1 2", "error!", "error!"},
        {"[1 2] 3", "block!", "block!"},
        {"abc", "word!", "word!"},
        {"a:", "set-word!", "word!"},
        {"a/b", "path!", "path!"},
        {"2147483648", "float!", "integer!"},
        {"", "none", "none"},
        {"#\"a\" x", "char!", "char!"},
        {"(1, 2, 3)", "point3D!", "point2D!"},
    };
    // Each text is classified once by a full scan and once by prescan. The cases show where the
    // two differ: 2147483648 is float! to the scan but integer! to prescan, "a:" is word! to
    // prescan, and a three-coordinate point is point2D! to prescan.
    for (const auto& c : cases) {
        EXPECT_EQ(classify(c.text, false), c.scan) << c.text;
        EXPECT_EQ(classify(c.text, true), c.prescan) << c.text;
    }
}

TEST_F(LexerTest, NulIsABadCharacterWhereverItStands) {
    // Nothing after a NUL is dropped: the input is refused at the NUL.
    for (const std::string& t : {std::string("1 2\0 3", 6), std::string("\0abc", 4), std::string("abc\0", 4)}) {
        // The strings are built with explicit lengths so the embedded NUL is kept. Only the error
        // id is compared, since the quoted text differs between the cases.
        EXPECT_EQ(error_of(t).substr(0, 10), "bad-char |") << t.size();
    }
    uint32_t used = 0;
    // One-value mode refuses a leading NUL as well.
    EXPECT_THROW(next(std::string("\0abc", 4), &used), KelThrow);
    // Inside a string it is a character that ends no token either.
    EXPECT_EQ(error_of(std::string("\"a\0b\"", 5)).substr(0, 15), "invalid string!");
}

TEST_F(LexerTest, UnicodeBlanksSeparateTokens) {
    // Multi-byte blank characters separate or surround tokens like ASCII spaces and never appear
    // in the result.
    EXPECT_EQ(load("\xC2\xA0" "abc"), "abc");
    EXPECT_EQ(load("a\xE3\x80\x80" "b"), "a b");
    EXPECT_EQ(load("\xE2\x80\x8B" "123"), "123");
    EXPECT_EQ(load("x \xE2\x80\xA8"), "x");
    // A stray continuation byte is a bad character; it is shown with the replacement character, as
    // in the other bad-byte cases.
    EXPECT_EQ(error_of("a\x80"), "bad-char | a\xEF\xBF\xBD | (line 1)");
}

TEST_F(LexerTest, StringInputCountsCharactersAndWideUnits) {
    Cell s = string_cell("\xE2\x82\xAC" "1 [\xE2\x82\xAC] 2");
    Cell out{TYPE_NONE, 0, 0, 0};
    uint32_t used = 0;
    // With string input, the consumed count is in characters: "€1" is two characters, although the
    // euro sign takes three bytes in UTF-8.
    lexer_load_string(&out, &s, -1, true, true, true, false, &used, nullptr, nullptr);
    EXPECT_EQ(render(&out), "\xE2\x82\xAC" "1");
    EXPECT_EQ(used, 2u);
    lexer_load_string(&out, &s, -1, false, true, true, false, &used, nullptr, nullptr);
    EXPECT_EQ(render(&out), "[\xE2\x82\xAC" "1 [\xE2\x82\xAC] 2]");
    // "€1 [€] 2" is 8 characters long.
    EXPECT_EQ(used, 8u);
    // A length limits the text.
    lexer_load_string(&out, &s, 6, false, true, true, false, &used, nullptr, nullptr);
    EXPECT_EQ(render(&out), "[\xE2\x82\xAC" "1 [\xE2\x82\xAC]]");
}

TEST_F(LexerTest, IntoAppendsToAGivenBlock) {
    // The existing 7 stays first and the scanned values are appended after it.
    Cell into = block_of({Cell{TYPE_INTEGER, 0, 7, 0}});
    GcRootCell root(&into);
    Cell out{TYPE_NONE, 0, 0, 0};
    const char* t = "a [b]";
    lexer_scan_utf8(&out, reinterpret_cast<const uint8_t*>(t), 5, false, true, true, false, nullptr, nullptr, nullptr,
                    &into);
    // The result refers to the same series as the given block, not a copy.
    EXPECT_EQ(out.data2, into.data2);
    EXPECT_EQ(render(&into), "[7 a [b]]");
}

// ---- callback ---------------------------------------------------------------------------------------

struct CallbackTest : LexerTest {
    // The hook is a lambda with no captures, so it reaches the log and the answer through these
    // function-local statics rather than through the fixture.
    static std::vector<Event>& log() {
        static std::vector<Event> v;
        return v;
    }
    static std::function<bool(Cell*)>& answer() {
        static std::function<bool(Cell*)> f;
        return f;
    }
    // Passed as the callback value; the hook ignores its first argument, so its contents are never
    // read.
    Cell fn{TYPE_FUNCTION, 0, 0, 0};
    void SetUp() override {
        LexerTest::SetUp();
        log().clear();
        answer() = nullptr;
        // The args layout used here is: event, index, type, line, token.
        g_lexer_callback_call = [](const Cell*, Cell* args) {
            Event e;
            e.event = render(&args[0]);
            e.type = render(&args[2]);
            e.token = render(&args[4]);
            e.index = args[1].data1;
            e.line = args[3].data2;
            log().push_back(e);
            // With no answer set, every event is accepted.
            return answer() ? answer()(args) : true;
        };
    }
    static std::string events() {
        std::string s;
        for (const Event& e : log()) s += e.event + " " + e.type + " " + e.token + " @" + std::to_string(e.index) + "\n";
        return s;
    }
    // Scans string input with the callback. When load is false only events are produced, and the
    // result is not rendered.
    std::string trace(const char* text, bool load = true) {
        Cell s = string_cell(text);
        Cell out{TYPE_NONE, 0, 0, 0};
        GcRootCell r1(&s), r2(&out);
        lexer_load_string(&out, &s, -1, false, load, true, false, nullptr, &fn, nullptr);
        return load ? render(&out) : "";
    }
};

TEST_F(CallbackTest, EveryEventReportsItsTokenAndPosition) {
    EXPECT_EQ(trace("[a 1]"), "[[a 1]]");
    // Spans are shown as 1-based start x end: "[" at character 1 is 1x2, and the closing event
    // spans the whole block as 1x6. A loaded word's index is just past it, so "a" at character 2
    // is reported at 2.
    EXPECT_EQ(events(),
              "prescan #(none) 1x2 @0\n"
              "open block! 1x2 @0\n"
              "prescan word! 2x3 @2\n"
              "scan word! 2x3 @2\n"
              "load word! a @2\n"
              "prescan integer! 4x5 @4\n"
              "scan integer! 4x5 @4\n"
              "load integer! 1 @4\n"
              "prescan #(none) 5x6 @4\n"
              "close block! 1x6 @5\n");
}

TEST_F(CallbackTest, PointsAreReportedWithTheirParen) {
    // A point produces no paren open or close events, only one prescan, scan and load, spanning
    // the parentheses with index 6, the text's length.
    EXPECT_EQ(trace("(1, 2)"), "[(1.0, 2.0)]");
    EXPECT_EQ(events(),
              "prescan point2D! 1x7 @6\n"
              "scan point2D! 1x7 @6\n"
              "load point2D! (1.0, 2.0) @6\n");
}

TEST_F(CallbackTest, PositionsCountCharactersOfStringInput) {
    // Two euro signs are two characters, so the first span is 1x3, and "abc" ends at character 6.
    trace("\xE2\x82\xAC\xE2\x82\xAC abc");
    ASSERT_GE(log().size(), 1u);
    EXPECT_EQ(log()[0].token, "1x3");
    EXPECT_EQ(log().back().token, "abc");
    EXPECT_EQ(log().back().index, 6u);
}

TEST_F(CallbackTest, AFalseAnswerSkipsOrStops) {
    // Refusing a load drops the value.
    answer() = [](Cell* args) { return !(render(&args[0]) == "load" && render(&args[4]) == "2"); };
    // Refusing only the load of "2" drops that value and keeps scanning.
    EXPECT_EQ(trace("1 2 3"), "[1 3]");
    // Refusing an error in a value stops the scan quietly with what was
    // loaded; a bad token between values is stepped over.
    answer() = [](Cell* args) { return render(&args[0]) != "error"; };
    // "1''0" is an error inside a value, so refusing it ends the scan with [1 2]. "#(foo)", by
    // contrast, is a bad token that is stepped over, keeping the 4.
    EXPECT_EQ(trace("1 2 1''0 4"), "[1 2]");
    EXPECT_EQ(trace("1 2 #(foo) 4"), "[1 2 4]");
    // With no progress possible the scan stops.
    EXPECT_EQ(trace("1 } 2"), "[1]");
    // Accepting it raises the error.
    answer() = nullptr;
    // Once the answer is cleared, every event is accepted, including the error, so it is raised.
    EXPECT_THROW(trace("1 #(foo)"), KelThrow);
}

TEST_F(CallbackTest, TheEventMaskComesFromTheBodysFirstBlock) {
    g_lexer_callback_body = [](const Cell*, Cell* body) {
        // The first block of the body lists the events to report: only error and close. This text
        // has no error, so the one close event is all that is reported.
        Cell words = block_of({word("error"), word("close"), integer(3)});
        *body = block_of({words, word("other")});
        return true;
    };
    trace("[x] y");
    EXPECT_EQ(events(), "close block! 1x4 @3\n");
}

TEST_F(CallbackTest, MovingTheInputMovesTheScan) {
    // On the error at "}" the callback steps over it and refuses the error.
    answer() = [](Cell* args) {
        if (render(&args[0]) != "error") return true;
        // Advancing the index by one moves the scan past "}". Returning false then refuses the
        // error, and the scan resumes at " 2" instead of stopping as in the previous test.
        args[1].data1 += 1;
        return false;
    };
    EXPECT_EQ(trace("1 } 2"), "[1 2]");
}

TEST_F(CallbackTest, ACallbackMayScanAgain) {
    answer() = [](Cell* args) {
        if (render(&args[0]) == "load" && render(&args[4]) == "b") {
            const char* inner = "[x y] z";
            Cell out{TYPE_NONE, 0, 0, 0};
            GcRootCell root(&out);
            lexer_scan_utf8(&out, reinterpret_cast<const uint8_t*>(inner), 7, false, true, true, false, nullptr,
                            nullptr, nullptr, nullptr);
            EXPECT_EQ(render(&out), "[[x y] z]");
            // Once the inner scan has returned, only the outer scan is still counted as active.
            EXPECT_EQ(lexer_active_scans(), 1u);
        }
        return true;
    };
    EXPECT_EQ(trace("[a b c] d"), "[[a b c] d]");
}

// ---- the collector ---------------------------------------------------------------------------------

// The collections run in a child process, so that what other suites made
// and hold no root for stays as it was.
TEST_F(LexerTest, ValuesSurviveCollectionsDuringTheScan) {
    std::string text;
    std::string want;
    // Sixty blocks, each holding a string, a paren, a file, a path and a tag, give the collector
    // many series to move or keep during one scan.
    for (int i = 0; i < 60; i++) {
        std::string n = std::to_string(i);
        text += "[w" + n + " \"s" + n + "\" (" + n + " %f" + n + ") a/b" + n + " <t" + n + ">] ";
        want += std::string(want.empty() ? "" : " ") + "[w" + n + " \"s" + n + "\" (" + n + " %f" + n + ") a/b" + n +
                " <t" + n + ">]";
    }
    // The fast style forks the child directly from the running test, so it inherits the fixture's
    // state.
    GTEST_FLAG_SET(death_test_style, "fast");
    // The child passes only if the text loads unchanged and more than 100 series collections ran
    // during the scan.
    EXPECT_EXIT(
        {
            g_gc_enabled = true;
            g_gc.stress_every = 1;
            uint32_t before = g_gc.series_cycles;
            std::string got = load(text);
            bool collected = g_gc.series_cycles > before + 100;
            std::exit(got == want && collected ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---- conversions ------------------------------------------------------------------------------------

TEST_F(LexerTest, StringsToIntegersFloatsAndMoney) {
    // Error codes: 0 for success, -1 for a character that is not a digit, and -2 for overflow.
    // INT32_MIN is still accepted with no error.
    auto to_int = [](const char* t, int32_t* err) {
        return lexer_to_integer(reinterpret_cast<const uint8_t*>(t), 1, static_cast<uint32_t>(std::strlen(t)), err);
    };
    int32_t err;
    EXPECT_EQ(to_int("1'000", &err), 1000);
    EXPECT_EQ(err, 0);
    to_int("12x", &err);
    EXPECT_EQ(err, -1);
    to_int("2147483648", &err);
    EXPECT_EQ(err, -2);
    EXPECT_EQ(to_int("-2147483648", &err), INT32_MIN);
    EXPECT_EQ(err, 0);

    auto to_float = [](const std::string& t, int32_t* e) {
        return lexer_to_float(reinterpret_cast<const uint8_t*>(t.data()), static_cast<uint32_t>(t.size()), 1, e);
    };
    // A comma is accepted as the decimal point.
    EXPECT_EQ(to_float("1,5", &err), 1.5);
    EXPECT_EQ(to_float("1'000.5", &err), 1000.5);
    EXPECT_EQ(err, 0);
    // A long run of fraction digits is still read: 0.111… with 398 ones rounds to the same double
    // as 1/9.
    EXPECT_EQ(to_float("0." + std::string(398, '1'), &err), 1.0 / 9);
    EXPECT_EQ(err, 0);
    // A bad character after 400 digits still yields NaN with error -1.
    EXPECT_TRUE(std::isnan(to_float(std::string(400, '1') + "x", &err)));
    EXPECT_EQ(err, -1);

    auto to_money = [](const char* t) {
        Cell out{TYPE_NONE, 0, 0, 0};
        int32_t e;
        lexer_to_money(reinterpret_cast<const uint8_t*>(t), static_cast<uint32_t>(std::strlen(t)), 1, &out, &e);
        // Any nonzero error shows as "fail", so each bad input is checked only for refusal.
        return e ? std::string("fail") : render(&out);
    };
    EXPECT_EQ(to_money("EUR$12.50"), "EUR$12.50");
    EXPECT_EQ(to_money("$1'000"), "$1000.");
    // A plain number with no "$" is accepted as money: "-12.5" becomes "-$12.5".
    EXPECT_EQ(to_money("-12.5"), "-$12.5");
    for (const char* bad : {"EU$1", "$'1", "$1.", "1''0", "$", "$1.5.5", "XXX$1"}) EXPECT_EQ(to_money(bad), "fail") << bad;
}

}  // namespace
