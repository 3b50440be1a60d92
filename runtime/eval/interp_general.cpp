// The general path of a call and paths: a call's arguments fetched by
// walking its descriptor (quoted and literal arguments, refinements named
// by a path, a function's refinement and local cells), the call of any
// callable while tracing, routines and callables whose descriptor is not
// simple, and paths (evaluated, set and got). It reaches the loop through
// the entry points in interp_internal.h.
//
// The invariants of interpreter.cpp hold here: a pointer into a code block,
// a descriptor or a context is re-read after any step that may allocate or
// evaluate; a value kept in a C++ variable across one is rooted; after an
// exit is left pending every function returns at once.
#include <algorithm>
#include <cstring>

#include "runtime/eval/interp_internal.h"
#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/core/plain_mode.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/object.h"
#include "runtime/eval/dispatch.h"
#include "runtime/eval/eval_deps.h"
#include "runtime/eval/exits.h"
#include "runtime/eval/interpreter.h"
#include "runtime/eval/natives.h"
#include "runtime/eval/stack.h"
#include "runtime/eval/typecheck.h"

namespace kel {

using namespace interp;

namespace {
// Fetches one argument of mode `mode` at `pos`; returns the position after it.
uint32_t fetch_one(const Off& node, uint32_t pos, uint32_t tail, uint32_t mode, bool no_infix, const Cell* entry,
                   const Cell& name, const Cell* callable, uint32_t entry_index) {
    if (pos >= tail) {
        if (mode == ARG_QUOTED && typeset_has(entry, TYPE_UNSET)) {
            stack_push_cell();
            return pos;
        }
        Cell word = interp_spec_word(callable, entry_index);
        error_raise(ErrCat::Script, "no-arg", &name, &word);
    }
    if (mode == ARG_EVAL) return interp_eval_expression(node, pos, no_infix, true, false);
    Cell c = *code_at(node, pos);
    if (mode == ARG_QUOTED) {
        if (c.is(TYPE_PAREN)) {
            Cell anon = anon_name();
            stack_mark(&anon, FRAME_INTERP);
            interp_eval_block(&c, true);
            if (exit_pending()) return pos;
            stack_unwind();
            return pos + 1;
        }
        if (c.is(TYPE_GET_WORD)) {
            stack_push(word_get_any(&c));
            return pos + 1;
        }
        if (c.is(TYPE_GET_PATH)) {
            eval_path(c, node, pos + 1, PATH_GET);
            return pos + 1;
        }
    }
    stack_push(&c);
    return pos + 1;
}

// Positions of a function's refinement cells in its frame, from its interface block
// cache: the cell index of the refinement whose cache entry is `entry`.
uint32_t function_cell_of_entry(Off desc, uint32_t entry) {
    uint32_t cell = 0;
    const Cell* d = node_cells(desc);
    for (uint32_t i = 0; i < entry; i++) {
        if (d[i].is(TYPE_TYPESET) && ((d[i].header & ARG_MODE_MASK) >> ARG_MODE_SHIFT) == ARG_RETURN) continue;
        if (d[i].is(TYPE_TYPESET) || d[i].is(TYPE_REFINEMENT)) cell++;
    }
    return cell;
}

// Looks a path element up among the refinements of the cache; returns its
// entry index or -1.
int32_t find_refinement(Off desc, uint32_t symbol) {
    const SeriesBuf* b = node_buffer(desc);
    const Cell* d = buf_cells(b);
    uint32_t n = (b->tail - b->head) >> 4;
    uint32_t canon = symbol_resolve(symbol);
    for (uint32_t i = 0; i < n; i++)
        if (d[i].is(TYPE_REFINEMENT) && symbol_resolve(d[i].data2) == canon) return static_cast<int32_t>(i);
    return -1;
}

// Pushes and checks the arguments of the refinement at descriptor entry
// `entry` (rooted by the caller); `blank` makes each none! once fetched, as
// the arguments of a refinement that is not active. Returns the position
// after them.
uint32_t fetch_refinement_args(const Off& node, uint32_t pos, const Off& desc, uint32_t entry, bool infix,
                               const Cell& name, const Cell& callable, bool blank) {
    for (uint32_t k = entry + 1; k < code_tail(desc); k++) {
        const Cell* e = (record_cells_read(desc) + k);
        if (!e->is(TYPE_TYPESET)) break;
        uint32_t mode = (e->header & ARG_MODE_MASK) >> ARG_MODE_SHIFT;
        if (mode == ARG_RETURN) break;
        pos = fetch_one(node, pos, code_tail(node), mode, infix, e, name, &callable, k);
        if (exit_pending()) return pos;
        e = (record_cells_read(desc) + k);
        const Cell* got = g_stack.top - 1;
        if (!typeset_has(e, got->type())) expect_arg_error(name, got, &callable, k);
        if (blank) cell_set(g_stack.top - 1, TYPE_NONE);
    }
    return pos;
}

// Fills the current frame with the arguments of `callable` and returns the
// position after them; `refs` receives a native's refinement positions.
uint32_t fetch_args(const Cell& callable, const Off& node, uint32_t pos, const Cell& name, const PathRefs* path,
                    bool infix, int32_t* refs) {
    // Building the descriptor may collect: an infix call's left operand,
    // just above the top, must be inside the marked stack meanwhile.
    if (infix) g_stack.top++;
    Off desc = interp_spec_cache(&callable);
    if (infix) g_stack.top--;
    GcRootNode keep_desc(&desc);
    bool is_func = callable.is(TYPE_FUNCTION) || callable.is(TYPE_ROUTINE);
    uint32_t tail = code_tail(node);
    uint32_t n = code_tail(desc);
    uint32_t i = 0;
    bool first = true;
    // Fixed arguments.
    for (; i < n; i++) {
        const Cell* e = (record_cells_read(desc) + i);
        if (!e->is(TYPE_TYPESET)) break;
        uint32_t mode = (e->header & ARG_MODE_MASK) >> ARG_MODE_SHIFT;
        if (mode == ARG_RETURN) continue;
        if (infix && first) {
            g_stack.top++;  // the left operand already sits in the result slot
        } else {
            pos = fetch_one(node, pos, tail, mode, infix, e, name, &callable, i);
            if (exit_pending()) return pos;
            tail = code_tail(node);
            e = (record_cells_read(desc) + i);
        }
        first = false;
        const Cell* got = g_stack.top - 1;
        if (!typeset_has(e, got->type())) expect_arg_error(name, got, &callable, i);
    }
    // Refinements, arguments of absent refinements and locals.
    if (is_func) {
        for (; i < n; i++) {
            const Cell* e = (record_cells_read(desc) + i);
            if (e->is(TYPE_REFINEMENT)) cell_set(stack_push_cell(), TYPE_LOGIC, 0);
            else if (e->is(TYPE_TYPESET)) {
                if (((e->header & ARG_MODE_MASK) >> ARG_MODE_SHIFT) != ARG_RETURN) cell_set(stack_push_cell(), TYPE_NONE);
            } else if (e->is(TYPE_INTEGER)) {
                function_init_locals(e->data2);
            }
        }
    } else {
        for (uint32_t r = 0; r < kMaxRefinements; r++) refs[r] = -1;
    }
    if (!path) return pos;
    // Refinements named by the path, in the order written.
    // An argument's evaluation may shorten the path: its length is read anew.
    for (uint32_t p = path->pos; p < std::min(path->tail, code_tail(path->node)); p++) {
        Cell el = *code_at(path->node, p);
        bool active = true;
        if (el.is(TYPE_GET_WORD)) {
            const Cell* v = word_get_any(&el);
            active = !(v->is(TYPE_NONE) || (v->is(TYPE_LOGIC) && !v->data1));
        } else if (!el.is(TYPE_WORD)) {
            error_raise(ErrCat::Script, "bad-refine", &el);
        }
        int32_t entry = find_refinement(desc, el.data2);
        if (entry < 0) {
            cell_set_type(&el, TYPE_REFINEMENT);
            error_raise(ErrCat::Script, "no-refine", &name, &el);
        }
        uint32_t ord = code_at(desc, static_cast<uint32_t>(entry))->data3;
        if (is_func) {
            Cell* flag = g_stack.args + function_cell_of_entry(desc, static_cast<uint32_t>(entry));
            if (flag->is(TYPE_LOGIC) && flag->data1) {
                cell_set_type(&el, TYPE_REFINEMENT);
                error_raise(ErrCat::Script, "dup-refine", &el);
            }
            if (active) flag->data1 = 1;
            // The arguments are evaluated above the whole frame, then moved
            // to their cells after the flag: an expression evaluated in
            // place would use the cells of later refinements and locals as
            // its scratch space and leave its leftovers there.
            Cell* saved_top = g_stack.top;
            pos = fetch_refinement_args(node, pos, desc, static_cast<uint32_t>(entry), infix, name, callable, !active);
            if (exit_pending()) return pos;
            std::memmove(flag + 1, saved_top, size_t(g_stack.top - saved_top) * sizeof(Cell));
            g_stack.top = saved_top;
        } else {
            if (ord == 0 || ord > kMaxRefinements) error_raise(ErrCat::Script, "bad-refine", &el);
            if (refs[ord - 1] >= 0) {
                cell_set_type(&el, TYPE_REFINEMENT);
                error_raise(ErrCat::Script, "dup-refine", &el);
            }
            int32_t position = static_cast<int32_t>(g_stack.top - g_stack.args);
            pos = fetch_refinement_args(node, pos, desc, static_cast<uint32_t>(entry), infix, name, callable, false);
            if (exit_pending()) return pos;
            if (active) refs[ord - 1] = position;
        }
    }
    return pos;
}

}  // namespace

// The general call: tracing, path refinements, routines and callables whose
// descriptor is not simple.
__attribute__((noinline)) uint32_t interp::eval_code_general(const Cell& callable, const Off& node, uint32_t pos, const Cell& name,
                                                             const PathRefs* path, uint32_t owner, bool infix) {
    // The trace callback may collect; the path's node is read as refinements
    // are fetched.
    Off path_node = path ? path->node : 0;
    GcRootNode keep_path(path ? const_cast<Off*>(&path->node) : &path_node);
    if (g_interp.on) {
        // In infix mode the left operand sits just above the top: keep it.
        // The event's value is the name of the call (an operator's word has
        // an op! for value); `call` has the callable.
        if (infix) g_stack.top++;
        interp_trace_at(TRACE_OPEN, node, static_cast<int32_t>(pos), nullptr, &name);
        if (infix) g_stack.top--;
    }
    Cell* base = g_stack.top;
    if (!infix) stack_push(&callable);
    uint32_t t = callable.type();
    if (t == TYPE_NATIVE || t == TYPE_ACTION) {
        stack_mark(&name, FRAME_INTERP);
        int32_t refs[kMaxRefinements];
        pos = fetch_args(callable, node, pos, name, path, infix, refs);
        if (exit_pending()) return pos;
        if (g_interp.on) interp_trace_at(TRACE_CALL, node, static_cast<int32_t>(pos), &name, &callable);
        interp_call_builtin(&callable, refs);
        if (exit_pending()) return pos;
        stack_unwind();
    } else if (t == TYPE_FUNCTION || t == TYPE_ROUTINE) {
        uint32_t ctx = callable.data1;
        if (!owner) {
            const Cell* m = node_cells(callable.data3) + 4;
            if (t == TYPE_FUNCTION && m->is(TYPE_INTEGER)) owner = m->data2;
        }
        if (!owner) owner = name.data1;
        stack_mark_interp_func_ctx(name.data2, name.data1, t == TYPE_FUNCTION ? ctx : 0);
        pos = fetch_args(callable, node, pos, name, path, infix, nullptr);
        if (exit_pending()) return pos;
        if (g_interp.on) interp_trace_at(TRACE_CALL, node, static_cast<int32_t>(pos), &name, &callable);
        if (t == TYPE_FUNCTION) interp_call_function(&callable, owner, &name, 0);
        else routine_exec(&callable);
        if (exit_pending()) return pos;
        stack_unwind();
    } else {
        fatal_runtime_error(101);
    }
    if (g_interp.on) interp_trace_at(TRACE_RETURN, node, static_cast<int32_t>(pos), &name, g_stack.top - 1);
    if (!infix) {
        copy_cell(g_stack.top - 1, base);
        g_stack.top = base + 1;
    }
    return pos;
}

uint32_t interp::eval_call(const Cell& callable, const Off& node, uint32_t pos, const Cell& name, const PathRefs* path,
                           uint32_t owner, bool infix) {
    // The callable and its name are the caller's variables (or temporaries).
    GcRootCell keep_callable(const_cast<Cell*>(&callable)), keep_name(const_cast<Cell*>(&name));
    return eval_code_general(callable, node, pos, name, path, owner, infix);
}

namespace {

// Resolves a path element: get-words give their value, parens their result.
void path_element(const Cell& el, Cell* out) {
    if (el.is(TYPE_GET_WORD)) {
        copy_cell(word_get_any(&el), out);
    } else if (el.is(TYPE_PAREN)) {
        // Dropping the paren's frame lowers the top to the enclosing frame's
        // arguments; the cells the path walk pushed above them (the current
        // value, its parent, the element) must stay below the top, where the
        // collector sees them.
        Cell* top = g_stack.top;
        Cell anon = anon_name();
        stack_mark(&anon, FRAME_INTERP);
        interp_eval_block(&el, true);
        if (exit_pending()) return;
        copy_cell(g_stack.args, out);
        stack_unwind_drop();
        g_stack.top = top;
    } else {
        copy_cell(&el, out);
    }
}

// The name a callable reached by the path element [el] is called under:
// the word itself, or <anon> for any other step (an index, a key, a paren),
// whose cell has no symbol to name a frame or an error with.
inline Cell step_name(const Cell& el) { return el.is(TYPE_WORD) ? el : anon_name(); }

// Types whose whole value lives in its cell (date!, time!, pair! ...): a
// set-path that changes a field of one changes the walk's copy, which must
// go back to the word or the container that holds the value.
bool value_in_cell(uint32_t t) {
    switch (t) {
    case TYPE_DATE: case TYPE_TIME: case TYPE_PAIR: case TYPE_TUPLE: case TYPE_MONEY: case TYPE_POINT2D:
    case TYPE_POINT3D: case TYPE_EVENT:
        return true;
    default:
        return false;
    }
}

// After a set-path changed [changed], the value of step [step] of the walk:
// while the changed value lives in its cell, it is stored into the value of
// the step before, at that step's element (kept in [steps] as value and
// element pairs), and at step 0 into the path's first word. A store into a
// series or object changes the container itself and ends the chain.
void store_back(const Cell* steps, uint32_t step, const Cell& first, Cell* changed, const EvalPathArgs& args) {
    for (; value_in_cell(changed->type()); step--) {
        if (step == 0) {
            Cell word = first;
            GcRootCell keep_word(&word);
            word_set(&word, changed);
            return;
        }
        Cell* holder = const_cast<Cell*>(steps) + 2 * (step - 1);
        auto store = reinterpret_cast<EvalPathFn>(action_entry(holder->type(), ACT_EVAL_PATH));
        if (!store) return;
        EvalPathArgs store_args = args;
        store_args.index = static_cast<int32_t>(step);
        store_args.tail = false;
        store(holder, holder + 1, changed, store_args);
        changed = holder;
    }
}

}  // namespace

// Nothing the walk pushes could be seen: the call's cells take the place of
// the walk's. Not near the end of the data stack, where the walk's pushes
// would raise stack-overflow first.
//
// A word not bound to the object (a method's name in a path usually is not)
// would cost a symbol search per call: the field index last found for its
// symbol is offered instead, which object_field_index takes only when the
// object's word at that index is the same word.
const Cell* interp::object_method_found(const Cell* object, const Cell* el, Off* owner) {
    if (g_stack.top + 8 >= g_stack.data_end) return nullptr;
    *owner = object->data1;
    static uint32_t last_index[64];
    uint32_t& hint = last_index[el->data2 & 63];
    Cell word = *el;
    if (word.data1 != *owner) {
        word.data1 = 0;
        word.data3 = hint;
    }
    int32_t index = object_field_index(*owner, &word);
    if (index < 0) return nullptr;
    hint = static_cast<uint32_t>(index);
    const Cell* f = context_value_at(*owner, static_cast<uint32_t>(index));
    return f && f->is(TYPE_FUNCTION) ? f : nullptr;
}

// Evaluates a path (evaluate, set with the value in the current frame's
// second cell, or get); pushes the value and returns the code position.
uint32_t interp::eval_path(const Cell& path, const Off& node, uint32_t pos, int mode, bool case_) {
    Off pnode = path.data2;
    GcRootCell keep_path(const_cast<Cell*>(&path));
    GcRootNode keep_pnode(&pnode);
    uint32_t head = path.data1;
    uint32_t ptail = code_tail(pnode);
    if (head >= ptail) error_raise(ErrCat::Script, "empty-path");
    Cell first = *code_at(pnode, head);
    if (!first.is(TYPE_WORD)) error_raise(ErrCat::Script, "word-first", &path);
    if (mode == PATH_SET && head + 1 == ptail) {
        // Nothing to walk: the word itself is the target, set as its
        // set-word would set it (an object field notifies its owner).
        GcRootCell keep_first(&first);
        word_set(&first, g_stack.args + 1);
        stack_push(g_stack.args + 1);
        return pos;
    }
    if (g_interp.on) {
        // The callback may change the path: what follows reads it afresh.
        interp_trace_hook(TRACE_ENTER, &path, static_cast<int32_t>(head), nullptr, nullptr);
        for (uint32_t i = head; i < std::min(ptail, code_tail(pnode)); i++) {
            Cell el = *code_at(pnode, i);
            interp_trace_hook(TRACE_FETCH, &path, static_cast<int32_t>(i), nullptr, &el);
        }
        ptail = std::min(ptail, code_tail(pnode));
        if (head >= ptail) error_raise(ErrCat::Script, "empty-path");
        first = *code_at(pnode, head);
        if (!first.is(TYPE_WORD)) error_raise(ErrCat::Script, "word-first", &path);
    }
    const Cell* v = code_word_value(pnode, &first);
    if (mode == PATH_EVAL && v->is(TYPE_OBJECT) && head + 2 == ptail && !g_interp.on && !g_plain_mode) {
        Off owner;
        const Cell* el = code_at(pnode, head + 1);
        if (const Cell* method = el->is(TYPE_WORD) ? object_method_found(v, el, &owner) : nullptr) {
            Cell callable = *method, name = *el;
            // The walk below holds three cells a moment: at the end of the
            // stack, it overflows there.
            stack_room(3);
            return eval_call(callable, node, pos, name, nullptr, owner, false);
        }
    }
    // The path, then the element without a value: the order of every other
    // path error, which the message template reads.
    if (v->is(TYPE_UNSET)) error_raise(ErrCat::Script, "unset-path", &path, &first);
    if (is_callable(v->type())) {
        if (mode == PATH_GET) error_raise(ErrCat::Script, "invalid-path-get", &path);
        if (mode == PATH_SET) error_raise(ErrCat::Script, "invalid-path-set", &path);
        Cell callable = *v;
        PathRefs refs{pnode, head + 1, ptail};
        Cell* result = g_stack.top;
        pos = eval_call(callable, node, pos, first, &refs, 0, false);
        if (g_interp.on && !exit_pending()) interp_trace_hook(TRACE_EXIT, &path, -1, nullptr, result);
        return pos;
    }
    // The walk keeps the current value, its parent and the element that
    // selected it on the stack, so the collector sees them.
    Cell* cur = stack_push(v);
    if (g_interp.on) interp_trace_hook(TRACE_PUSH, &path, -1, nullptr, cur);
    Cell* parent = stack_push_cell();
    Cell* element = stack_push_cell();
    Cell* set_value = mode == PATH_SET ? g_stack.args + 1 : nullptr;
    // In set mode, each step's value and element, for store_back.
    Cell* steps = g_stack.top;
    // A paren element may change the path itself. The walk covers at most
    // the elements the path had when it began, and never the cells that a
    // shortening left past its tail (stale, their series maybe collected).
    for (uint32_t i = head + 1; i < ptail; i++) {
        Cell el = *code_at(pnode, i);
        GcRootCell keep_el(&el);
        path_element(el, element);
        if (exit_pending()) return pos;
        if (set_value) {
            stack_push(cur);
            stack_push(element);
        }
        ptail = std::min(ptail, code_tail(pnode));
        bool last = i + 1 >= ptail;
        EvalPathFn fn = reinterpret_cast<EvalPathFn>(action_entry(cur->type(), ACT_EVAL_PATH));
        if (!fn) {
            // The third argument is the path up to and including the element
            // that found no way into the value.
            Cell dt, walked{TYPE_NONE, 0, 0, 0};
            GcRootCell keep_walked(&walked);
            datatype_set(&dt, cur->type());
            // A paren element may have shortened the path meanwhile.
            int64_t total = series_length_total(&path);
            int64_t from = std::min<int64_t>(head, total);
            int64_t count = std::min<int64_t>(int64_t(i) - head + 1, total - from);
            series_copy_range(&path, static_cast<int32_t>(from), static_cast<int32_t>(count), &walked, path.type());
            error_raise(ErrCat::Script, "bad-path-type", &path, &dt, &walked);
        }
        EvalPathArgs args;
        args.path = const_cast<Cell*>(&path);
        args.gparent = parent;
        args.index = static_cast<int32_t>(i - head);
        args.get = mode == PATH_GET;
        args.tail = last;
        args.case_ = case_;
        copy_cell(cur, parent);
        const Cell* next = fn(parent, element, last ? set_value : nullptr, args);
        if (!next) error_raise(ErrCat::Script, "invalid-path", &path, element);
        copy_cell(next, cur);
        if (set_value && last) store_back(steps, i - head - 1, first, parent, args);
        if (mode == PATH_EVAL && is_callable(cur->type()) && !last) {
            // A function reached inside the path takes the rest as refinements.
            Cell callable = *cur;
            Cell name = step_name(el);
            g_stack.top = cur;
            PathRefs refs{pnode, i + 1, ptail};
            uint32_t owner = parent->is(TYPE_OBJECT) ? parent->data1 : 0;
            return eval_call(callable, node, pos, name, &refs, owner, false);
        }
        if (mode == PATH_EVAL && is_callable(cur->type()) && last) {
            Cell callable = *cur;
            Cell name = step_name(el);
            uint32_t owner = parent->is(TYPE_OBJECT) ? parent->data1 : 0;
            g_stack.top = cur;
            return eval_call(callable, node, pos, name, nullptr, owner, false);
        }
    }
    g_stack.top = cur + 1;
    return pos;
}

bool interp_path_access(const Cell* path, const Cell* value, bool case_, Cell* out) {
    Cell p = *path;
    GcRootCell keep(&p);  // its node goes down by reference
    // The caller's cells above its frame's arguments (`out` among them)
    // stay: only this walk's frame and cells are dropped.
    Cell* top = g_stack.top;
    Cell name{TYPE_WORD, 0, sym.anon, 0xFFFFFFFFu};
    stack_mark(&name, FRAME_INTERP);
    stack_push(&p);
    if (value) stack_push(value);
    eval_path(p, p.data2, p.data1, value ? PATH_SET : PATH_GET, case_);
    if (exit_pending()) return false;
    copy_cell(g_stack.top - 1, out);
    stack_unwind_drop();
    g_stack.top = top;
    return true;
}

}  // namespace kel
