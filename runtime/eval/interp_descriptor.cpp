// The argument descriptor of a callable and its summary: the descriptor is
// built from the interface block on the first call and kept in cell [1] of
// the callable's extra block, with a 32-bit summary in that cell's data3
// that lets a call of a simple callable skip the descriptor walk.
//
// Invariants: a valid summary describes the descriptor in the same cell;
// the descriptor of a function gives its frame exactly one cell per word of
// its context.
#include "runtime/eval/interp_internal.h"
#include "runtime/core/error.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/native.h"
#include "runtime/eval/dispatch.h"
#include "runtime/eval/eval_deps.h"
#include "runtime/eval/interpreter.h"
#include "runtime/eval/natives.h"
#include "runtime/eval/natives/natives_impl.h"
#include "runtime/eval/typecheck.h"

namespace kel {

using namespace interp;

namespace {
// The fast operation of a native or action whose implementation is one of
// the integer-aware ones, else FAST_NONE.
uint32_t fast_op_of(const Cell& callable) {
    uint32_t n = callable.data1;
    if (callable.is(TYPE_ACTION)) {
        AnyAction impl = n >= 1 && n <= static_cast<uint32_t>(kActionCount) && action_dispatcher(n)
                             ? action_entry(TYPE_INTEGER, static_cast<int32_t>(n))
                             : nullptr;
        AnyAction fimpl = impl ? action_entry(TYPE_FLOAT, static_cast<int32_t>(n)) : nullptr;
        if (n == ACT_ADD && impl == reinterpret_cast<AnyAction>(integer_add) &&
            fimpl == reinterpret_cast<AnyAction>(float_add))
            return FAST_ADD;
        if (n == ACT_SUBTRACT && impl == reinterpret_cast<AnyAction>(integer_subtract) &&
            fimpl == reinterpret_cast<AnyAction>(float_subtract))
            return FAST_SUB;
        if (n == ACT_MULTIPLY && impl == reinterpret_cast<AnyAction>(integer_multiply) &&
            fimpl == reinterpret_cast<AnyAction>(float_multiply))
            return FAST_MUL;
        if (n == ACT_REMAINDER && impl == reinterpret_cast<AnyAction>(integer_remainder)) return FAST_REM;
        return FAST_NONE;
    }
    if (!callable.is(TYPE_NATIVE)) return FAST_NONE;
    NativeFn fn = native_entry(n);
    if (fn == native_equal_q || fn == native_strict_equal_q) return FAST_EQ;
    if (fn == native_not_equal_q) return FAST_NE;
    if (fn == native_lesser_q) return FAST_LT;
    if (fn == native_lesser_or_equal_q) return FAST_LE;
    if (fn == native_greater_q) return FAST_GT;
    if (fn == native_greater_or_equal_q) return FAST_GE;
    return FAST_NONE;
}

uint32_t summarize(const Cell& callable, Off desc) {
    bool is_func = callable.is(TYPE_FUNCTION) || callable.is(TYPE_ROUTINE);
    const SeriesBuf* b = node_buffer(desc);
    const Cell* d = buf_cells(b);
    uint32_t n = (b->tail - b->head) >> 4;
    uint32_t nargs = 0, locals = 0, i = 0;
    bool simple = true, seen_return = false;
    for (; i < n && d[i].is(TYPE_TYPESET); i++) {
        uint32_t mode = (d[i].header & ARG_MODE_MASK) >> ARG_MODE_SHIFT;
        if (mode == ARG_RETURN) {
            seen_return = true;
            continue;
        }
        if (mode != ARG_EVAL || seen_return) simple = false;
        nargs++;
    }
    // The cells a plain-word call of a function! pushes after its arguments:
    // each refinement's flag and arguments, then the locals.
    bool refines = false;
    for (; i < n; i++) {
        if (d[i].is(TYPE_REFINEMENT) && is_func) {
            refines = true;
            locals++;
        } else if (d[i].is(TYPE_TYPESET) && is_func) {
            if (((d[i].header & ARG_MODE_MASK) >> ARG_MODE_SHIFT) != ARG_RETURN) locals++;
        } else if (d[i].is(TYPE_INTEGER) && is_func) {
            locals += d[i].data2;
        }
    }
    // A routine! with refinements keeps the general path.
    if (refines && !callable.is(TYPE_FUNCTION)) simple = false;
    if (nargs > SUM_NARGS_MASK || locals > SUM_LOCALS_MASK) simple = false;
    uint32_t sum = SUM_VALID;
    if (!simple) return sum;
    sum |= SUM_SIMPLE | nargs | (locals << SUM_LOCALS_SHIFT);
    if (refines) sum |= SUM_REFINES;
    if (!is_func && nargs == 2 && typeset_has(&d[0], TYPE_INTEGER) && typeset_has(&d[1], TYPE_INTEGER))
        sum |= fast_op_of(callable) << SUM_FASTOP_SHIFT;
    if (callable.is(TYPE_NATIVE)) {
        NativeFn fn = native_entry(callable.data1);
        if (nargs == 1 && fn == native_return) sum |= FAST_RETURN << SUM_FASTOP_SHIFT;
        else if (nargs == 1 && fn == native_type_q) sum |= FAST_TYPE << SUM_FASTOP_SHIFT;
        else if (nargs == 2 && fn == native_if) sum |= FAST_IF << SUM_FASTOP_SHIFT;
        else if (nargs == 2 && fn == native_unless) sum |= FAST_UNLESS << SUM_FASTOP_SHIFT;
        else if (nargs == 3 && fn == native_either) sum |= FAST_EITHER << SUM_FASTOP_SHIFT;
    }
    bool any = true;
    for (uint32_t k = 0; k < nargs; k++) {
        Cell all = d[k];
        typeset_set_bit(&all, TYPE_UNSET);
        if (all.data1 != ~0u || all.data2 != ~0u || all.data3 != ~0u) any = false;
    }
    if (any) sum |= SUM_ANY;
    return sum;
}

// The body of a function reads its arguments and locals through the words
// of its context, made from the interface block when the function was made;
// the frame is laid out by the descriptor, built from the interface block as
// it is at the first call. An interface block changed in between (it is the
// caller's block, not a copy) must still give one frame cell per word, or
// the body would read cells past its frame.
void check_frame_fits_context(const Cell& callable, Off desc) {
    const SeriesBuf* b = node_buffer(desc);
    const Cell* d = buf_cells(b);
    uint32_t n = (b->tail - b->head) >> 4, cells = 0;
    for (uint32_t i = 0; i < n; i++) {
        if (d[i].is(TYPE_REFINEMENT)) cells++;
        else if (d[i].is(TYPE_INTEGER)) cells += d[i].data2;
        else if (((d[i].header & ARG_MODE_MASK) >> ARG_MODE_SHIFT) != ARG_RETURN) cells++;
    }
    if (cells != context_words_count(callable.data1)) {
        Cell spec{TYPE_BLOCK, 0, callable.data2, 0};
        error_raise(ErrCat::Script, "bad-func-def", &spec);
    }
}

}  // namespace

Off interp_spec_cache(const Cell* callable) {
    Off more = callable->data3;
    Cell* slot = record_cells(more) + 1;
    if (slot->is(TYPE_BLOCK)) {
        if (!(slot->data3 & SUM_VALID)) slot->data3 = summarize(*callable, slot->data2);
        return slot->data2;
    }
    // An op! is called as its source, whose cell it copies.
    uint32_t t = callable_source_type(callable);
    bool builtin = t == TYPE_NATIVE || t == TYPE_ACTION;
    if (builtin) native_check_spec_fits(callable);
    Off desc = spec_cache_build(callable->data2, builtin);
    if (!builtin) check_frame_fits_context(*callable, desc);
    uint32_t sum = summarize(*callable, desc);
    slot = record_cells(callable->data3) + 1;  // the build may have moved the node
    cell_set(slot, TYPE_BLOCK, 0, desc, sum);
    return desc;
}

}  // namespace kel
