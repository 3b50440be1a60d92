// Routines that look at the interpreter: the evaluation stack, the current
// call frame and whether the console's last output ended its line (the
// calls on the stack and the trace flag are the tools' routines,
// tools_routines.h). Calling protocol of library/routines.h.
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

}  // namespace kel
