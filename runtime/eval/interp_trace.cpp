// Tracing and runtime callbacks: the trace hook that the evaluation calls at
// each event while the trace flag is on, the event mask a callback asks
// for, and the frame of any callback the runtime calls with event values
// (the trace hook's, the parser's and the loader's).
//
// Invariants: the hook turns tracing off from the moment it starts building
// the callback's frame until it returns, so that no event of its own (an
// overflow of the stacks among them) comes back to it, and puts both stacks
// back as they were whatever happens inside it.
#include "runtime/eval/interp_internal.h"
#include "runtime/core/gc.h"
#include "runtime/datatypes/function.h"
#include "runtime/eval/eval_deps.h"
#include "runtime/eval/exits.h"
#include "runtime/eval/interpreter.h"
#include "runtime/eval/stack.h"
#include "runtime/eval/typecheck.h"

namespace kel {

using namespace interp;

uint32_t interp_trace_mask(const Cell* callback) {
    if (!callback->is(TYPE_FUNCTION)) return kTraceDefaultMask;
    Cell body = *node_cells(callback->data3);
    if (!body.is(TYPE_BLOCK) || body.data1 >= code_tail(body.data2)) return kTraceDefaultMask;
    const Cell* first = code_at(body.data2, body.data1);
    if (!first->is(TYPE_BLOCK)) return kTraceDefaultMask;
    static const char* const kEvents[] = {"init", "end", "prolog", "epilog", "enter", "exit", "open", "return",
                                          "fetch", "push", "set", "call", "error", "throw", "catch", "expr"};
    uint32_t mask = 0;
    Off node = first->data2;
    GcRootNode keep_node(&node);
    for (uint32_t i = first->data1; i < code_tail(node); i++) {
        const Cell* w = code_at(node, i);
        if (!w->is(TYPE_WORD)) continue;
        uint32_t canon = symbol_resolve(w->data2);
        for (uint32_t k = 0; k < 16; k++)
            if (symbol_resolve(symbol_make(kEvents[k])) == canon) mask |= 1u << k;
    }
    return mask;
}

namespace {

constexpr uint32_t kTraceArgs = 6;  // event, code, offset, value, ref, frame

}  // namespace

void interp_callback_frame(const Cell* callback, Cell* first, uint32_t given) {
    Off desc = interp_spec_cache(callback);
    uint32_t n = static_cast<uint32_t>(node_buffer(desc)->used_bytes() / sizeof(Cell)), i = 0, fixed = 0;
    for (; i < n; i++) {
        const Cell* d = node_cells(desc) + i;
        if (!d->is(TYPE_TYPESET)) break;
        if (((d->header & ARG_MODE_MASK) >> ARG_MODE_SHIFT) == ARG_RETURN) continue;
        if (++fixed > given) cell_set(stack_push_cell(), TYPE_NONE);
    }
    if (fixed < given) g_stack.top = first + fixed;
    for (; i < n; i++) {
        const Cell* d = node_cells(desc) + i;
        if (d->is(TYPE_REFINEMENT)) cell_set(stack_push_cell(), TYPE_LOGIC, 0);
        else if (d->is(TYPE_TYPESET)) {
            if (((d->header & ARG_MODE_MASK) >> ARG_MODE_SHIFT) != ARG_RETURN) cell_set(stack_push_cell(), TYPE_NONE);
        } else if (d->is(TYPE_INTEGER)) {
            function_init_locals(d->data2);
        }
    }
}

namespace {

bool code_series_type(uint32_t t) { return t == TYPE_BLOCK || t == TYPE_PAREN || (t >= TYPE_PATH && t <= TYPE_GET_PATH); }

}  // namespace

void interp_trace_at(uint32_t event, Off node, int32_t position, const Cell* ref, const Cell* value) {
    if (!node) return interp_trace_hook(event, nullptr, position, ref, value);
    // The code position cell names the block or paren being evaluated; a
    // series evaluated without it (reduce, any, all, case) is a block.
    const Cell& current = g_interp.code_position;
    uint32_t type = current.data2 == node && code_series_type(current.type()) ? current.type() : TYPE_BLOCK;
    Cell code{type, 0, node, 0};
    interp_trace_hook(event, &code, position, ref, value);
}

void interp_trace_hook(uint32_t event, const Cell* code, int32_t position, const Cell* ref, const Cell* value) {
    if (!g_interp.on || !g_interp.callback.is(TYPE_FUNCTION)) return;
    using Pending = TraceState::Pending;
    if (g_interp.suspended) {
        if (event == TRACE_EXPR && g_interp.pending == Pending::Resume) {
            g_interp.suspended = false;
            g_interp.pending = Pending::None;
        }
        if (!(event & (TRACE_INIT | TRACE_END))) return;
    } else if (event == TRACE_EXPR && g_interp.pending == Pending::Suspend) {
        g_interp.suspended = true;
        g_interp.pending = Pending::None;
    }
    if (!(g_interp.mask & event)) return;
    // An event of the evaluation of a block that comes without its code
    // (to spare the untraced evaluation the work) has the block being
    // evaluated, which the code position cell names.
    constexpr uint32_t kNoCode = TRACE_INIT | TRACE_END | TRACE_ERROR | TRACE_THROW | TRACE_CATCH;
    if (!code && !(event & kNoCode) && code_series_type(g_interp.code_position.type())) code = &g_interp.code_position;
    if (code && code_series_type(code->type()) && (node_buffer(code->data2)->flags & SERIES_LIBRARY)) return;
    static const char* const kEvents[] = {"init", "end", "prolog", "epilog", "enter", "exit", "open", "return",
                                          "fetch", "push", "set", "call", "error", "throw", "catch", "expr"};
    uint32_t bit = static_cast<uint32_t>(__builtin_ctz(event));
    // The callback runs in a frame above everything; the stacks are put back
    // as they were whatever happens inside it.
    struct Restore {
        Cell* args = g_stack.args;
        Cell* top = g_stack.top;
        CallFrame* frame = g_stack.frame_top;
        ~Restore() {
            g_interp.on = true;
            g_stack.frame_top = frame;
            g_stack.top = top;
            g_stack.args = args;
        }
    } restore;
    // Off from here on, not only while the callback runs: the frame and
    // cells made for it may overflow the stacks, and the error that raises
    // must not come back here for its own `error` event.
    g_interp.on = false;
    Cell callback = g_interp.callback;
    Cell code_cell = code ? *code : Cell{TYPE_NONE, 0, 0, 0};
    if (code_series_type(code_cell.type())) code_cell.data1 = 0;
    Cell value_cell = value && value->type() != 0 ? *value : Cell{TYPE_NONE, 0, 0, 0};
    Cell ref_cell = ref ? *ref : Cell{TYPE_NONE, 0, 0, 0};
    GcRootCell keep_callback(&callback), keep_code(&code_cell), keep_value(&value_cell), keep_ref(&ref_cell);
    int32_t frame_pos = static_cast<int32_t>(g_stack.args - g_stack.data_bottom);
    int32_t frame_len = static_cast<int32_t>(g_stack.top - g_stack.data_bottom);
    stack_push_cell();
    Cell name{TYPE_WORD, 0, 0, 0};
    word_make_global_at(symbol_make("<interp-callback>"), &name);
    stack_mark_interp_func_ctx(name.data2, name.data1, callback.data1);
    Cell* ev = stack_push_cell();
    word_make_global_at(symbol_make(kEvents[bit]), ev);
    stack_push(&code_cell);
    cell_set(stack_push_cell(), TYPE_INTEGER, 0, static_cast<uint32_t>(position));
    stack_push(&value_cell);
    stack_push(&ref_cell);
    Cell* pair = stack_push_cell();
    cell_set(pair, TYPE_PAIR, 0, static_cast<uint32_t>(frame_pos), static_cast<uint32_t>(frame_len));
    interp_callback_frame(&callback, ev, kTraceArgs);
    interp_call_function(&callback, 0, &name, 0);
    if (exit_pending()) exits_throw_pending();
}

}  // namespace kel
