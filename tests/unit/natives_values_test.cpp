// What only C++ can see of the comparison, predicate, set-operation,
// evaluation, printing and value-building natives: payloads of types not
// built in yet, the check flag, the shared print buffer and the print hooks,
// the trace state, positional library calls. Their behaviour as the language
// shows it is tested in tests/kel/*_natives.kel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "runtime/core/datatype.h"
#include "runtime/eval/dispatch.h"
#include "runtime/eval/natives/natives_impl.h"
#include "runtime/eval/natives/value_natives.h"
#include "runtime/core/output.h"
#include "tests/unit/object_fixture.h"

using namespace kel;
using namespace kel::test;

namespace {

// Collects everything the print hook receives; SetUp clears it.
std::string g_printed;
// Registered as the print hook: adds the value as UTF-8, plus a newline when line is set.
void capture_print(const Cell* value, bool line) {
    g_printed += string_to_utf8(value);
    if (line) g_printed += "\n";
}

struct ValueNatives : ::testing::Test {
    static void SetUpTestSuite() { object_test_init(); }
    void SetUp() override {
        stack_clear_all();
        output_init();
        // The default printer is unregistered so output reaches only capture_print.
        output_hooks_unregister(output_print_string, nullptr);
        output_hooks_register(capture_print, nullptr);
        g_printed.clear();
    }
    // Every test must leave the frame and data stacks empty and nothing thrown, which is why tests
    // that raise call stack_clear_all.
    void TearDown() override {
        output_init();
        EXPECT_EQ(g_stack.frame_top, g_stack.frame_bottom);
        EXPECT_EQ(g_stack.top, g_stack.data_bottom);
        EXPECT_EQ(g_thrown, 0u);
    }
    // Evaluates each source and compares the id of the error it raises; SCOPED_TRACE names the
    // failing source.
    static void expect_errors(std::initializer_list<std::pair<const char*, const char*>> cases) {
        for (auto& c : cases) {
            SCOPED_TRACE(c.first);
            EXPECT_EQ(eval_error(c.first), c.second);
        }
    }
};

// Calls native `index` with `args` in a frame, the check flag on, no
// refinements; gives the result slot.
Cell call_native(int index, std::initializer_list<Cell> args, int32_t check = 1) {
    // Builds the frame by hand: the native's word marks it and the arguments are pushed in order.
    Cell word = natives_global_word(native_info(index).name);
    stack_mark(&word, FRAME_INTERP);
    for (const Cell& c : args) stack_push(&c);
    int32_t refs[kMaxRefinements];
    // Each refinement slot is -1.
    for (int32_t& r : refs) r = -1;
    native_entry(static_cast<uint32_t>(index))(check, refs);
    // The result slot is copied before the frame is unwound, since unwinding releases it.
    Cell out = *stack_arguments();
    stack_unwind_drop();
    return out;
}

Cell int_cell(int32_t n) { return Cell{TYPE_INTEGER, 0, static_cast<uint32_t>(n), 0}; }

// type lets the same float payload be tagged percent or time.
Cell float_cell(double d, uint32_t type = TYPE_FLOAT) {
    Cell c{type, 0, 0, 0};
    cell_put_float(&c, d);
    return c;
}

// memcpy reinterprets the 32 bits without breaking aliasing rules; the point fields hold float bit
// patterns.
float float32_of(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// ---- comparison and predicates ---------------------------------------------------------------------

TEST_F(ValueNatives, SameOfNanBitsAndTheCompiledComparisonEntry) {
    // Two NaNs of one bit pattern are the same value.
    Cell nan = float_cell(std::nan(""));
    // Same-ness compares bit patterns, so one NaN matches itself though NaN != NaN as a double.
    EXPECT_TRUE(natives_same_values(&nan, &nan));
    Cell one = int_cell(1), other = float_cell(1.0), word = natives_global_word("=?");
    // Integer 1 and float 1.0 are not the same value through the comparison entry either.
    EXPECT_TRUE(ops_compare(COMP_SAME, &word, &one, &one));
    EXPECT_FALSE(ops_compare(COMP_SAME, &word, &one, &other));
}

TEST_F(ValueNatives, NanHasNoSignAndIsNotZero) {
    // NaN is neither negative nor positive and has sign 0.
    Cell nan = float_cell(std::nan(""));
    EXPECT_EQ(call_native(97, {nan}).data2, 0u);
    EXPECT_EQ(call_native(49, {nan}).data1, 0u);
    EXPECT_EQ(call_native(50, {nan}).data1, 0u);
    EXPECT_EQ(call_native(62, {nan}).data1, 1u);
    EXPECT_EQ(call_native(62, {float_cell(std::nan(""), TYPE_PERCENT)}).data1, 1u);
    EXPECT_EQ(call_native(100, {nan}).data1, 0u);
    // Types outside the native's argument types (reachable with the check off).
    EXPECT_EQ(call_native(100, {string_cell("0")}, 0).data1, 0u);
    EXPECT_EQ(call_native(69, {int_cell(1)}, 0).data1, 1u);
}

TEST_F(ValueNatives, ZeroAndSignReadTheNumberPayloads) {
    const uint32_t minus_zero = 0x80000000u;  // -0.0f
    struct Case {
        Cell value;
        bool zero;
    } cases[] = {
        {float_cell(0.0, TYPE_TIME), true},
        {Cell{TYPE_PAIR, 0, 0, 0}, true},
        {Cell{TYPE_PAIR, 0, 0, 1}, false},
        {Cell{TYPE_POINT2D, minus_zero, 0, 0}, true},
        {Cell{TYPE_POINT3D, 0, 0, 0x3F800000u}, false},
        {Cell{TYPE_TUPLE | (3u << 19), 0, 0, 0}, true},
        {Cell{TYPE_TUPLE | (3u << 19), 0x100, 0, 0}, false},
        {Cell{TYPE_MONEY | 0x4000, 7, 0, 0}, true},  // a currency, no digits: zero whatever the sign
        {Cell{TYPE_MONEY, 0, 0, 0x10}, false},
        {Cell{TYPE_CHAR, 0, 0, 0}, true},
    };
    for (const Case& c : cases) {
        // Each value reaches the native unchecked, so every payload layout is read directly.
        SCOPED_TRACE(c.value.type());
        EXPECT_EQ(call_native(100, {c.value}, 0).data1, c.zero ? 1u : 0u);
    }
    // The same type bits as the zero money case, now with a nonzero amount field, give sign -1.
    Cell debt{TYPE_MONEY | 0x4000, 0, 0x100, 0};
    EXPECT_EQ(static_cast<int32_t>(call_native(97, {debt}).data2), -1);
    EXPECT_EQ(call_native(49, {debt}).data1, 1u);
    EXPECT_EQ(static_cast<int32_t>(call_native(97, {float_cell(-3.0, TYPE_TIME)}).data2), -1);
}

TEST_F(ValueNatives, ComplementTestsTheBitsetFlagAndRefusesOtherTypes) {
    // A fresh four-byte bitset reads 0 until SERIES_COMPLEMENT is set on its node.
    Cell bits{TYPE_BITSET, 0, alloc_bytes(4), 0};
    EXPECT_EQ(call_native(46, {bits}, 0).data1, 0u);
    node_buffer_raw(bits.data2)->flags |= SERIES_COMPLEMENT;
    EXPECT_EQ(call_native(46, {bits}, 0).data1, 1u);
    try {
        // Even with the check off, an integer is refused; the error names the native and its bits
        // parameter.
        call_native(46, {int_cell(1)}, 0);
        FAIL();
    } catch (const KelThrow& t) {
        EXPECT_EQ(t.id, "expect-arg");
        EXPECT_EQ(form(&t.args[0]), "complement?");
        EXPECT_EQ(form(&t.args[2]), "bits");
    }
    // The throw left the frame in place, and TearDown requires it gone.
    stack_clear_all();
}

// ---- set operations ------------------------------------------------------------------------------------

// Bitsets reach their own engine through the set natives: union (41) of a
// one-byte and a two-byte set keeps the longer's bytes past the shorter.
TEST_F(ValueNatives, SetOperationsOnBitsetsUseTheirEngine) {
    Cell a{TYPE_BITSET, 0, alloc_bytes_filled(1, 0x80), 0}, b{TYPE_BITSET, 0, alloc_bytes_filled(2, 0x01), 0};
    // Tails are set by hand so the two sets use one and two bytes.
    node_buffer_raw(a.data2)->tail = node_buffer(a.data2)->head + 1;
    node_buffer_raw(b.data2)->tail = node_buffer(b.data2)->head + 2;
    Cell r = call_native(41, {a, b});
    ASSERT_TRUE(r.is(TYPE_BITSET));
    ASSERT_EQ(node_buffer(r.data2)->used_bytes(), 2u);
    // 0x80 | 0x01 is 0x81; the second byte comes from the longer set alone.
    EXPECT_EQ(node_buffer(r.data2)->head_ptr()[0], 0x81);
    EXPECT_EQ(node_buffer(r.data2)->head_ptr()[1], 0x01);
    stack_clear_all();
}

// ---- evaluation ---------------------------------------------------------------------------------------

TEST_F(ValueNatives, DoTraceSendsTheEventsOfItsEvaluationOnly) {
    // The callback logs each event name; the result is the value of [1 + 2] and the first and last
    // events.
    Cell v = eval_text("log: copy [] cb: func [event code offset value ref frame] [append log event] "
                       "r: do/trace [1 + 2] :cb reduce [r pick log 1 pick log length? log]");
    EXPECT_EQ(mold(&v), "[3 init end]");
    // After do/trace returns, tracing is off and the callback is back to none.
    EXPECT_FALSE(g_interp.on);
    EXPECT_TRUE(g_interp.callback.is(TYPE_NONE));
}

TEST_F(ValueNatives, ComposeOfANonBlockWithoutTheCheckIsExpectVal) {
    // With the check off, an integer makes the native raise expect-val, not expect-arg.
    EXPECT_EQ(raised([&] { call_native(36, {int_cell(1)}, 0); }), "expect-val");
    stack_clear_all();
}

TEST_F(ValueNatives, PrintFormsAndSpacesValues) {
    eval_text("print [1 + 2 \"x\"] print [] prin \"a\" print \"b\" print 5 prin [1 2] print \"\"");
    // print [] gives a bare newline; prin adds none, so "a" joins "b" and [1 2] joins the empty
    // print's newline.
    EXPECT_EQ(g_printed, "3 x\n\nab\n5\n1 2\n");
    // Set by a print that ends a line, cleared by prin.
    EXPECT_TRUE(g_print_newline_flag);
    eval_text("prin 1");
    EXPECT_FALSE(g_print_newline_flag);
}

TEST_F(ValueNatives, NestedAndFailingPrintsLeaveTheBufferAsTheyFoundIt) {
    uint32_t before = series_length_total(&g_print_buffer);
    // The inner print runs while the outer block is reduced, so its line comes first.
    eval_text("print [1 (print [\"in\" 2] 3) 4]");
    EXPECT_EQ(g_printed, "in 2\n1 3 4\n");
    EXPECT_EQ(eval_error("print [1 1 / 0]"), "zero-divide");
    // break leaves the loop in its first pass, so n is 1 and the outer print never completes.
    EXPECT_EQ(eval_int("n: 0 loop 2 [n: n + 1 print [1 (break)]] n"), 1);
    // The error and the break must both leave the shared buffer as it was.
    EXPECT_EQ(series_length_total(&g_print_buffer), before);
    EXPECT_EQ(g_print_buffer.data1, 0u);
    g_printed.clear();
    eval_text("print [7 8]");
    EXPECT_EQ(g_printed, "7 8\n");
}

// ---- words, markers and values --------------------------------------------------------------------------

TEST_F(ValueNatives, NumberBuilders) {
    // as makes no value of a series type that is not built in.
    if (!g_type_names[TYPE_TAG].name) {
        EXPECT_EQ(eval_error("as tag! \"a\""), "not-done");
    }
    // pair! and the point types are built elsewhere; until then the natives
    // refuse to make their values.
    for (uint32_t t : {TYPE_PAIR, TYPE_POINT2D, TYPE_POINT3D})
        if (!g_type_names[t].name) {
            EXPECT_EQ(eval_error(t == TYPE_PAIR ? "as-pair 1 2" : t == TYPE_POINT2D ? "as-point2D 1 2" : "as-point3D 1 2 3"),
                      "not-done");
            // Committing a named row for the type is enough for the natives to build its values
            // from here on.
            TypeRow(static_cast<TypeId>(t)).commit();  // a named row without actions
        }
    Cell p = eval_text("as-pair 1.9 -1.9");
    EXPECT_TRUE(p.is(TYPE_PAIR));
    // Components truncate toward zero: 1.9 gives 1 and -1.9 gives -1.
    EXPECT_EQ(static_cast<int32_t>(p.data2), 1);
    EXPECT_EQ(static_cast<int32_t>(p.data3), -1);
    Cell q = eval_text("as-pair 3 -4");
    EXPECT_EQ(static_cast<int32_t>(q.data3), -4);
    Cell pt = eval_text("as-point2D 1 2.5");
    EXPECT_TRUE(pt.is(TYPE_POINT2D));
    EXPECT_EQ(float32_of(pt.data1), 1.0f);
    EXPECT_EQ(float32_of(pt.data2), 2.5f);
    Cell p3 = eval_text("as-point3D 1 2 0.1");
    EXPECT_EQ(float32_of(p3.data3), 0.1f);
    expect_errors({{"as-pair 1e20 1", "invalid-arg"}, {"as-pair \"a\" 1", "expect-arg"}});
    EXPECT_EQ(raised([&] { call_native(73, {float_cell(INFINITY), int_cell(1)}, 0); }), "invalid-arg");
    stack_clear_all();
    // Infinity and NaN raise invalid-arg even with the check off; each throw leaves a frame to
    // clear.
    EXPECT_EQ(raised([&] { call_native(73, {float_cell(std::nan("")), int_cell(1)}, 0); }), "invalid-arg");
    stack_clear_all();
    // as-money asks money! for the currency and the amount.
    Cell usd = eval_text("as-money 'usd 1.25");
    EXPECT_EQ(mold(&usd), "USD$1.25");
    EXPECT_EQ(eval_error("as-money 'xyz 1"), "bad-denom");
}

// ---- apply ---------------------------------------------------------------------------------------------

TEST_F(ValueNatives, PositionalCallsFillTheFrameInOrder) {
    // Positional values fill a, b, the refinement r and then c.
    eval_text("g: func [a b /r c] [either r [a + b + c] [reduce [a b]]]");
    Cell name = natives_global_word("g");
    Cell fn = *word_get_any(&name);
    auto call = [&](std::initializer_list<Cell> values) {
        std::string out;
        interp_run_on_big_stack([&] {
            EXPECT_TRUE(natives_call_positional(&fn, values.begin(), static_cast<uint32_t>(values.size())));
            out = mold(stack_top());
            stack_clear_all();
        });
        return out;
    };
    EXPECT_EQ(call({int_cell(1), int_cell(2), Cell{TYPE_LOGIC, 1, 0, 0}, int_cell(5)}), "8");
    // Missing values leave the rest none, so r is off and b is none.
    EXPECT_EQ(call({int_cell(1)}), "[1 none]");
    // A false refinement leaves c ignored.
    EXPECT_EQ(call({int_cell(1), int_cell(2), Cell{TYPE_LOGIC, 0, 0, 0}, int_cell(5)}), "[1 2]");
}

TEST_F(ValueNatives, NativesCheckArgumentsWhenTheFlagIsSet) {
    // With the check on, integers are refused before the union engine runs.
    EXPECT_EQ(raised([&] { call_native(41, {int_cell(1), int_cell(2)}); }), "expect-arg");
    stack_clear_all();
    EXPECT_EQ(raised([&] { call_native(89, {int_cell(1), Cell{TYPE_LOGIC, 1, 0, 0}}); }), "expect-arg");
    stack_clear_all();
}

}  // namespace
