// The tools' routines.
#include "library/tools_routines.h"

#include "runtime/core/gc.h"
#include "runtime/core/plain_mode.h"
#include "runtime/datatypes/block.h"
#include "runtime/eval/interpreter.h"
#include "runtime/eval/stack.h"

namespace kel {

namespace {

// Copied into the frame as soon as the routine returns.
Cell g_result = {TYPE_UNSET, 0, 0, 0};

// This file has its own result cell, separate from the one in routines.cpp, and the same
// copy-at-once rule applies to it.
const Cell* logic_result(bool v) {
    cell_set(&g_result, TYPE_LOGIC, v ? 1u : 0u);
    return &g_result;
}

}  // namespace

const Cell* lib_set_tracing(Cell* const* args, uint32_t) {
    using Pending = TraceState::Pending;
    // The change is only recorded as pending when a trace callback function is set. Without a
    // callback, the call changes nothing.
    if (g_interp.callback.is(TYPE_FUNCTION)) g_interp.pending = args[0]->data1 ? Pending::Resume : Pending::Suspend;
    cell_set_unset(&g_result);
    return &g_result;
}

const Cell* lib_trace_flag_q(Cell* const*, uint32_t) { return logic_result(g_interp.on); }

const Cell* lib_plain_mode_q(Cell* const*, uint32_t) { return logic_result(g_plain_mode); }

const Cell* lib_collect_frames(Cell* const* args, uint32_t) {
    // The block cell is copied and then rooted, so it stays reachable while the appends below
    // allocate. The callback receives this copy as its state.
    Cell block = *args[0];
    GcRootCell keep(&block);
    stack_collect_calls(
        [](void* state, const Cell& word, int32_t index) {
            const Cell* into = static_cast<const Cell*>(state);
            // Each call on the stack adds two cells, its word and then its argument index. Two
            // frames therefore add four cells.
            Cell w = word, n{TYPE_INTEGER, 0, static_cast<uint32_t>(index), 0};
            block_append_value(into, &w);
            block_append_value(into, &n);
        },
        &block);
    cell_set_unset(&g_result);
    return &g_result;
}

}  // namespace kel
