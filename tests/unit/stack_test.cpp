// The evaluation stack and call frames.
#include <gtest/gtest.h>

#include "runtime/core/error.h"
#include "runtime/eval/stack.h"
#include "tests/unit/runtime_fixture.h"

using namespace kel;

namespace {

// Tests share the global g_stack, so each starts from empty stacks: the stacks are set up only if
// not yet ready, then args and top go back to the data bottom and frame_top to the frame bottom,
// whatever an earlier test left.
struct StackTest : ::testing::Test {
    void SetUp() override {
        if (!stack_ready()) stack_init();
        g_stack.args = g_stack.top = g_stack.data_bottom;
        g_stack.frame_top = g_stack.frame_bottom;
    }
};

TEST_F(StackTest, MarkPushUnwindKeepsResultOnTop) {
    Cell one = test::integer(1);
    stack_mark_native(0);
    stack_push(&one);
    Cell* caller_args = g_stack.args;
    stack_mark_native(0);
    EXPECT_EQ(g_stack.args, g_stack.top);  // empty frame: result slot at the top
    Cell two = test::integer(2);
    stack_push(&two);
    stack_push(&one);
    // Unwinding keeps the inner frame's first cell, 2, as the caller's new top and drops the 1
    // pushed after it, so the caller's area grows from one cell to two.
    stack_unwind();
    EXPECT_EQ(g_stack.args, caller_args);
    EXPECT_EQ(g_stack.top - g_stack.args, 2);
    EXPECT_EQ(integer_get(stack_top()), 2);
    // Unwinding the last frame goes back to the bottom area, whose first cell is the outer frame's
    // 1.
    stack_unwind_last();
    EXPECT_EQ(integer_get(g_stack.args), 1);
}

TEST_F(StackTest, UnwindDropEmptiesCallerAreaAndRevertEmptiesStacks) {
    Cell v = test::integer(5);
    stack_mark_native(0);
    stack_push(&v);
    stack_mark_native(0);
    stack_push(&v);
    // Unlike stack_unwind this leaves no result, and the caller's own cell goes too.
    stack_unwind_drop();
    EXPECT_EQ(g_stack.top, g_stack.args);
    stack_revert();
    EXPECT_EQ(g_stack.args, g_stack.data_bottom);
    EXPECT_EQ(g_stack.top, g_stack.data_bottom);
    EXPECT_EQ(g_stack.frame_top, g_stack.frame_bottom);
}

TEST_F(StackTest, PopNeverGoesBelowBottomAndTopOfEmptyIsBottom) {
    Cell v = test::integer(1);
    stack_push(&v);
    // Popping ten cells off a one-cell stack stops at the bottom, and stack_top on an empty stack
    // answers the bottom itself.
    stack_pop(10);
    EXPECT_EQ(g_stack.top, g_stack.data_bottom);
    EXPECT_EQ(stack_top(), g_stack.data_bottom);
}

TEST_F(StackTest, UnrollToLoopStopsAtTryAll) {
    stack_mark_loop(0);
    stack_push_cell();
    stack_mark_try_all(0);
    stack_push_cell();
    stack_mark_native(0);
    stack_push_cell();
    // Unrolling removes the native frame and stops at the try-all frame, which stays, so the loop
    // frame below it is never reached and two frames remain.
    CallFrame* reached = stack_unroll_loop(true);
    EXPECT_EQ(reached->type(), FRAME_TRY_ALL & FRAME_TYPE_MASK);
    EXPECT_EQ(stack_depth(), 2u);
}

TEST_F(StackTest, DataOverflowRaisesAndKeepsLiveCells) {
    Cell v = test::integer(1);
    Cell* before = nullptr;
    try {
        // Ten pushes past the capacity make the overflow certain; before holds top as it was when
        // each push began.
        for (uint32_t i = 0; i < kDataStackCells + 10; i++) {
            before = g_stack.top;
            stack_push(&v);
        }
        FAIL();
    } catch (const KelThrow& t) {
        EXPECT_EQ(t.id, "stack-overflow");
    }
    // Every cell pushed before the overflow is still on the stack, and the
    // reserve the error was built in is closed again.
    EXPECT_EQ(g_stack.top, before);
    EXPECT_EQ(g_stack.data_end, g_stack.data_bottom + kDataStackCells);
}

// A lowered depth moves both limits, and the data stack's reserve opens past
// the lowered end and closes back to it.
TEST_F(StackTest, LoweredDepthMovesBothLimits) {
    // Limits of 100 data cells and 50 frames; the fixture does not reset limits, so the defaults
    // are put back at the end.
    stack_set_depth(100, 50);
    Cell v = test::integer(1);
    EXPECT_EQ(test::raised([&] {
                  for (int i = 0; i < 200; i++) stack_push(&v);
              }),
              "stack-overflow");
    // Ninety-nine cells fit; the push of the hundredth raised.
    EXPECT_EQ(g_stack.top - g_stack.data_bottom, 99);
    EXPECT_EQ(g_stack.data_end, g_stack.data_bottom + 100);
    test::stack_clear_all();
    EXPECT_EQ(test::raised([] {
                  for (int i = 0; i < 100; i++) stack_mark_native(0);
              }),
              "stack-overflow");
    EXPECT_EQ(stack_depth(), 50u);
    stack_set_depth(kDataStackCells, kFrameStackRecords);
    EXPECT_EQ(g_stack.data_end, g_stack.data_bottom + kDataStackCells);
    EXPECT_EQ(g_stack.frame_end, g_stack.frame_bottom + kFrameStackRecords);
}

// The error's trace callback, which runs before the error leaves, may mark
// frames past the full frame stack; the reserve it uses closes again.
TEST_F(StackTest, FrameOverflowRaisesWithRoomForItsTrace) {
    // Statics, since the capture-free callback can't reach locals; inside stops it re-entering
    // when its own marks overflow.
    static uint32_t marked;
    static bool inside;
    marked = 0;
    inside = false;
    auto saved_hook = g_error_trace_hook;
    g_error_trace_hook = [](const KelThrow&) {
        if (inside) return;  // an overflow raised by the callback itself
        inside = true;
        for (uint32_t i = 0; i < kFrameStackReserve; i++) stack_mark_native(0);
        marked = kFrameStackReserve;
        // Moving frame_top back removes the callback's frames, so the depth checked below is the
        // full frame stack's.
        g_stack.frame_top -= kFrameStackReserve;
    };
    try {
        for (uint32_t i = 0; i < kFrameStackRecords + 1; i++) stack_mark_native(0);
        // ADD_FAILURE rather than FAIL, so the hook is still put back below if no overflow comes.
        ADD_FAILURE();
    } catch (const KelThrow& t) {
        EXPECT_EQ(t.id, "stack-overflow");
    }
    g_error_trace_hook = saved_hook;
    EXPECT_EQ(marked, kFrameStackReserve);
    EXPECT_EQ(stack_depth(), kFrameStackRecords);
    EXPECT_EQ(g_stack.frame_end, g_stack.frame_bottom + kFrameStackRecords);
}

TEST_F(StackTest, GuardRestoresStacksAfterException) {
    Cell* args = g_stack.args;
    Cell* top = g_stack.top;
    try {
        // Leaving the guard's scope through the thrown int puts args, top and the frame depth
        // back, dropping the frames and the cell pushed under it.
        StackGuard guard;
        stack_mark_native(0);
        stack_push_cell();
        stack_mark_loop(0);
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(g_stack.args, args);
    EXPECT_EQ(g_stack.top, top);
    EXPECT_EQ(stack_depth(), 0u);
}

}  // namespace
