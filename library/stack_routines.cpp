// Routines that look at the interpreter (see stack_routines.h).
#include "library/stack_routines.h"

#include "library/routines.h"
#include "runtime/eval/natives/value_natives.h"
#include "runtime/eval/stack.h"

namespace kel {

namespace {

// Counts the cells from the bottom up to top, narrowed to int32_t.
int32_t stack_size() { return static_cast<int32_t>(g_stack.top - g_stack.data_bottom); }

}  // namespace

const Cell* lib_last_lf_q(Cell* const*, uint32_t) { return routine_return_logic(g_print_newline_flag); }

const Cell* lib_stack_size_q(Cell* const*, uint32_t) { return routine_return_integer(stack_size()); }

const Cell* lib_pick_stack(Cell* const* args, uint32_t) {
    int32_t idx = static_cast<int32_t>(args[0]->data2);
    // Only 1 through size minus 1 are accepted, so the top-most counted cell is never picked. With
    // a size of 5, indexes 1 to 4 give cells 0 to 3, and 0 or 5 give none.
    if (idx <= 0 || idx >= stack_size()) {
        Cell none{TYPE_NONE, 0, 0, 0};
        return routine_return(none);
    }
    // Turns the 1-based index into a 0-based offset.
    return routine_return(g_stack.data_bottom[idx - 1]);
}

const Cell* lib_frame_index_q(Cell* const*, uint32_t) {
    // This is the distance in cells from the bottom of the stack to the current frame's arguments.
    return routine_return_integer(static_cast<int32_t>(stack_arguments() - g_stack.data_bottom));
}

}  // namespace kel
