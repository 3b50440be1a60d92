// Conditionals and function makers: if, unless, either, any, all, switch,
// case, func, function, does, has.
//
// Every native that evaluates a block returns at once when an exit is left
// pending by the evaluation; the interpreter carries it on. Nodes and cells
// kept in variables across an evaluation or allocation are rooted.
#include "runtime/eval/actions.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/series.h"
#include "runtime/core/error.h"
#include "runtime/eval/eval_deps.h"
#include "runtime/eval/exits.h"
#include "runtime/core/gc.h"
#include "runtime/eval/interpreter.h"
#include "runtime/eval/natives.h"
#include "runtime/eval/natives/natives_impl.h"
#include "runtime/eval/stack.h"

namespace kel {

namespace {

void result_none() {
    cell_set(stack_arguments(), TYPE_NONE);
    stack_keep();
}

// Evaluates `block` into the result slot.
void do_block(const Cell& block) {
    // The block is copied into a local cell before the frame is touched, so the reference survives
    // stack_keep and the evaluation. With chain true, the value ends up in the result slot.
    Cell b = block;
    stack_keep();
    interp_eval_block(&b, true);
}

// Found: a value of the wanted truth stopped the scan. RanOut: the block ended. Exit: a non-local
// exit is pending and must be passed on untouched.
enum class Scan { Found, RanOut, Exit };

// Evaluates the expressions of the block in the result slot in turn until
// one's value is true (`want_true`) or false; that value, else the last, is
// left in the result slot.
Scan eval_until(bool want_true) {
    // The block is copied out first because each interp_eval_next with push false overwrites the
    // result slot that holds it. The node is rooted across evaluations, and its count is re-read
    // each round.
    Cell block = *stack_arguments();
    Off node = block.data2;
    GcRootNode keep(&node);
    uint32_t pos = block.data1;
    while (pos < node_cell_count(node)) {
        stack_keep();
        pos = interp_eval_next(node, pos, node_cell_count(node), false);
        if (exit_pending()) return Scan::Exit;
        // For any, the scan stops at the first value that is not false. For all, it stops at the
        // first false one. Example: any [none 3] passes none and stops at 3.
        if (value_false_q(stack_arguments()) != want_true) return Scan::Found;
    }
    return Scan::RanOut;
}

Cell block_at_head(const Cell& block) {
    Cell b = block;
    uint32_t n = node_cell_count(b.data2);
    // An index past the tail is clamped to the tail. Example: index 7 in a 5-cell block becomes 5.
    if (b.data1 > n) b.data1 = n;
    return b;
}

// Makes the function! of `spec` and `body` the result.
void make_function(const Cell& spec_in, const Cell& body_in) {
    // Both blocks are clamped and rooted before validation and allocation. function_push leaves
    // the new function! on the stack top, and it is copied from there into the result slot.
    Cell spec = block_at_head(spec_in);
    Cell body = block_at_head(body_in);
    GcRootCell keep_spec(&spec), keep_body(&body);
    uint32_t flags = function_validate_spec(&spec);
    function_push(&spec, &body, 0, 0, flags);
    copy_cell(stack_top(), stack_arguments());
    stack_keep();
}

Cell shallow_copy(const Cell& block) {
    Cell b = block_at_head(block);
    uint32_t n = node_cell_count(b.data2);
    // This copies the cells from the block's index to its tail into a new node and returns a block
    // at index 0 of that node.
    Off node = series_copy_part(b.data2, b.data1, n - b.data1);
    return Cell{TYPE_BLOCK, 0, node, 0};
}

}  // namespace

void value_truth_unset() { error_raise(ErrCat::Script, "no-return"); }

void native_if(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(1, refs);
    Cell* a = stack_arguments();
    // A false condition gives none without evaluating the block; otherwise a[1] is evaluated into
    // the result slot.
    if (value_false_q(a)) return result_none();
    do_block(a[1]);
}

void native_unless(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(2, refs);
    Cell* a = stack_arguments();
    if (!value_false_q(a)) return result_none();
    do_block(a[1]);
}

void native_either(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(3, refs);
    Cell* a = stack_arguments();
    Cell branch = value_true_checked(a) ? a[1] : a[2];
    do_block(branch);
}

void native_any(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(4, refs);
    Scan scan = eval_until(true);
    // Found keeps the true value, and RanOut gives none. On Exit nothing is written, so the
    // pending exit carries on.
    if (scan == Scan::Found) stack_keep();
    else if (scan == Scan::RanOut) result_none();
}

void native_all(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(5, refs);
    const Cell* block = stack_arguments();
    // An empty block gives none at once. Otherwise a false value gives none and running out keeps
    // the last value; for example, all [1 2] gives 2.
    if (block->data1 >= node_cell_count(block->data2)) return result_none();
    Scan scan = eval_until(false);
    if (scan == Scan::Found) result_none();
    else if (scan == Scan::RanOut) stack_keep();
}

void native_switch(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(18, refs);
    Cell* a = stack_arguments();
    Cell value = a[0];
    Cell cases = a[1];
    Off node = cases.data2;
    GcRootCell keep_value(&value);
    GcRootNode keep(&node);
    for (uint32_t i = cases.data1; i < node_cell_count(node); i++) {
        Cell c = node_cells(node)[i];
        // Blocks and values of another type than the switch value are skipped. A match runs the
        // first block after it, so several values can share one block; a match with no block after
        // it gives none. refs[0] locates /default's argument.
        if (c.is(TYPE_BLOCK) || c.type() != value.type()) continue;
        if (!actions_compare_call(&c, &value, COMP_EQUAL)) continue;
        for (uint32_t k = i + 1; k < node_cell_count(node); k++) {
            Cell b = node_cells(node)[k];
            if (b.is(TYPE_BLOCK)) return do_block(b);
        }
        return result_none();
    }
    if (refs[0] >= 0) return do_block(a[refs[0]]);
    result_none();
}

void native_case(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(19, refs);
    Cell cases = *stack_arguments();
    bool all = refs[0] >= 0;
    Off node = cases.data2;
    GcRootNode keep(&node);
    uint32_t pos = cases.data1;
    if (pos >= node_cell_count(node)) return result_none();
    stack_keep();
    Cell anon = g_words.anon;
    // A native frame labelled anon, holding one none cell, takes each condition's value as its
    // result slot, so the caller's result slot is left alone until the end.
    stack_mark(&anon, FRAME_NATIVE);
    cell_set(stack_push_cell(), TYPE_NONE);
    bool last_true = false;
    while (pos < node_cell_count(node)) {
        pos = interp_eval_next(node, pos, node_cell_count(node), false);
        if (exit_pending()) return;
        // A condition at the tail has no branch after it, so need-value is raised naming case.
        if (pos >= node_cell_count(node)) {
            Cell word{TYPE_WORD, 0, 0, 0};
            word_make_global_at(symbol_make("case"), &word);
            error_raise(ErrCat::Script, "need-value", &word);
        }
        if (value_true_checked(stack_arguments())) {
            Cell next = node_cells(node)[pos];
            stack_keep();
            // A block branch is evaluated whole and stepped over. Any other branch is evaluated as
            // one expression.
            if (next.is(TYPE_BLOCK)) {
                interp_eval_block(&next, true);
                pos++;
            } else {
                pos = interp_eval_next(node, pos, node_cell_count(node), false);
            }
            if (exit_pending()) return;
            last_true = true;
            if (!all) {
                // Without /all, the first true condition ends the scan: the inner frame is removed
                // before the branch's value is kept.
                stack_unwind_last();
                return stack_keep();
            }
        } else {
            pos++;
            last_true = false;
        }
        stack_keep();
    }
    // With /all, the result is the last branch's value only when the last condition was true.
    // Example: case/all [true [1] false [2]] ends with last_true false, so the result is none.
    if (!all || !last_true) cell_set(stack_arguments(), TYPE_NONE);
    stack_unwind_last();
    stack_keep();
}

void native_func(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(14, refs);
    Cell* a = stack_arguments();
    make_function(a[0], a[1]);
}

void native_function(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(15, refs);
    Cell* a = stack_arguments();
    Cell body = block_at_head(a[1]);
    GcRootCell keep_body(&body);
    // The spec is shallow-copied so that function_collect_locals works on the copy and not on the
    // caller's block.
    Cell* spec = stack_push(a);  // keeps the copy reachable
    *spec = shallow_copy(a[0]);
    function_collect_locals(spec, &body);
    make_function(*spec, body);
}

void native_does(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(16, refs);
    Cell body = *stack_arguments();
    GcRootCell keep_body(&body);
    Cell* spec = stack_push_cell();
    // does gets a fresh empty spec block, pushed so it stays reachable while the function is made.
    cell_set(spec, TYPE_BLOCK, 0, alloc_cells(1), 0);
    make_function(*spec, body);
}

void native_has(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(17, refs);
    Cell* a = stack_arguments();
    Cell vars = block_at_head(a[0]);
    GcRootCell keep_vars(&vars);
    uint32_t n = node_cell_count(vars.data2) - vars.data1;
    Cell* spec = stack_push_cell();
    // The spec is built as the refinement /local followed by a copy of each cell of vars from its
    // index; for example, has [a b] gets [/local a b].
    cell_set(spec, TYPE_BLOCK, 0, alloc_cells(n + 1), 0);
    Cell local{TYPE_WORD, 0, 0, 0};
    word_make_global_at(symbol_make("local"), &local);
    cell_set_type(&local, TYPE_REFINEMENT);
    GcRootCell keep_local(&local);
    copy_cell(&local, block_buffer_append_slot(series_edit(spec->data2)));
    for (uint32_t i = 0; i < n; i++) {
        Cell* slot = block_buffer_append_slot(series_edit(spec->data2));
        copy_cell(node_cells(vars.data2) + vars.data1 + i, slot);
    }
    // The body is re-read from the frame here rather than held in a pointer across the allocations
    // above.
    make_function(*spec, stack_arguments()[1]);
}

}  // namespace kel
