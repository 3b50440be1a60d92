// The interpreter's general path: blocks, terms, operators, set-words and
// calls evaluated cell by cell, as the evaluation's rules give them. It is
// the road of tracing and of code run once, and the oracle the compiled road
// (compiled_run.cpp) is held to: a block or function body that has a
// compiled form runs there instead while not tracing (see
// interpreter_notes.md). Calls go the general way (interp_general.cpp);
// descriptors and their summaries are built in interp_descriptor.cpp, the
// trace hook lives in interp_trace.cpp, start-up and top-level runs in
// interp_run.cpp.
//
// Invariants:
//  - a pointer into a code block, a descriptor cache or a context's values is
//    re-read after any step that may allocate or evaluate;
//  - a node or a cell that a function keeps in a C++ variable across such a
//    step (the callable and its name, a descriptor) is held in a collector
//    root scope, which repoints it when the collector moves nodes; the code
//    block's node is rooted once where a block's evaluation starts and passed
//    down by reference (`const Off& node`), so every level reads its current
//    value;
//  - when an evaluation step returns with an exit pending, every caller up to
//    the lander returns at once and leaves both stacks alone (the lander puts
//    them in order);
//  - each expression leaves exactly one new cell (push mode) or the frame's
//    result slot alone (otherwise).
//
// A block marks no frame of its own: nothing lands on one, and call listings
// and error reports would skip it. A paren marks none either; its nesting is
// counted against the frame stack's room instead.
#include "runtime/eval/interpreter.h"

#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/datatypes/function.h"
#include "runtime/eval/compiled.h"
#include "runtime/eval/dispatch.h"
#include "runtime/eval/eval_deps.h"
#include "runtime/eval/exits.h"
#include "runtime/eval/interp_internal.h"
#include "runtime/eval/natives.h"
#include "runtime/eval/stack.h"
#include "runtime/eval/typecheck.h"

namespace kel {

TraceState g_interp;

using namespace interp;

uint32_t interp::g_paren_depth = 0;

namespace {

// Saves the code position cell and puts it back on every exit.
struct CodePositionGuard {
    Cell saved = g_interp.code_position;
    GcRootCell keep{&saved};
    ~CodePositionGuard() { g_interp.code_position = saved; }
};

void eval_block_impl(const Cell* block, bool chain, bool paren);

// Types whose cells evaluate to themselves.
constexpr bool inert_type(uint32_t t) {
    switch (t) {
    case TYPE_WORD: case TYPE_SET_WORD: case TYPE_LIT_WORD: case TYPE_GET_WORD: case TYPE_PAREN: case TYPE_ISSUE:
    case TYPE_NATIVE: case TYPE_ACTION: case TYPE_FUNCTION: case TYPE_ROUTINE: case TYPE_OP: case TYPE_PATH:
    case TYPE_LIT_PATH: case TYPE_SET_PATH: case TYPE_GET_PATH:
        return false;
    default:
        return true;
    }
}
struct InertTable {
    bool of[256];
    constexpr InertTable() : of() {
        for (uint32_t t = 0; t < 256; t++) of[t] = inert_type(t);
    }
};
constexpr InertTable kInert;

// The set-word at `pos` and the expression after it.
uint32_t eval_set_word(const Off& node, uint32_t pos) {
    Cell name = *code_at(node, pos);
    GcRootCell keep_name(&name);
    stack_mark(&name, FRAME_INTERP);
    stack_push(&name);
    if (pos + 1 >= code_tail(node)) error_raise(ErrCat::Script, "need-value", &name);
    pos = interp_eval_expression(node, pos + 1, false, true, false);
    if (exit_pending()) return pos;
    Cell* value = g_stack.args + 1;
    if (g_interp.on) interp_trace_hook(TRACE_SET, nullptr, -1, &name, value);
    if (value->is(TYPE_UNSET)) error_raise(ErrCat::Script, "need-value", &name);
    word_set(g_stack.args, value);
    copy_cell(value, g_stack.args);
    stack_unwind();
    return pos;
}

// Calls the callable value `v` of the word at `pos`.
__attribute__((noinline)) uint32_t call_word(const Off& node, uint32_t pos, const Cell* word, const Cell* v) {
    Cell callable = *v;
    Cell name = *word;
    return eval_call(callable, node, pos + 1, name, nullptr, 0, false);
}

// Evaluates the term at `pos` (an expression without its operators), pushes
// its value and returns the position after it.
__attribute__((noinline)) uint32_t eval_term_general(const Off& node, uint32_t pos, bool literal_callables) {
    const Cell* cell = code_at(node, pos);
    if (g_interp.on) {
        interp_trace_at(TRACE_FETCH, node, static_cast<int32_t>(pos), nullptr, cell);
        cell = code_at(node, pos);  // the callback may have moved the block
    }
    switch (cell->type()) {
    case TYPE_WORD: {
        const Cell* v = code_word_value(node, cell);
        uint32_t t = v->type();
        if (is_callable(t)) {
            pos = call_word(node, pos, cell, v);
            if (exit_pending()) return pos;
        } else if (t == TYPE_UNSET) {
            error_raise(ErrCat::Script, "no-value", cell);
        } else if (t == TYPE_OP) {
            error_raise(ErrCat::Script, "no-op-arg", cell);
        } else {
            stack_push(v);
            pos++;
        }
        break;
    }
    case TYPE_SET_WORD:
        pos = eval_set_word(node, pos);
        if (exit_pending()) return pos;
        break;
    case TYPE_LIT_WORD: {
        Cell* c = stack_push(cell);
        cell_set_type(c, TYPE_WORD);
        pos++;
        break;
    }
    case TYPE_GET_WORD:
        stack_push(word_get_any(cell));
        pos++;
        break;
    case TYPE_PAREN: {
        eval_paren(cell);
        if (exit_pending()) return pos;
        pos++;
        break;
    }
    case TYPE_ISSUE: {
        uint32_t canon = symbol_resolve(cell->data2);
        if (pos + 1 < code_tail(node) && code_at(node, pos + 1)->is(TYPE_BLOCK) &&
            (canon == sym.system || canon == sym.system_global))
            error_raise(ErrCat::Internal, "kel-system");
        stack_push(cell);
        pos++;
        break;
    }
    case TYPE_NATIVE:
    case TYPE_ACTION:
    case TYPE_FUNCTION:
    case TYPE_ROUTINE:
        if (literal_callables) {
            stack_push(cell);
            pos++;
        } else {
            Cell callable = *cell;
            pos = eval_call(callable, node, pos + 1, anon_name(), nullptr, 0, false);
            if (exit_pending()) return pos;
        }
        break;
    case TYPE_OP:
        error_raise(ErrCat::Internal, "not-done");
    case TYPE_PATH: {
        Cell path = *cell;
        pos = eval_path(path, node, pos + 1, PATH_EVAL);
        if (exit_pending()) return pos;
        break;
    }
    case TYPE_LIT_PATH: {
        Cell* c = stack_push(cell);
        cell_set_type(c, TYPE_PATH);
        c->data3 = 0;
        pos++;
        break;
    }
    case TYPE_SET_PATH: {
        Cell path = *cell;
        GcRootCell keep_path(&path);
        if (pos + 1 >= code_tail(node)) error_raise(ErrCat::Script, "need-value", &path);
        Cell name{TYPE_WORD, 0, sym.set_path, 0xFFFFFFFFu};
        stack_mark(&name, FRAME_INTERP);
        stack_push(&path);
        pos = interp_eval_expression(node, pos + 1, false, true, false);
        if (exit_pending()) return pos;
        if (g_interp.on) interp_trace_at(TRACE_SET, node, static_cast<int32_t>(pos), &path, g_stack.args + 1);
        eval_path(path, node, pos, PATH_SET);
        if (exit_pending()) return pos;
        copy_cell(g_stack.args + 1, g_stack.args);
        stack_keep();
        stack_unwind();
        break;
    }
    case TYPE_GET_PATH: {
        Cell path = *cell;
        eval_path(path, node, pos + 1, PATH_GET);
        if (exit_pending()) return pos;
        pos++;
        break;
    }
    default:
        stack_push(cell);
        pos++;
        break;
    }
    if (g_interp.on) interp_trace_at(TRACE_PUSH, node, static_cast<int32_t>(pos), nullptr, g_stack.top - 1);
    return pos;
}

// Calls the operator `op` (the value of the word at `pos`) with the value at
// `start` as its left operand.
__attribute__((noinline)) uint32_t eval_infix_call(const Off& node, uint32_t pos, Cell* start, const Cell* next,
                                                   const Cell* v) {
    Cell op = *v;
    Cell name = *next;
    if (g_interp.on) {
        // The callback may collect (eval_call roots its own copies).
        GcRootCell keep_op(&op), keep_name(&name);
        interp_trace_at(TRACE_FETCH, node, static_cast<int32_t>(pos), nullptr, &name);
    }
    cell_set(&op, (op.header >> 16) & 0xFF, op.data1, op.data2, op.data3);
    g_stack.top = start;
    return eval_call(op, node, pos + 1, name, nullptr, 0, true);
}

}  // namespace

// Operator lookahead after a term whose value sits at `start`: strictly left
// to right.
uint32_t interp::eval_infix(const Off& node, uint32_t pos, Cell* start) {
    for (;;) {
        const SeriesBuf* b = node_buffer(node);
        uint32_t tail = (b->tail - b->head) >> 4;
        if (pos >= tail) return pos;
        const Cell* next = buf_cells(b) + pos;
        if (!next->is(TYPE_WORD)) return pos;
        const Cell* v = code_word_peek(node, next);
        if (!v || !v->is(TYPE_OP)) return pos;
        pos = eval_infix_call(node, pos, start, next, v);
        if (exit_pending()) return pos;
    }
}

// The term evaluator: values that evaluate to themselves, words whose value
// is pushed as it is, calls and parens dispatched at once while not tracing;
// everything else, and every term while tracing, the long way.
uint32_t interp::eval_term(const Off& node, uint32_t pos, bool literal_callables) {
    if (!g_interp.on) {
        const Cell* cell = code_at(node, pos);
        uint32_t t = cell->type();
        if (kInert.of[t]) {
            stack_push(cell);
            return pos + 1;
        }
        if (t == TYPE_WORD) {
            const Cell* v = code_word_peek(node, cell);
            if (v) {
                uint32_t vt = v->type();
                if (plain_value_type(vt)) {
                    stack_push(v);
                    return pos + 1;
                }
                if (is_callable(vt)) return call_word(node, pos, cell, v);
            }
        } else if (t == TYPE_PAREN) {
            eval_paren(cell);
            if (exit_pending()) return pos;
            // The paren may have switched tracing on.
            if (g_interp.on) interp_trace_hook(TRACE_PUSH, nullptr, -1, nullptr, g_stack.top - 1);
            return pos + 1;
        }
    }
    return eval_term_general(node, pos, literal_callables);
}

// One expression, its value pushed.
uint32_t interp::eval_push(const Off& node, uint32_t pos, bool no_infix) {
    Cell* start = g_stack.top;
    pos = eval_term(node, pos, false);
    if (no_infix || exit_pending()) return pos;
    return eval_infix(node, pos, start);
}

// Evaluates a paren term, its value pushed. Each paren under evaluation
// takes the room of one frame, so the nesting ends in stack-overflow where
// nested calls would.
void interp::eval_paren(const Cell* cell) {
    ParenLevel level;
    Cell paren = *cell;
    eval_block_impl(&paren, true, true);
}

uint32_t interp_eval_expression(Off node, uint32_t pos, bool no_infix, bool push, bool literal_callables) {
    GcRootNode keep_node(&node);
    Cell* start = g_stack.top;
    pos = eval_term(node, pos, literal_callables);
    if (exit_pending()) return pos;
    if (!no_infix) {
        pos = eval_infix(node, pos, start);
        if (exit_pending()) return pos;
    }
    if (!push) {
        copy_cell(start, g_stack.args);
        g_stack.top = g_stack.args + 1;
        if (g_interp.on) interp_trace_at(TRACE_EXPR, node, static_cast<int32_t>(pos), nullptr, g_stack.args);
    }
    return pos;
}

// The statements of a block from `pos`, each one's value at `start` (the
// code position cell already names the block): what a block's evaluation
// does once it has begun, and where the compiled road hands a block over.
void interp::eval_block_rest(const Off& node, uint32_t pos, Cell* start) {
    for (;;) {
        g_interp.code_position.data1 = pos;
        exits_check_halt();  // a long block of statements hears Ctrl-C
        g_stack.top = start;
        pos = eval_push(node, pos, false);
        if (exit_pending()) return;
        g_stack.top = start + 1;
        if (g_interp.on) interp_trace_hook(TRACE_EXPR, nullptr, -1, nullptr, start);
        if (pos >= code_tail(node)) return;
    }
}

namespace {

// Evaluates a block cell by cell. The value is left as a new top cell; a
// block (not a paren) with `chain` also copies it into the caller's result
// slot.
__attribute__((noinline)) void eval_block_general(const Cell* block, bool chain, bool paren) {
    CodePositionGuard guard;
    Off node = block->data2;
    GcRootNode keep_node(&node);
    Cell code = *block;  // its node is `node`, rooted: code.data2 is refreshed from it after calls
    Cell* start = g_stack.top;
    if (g_interp.on) {
        interp_trace_hook(TRACE_ENTER, &code, static_cast<int32_t>(code.data1), nullptr, nullptr);
        code.data2 = node;
    }
    if (code.data1 >= code_tail(node)) {
        stack_push_cell();
    } else {
        g_interp.code_position = code;
        eval_block_rest(node, code.data1, start);
        if (exit_pending()) return;
    }
    if (g_interp.on) {
        code.data2 = node;
        interp_trace_hook(TRACE_EXIT, &code, -1, nullptr, start);
    }
    if (chain && !paren) copy_cell(start, g_stack.args);
}

void eval_block_impl(const Cell* block, bool chain, bool paren) {
    exits_check_halt();
    if (compiled_eval_block(block, chain, paren)) return;
    eval_block_general(block, chain, paren);
}

}  // namespace

void interp_eval_block(const Cell* block, bool chain) { eval_block_impl(block, chain, false); }

void interp_eval_loop_block(LoopBlock& block, bool chain) {
    exits_check_halt();
    if (compiled_eval_loop_block(block, chain)) return;
    eval_block_general(block.block, chain, false);
}

// Runs a function!'s body with its arguments in the current frame, which is
// the function's call frame; return and exit land here.
void interp::run_function(const Cell* function, const Cell* name) {
    if (compiled_run_function(function)) return;
    // The general path reads the body's cells: a shared body becomes the
    // function's own first.
    if (function_shared_q(function)) function_own_body(function);
    // The function's words read the frame's cells while the body runs.
    // `function` is a rooted cell (the caller's, or the evaluation stack's):
    // its context and extra block are read through it after the body ran,
    // when the collector may have moved their nodes.
    // The context node is restored through a rooted copy: a break or
    // continue thrown from the body writes the loop's result slot, which
    // may be the very stack cell holding `function`.
    Off ctx = function->data1;
    GcRootNode keep_ctx(&ctx);
    Off more = function->data3;
    struct ValuesGuard {
        const Off& ctx;
        uint32_t saved;
        bool trace;
        ~ValuesGuard() {
            record_cells(ctx)->data2 = saved;
            g_interp.on = trace;
        }
    };
    Cell* cc = record_cells(ctx);
    ValuesGuard guard{ctx, cc->data2, g_interp.on};
    cc->data2 = arena_off(g_stack.args);
    if (function->header & FUNC_FLAG_NO_TRACE) g_interp.on = false;
    CallFrame* frame = stack_current_frame();
    frame->header |= FRAME_BODY_FLAG;
    Cell body = *node_cells(more);
    if (g_interp.on) {
        interp_trace_hook(TRACE_PROLOG, &body, -1, name, nullptr);
        body = *node_cells(function->data3);
    }
    if (!body.is(TYPE_BLOCK)) {
        cell_set_unset(g_stack.args);
        g_stack.top = g_stack.args + 1;
    } else {
        try {
            exits_check_halt();
            eval_block_general(&body, true, false);
        } catch (const KelThrow& t) {
            if (!exits_land_caught(t, frame, EXIT_EXIT, EXIT_RETURN)) throw;
        }
        if (exit_pending() && !exits_land_pending(frame, EXIT_EXIT, EXIT_RETURN)) return;
    }
    if (g_interp.on) {
        body = *node_cells(function->data3);
        interp_trace_hook(TRACE_EPILOG, &body, -1, name, g_stack.args);
    }
    frame->header &= ~FRAME_BODY_FLAG;
    g_stack.top = g_stack.args + 1;
}

// The expression is one value of reduce, any, all or case, not a statement
// of its block: it is pushed, without the trace event that ends a statement.
uint32_t interp_eval_next(Off node, uint32_t pos, uint32_t tail, bool push) {
    (void)tail;
    exits_check_halt();  // any, all, case and reduce over long blocks hear Ctrl-C
    Cell body{TYPE_WORD, 0, sym.body, 0xFFFFFFFFu};
    stack_mark(&body, FRAME_INTERP);
    uint32_t next;
    if (compiled_eval_next(node, pos, &next)) pos = next;
    else pos = interp_eval_expression(node, pos, false, true, false);
    if (exit_pending()) return pos;
    copy_cell(g_stack.top - 1, g_stack.args);
    g_stack.top = g_stack.args + 1;
    if (push) stack_unwind();
    else stack_unwind_last();
    return pos;
}

uint32_t interp_eval_next_at(const Cell* block) {
    Off node = block->data2;
    uint32_t pos = block->data1;
    if (pos >= code_tail(node)) {
        cell_set_unset(g_stack.args);
        return pos;
    }
    return interp_eval_next(node, pos, code_tail(node), false);
}

void interp_call_function(const Cell* function, uint32_t owner_ctx, const Cell* name, uint32_t event_mask) {
    (void)owner_ctx;
    (void)event_mask;
    run_function(function, name);
}

Cell interp_spec_word(const Cell* callable, uint32_t n) {
    return spec_cache_entry_word(callable->data2, n);
}

void interp_call_builtin(const Cell* callable, const int32_t* refs) {
    with_host_heap_errors([&] {
        if (callable->is(TYPE_NATIVE)) {
            NativeFn fn = native_entry(callable->data1);
            if (!fn) error_raise(ErrCat::Internal, "not-done");
            fn(0, refs);
        } else {
            DispatchFn fn = action_dispatcher(callable->data1);
            if (!fn) error_raise(ErrCat::Internal, "not-done");
            fn(refs);
        }
    });
}

void interp::expect_arg_error(const Cell& name, const Cell* value, const Cell* callable, uint32_t entry) {
    Cell dt;
    datatype_set(&dt, value->type());
    Cell word = interp_spec_word(callable, entry);
    error_raise(ErrCat::Script, "expect-arg", &name, &dt, &word);
}

}  // namespace kel
