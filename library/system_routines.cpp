// The system object's routines.
#include "library/system_routines.h"

#include "runtime/boot/entry.h"
#include "runtime/core/gc.h"
#include "runtime/core/memory.h"
#include "runtime/datatypes/string.h"
#include "runtime/platform/files.h"

namespace kel {

namespace {

// A routine's result is copied into the frame as soon as the routine
// returns, before anything allocates: one cell, never a root, serves them all.
Cell g_result = {TYPE_NONE, 0, 0, 0};

const Cell* integer_result(uint32_t n) {
    cell_set(&g_result, TYPE_INTEGER, 0, n);
    return &g_result;
}

}  // namespace

const Cell* lib_get_current_dir(Cell* const*, uint32_t) {
    std::string dir = files_current_dir();
    Cell text;
    string_make(&text, static_cast<uint32_t>(dir.size()) + 1);
    GcRootCell keep(&text);
    string_append_utf8(&text, dir.data(), dir.size());
    g_result = text;
    return &g_result;
}

const Cell* lib_gc_active_q(Cell* const*, uint32_t) {
    cell_set(&g_result, TYPE_LOGIC, g_gc_enabled ? 1u : 0u);
    return &g_result;
}

const Cell* lib_gc_series_cycles(Cell* const*, uint32_t) { return integer_result(g_gc.series_cycles); }
const Cell* lib_gc_nodes_cycles(Cell* const*, uint32_t) { return integer_result(g_gc.nodes_cycles); }

const Cell* lib_quit_return(Cell* const* args, uint32_t) { startup_exit(static_cast<int32_t>(args[0]->data2)); }

}  // namespace kel
