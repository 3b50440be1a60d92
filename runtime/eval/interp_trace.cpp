// Tracing: the trace hook that the evaluation calls at each event while the
// trace flag is on, and the event mask a callback asks for.
//
// Invariants: the hook turns tracing off from the moment it starts building
// the callback's frame until it returns, so that no event of its own (an
// overflow of the stacks among them) comes back to it; the callback runs as
// every runtime callback does (interp_call_back), which puts both stacks
// back as they were whatever happens inside it.
#include "runtime/eval/interp_internal.h"
#include "runtime/core/gc.h"
#include "runtime/datatypes/function.h"
#include "runtime/eval/eval_deps.h"
#include "runtime/eval/interpreter.h"
#include "runtime/eval/stack.h"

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
    // Off from here on, not only while the callback runs: the frame and
    // cells made for it may overflow the stacks, and the error that raises
    // must not come back here for its own `error` event.
    struct TracingOff {
        TracingOff() { g_interp.on = false; }
        ~TracingOff() { g_interp.on = true; }
    } tracing_off;
    // The traced frame as it stands: its first cell and its top.
    int32_t frame_pos = static_cast<int32_t>(g_stack.args - g_stack.data_bottom);
    int32_t frame_len = static_cast<int32_t>(g_stack.top - g_stack.data_bottom);
    // event, code, offset, value, ref, frame. [code], [value] and [ref] may
    // point into buffers: they are copied into rooted cells before the
    // event word is made, which may allocate.
    Cell args[6];
    for (Cell& a : args) cell_set(&a, TYPE_NONE);
    GcRootCell keep_args(args, 6);
    if (code) args[1] = *code;
    if (code_series_type(args[1].type())) args[1].data1 = 0;
    cell_set(&args[2], TYPE_INTEGER, 0, static_cast<uint32_t>(position));
    if (value && value->type() != 0) args[3] = *value;
    if (ref) args[4] = *ref;
    cell_set(&args[5], TYPE_PAIR, 0, static_cast<uint32_t>(frame_pos), static_cast<uint32_t>(frame_len));
    word_make_global_at(symbol_make(kEvents[bit]), &args[0]);
    Cell name{TYPE_WORD, 0, 0, 0};
    GcRootCell keep_name(&name);
    word_make_global_at(symbol_make("<interp-callback>"), &name);
    interp_call_back(&g_interp.callback, &name, args, 6, nullptr);
}

}  // namespace kel
