// The registry of library routines: one table, each entry's code beside its
// theme (system_routines.cpp for the system object's routines).
#include "library/routines.h"

#include "library/json_routines.h"
#include "library/kelbin_routines.h"
#include "library/quiet_routines.h"
#include "library/system_routines.h"
#include "library/tools_routines.h"

namespace kel {

namespace {

const LibraryRoutine kRoutines[] = {
    {"quit-return", lib_quit_return},
    {"get-current-dir", lib_get_current_dir},
    {"gc-active?", lib_gc_active_q},
    {"gc-series-cycles", lib_gc_series_cycles},
    {"gc-nodes-cycles", lib_gc_nodes_cycles},
    {"kelbin-encode*", lib_kelbin_encode_star},
    {"kelbin-decode", lib_kelbin_decode},
    {"set-quiet", lib_set_quiet},
    {"set-slot-quiet", lib_set_slot_quiet},
    {"set-tracing", lib_set_tracing},
    {"input-console?", lib_input_console_q},
    {"trace-flag?", lib_trace_flag_q},
    {"collect-frames", lib_collect_frames},
    {"unescape", lib_unescape},
};

}  // namespace

const LibraryRoutine* library_routine_find(std::string_view name) {
    for (const LibraryRoutine& r : kRoutines)
        if (name == r.name) return &r;
    return nullptr;
}

}  // namespace kel
