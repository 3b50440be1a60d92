// Routines that look at the interpreter: the evaluation stack, the call
// frames, the trace flag and whether the console's last output ended its
// line. Calling protocol of library/routines.h.
#pragma once
#include <cstdint>

#include "runtime/core/cell.h"

namespace kel {

// last-lf?: true after print, false after prin.
const Cell* lib_last_lf_q(Cell* const* args, uint32_t count);
// stack-size?: the cells on the evaluation stack, top minus bottom.
const Cell* lib_stack_size_q(Cell* const* args, uint32_t count);
// pick-stack idx: a copy of stack cell idx (1 is the bottom cell) when
// 0 < idx < stack-size?, else none.
const Cell* lib_pick_stack(Cell* const* args, uint32_t count);
// frame-index?: the current frame's first argument, in cells from the bottom.
const Cell* lib_frame_index_q(Cell* const* args, uint32_t count);
// collect-calls blk: appends, innermost call first, each call's word and
// the stack index of its arguments.
const Cell* lib_collect_calls(Cell* const* args, uint32_t count);
// tracing?: whether the interpreter's trace flag is on.
const Cell* lib_tracing_q(Cell* const* args, uint32_t count);

}  // namespace kel
