// The guards of compiled code and of shared method bodies: what the write
// paths of the core and the datatypes report, so that no compiled block runs
// on assumptions a change has broken and no method sees another's change.
//
// - Every change of a series' units, length or word bindings reaches its
//   buffer through series_edit (memory.h), and nothing else hands out a
//   writable buffer. A series flagged SERIES_GUARDED calls the hooks below
//   first: one a compiled block decoded (SERIES_COMPILED) gives up every
//   compiled form that read it; one of a body that methods share
//   (SERIES_SHARED) gives each method sharing it a copy of its own, as making
//   its object would have made it, before the change lands; one whose
//   content an index of records read (SERIES_KEYED) is logged for that
//   index to hash again (key_watch.h).
// - Every store into a heap context (the global context, an object) that puts
//   a callable or an op into a slot or takes one out of it bumps
//   g_callable_stamp; a compiled call or operator trusts the value it was
//   compiled against only while the stamp it saw is current, or its word
//   still holds that value.
#pragma once
#include <cstdint>

#include "runtime/core/cell.h"
#include "runtime/core/memory.h"

namespace kel {

extern uint32_t g_callable_stamp;
constexpr uint64_t kCallableTypes = (1ull << TYPE_NATIVE) | (1ull << TYPE_ACTION) | (1ull << TYPE_OP) |
                                    (1ull << TYPE_FUNCTION) | (1ull << TYPE_ROUTINE);
// Call before a heap context's slot `old` takes `value`.
inline void code_guard_store(const Cell* old, const Cell* value) {
    if (((kCallableTypes >> old->type()) | (kCallableTypes >> value->type())) & 1) g_callable_stamp++;
}

// Moves whenever code a compiled run may be running changes under it (a
// compiled form given up, a method taking its own copy of a shared body):
// a run that sees it moved checks whether it still holds.
extern uint32_t g_code_epoch;

// Set by the evaluator: gives up the compiled forms that read `node`.
extern void (*g_code_written)(Off node);
// Set by function!: gives each method sharing a body that holds `node` its
// own copy. Called with the collector held off.
extern void (*g_shared_written)(Off node);

}  // namespace kel
