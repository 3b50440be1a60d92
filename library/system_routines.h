// Routines of the system object and the process: the current directory, the
// time elapsed, the collector's statistics, the float formatter's switches,
// money!'s currencies, the halts a done script passes on and the process's
// end. Calling protocol of library/routines.h.
#pragma once
#include "runtime/core/cell.h"

namespace kel {

// The process's current directory as a string! ending in "/"; access error
// cannot-open, naming the cause, when it cannot be named (deleted).
const Cell* lib_get_current_dir(Cell* const* args, uint32_t count);
// The monotonic clock as a time!, from a fixed moment before the process
// started: the difference of two readings is the time that passed between
// them, which no change of the wall clock moves.
const Cell* lib_elapsed_time(Cell* const* args, uint32_t count);
// Whether the collector is switched on (logic!).
const Cell* lib_gc_active_q(Cell* const* args, uint32_t count);
// Collections done, and collections that moved node frames (integer!).
const Cell* lib_gc_series_cycles(Cell* const* args, uint32_t count);
const Cell* lib_gc_nodes_cycles(Cell* const* args, uint32_t count);
// The float formatter's switches: on? [logic!] turns pretty printing, or
// full float support, on or off.
const Cell* lib_float_pretty(Cell* const* args, uint32_t count);
const Cell* lib_float_full(Cell* const* args, uint32_t count);
// code [word!]: appends the three-letter code to money!'s currencies (true),
// or refuses it as money_currency_append does (false).
const Cell* lib_currency_append(Cell* const* args, uint32_t count);
// A done script's catch took a halt: one Ctrl-C asked for goes on to the
// next catch named console (or waits where none is left) and gives true;
// one that `halt` threw gives false, for the script to throw again.
const Cell* lib_pass_halt(Cell* const* args, uint32_t count);
// Ends the process at once with the integer! status; saves nothing.
[[noreturn]] const Cell* lib_quit_return(Cell* const* args, uint32_t count);

}  // namespace kel
