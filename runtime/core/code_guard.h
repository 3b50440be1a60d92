// The guards of compiled code (runtime/eval/compiled.h): what the write paths
// of the core and the datatypes report, so that a compiled block never runs
// on assumptions that a change has broken.
//
// - A series a compiled block decoded carries SERIES_COMPILED; every path
//   that changes a block's cells or their bindings in place calls
//   code_guard_write first, and the evaluator gives up every compiled form
//   that read it.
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

// Set by the evaluator: gives up the compiled forms that read `node`.
extern void (*g_code_written)(Off node);
inline void code_guard_write(const SeriesBuf* buf, Off node) {
    if (buf->flags & SERIES_COMPILED) [[unlikely]] g_code_written(node);
}

}  // namespace kel
