// Routines of the tracer, the debugger and the profiler (library/tools.kel):
// what they need of the evaluator and the terminal. Calling protocol of
// library/routines.h.
#pragma once
#include "runtime/core/cell.h"

namespace kel {

// Suspends (false) or resumes (true) the reporting of a traced run from the
// end of the current statement on; outside one, changes nothing: tracing
// stays off.
const Cell* lib_set_tracing(Cell* const* args, uint32_t count);
// Whether the trace flag is on: a traced run is going on (logic!).
const Cell* lib_trace_flag_q(Cell* const* args, uint32_t count);
// Whether the plain mode is on, for library code with a short road of its own.
const Cell* lib_plain_mode_q(Cell* const* args, uint32_t count);
// Appends to the block the calls on the call stack, innermost first: the
// word naming each and the position of its arguments on the evaluation
// stack.
const Cell* lib_collect_frames(Cell* const* args, uint32_t count);

}  // namespace kel
