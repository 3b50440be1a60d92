// Routines that look at the interpreter (see stack_routines.h).
#include "library/stack_routines.h"

#include "library/routines.h"
#include "runtime/core/gc.h"
#include "runtime/datatypes/block.h"
#include "runtime/eval/interpreter.h"
#include "runtime/eval/natives/value_natives.h"
#include "runtime/eval/stack.h"

namespace kel {

namespace {

int32_t stack_size() { return static_cast<int32_t>(g_stack.top - g_stack.data_bottom); }

}  // namespace

const Cell* lib_last_lf_q(Cell* const*, uint32_t) { return routine_return_logic(g_print_newline_flag); }

const Cell* lib_stack_size_q(Cell* const*, uint32_t) { return routine_return_integer(stack_size()); }

const Cell* lib_pick_stack(Cell* const* args, uint32_t) {
    int32_t idx = static_cast<int32_t>(args[0]->data2);
    if (idx <= 0 || idx >= stack_size()) {
        Cell none{TYPE_NONE, 0, 0, 0};
        return routine_return(none);
    }
    return routine_return(g_stack.data_bottom[idx - 1]);
}

const Cell* lib_frame_index_q(Cell* const*, uint32_t) {
    return routine_return_integer(static_cast<int32_t>(stack_arguments() - g_stack.data_bottom));
}

const Cell* lib_collect_calls(Cell* const* args, uint32_t) {
    Cell block = *args[0];
    GcRootCell keep(&block);
    stack_collect_calls(
        [](void* state, const Cell& word, int32_t index) {
            const Cell* into = static_cast<const Cell*>(state);
            Cell w = word, n{TYPE_INTEGER, 0, static_cast<uint32_t>(index), 0};
            block_append_value(into, &w);
            block_append_value(into, &n);
        },
        &block);
    return routine_return_unset();
}

const Cell* lib_tracing_q(Cell* const*, uint32_t) { return routine_return_logic(g_interp.on); }

}  // namespace kel
