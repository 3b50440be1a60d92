// function! and routine! values.
//
// function! cell: header 24 or-ed with the interface block's trace flags; data1 the
// function's context (kind 1: its values are the call's frame cells while a
// call runs); data2 the interface block's node (the interface block starts at its head);
// data3 the node of a five-cell block:
//   [0] the body (a deep copy of the body block bound to the context) or none!
//   [1] the argument descriptor, unset! until the first interpreted call
//   [2] the compiled entry: unset! (interpreted) or an integer! whose data3
//       says what data2 holds (FUNCTION_CALLS: calls so far; FUNCTION_COMPILED:
//       the index of its compiled form, see runtime/eval/compiled_units.cpp)
//       and whose data1 holds FUNCTION_SHARED while it shares another
//       function's body
//   [3] unset!, or a copy of the value when an op! is made from it, or the
//       origin of a shared body (another function's value, see below)
//   [4] function: integer! node of the object context it is a method of
//       (data2), else unset!; for a method sharing a body, data3 the number
//       of fields the object had when the method was made for it;
//       routine: integer! return type id (-1: no value)
//
// Shared bodies (function_shared.cpp): the methods that objects made from
// one prototype get share their origin method's body instead of each taking
// a copy of it bound to its own object. Nobody ever sees a shared body
// through a sharer: each way of reading or running it other than the
// compiled road's (body-of, mold, the general path, the Kelbin encoder,
// making an op!) first gives the sharer its own copy (function_own_body),
// the very copy that making the object would have made, and a change to any
// series of the body gives every sharer its copy before it lands. The
// origin keeps its body. The compiled road runs a shared body with its words
// of the origin's object and function contexts taken relative to the call:
// the owner object of the function called (cell [4]) and its frame.
// routine! cell: header 29, or-ed with ROUTINE_TAKES_CELLS when its code takes
// cells, and with its argument count in bits 25-29; the same layout, cell [2]
// holding the index of its C++ code in the routine registry.
#pragma once
#include <cstdint>

#include "runtime/core/cell.h"
#include "runtime/core/memory.h"
#include "runtime/core/series_access.h"

namespace kel {

// Cell [2] of the five-cell block.
constexpr uint32_t FUNCTION_CALLS = 0x434F554E;
constexpr uint32_t FUNCTION_COMPILED = 0x53524345;
constexpr uint32_t FUNCTION_SHARED = 1;

constexpr uint32_t FUNC_FLAG_TRACE = 0x400;
constexpr uint32_t FUNC_FLAG_NO_TRACE = 0x200;
constexpr uint32_t ROUTINE_TAKES_CELLS = 0x8000;

// While set (the start-up sets it as the library's sources run), every
// function made is library code: its body is flagged SERIES_LIBRARY, as is
// the body of a function made later from a body so flagged.
extern bool g_function_library_mode;

// Builds a function! as a new cell on the evaluation stack from `spec` and
// `body` (body may be null: none!); makes the context from the interface block unless
// `ctx` is given, and then binds the body deeply to it unless `bind` is
// false (the caller binds the copy itself). Returns the context.
Off function_push(const Cell* spec, const Cell* body, Off ctx, uint32_t object_ctx, uint32_t flags,
                  bool bind = true);
// Checks an interface block; returns its trace flags or raises script `bad-func-def`,
// `invalid-type-spec` or `dup-vars`.
uint32_t function_validate_spec(const Cell* spec);
// The locals of `function`: cuts the words after /extern off `spec` (a copy
// owned by the caller) and appends after /local every set-word of `body`
// (deeply) and every loop word of repeat, foreach and remove-each that is
// neither in the interface block nor extern.
void function_collect_locals(Cell* spec, const Cell* body);
// Local cells of an interface block from `start`: 0 without /local, else 1 + the words
// after it; with `must` and no /local, -1.
int32_t function_count_locals(Off spec, uint32_t start, bool must);
// Pushes /local's false and n - 1 none! cells.
void function_init_locals(uint32_t n);
// The object context a function is a method of, 0 when none.
inline const Cell* function_more_cells(const Cell* function) { return record_cells_read(function->data3); }
// The same cells about to change: an internal record, never code.
inline Cell* function_more_edit(const Cell* function) { return record_cells(function->data3); }
inline uint32_t function_method_context(const Cell* function) {
    const Cell* c = function_more_cells(function) + 4;
    return function->is(TYPE_FUNCTION) && c->is(TYPE_INTEGER) ? c->data2 : 0;
}
// A new five-cell block of unset! cells.
Off function_more_block();
// Whether the function shares another's body.
inline bool function_shared_q(const Cell* function) {
    const Cell* m = function_more_cells(function) + 2;
    return m->is(TYPE_INTEGER) && (m->data1 & FUNCTION_SHARED);
}
// The function whose contexts the words of `function`'s body are bound to:
// the origin of a shared body, else the function itself.
const Cell* function_origin(const Cell* function);
// Gives a method that shares another's body a copy of its own, bound to its
// own object as it was when the method was made and to its own context;
// nothing for any other function. Allocates (with the collector on or off).
void function_own_body(const Cell* function);
// Sharing (function_shared.cpp). Before a method is made to share `body`:
// false when a copy made later could differ from one made now (an image!, a
// series that holds itself). Once it is made, with nothing run since:
// records `sharer` among the methods sharing its body, whose series are
// flagged and watched from then on.
bool function_share_allowed(const Cell* body);
void function_share_add(const Cell* sharer);
// Whether methods share `body` now: its series are flagged, and a write to
// any of them is counted in g_shared_bodies_written before it lands.
bool function_body_shared(const Cell* body);
void function_shared_init();
// Counts the writes to series of shared bodies: what was worked out about a
// body before one (whether another object may share it) holds no longer.
extern uint32_t g_shared_bodies_written;

// Routines: C++ code with a Kel interface block.
union RoutineValue {
    int32_t i;  // logic! (0/1) and integer!
    double d;   // float!
    Cell* c;    // any other value: its cell
};
// Code taking cells (ROUTINE_TAKES_CELLS): the argument cells; returns the
// result cell, copied into the result slot.
using RoutineCellsFn = const Cell* (*)(Cell* const* args, uint32_t count);
// Code taking machine values converted by the first type of each argument.
using RoutineValuesFn = RoutineValue (*)(const RoutineValue* args, uint32_t count);
// Registers code and returns its registry index.
uint32_t routine_register_cells(RoutineCellsFn fn);
uint32_t routine_register_values(RoutineValuesFn fn);
void routine_push(const Cell* spec, const Cell* body, uint32_t code_index, int32_t return_type, bool takes_cells);
uint32_t routine_arg_count(const Cell* routine);
// Calls a routine whose arguments are in the current frame.
void routine_exec(const Cell* routine);

void function_init();
void routine_init();

}  // namespace kel
