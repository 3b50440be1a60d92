// The system object's routines.
#include "library/system_routines.h"

#include "library/routines.h"
#include "runtime/boot/entry.h"
#include "runtime/core/gc.h"
#include "runtime/core/float_text.h"
#include "runtime/core/memory.h"
#include "runtime/core/symbols.h"
#include "runtime/datatypes/file.h"
#include "runtime/datatypes/money_currency.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/time.h"
#include "runtime/eval/exits.h"
#include "runtime/platform/files.h"
#include "runtime/platform/time.h"

namespace kel {

const Cell* lib_get_current_dir(Cell* const*, uint32_t) {
    Cell text;
    string_make(&text, 64);
    // The string is rooted because file_append_current_dir may allocate, and a collection started
    // then would not otherwise see this new string.
    GcRootCell keep(&text);
    file_append_current_dir(&text);
    return routine_return(text);
}

const Cell* lib_elapsed_time(Cell* const*, uint32_t) {
    Cell t;
    // Converts nanoseconds to seconds, so 1500000000 ns becomes 1.5. time_make_at fills `t`, and
    // routine_return copies it before `t` goes out of scope.
    return routine_return(*time_make_at(static_cast<double>(time_monotonic_ns()) / 1e9, &t));
}

const Cell* lib_gc_active_q(Cell* const*, uint32_t) {
    return routine_return_logic(g_gc_enabled);
}

const Cell* lib_gc_series_cycles(Cell* const*, uint32_t) {
    return routine_return_integer(static_cast<int32_t>(g_gc.series_cycles));
}
const Cell* lib_gc_nodes_cycles(Cell* const*, uint32_t) {
    return routine_return_integer(static_cast<int32_t>(g_gc.nodes_cycles));
}

const Cell* lib_float_pretty(Cell* const* args, uint32_t) {
    // Any nonzero logic word counts as on.
    float_options.pretty = args[0]->data1 != 0;
    return routine_return_unset();
}

const Cell* lib_float_full(Cell* const* args, uint32_t) {
    float_options.full = args[0]->data1 != 0;
    return routine_return_unset();
}

const Cell* lib_currency_append(Cell* const* args, uint32_t) {
    // The word's symbol name, as bytes and a length, is the currency code that gets appended.
    std::string_view code = symbol_name(args[0]->data2);
    return routine_return_logic(money_currency_append(reinterpret_cast<const uint8_t*>(code.data()), code.size()));
}

const Cell* lib_pass_halt(Cell* const*, uint32_t) {
    // Only a halt that came from an interrupt is passed on; any other halt gives false and leaves
    // the exits as they were.
    if (!exits_ended_by_interrupt()) return routine_return_logic(false);
    exits_halt_again();
    return routine_return_logic(true);
}

// The status is the integer argument's data word. This routine never returns, so it has no result
// to give.
const Cell* lib_quit_return(Cell* const* args, uint32_t) { startup_exit(static_cast<int32_t>(args[0]->data2)); }

}  // namespace kel
