// The one road from C++ into a Kel function the runtime calls back: the
// frame laid out as a call from code lays it, the stacks put back, and an
// exit the callback leaves pending raised once (interpreter.h).
#include "runtime/core/gc.h"
#include "runtime/datatypes/function.h"
#include "runtime/eval/exits.h"
#include "runtime/eval/interpreter.h"
#include "runtime/eval/stack.h"
#include "runtime/eval/typecheck.h"

namespace kel {

namespace {

bool return_slot(const Cell* d) { return ((d->header & ARG_MODE_MASK) >> ARG_MODE_SHIFT) == ARG_RETURN; }

// Completes the frame whose `given` values are pushed from `first` on: a
// callback taking fewer arguments drops the rest, more are none!, then
// false for each refinement, none! for their arguments, and its locals.
// Returns how many of the given values it takes.
uint32_t complete_frame(const Cell* callback, Cell* first, uint32_t given) {
    Off desc = interp_spec_cache(callback);
    uint32_t n = static_cast<uint32_t>(node_buffer(desc)->used_bytes() / sizeof(Cell)), i = 0, fixed = 0;
    for (; i < n; i++) {
        const Cell* d = node_cells(desc) + i;
        if (!d->is(TYPE_TYPESET)) break;
        if (return_slot(d)) continue;
        if (++fixed > given) cell_set(stack_push_cell(), TYPE_NONE);
    }
    if (fixed < given) g_stack.top = first + fixed;
    for (; i < n; i++) {
        const Cell* d = node_cells(desc) + i;
        if (d->is(TYPE_REFINEMENT)) cell_set(stack_push_cell(), TYPE_LOGIC, 0);
        else if (d->is(TYPE_TYPESET)) {
            if (!return_slot(d)) cell_set(stack_push_cell(), TYPE_NONE);
        } else if (d->is(TYPE_INTEGER)) {
            function_init_locals(d->data2);
        }
    }
    return fixed < given ? fixed : given;
}

}  // namespace

void interp_call_back(const Cell* callback, const Cell* name, Cell* args, uint32_t count, Cell* result) {
    StackGuard guard;
    // The callback and the arguments go onto the evaluation stack before
    // anything allocates: from there the collector keeps and repoints them.
    Cell* fn = stack_push(callback);
    Cell label = *name;
    GcRootCell keep_label(&label);
    bool is_function = fn->is(TYPE_FUNCTION);
    stack_mark_interp_func_ctx(label.data2, label.data1, is_function ? fn->data1 : 0);
    Cell* frame = g_stack.args;
    for (uint32_t i = 0; i < count; i++) stack_push(&args[i]);
    uint32_t taken = complete_frame(fn, frame, count);
    if (is_function) interp_call_function(fn, 0, &label, 0);
    else routine_exec(fn);
    if (exit_pending()) exits_throw_pending();
    // The value sits in the frame's first cell, the other arguments where
    // the callback's words left them.
    for (uint32_t i = 1; i < taken; i++) args[i] = frame[i];
    if (result) *result = frame[0];
}

}  // namespace kel
