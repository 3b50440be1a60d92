// error!: the catalogue, making errors, the report form, and the values that
// raised errors carry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "runtime/datatypes/block.h"
#include "runtime/eval/natives/sys_values.h"
#include "runtime/loader/lexer.h"
#include "runtime/platform/console.h"
#include "tests/unit/object_fixture.h"

using namespace kel;
using namespace kel::test;

namespace {

using Errors = ObjectTest;

// "category id" of an error value.
std::string identity(const Cell& e) {
    // Checking the type first lets a failed expectation print "not an error" instead of reading
    // error fields out of some other cell.
    if (!e.is(TYPE_ERROR)) return "not an error";
    // The type and id fields hold words whose symbol is in data2, so a raised script error gives
    // "script no-value".
    Cell type = *error_field(&e, ERR_TYPE), id = *error_field(&e, ERR_ID);
    return std::string(symbol_name(type.data2)) + " " + std::string(symbol_name(id.data2));
}

// The code field's data2 holds the catalogue number, read as signed so it compares directly with
// values such as 400.
int32_t code_of(const Cell& e) { return static_cast<int32_t>(error_field(&e, ERR_CODE)->data2); }

// A code is a hundred times the category's position in the catalogue's words list, plus the id's
// position in that category. For example, script is at index 3 and expect-arg is its sixth id
// (index 5), giving 305. Skipped categories keep their place, so user, at index 8, starts at 800.
TEST_F(Errors, CodesFollowPositionsInTheCatalogue) {
    struct Case {
        ErrCat cat;
        const char* id;
        int32_t code;
    } cases[] = {
        {ErrCat::Throw, "break", 0},          {ErrCat::Throw, "while-cond", 4},
        {ErrCat::Syntax, "malconstruct", 205}, {ErrCat::Script, "no-value", 300},
        {ErrCat::Script, "expect-arg", 305},   {ErrCat::Script, "cannot-use", 308},
        {ErrCat::Script, "invalid-arg", 309},  {ErrCat::Script, "no-op-arg", 314},
        {ErrCat::Script, "invalid-data", 316}, {ErrCat::Script, "not-related", 320},
        {ErrCat::Script, "bad-func-def", 321}, {ErrCat::Script, "invalid-path", 331},
        {ErrCat::Script, "bad-path-set", 336}, {ErrCat::Script, "out-of-range", 341},
        {ErrCat::Script, "invalid-refine-arg", 345}, {ErrCat::Script, "type-limit", 346},
        {ErrCat::Script, "bad-make-arg", 353}, {ErrCat::Script, "bad-to-arg", 354},
        {ErrCat::Script, "invalid-months", 355}, {ErrCat::Script, "invalid-spec-field", 356},
        {ErrCat::Script, "wrong-denom", 362},  {ErrCat::Script, "draw-invalid", 375},
        {ErrCat::Script, "draw-infinite", 376}, {ErrCat::Script, "not-event-type", 382},
        {ErrCat::Math, "zero-divide", 400},    {ErrCat::Access, "no-port-action", 510},
        {ErrCat::User, "message", 800},        {ErrCat::Internal, "no-memory", 902},
        {ErrCat::Internal, "stack-overflow", 904}, {ErrCat::Internal, "too-deep", 906},
        {ErrCat::Internal, "not-done", 909},   {ErrCat::Internal, "invalid-error", 910},
        {ErrCat::Internal, "kel-system", 912}, {ErrCat::Script, "no-such-id", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // An id its category lacks yields -1 rather than a code, as the last case shows.
        EXPECT_EQ(error_catalog_code(c.cat, c.id), c.code);
    }
    // No id appears twice in a category.
    for (int cat = 0; cat < kErrorCategoryCount; cat++) {
        // The catalogue is walked by category index, up to kErrorCategoryCount entries.
        const ErrorCategoryEntry& entry = error_catalog_category(cat);
        std::set<std::string> seen;
        // std::set::insert returns false in .second for a repeat, and the streamed id names the
        // duplicate when it fails.
        for (uint32_t i = 0; i < entry.count; i++) EXPECT_TRUE(seen.insert(entry.ids[i].id).second) << entry.ids[i].id;
    }
}

// A template is split into text pieces and argument references, so a report can fill in :arg1 to
// :arg3.
TEST_F(Errors, MessagesSplitIntoTextAndArguments) {
    ErrorMessagePiece pieces[8];
    bool has_args = false;
    // This yields six pieces: arg 1, "does not allow", arg 2, "for its", arg 3, "argument". Text
    // pieces come without their surrounding spaces, and argument numbers count from 1.
    uint32_t n = error_message_pieces(":arg1 does not allow :arg2 for its :arg3 argument", pieces, 8, &has_args);
    ASSERT_EQ(n, 6u);
    EXPECT_TRUE(has_args);
    EXPECT_EQ(pieces[0].arg, 1);
    EXPECT_EQ(pieces[1].text, "does not allow");
    EXPECT_EQ(pieces[4].arg, 3);
    EXPECT_EQ(pieces[5].text, "argument");
    // Text with no argument tokens stays one piece, and has_args is reset to false.
    n = error_message_pieces("stack overflow", pieces, 8, &has_args);
    EXPECT_EQ(n, 1u);
    EXPECT_FALSE(has_args);
    // A token must stand alone to name an argument.
    n = error_message_pieces("see :arg12 and :arg1:", pieces, 8, &has_args);
    // Neither ":arg12" nor ":arg1:" is a standalone token, so the whole string stays one text
    // piece.
    EXPECT_EQ(n, 1u);
    EXPECT_FALSE(has_args);
}

// The placeholders reserved1 and reserved2 fill indexes 6 and 7, which is what keeps user at 8 and
// internal at 9.
TEST_F(Errors, TheCatalogueObjectHoldsTitlesAndTemplates) {
    Cell words = *object_reflect(&g_error_catalog, static_cast<int32_t>(g_sym.words));
    EXPECT_EQ(mold(&words), "[throw note syntax script math access reserved1 reserved2 user internal]");
    // Index 3 of the catalogue's values is the script category's own context.
    Cell script = *context_value_at(g_error_catalog.data1, 3);
    // A category's value 0 is its base code and value 1 its title. Its id templates start at value
    // 2, so an id's template sits at (code - base) + 2.
    Cell code = *context_value_at(script.data1, 0);
    EXPECT_EQ(code.data2, 300u);
    Cell title = *context_value_at(script.data1, 1);
    EXPECT_EQ(string_to_utf8(&title), "Script Error");
    // A template with arguments is a block of strings and get-words; one
    // without is a string.
    Cell no_value = *context_value_at(script.data1, 2);
    // no-value's message names an argument, so its template is a block.
    ASSERT_TRUE(no_value.is(TYPE_BLOCK));
    // The get-word at position 0 stands for the argument. The text that follows it is read back
    // without its leading space.
    EXPECT_TRUE(block_cell_at(&no_value, 0)->is(TYPE_GET_WORD));
    Cell text = *block_cell_at(&no_value, 1);
    EXPECT_EQ(string_to_utf8(&text), "has no value");
    // Value 31 holds a template with no argument, and it stays a plain string.
    Cell empty_path = *context_value_at(script.data1, 31);
    EXPECT_EQ(string_to_utf8(&empty_path), "cannot evaluate an empty path value");
}

// The cases cover each form make error! accepts: an integer code, a block of category and id
// words, a string, and a block of set-word fields.
TEST_F(Errors, MakeFromCodesAndBlocks) {
    struct Case {
        const char* code;
        const char* identity;
    } cases[] = {
        {"make error! 300", "script no-value"},
        {"make error! 305", "script expect-arg"},
        {"make error! 0", "throw break"},
        {"make error! 912", "internal kel-system"},
        {"make error! [math zero-divide]", "math zero-divide"},
        {"make error! \"boom\"", "user message"},
        {"make error! [type: 'access id: 'cannot-open arg1: 5]", "access cannot-open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // identity reduces each made error to "category id", so every spec form is checked the
        // same way.
        EXPECT_EQ(identity(kel_eval(c.code)), c.identity);
    }
    // The block form fills in the code from the catalogue position: math is at 4 and zero-divide
    // at 0, giving 400.
    EXPECT_EQ(code_of(kel_eval("make error! [math zero-divide]")), 400);
    // Field set-words in the spec land in the matching fields, so arg1 reads back as 5.
    EXPECT_EQ(kel_int("e: make error! [type: 'access id: 'cannot-open arg1: 5] e/arg1"), 5);
    EXPECT_EQ(kel_int("e: make error! 305 e/code"), 305);
    Cell user = kel_eval("make error! \"boom\"");
    // A string spec becomes a user message error, with the string itself as arg1.
    EXPECT_EQ(string_to_utf8(error_field(&user, ERR_ARG1)), "boom");
}

// Each case names the id of the error that make raises for that spec.
TEST_F(Errors, MakeRefusesBadSpecs) {
    const char* const cases[][2] = {
        {"make error! -1", "out-of-range"},
        {"make error! 1000", "out-of-range"},
        {"make error! 399", "out-of-range"},
        {"make error! 100", "out-of-range"},  // note has no ids
        {"make error! [script no-such-id]", "invalid-spec-field"},
        {"make error! [no-such-category x]", "invalid-spec-field"},
        {"make error! [script 1]", "invalid-arg"},
        {"make error! [1 2]", "invalid-error"},
        {"make error! [type: 'script id: 'nope]", "invalid-spec-field"},
        {"make error! 1.5", "bad-make-arg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0]);
        // kel_error returns the id of the error that evaluating the code raised.
        EXPECT_EQ(kel_error(c[0]), c[1]);
    }
}

TEST_F(Errors, ReportForm) {
    // Made outside any evaluation: no where, no near.
    Cell* e = stack_push_cell();
    Cell category = word("script"), id = word("no-value"), arg = word("foo");
    error_create(&category, &id, &arg, nullptr, nullptr, e);
    EXPECT_EQ(form(e), "*** Script Error: foo has no value\n*** Where: ???\n*** Near : none");
    // a2 is a datatype cell for integer!. The report forms it as "integer!" in place of :arg2.
    Cell cat2 = word("script"), id2 = word("expect-arg"), a1 = word("f"), a2{TYPE_DATATYPE, TYPE_INTEGER, 0, 0},
         a3 = word("x");
    error_create(&cat2, &id2, &a1, &a2, &a3, e);
    EXPECT_EQ(form(e), "*** Script Error: f does not allow integer! for its x argument\n*** Where: ???\n*** Near : none");
    Cell cat3 = word("internal"), id3 = word("stack-overflow");
    error_create(&cat3, &id3, nullptr, nullptr, nullptr, e);
    // Only the first 37 characters are compared, which covers the headline and the start of the
    // Where line.
    EXPECT_EQ(form(e).substr(0, 37), "*** Internal Error: stack overflow\n**");
    // An unknown id falls back to internal invalid-error naming it.
    Cell bogus = word("bogus");
    *error_field(e, ERR_ID) = bogus;
    // A find result of 0 means the report begins with this text.
    EXPECT_EQ(form(e).find("*** Internal Error: invalid error object field value: bogus\n*** Where: "), 0u);
    // Fields changed by a script never break the report.
    EXPECT_EQ(kel_form("e: make error! 300 e/type: 1 e").find("*** Internal Error: invalid error object field value: 1\n"),
              0u);
    // An error holding itself molds its inner reference as a marker.
    EXPECT_NE(kel_mold("e: make error! 300 e/arg1: e e").find("arg1: make error! [...]\n"), std::string::npos);
}

// The report's first line made in place, for when memory ran out: as the
// report says it, but for a text's escapes and what it would have to mold.
TEST_F(Errors, AReportsFirstLineIsMadeInPlace) {
    // All four cells are pushed on the evaluation stack, and each case reuses e.
    Cell* e = stack_push_cell();
    Cell* text = stack_push_cell();
    Cell* file = stack_push_cell();
    Cell* block = stack_push_cell();
    // The literal is split after \x1B so the hex escape cannot take in the following 'b'. In the
    // in-place line that control character prints as '?'.
    string_make_utf8(text, "a\x1B" "b");
    // The file! argument appears in its molded form, %x.png.
    string_make_utf8(file, "x.png", TYPE_FILE);
    // The in-place line does not mold a block argument. It names the block's datatype instead, as
    // the invalid-arg case expects "block!".
    block_make_empty(block, 2);
    Cell foo = word("foo"), f = word("f"), x = word("x"), five{TYPE_INTEGER, 0, 5, 0};
    Cell integer_type{TYPE_DATATYPE, TYPE_INTEGER, 0, 0};
    struct Case {
        const char* category;
        const char* id;
        const Cell* args[3];
        const char* line;
    } cases[] = {
        {"script", "no-value", {&foo}, "*** Script Error: foo has no value"},
        {"script", "expect-arg", {&f, &integer_type, &x}, "*** Script Error: f does not allow integer! for its x argument"},
        {"script", "out-of-range", {&five}, "*** Script Error: value out of range: 5"},
        {"access", "cannot-open", {text}, "*** Access Error: cannot open: \"a?b\""},
        {"access", "cannot-open", {file}, "*** Access Error: cannot open: %x.png"},
        {"script", "invalid-arg", {block}, "*** Script Error: invalid argument: block!"},
        {"user", "message", {text}, "*** User Error: \"a?b\""},
        {"internal", "stack-overflow", {}, "*** Internal Error: stack overflow"},
    };
    // 512 bytes leaves room for every expected line. The final case passes a smaller room on
    // purpose.
    char line[512];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Cell category = word(c.category), id = word(c.id);
        error_create(&category, &id, c.args[0], c.args[1], c.args[2], e);
        // The headline is written straight into the caller's buffer, with no second or third
        // report line.
        error_headline_in_place(e, line, sizeof line);
        EXPECT_EQ(std::string(line), c.line);
    }
    // An error made without its fields: the id stands for a message that
    // needs arguments.
    Cell bare{TYPE_ERROR, 0, static_cast<uint32_t>(ErrCat::Script), symbol_make("no-value")};
    error_headline_in_place(&bare, line, sizeof line);
    EXPECT_EQ(std::string(line), "*** Script Error: no-value");
    // A line cut at the room given is still ended.
    Cell category = word("script"), id = word("no-value");
    error_create(&category, &id, &foo, nullptr, nullptr, e);
    // With room 12, eleven characters fit before the terminator: "*** Script " is exactly 11.
    error_headline_in_place(e, line, 12);
    EXPECT_EQ(std::string(line), "*** Script ");
}

TEST_F(Errors, RaisedErrorsCarryWhereAndNear) {
    // try returns the raised error as a value. Where names the running function f, and Near shows
    // the expression that failed.
    Cell e = kel_eval("f: func [] [undefined-word] try [f]");
    ASSERT_TRUE(e.is(TYPE_ERROR));
    EXPECT_EQ(identity(e), "script no-value");
    EXPECT_EQ(form(&e), "*** Script Error: undefined-word has no value\n*** Where: f\n*** Near : undefined-word");
    e = kel_eval("try [1 + undefined-word]");
    // When the failure happens while evaluating the arguments of +, Where names + and Near holds
    // the whole expression.
    EXPECT_EQ(form(&e), "*** Script Error: undefined-word has no value\n*** Where: +\n*** Near : 1 + undefined-word");
    // The stack field of a raised error holds an integer.
    EXPECT_TRUE(error_field(&e, ERR_STACK)->is(TYPE_INTEGER));
    // Errors raised while no catalogue existed are still complete here.
    try {
        // Raised from C++ rather than from script; the fixture's error builder still makes a full
        // error! value.
        error_raise(ErrCat::Math, "zero-divide");
    } catch (const KelThrow& t) {
        ASSERT_TRUE(t.value.is(TYPE_ERROR));
        EXPECT_EQ(identity(t.value), "math zero-divide");
        // The 43 characters cover the math headline and the start of the next line.
        EXPECT_EQ(form(&t.value).substr(0, 43), "*** Math Error: attempt to divide by zero\n*");
    }
    // An id the catalogue lacks still gives an error!.
    try {
        // The catalogue has no such script id, so the raised error is replaced by internal
        // invalid-error.
        error_raise(ErrCat::Script, "no-such-id");
    } catch (const KelThrow& t) {
        EXPECT_EQ(identity(t.value), "internal invalid-error");
    }
}

TEST_F(Errors, MoldShowsTheFields) {
    // Mold writes make error! with one field per line, indented four spaces, starting with code,
    // type, id and arg1.
    std::string text = kel_mold("make error! 300");
    EXPECT_EQ(text.find("make error! [\n    code: 300\n    type: 'script\n    id: 'no-value\n    arg1: none\n"), 0u)
        << text;
    EXPECT_EQ(text.back(), ']');
    // A copy compares equal field by field.
    EXPECT_EQ(kel_mold("e: make error! 300 e = copy e"), "true");
    // A copy that differs only in its code compares unequal.
    EXPECT_EQ(kel_mold("e: make error! 300 f: copy e f/code: 301 e = f"), "false");
    // An error never equals an object!, even one with a matching code field.
    EXPECT_EQ(kel_mold("(make error! 300) = make object! [code: 300]"), "false");
}

// The report error_report_uncaught prints for the error the program raises,
// and the status it returns.
std::string uncaught_report(const char* program, int* status) {
    // A pipe captures what the report writes to the console, so the text can be compared.
    int fds[2];
    if (pipe(fds) != 0) return "no pipe";
    // The console's output descriptor is swapped for the pipe's write end and restored afterwards,
    // so later tests print normally.
    int saved = console_output_fd();
    console_set_output_fd(fds[1]);
    try {
        // Scanned by the lexer, which reads <b> as a tag!.
        interp_run_on_big_stack([program] {
            const std::string text = program;
            Cell block{TYPE_NONE, 0, 0, 0}, out{TYPE_NONE, 0, 0, 0};
            // The scanned block is rooted so a collection during evaluation cannot free it.
            GcRootCell keep(&block);
            lexer_scan_utf8(&block, reinterpret_cast<const uint8_t*>(text.data()),
                            static_cast<uint32_t>(text.size()), false, true, true, false, nullptr, nullptr, nullptr,
                            nullptr);
            interp_do_block(&block, &out);
        });
    } catch (const KelThrow& t) {
        *status = error_report_uncaught(t);
    }
    console_set_output_fd(saved);
    // Closing the write end before reading makes read return what was written, or 0 if nothing
    // was, instead of waiting for more.
    close(fds[1]);
    // The buffer is zeroed and one byte is kept spare, so at most 511 bytes of the report are
    // read.
    char text[512] = {};
    ssize_t n = read(fds[0], text, sizeof text - 1);
    close(fds[0]);
    // A failed or empty read gives an empty string.
    return n > 0 ? std::string(text, static_cast<size_t>(n)) : "";
}

TEST_F(Errors, UncaughtErrorsPrintTheirReport) {
    int status = 0;
    EXPECT_EQ(uncaught_report("g: func [x] [x / 0] g 1", &status),
              "*** Math Error: attempt to divide by zero\n*** Where: /\n*** Near : x / 0\n");
    // An uncaught error's report returns status 254.
    EXPECT_EQ(status, 254);
    // The values of the near block print in their molded form, a tag! too.
    status = 0;
    EXPECT_EQ(uncaught_report("trim <b>", &status),
              "*** Script Error: trim does not allow tag! for its series argument\n*** Where: trim\n*** Near : trim <b>\n");
    EXPECT_EQ(status, 254);
}

}  // namespace
