// The executor of compiled blocks: runs a Unit's steps with the frames, pushes
// and code positions the general path makes for the same cells, leaving out
// only what nothing could observe (the frames and pushes of an expression
// that can neither fail, allocate nor run code, computed in place).
//
// Every step returns the code position it reached, as the general path's
// functions do. A step whose assumption fails (a callable no longer in its
// word, a variable holding a callable, a change to the code) hands the rest
// of its own work to the general path at that position; the step above it
// then sees a position it did not expect (or the epoch moved) and hands its
// own rest over too, so that from the first failed assumption on the general
// path finishes the statement and the block exactly where it stands.
//
// Library code (Unit::library) runs as compiled code: no frames for
// set-words, parens and the callable under a call (the code position is
// kept, so that an error's `near` shows the library's own code); natives and
// actions get native frames, functions a function frame and, for library
// functions, their body frame; its calls are bound to what the start-up left
// in the global words.
//
// Invariants: a pointer into a series buffer or a context's values is used
// before the next step that may allocate or run code; every cell kept across
// such a step is on the evaluation stack or in the unit (which the collector
// marks and repoints).
#include <cstring>
#include <optional>

#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/object.h"
#include "runtime/eval/compiled.h"
#include "runtime/eval/compiled_internal.h"
#include "runtime/eval/dispatch.h"
#include "runtime/eval/eval_deps.h"
#include "runtime/eval/exits.h"
#include "runtime/eval/interp_internal.h"
#include "runtime/eval/interpreter.h"
#include "runtime/eval/natives.h"
#include "runtime/eval/natives/natives_impl.h"
#include "runtime/eval/stack.h"
#include "runtime/eval/typecheck.h"

namespace kel::cx {

using namespace interp;

namespace {

const int32_t kNoRefinements[kMaxRefinements] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// What the general path may mark and push beyond what a frameless
// expression does: for each level of its nesting (an operator's right
// operand, a set-word's value, a paren's statement) one frame or paren
// level and a few cells. Closer than this to the end of either stack,
// expressions are evaluated with their frames, so that stack-overflow is
// raised at the very push, frame mark or paren, with the `where` and
// `near`, of the general path. A paren counts the open parens as frames
// too, as the general path's does (pure_nested).
constexpr uint32_t kRoomFrames = kMaxDepth + 16;
constexpr uint32_t kRoomCells = 4 * kMaxDepth + 48;
inline bool room() {
    return g_stack.frame_top + kRoomFrames < g_stack.frame_end && g_stack.top + kRoomCells < g_stack.data_end;
}

struct Env {
    Unit* u;
    Cell* locals;    // the values of u->lctx while its function runs, else null
    uint32_t epoch;  // g_code_epoch when last seen to hold
    Off owner = 0;   // a method's run: its object's context (Field steps), rooted by the run
    const Cell* fn = nullptr;  // the function run (a rooted cell)
    bool shared = false;  // its body is shared with other functions
    bool mapped = false;  // it took a copy of its own: the general path reads that
};

// Whether the unit's compiled form still holds after a step that may have
// run code: it was not given up. A run of a shared body holds until the
// function took a copy of its own, which the rest of the run then reads the
// general way. (Tracing, which only the general path serves, cannot have
// begun: a step that starts it ends it again before it returns.)
__attribute__((noinline)) bool recheck(Env& env) {
    if (env.shared) {
        if (env.mapped || !function_shared_q(env.fn)) {
            env.mapped = true;
            return false;
        }
    } else if (!env.u->valid) {
        return false;
    }
    env.epoch = g_code_epoch;
    return true;
}
template <bool Lib> inline bool still(Env& env) {
    if (Lib && !env.shared) return true;
    return g_code_epoch == env.epoch || recheck(env);
}

// The node of the block of `e` (or `b`) for the general path: in a run of a
// shared body, the same block of the function's own copy, which it takes
// first (the general path reads the cells, which a shared body never shows).
struct CodeNode {
    Off node = 0;
    GcRootNode keep{&node};
};
__attribute__((noinline)) void own_code(Env& env) {
    if (env.mapped && !function_shared_q(env.fn)) return;
    function_own_body(env.fn);
    env.mapped = true;
    g_code_epoch++;
}
__attribute__((noinline)) const Off& mapped_node(Env& env, const Block* b, CodeNode* out) {
    own_code(env);
    Off n = function_more_cells(env.fn)[0].data2;
    for (uint32_t k = 0; k < b->depth; k++) n = code_at(n, b->path[k])->data2;
    out->node = n;
    return out->node;
}
// The runs of method bodies under way whose body was shared when they
// began, innermost last: an error raised in one names the code of the
// method that runs it (compiled_own_position).
std::vector<Env*> g_shared_runs;
struct SharedRun {
    bool on;
    SharedRun(Env& env) : on(env.u->octx && (series_flags(env.u->series[0]) & SERIES_SHARED)) {
        if (on) [[unlikely]] g_shared_runs.push_back(&env);
    }
    ~SharedRun() {
        if (on) [[unlikely]] g_shared_runs.pop_back();
    }
    SharedRun(const SharedRun&) = delete;
    SharedRun& operator=(const SharedRun&) = delete;
};

// The positions leading from block `from` to the series `target` within it
// (depth first; a shared body holds no series twice on one path).
bool path_to(Off from, Off target, std::vector<uint32_t>& path) {
    if (from == target) return true;
    for (uint32_t i = 0; i < code_tail(from); i++) {
        const Cell* c = code_at(from, i);
        if (!type_block_family(c->type()) || !c->data2) continue;
        path.push_back(i);
        if (path.size() < 64 && path_to(c->data2, target, path)) return true;
        path.pop_back();
    }
    return false;
}

inline const Off& general_node(Env& env, const Block* b, CodeNode* out) {
    if (!env.shared) [[likely]] return b->code->data2;
    return mapped_node(env, b, out);
}

// A word of a shared body, as the function's own copy has it: bound to the
// method's object and the function's context.
inline Cell own_word(const Env& env, const Cell* w) {
    Cell c = *w;
    if (env.shared) {
        if (c.data1 == env.u->octx && env.u->octx) c.data1 = env.owner;
        else if (c.data1 == env.u->lctx && env.u->lctx) c.data1 = env.fn->data1;
    }
    return c;
}

// Value `i` of a heap context (its values in a block), or null past them.
inline Cell* heap_value_at(Off ctx, uint32_t i) {
    const Cell* cc = record_cells_read(ctx);
    const SeriesBuf* vb = record_buffer(cc->data2);
    return i < (vb->tail - vb->head) >> 4 ? record_cells(cc->data2) + i : nullptr;
}

// Field `i` of the running method's object, or null.
inline const Cell* field_value(const Env& env, uint32_t i) { return env.owner ? heap_value_at(env.owner, i) : nullptr; }

inline const Off& node_of(const Expr* e) { return e->code->data2; }

inline bool same_value(const Cell& a, const Cell& b) {
    return ((a.header ^ b.header) & ~CELL_NEW_LINE) == 0 && a.data1 == b.data1 && a.data2 == b.data2 &&
           a.data3 == b.data3;
}

// A guarded callable or operator whose stamp is old: still the value of its
// word, it is trusted again until the next change.
__attribute__((noinline)) bool restamp(uint32_t* stamp, const Cell* word, const Cell* expected) {
    const Cell* v = word_peek(word);
    if (!v || !same_value(*v, *expected)) return false;
    *stamp = g_callable_stamp;
    return true;
}
inline bool call_holds(const Expr* e) {
    return e->stamp == kUnknown || e->stamp == g_callable_stamp ||
           restamp(const_cast<uint32_t*>(&e->stamp), e->name, e->cell);
}
inline bool op_holds(const Infix* o) {
    return o->stamp == kUnknown || o->stamp == g_callable_stamp ||
           restamp(const_cast<uint32_t*>(&o->stamp), o->word, o->op);
}

// ---- number operations in place ----------------------------------------------------------------

// `left op right` on two integers, written into `left` as the native or
// action writes its result slot: sums, differences and products keep the
// left cell's header flags and overflow to float!; comparisons give logic!.
inline void fast_int_op(uint32_t op, Cell* left, int32_t b) {
    int32_t a = static_cast<int32_t>(left->data2), r;
    if (op <= FAST_MUL) {
        bool overflow = op == FAST_ADD   ? __builtin_add_overflow(a, b, &r)
                        : op == FAST_SUB ? __builtin_sub_overflow(a, b, &r)
                                         : __builtin_mul_overflow(a, b, &r);
        if (__builtin_expect(overflow, 0)) {
            double x = a, y = b;
            float_set_cell(left, op == FAST_ADD ? x + y : op == FAST_SUB ? x - y : x * y);
        } else {
            left->data2 = static_cast<uint32_t>(r);
        }
        return;
    }
    bool v;
    switch (op) {
    case FAST_EQ: v = a == b; break;
    case FAST_NE: v = a != b; break;
    case FAST_LT: v = a < b; break;
    case FAST_LE: v = a <= b; break;
    case FAST_GT: v = a > b; break;
    default: v = a >= b; break;
    }
    cell_set(left, TYPE_LOGIC, v);
}

// Sums, differences and products where either operand is a float! and the
// other an integer! or float!: the float action's result. False, nothing
// changed, for any other pair.
__attribute__((noinline)) bool fast_float_op(uint32_t op, Cell* left, const Cell* right) {
    uint32_t lt = left->type(), rt = right->type();
    if (op > FAST_MUL || (lt != TYPE_FLOAT && lt != TYPE_INTEGER) || (rt != TYPE_FLOAT && rt != TYPE_INTEGER))
        return false;
    double a = lt == TYPE_FLOAT ? float_get(left) : double(static_cast<int32_t>(left->data2));
    double b = rt == TYPE_FLOAT ? float_get(right) : double(static_cast<int32_t>(right->data2));
    float_set_cell(left, op == FAST_ADD ? a + b : op == FAST_SUB ? a - b : a * b);
    return true;
}
__attribute__((always_inline)) inline bool fast_num_op(uint32_t op, Cell* left, const Cell* right) {
    if (__builtin_expect(left->is(TYPE_INTEGER) && right->is(TYPE_INTEGER), 1)) {
        fast_int_op(op, left, static_cast<int32_t>(right->data2));
        return true;
    }
    return fast_float_op(op, left, right);
}

// ---- calls ---------------------------------------------------------------------------------------

// Checks argument `i` of a callable against its descriptor.
inline void check_arg(const Cell* callable, const Cell& name, uint32_t i, const Cell* got) {
    const Cell* slot = record_cells_read(callable->data3) + 1;
    if ((slot->data3 & SUM_ANY) && got->type() != TYPE_UNSET) return;
    if (!typeset_has(record_cells_read(slot->data2) + i, got->type())) expect_arg_error(name, got, callable, i);
}

inline void call_builtin(const Cell* callable) {
    with_host_heap_errors([&] {
        if (callable->is(TYPE_NATIVE)) {
            NativeFn fn = native_entry(callable->data1);
            if (!fn) error_raise(ErrCat::Internal, "not-done");
            fn(0, kNoRefinements);
        } else {
            DispatchFn fn = action_dispatcher(callable->data1);
            if (!fn) error_raise(ErrCat::Internal, "not-done");
            fn(kNoRefinements);
        }
    });
}

// The cells of a simple function!'s frame after its `nargs` arguments, as a
// call through a plain word pushes them: false for each refinement, none!
// for their arguments, then the locals.
__attribute__((noinline)) void push_refinement_cells(const Cell* callable, uint32_t nargs) {
    Off desc = (record_cells_read(callable->data3) + 1)->data2;
    const SeriesBuf* b = record_buffer(desc);  // pushing allocates nothing
    const Cell* d = buf_cells(b);
    uint32_t n = (b->tail - b->head) >> 4;
    for (uint32_t i = nargs; i < n; i++) {
        if (d[i].is(TYPE_REFINEMENT)) cell_set(stack_push_cell(), TYPE_LOGIC, 0);
        else if (d[i].is(TYPE_INTEGER)) function_init_locals(d[i].data2);
        else if (((d[i].header & ARG_MODE_MASK) >> ARG_MODE_SHIFT) != ARG_RETURN) cell_set(stack_push_cell(), TYPE_NONE);
    }
}
inline void push_frame_tail(const Cell* callable, uint32_t nargs, uint32_t sum) {
    uint32_t cells = (sum >> SUM_LOCALS_SHIFT) & SUM_LOCALS_MASK;
    if (sum & SUM_REFINES) push_refinement_cells(callable, nargs);
    else if (cells) function_init_locals(cells);
}

// ---- stores ----------------------------------------------------------------------------------------

// Sets field `index` of the object context `ctx` as word_set sets it when
// the object has no change handlers: the field is marked as assigned and
// takes the value. False, nothing changed, when a handler may run or the
// values or the assigned flags must grow.
__attribute__((noinline)) bool store_field_quietly(Off ctx, uint32_t index, const Cell* value) {
    if (record_cells_read(ctx)[1].data3) return false;
    Cell* slot = heap_value_at(ctx, index);
    if (!slot) return false;
    if (index < context_words_count(ctx) && !context_field_mark_changed_quick(ctx, index)) return false;
    code_guard_store(slot, value);
    *slot = *value;
    return true;
}

// A bound word's store when nothing could observe it but the new value: a
// running function's word, a global one, an object's field without change
// handlers. False, nothing changed, otherwise.
inline bool quiet_store(const Cell* word, const Cell* value) {
    uint32_t ctx = word->data1, index = word->data3;
    if (!ctx || index == kWordUnresolved) return false;
    const Cell* cc = record_cells_read(ctx);
    if (!cc->data2) return false;
    if (cc->header & CONTEXT_ON_STACK) {
        arena_at<Cell>(cc->data2)[index] = *value;
        return true;
    }
    if (((cc->header & CONTEXT_KIND_MASK) >> CONTEXT_KIND_SHIFT) == CTX_OBJECT)
        return store_field_quietly(ctx, index, value);
    Cell* slot = heap_value_at(ctx, index);
    if (!slot) return false;
    code_guard_store(slot, value);
    *slot = *value;
    return true;
}

// ---- frameless evaluation ---------------------------------------------------------------------

inline const Cell* local_value(const Env& env, const Expr* e) {
    return env.locals ? env.locals + e->local : nullptr;
}

// The value of a get-word or set-word's word as the step finds it.
inline const Cell* slot_value(const Env& env, const Expr* e) {
    switch (e->slot) {
    case SLOT_LOCAL: return local_value(env, e);
    case SLOT_FIELD: return field_value(env, e->local);
    default: return word_peek(e->cell);
    }
}

// A set-word's store when nothing could observe it but the new value.
inline bool quiet_slot_store(const Env& env, const Expr* e, const Cell* value) {
    switch (e->slot) {
    case SLOT_LOCAL:
        if (!env.locals) return false;
        env.locals[e->local] = *value;
        return true;
    case SLOT_FIELD:
        return env.owner && store_field_quietly(env.owner, e->local, value);
    default:
        return quiet_store(e->cell, value);
    }
}

bool pure_nested(Env& env, const Expr* e, Cell* out);

// Whether a set-word's frameless store of `value` leaves the callable stamp
// and every op! where they are: then the look-ahead after the store answers
// as the one before it did, and the run, which may store only as its last
// step, cannot fail after storing.
inline bool quiet_store_stands(const Env& env, const Expr* e, const Cell* value) {
    const Cell* old = slot_value(env, e);
    return !(((kCallableTypes >> value->type()) | (old ? kCallableTypes >> old->type() : 0)) & 1);
}

// Whether the word after the expression `e` may now hold an op!, which none
// did when it was compiled: a stamp moved, or its frame slot holds one.
inline bool op_may_follow(const Env& env, const Expr* e) {
    if (!e->op_guard) return false;
    if (env.u->stamp != g_callable_stamp) return true;
    return e->op_local && (!env.locals || env.locals[e->op_local - 1].is(TYPE_OP));
}

__attribute__((always_inline)) inline bool pure_term(Env& env, const Expr* e, Cell* out) {
    const Cell* v;
    switch (e->kind) {
    case Term::Const:
        *out = *e->cell;
        return true;
    case Term::Local:
        v = local_value(env, e);
        break;
    case Term::Word:
        v = word_peek(e->cell);
        break;
    case Term::Field:
        v = field_value(env, e->local);
        break;
    case Term::GetWord:
        v = slot_value(env, e);
        if (!v) return false;
        *out = *v;
        return true;
    default:
        return pure_nested(env, e, out);
    }
    if (!v || !plain_value_type(v->type())) return false;
    *out = *v;
    return true;
}

// A frameless expression (Expr::pure) into `out`; false, nothing stored,
// when its values need the frames. Only an expression compiled as pure may
// be run so: its parens then hold one statement, and what it stores it
// stores last.
__attribute__((always_inline)) inline bool pure(Env& env, const Expr* e, Cell* out) {
    if (!pure_term(env, e, out)) return false;
    for (uint32_t k = 0; k < e->nops; k++) {
        const Infix* o = e->ops + k;
        Cell right;
        if (!op_holds(o) || !pure_term(env, o->right, &right) || !fast_num_op(o->fast, out, &right)) return false;
    }
    return !op_may_follow(env, e);
}

// A term that can neither fail, allocate nor run code, into `out`; false,
// nothing done, when its values say otherwise. Parens and set-words are kept
// out of line, each with its expression's steps inline. The general path
// counts each open paren against the frames' room, so a paren runs frameless
// only while the room a frameless run starts with (room()) is left after
// the parens open outside it; the levels inside the run are within that
// room, and nothing before a paren has stored.
__attribute__((noinline)) bool pure_nested(Env& env, const Expr* e, Cell* out) {
    if (e->kind == Term::Paren) {
        if (g_paren_depth + kRoomFrames >= uint32_t(g_stack.frame_end - g_stack.frame_top)) return false;
        return pure(env, e->block->stmts[0].expr, out);
    }
    if (e->kind != Term::SetWord) return false;
    if (op_may_follow(env, e)) return false;
    Cell value;
    if (!pure(env, e->args[0], &value) || value.is(TYPE_UNSET) || !quiet_store_stands(env, e, &value) ||
        !quiet_slot_store(env, e, &value))
        return false;
    *out = value;
    return true;
}

// ---- the steps ---------------------------------------------------------------------------------------

template <bool Lib> uint32_t push_slow(Env& env, const Expr* e, bool no_infix);
template <bool Lib> uint32_t push(Env& env, const Expr* e, bool no_infix);
template <bool Lib> void run_block(Env& env, const Block* b, bool chain, bool paren);

// A term the general path evaluates.
__attribute__((noinline)) uint32_t general_term(Env& env, const Expr* e) {
    CodeNode cn;
    return eval_term(general_node(env, e->blk, &cn), e->pos, false);
}

// The operators after a term from `p` on, the general way.
__attribute__((noinline)) uint32_t general_infix(Env& env, const Expr* e, uint32_t p, Cell* start) {
    CodeNode cn;
    return eval_infix(general_node(env, e->blk, &cn), p, start);
}

// if, unless or either whose arguments are in the current frame and checked:
// the chosen block's value, or none!, in the result slot.
template <bool Lib> void conditional(Env& env, const Expr* e, Cell* args) {
    const Cell* branch = nullptr;
    uint32_t which = 0;
    if (e->fast == FAST_EITHER) {
        bool yes = value_true_checked(args);
        branch = yes ? args + 1 : args + 2;
        which = yes ? 0 : 1;
    } else if (value_false_q(args) == (e->fast == FAST_UNLESS)) {
        branch = args + 1;
    }
    g_stack.top = args + 1;
    if (!branch) {
        cell_set(args, TYPE_NONE);
        return;
    }
    const Block* b = e->branch[which];
    Cell block = *branch;
    if (b && branch->data2 == b->code->data2 && branch->data1 == b->head) {
        if (still<Lib>(env)) {
            exits_check_halt();
            run_block<Lib>(env, b, true, false);
            return;
        }
        // The block as the general path has it: in a run that took its own
        // copy of a shared body meanwhile, the copy's.
        CodeNode cn;
        block.data2 = general_node(env, b, &cn);
        interp_eval_block(&block, true);
        return;
    }
    interp_eval_block(&block, true);
}

// The run of a function's body `u`: its frame's cells, and for a method its
// object (cell [4]) and whether it shares the body.
inline Env body_env(const Cell* callee, Unit* u, Cell* args) {
    Env env{u, args, g_code_epoch};
    if (u->octx) {
        env.owner = function_method_context(callee);
        env.fn = callee;
        env.shared = function_shared_q(callee);
    }
    return env;
}

// Restores a function context's value pointer on every exit.
struct ValuesRestore {
    const Off& ctx;
    uint32_t saved;
    ~ValuesRestore() { record_cells(ctx)->data2 = saved; }
};

// A user function!'s body that has a compiled form `u`, its arguments in the
// current frame (the call's frame, which return and exit land on): what
// run_function does, on the compiled road.
}  // namespace

void run_user_body(const Cell* callee, Unit* u) {
    Off ctx = callee->data1;
    GcRootNode keep_ctx(&ctx);
    Cell* cc = record_cells(ctx);
    ValuesRestore restore{ctx, cc->data2};
    cc->data2 = arena_off(g_stack.args);
    CallFrame* frame = stack_current_frame();
    frame->header |= FRAME_BODY_FLAG;
    try {
        exits_check_halt();
        Env env = body_env(callee, u, g_stack.args);
        GcRootNode keep_owner(&env.owner);  // a collection may move the object's context
        SharedRun shared_run(env);
        run_block<false>(env, u->root, true, false);
    } catch (const KelThrow& t) {
        if (!exits_land_caught(t, frame, EXIT_EXIT, EXIT_RETURN)) throw;
    }
    if (exit_pending() && !exits_land_pending(frame, EXIT_EXIT, EXIT_RETURN)) return;
    frame->header &= ~FRAME_BODY_FLAG;
    g_stack.top = g_stack.args + 1;
}

// A library function!'s body `u`, its arguments in the current frame (the
// call's frame): the compiled entry marks the body's own frame, which return
// and exit land on, and hands its value to the call's result slot.
void run_library_body(const Cell* callee, Unit* u) {
    Off ctx = callee->data1;
    GcRootNode keep_ctx(&ctx);
    Cell* cc = record_cells(ctx);
    ValuesRestore restore{ctx, cc->data2};
    Cell* call_args = g_stack.args;
    cc->data2 = arena_off(call_args);
    stack_mark(g_stack.body_symbol, 0, FRAME_FUNC_BODY);
    CallFrame* frame = stack_current_frame();
    try {
        exits_check_halt();
        Env env = body_env(callee, u, call_args);
        GcRootNode keep_owner(&env.owner);
        SharedRun shared_run(env);
        run_block<true>(env, u->root, true, false);
    } catch (const KelThrow& t) {
        if (!exits_land_caught(t, frame, EXIT_EXIT, EXIT_RETURN)) throw;
    }
    if (exit_pending() && !exits_land_pending(frame, EXIT_EXIT, EXIT_RETURN)) return;
    stack_unwind_last();
    g_stack.top = call_args + 1;
}

namespace {

// The compiled form of the body of the function! `callee`, null while it has
// none. The last one found is kept in the call and taken again while it is
// the compiled form of the callee's body (a method's: compiled as one) and
// no unit has been freed since (a callee read at run time may have died
// with its body's units).
inline Unit* callee_body(const Expr* e, const Cell* callee) {
    Unit* u = e->body;
    const Cell* m = function_more_cells(callee);
    if (u && e->body_freed == g_units_freed && u->valid && u->series[0] == m->data2 &&
        (u->octx || !m[4].is(TYPE_INTEGER))) [[likely]]
        return u;
    u = compiled_body_unit(callee);
    const_cast<Expr*>(e)->body = u;
    const_cast<Expr*>(e)->body_freed = g_units_freed;
    return u;
}

// A function!'s body once its call's frame holds the arguments and the rest
// of its cells.
inline void enter_function(const Expr* e, const Cell* callee, const Cell* name) {
    Unit* u = callee_body(e, callee);
    if (!u) run_function(callee, name);
    else if (u->library) run_library_body(callee, u);
    else run_user_body(callee, u);
}

// The value of a word of the code for the running call: a frame slot, a
// field of the method's object, or where its binding says.
inline const Cell* word_value_now(const Env& env, const Cell* w) {
    if (env.locals && w->data1 == env.u->lctx && env.u->lctx) return env.locals + w->data3;
    if (env.owner && w->data1 == env.u->octx && env.u->octx) return field_value(env, w->data3);
    return word_peek(w);
}

// The callee of a call whose callee is read at run time: the value of a word
// of a stack context, or an object's method; null when it is not a callable
// the call was compiled for (its descriptor summary differs).
__attribute__((noinline)) const Cell* callee_now(const Env& env, const Expr* e) {
    const Cell* v;
    if (e->callee == Callee::Word) {
        v = word_value_now(env, e->name);
    } else if (e->callee == Callee::Field) {
        v = field_value(env, e->name->data3);
    } else {
        const Cell* object = word_value_now(env, e->cell);
        if (!object || !object->is(TYPE_OBJECT)) return nullptr;
        // Objects of one class have one layout: the field found for the
        // last one's class is the field of this one.
        if (object->data2 == e->stamp && object->data2 && e->local < context_words_count(object->data1) &&
            symbol_resolve(context_word_cell_at(object->data1, e->local)->data2) == symbol_resolve(e->name->data2))
            [[likely]] {
            v = heap_value_at(object->data1, e->local);
        } else {
            Off owner;
            v = object_method_found(object, e->name, &owner);
            if (v) {
                int32_t at = object_field_index(object->data1, e->name);
                if (at >= 0) {
                    const_cast<Expr*>(e)->stamp = object->data2;
                    const_cast<Expr*>(e)->local = static_cast<uint32_t>(at);
                }
            }
        }
    }
    if (!v || !(v->is(TYPE_FUNCTION) || v->is(TYPE_NATIVE) || v->is(TYPE_ACTION))) return nullptr;
    const Cell* slot = record_cells_read(v->data3) + 1;
    return slot->is(TYPE_BLOCK) && slot->data3 == e->sum ? v : nullptr;
}

// Whether the return native `callable` takes `value` as its argument.
inline bool return_takes(const Cell* callable, const Cell* value) {
    Off desc = record_cells_read(callable->data3)[1].data2;
    return typeset_has(code_at(desc, 0), value->type());
}

// `return` with a frameless value: the exit taken as the return native takes
// it, the search for the function's frame starting at the innermost frame
// (the native's own frame would not be a target). When there is none the
// native raises the error with its frames in place. The target is found
// before the value is computed: a value that stores (`return n: n + 1`)
// must not be computed again by the call that takes over (the native's
// argument takes any value, so once computed it is taken).
__attribute__((noinline)) bool frameless_return(Env& env, const Expr* e) {
    if (!e->args[0]->pure || !room() || stack_depth() == 0) return false;
    for (CallFrame* f = stack_current_frame(); f >= g_stack.frame_bottom; f--) {
        if (f->type() == (FRAME_TRY_ALL & FRAME_TYPE_MASK)) return false;
        if (f->header & FRAME_BODY_FLAG) {
            Cell value;
            if (!pure(env, e->args[0], &value) || !return_takes(e->cell, &value)) return false;
            copy_cell(&value, stack_frame_args(f));
            g_thrown = EXIT_RETURN;
            g_thrown_target = stack_frame_index(f);
            return true;
        }
    }
    return false;
}

// The arguments of a call, each compiled or, from the first that did not end
// where it was compiled to (or after the unit was given up), the general way.
struct ArgFetch {
    const Expr* e;
    const Cell* callee;
    const Cell* name;  // the call's name, rooted
    uint32_t p;
    bool compiled = true;

    // Pushes the argument `a` (descriptor entry `entry`) and checks it
    // (`any`: with the summary's shortcut); false when an exit is pending.
    template <bool Lib> bool fetch(Env& env, const Expr* a, uint32_t entry, bool any) {
        if (compiled) [[likely]] {
            p = push<Lib>(env, a, false);
            if (exit_pending()) return false;
            if (p != a->stop || !still<Lib>(env)) [[unlikely]] compiled = false;
        } else {
            CodeNode cn;
            const Off& node = general_node(env, e->blk, &cn);
            if (p >= code_tail(node)) {
                Cell word = interp_spec_word(callee, entry);
                error_raise(ErrCat::Script, "no-arg", name, &word);
            }
            p = eval_push(node, p, false);
            if (exit_pending()) return false;
        }
        if (any) check_arg(callee, *name, entry, g_stack.top - 1);
        else check_entry(callee, *name, entry, g_stack.top - 1);
        return true;
    }

    static void check_entry(const Cell* callable, const Cell& name, uint32_t entry, const Cell* got) {
        const Cell* slot = record_cells_read(callable->data3) + 1;
        if (!typeset_has(record_cells_read(slot->data2) + entry, got->type())) expect_arg_error(name, got, callable, entry);
    }
};

// The refinements a call's path names, after its fixed arguments and (for a
// function!) the rest of its frame: a native's or action's refinement gets
// the position of its first argument, a function's its flag set and its
// arguments moved into their cells from above the frame.
template <bool Lib> bool refine(Env& env, const Expr* e, ArgFetch& f, Cell* args, int32_t* refs) {
    bool is_func = f.callee->is(TYPE_FUNCTION);
    for (uint32_t k = 0; k < e->nrefines; k++) {
        const Refine& r = e->refines[k];
        Cell* top = g_stack.top;
        if (!is_func) refs[r.ord - 1] = static_cast<int32_t>(top - args);
        for (uint32_t i = 0; i < r.nargs; i++)
            if (!f.fetch<Lib>(env, r.args[i], r.entry + 1 + i, false)) return false;
        if (is_func) {
            Cell* flag = args + r.flag_cell;
            flag->data1 = 1;
            std::memmove(flag + 1, top, size_t(g_stack.top - top) * sizeof(Cell));
            g_stack.top = top;
        }
    }
    return true;
}

// A call of a callable with a simple descriptor (a function!, native or
// action) whose arguments follow the term.
template <bool Lib> uint32_t call(Env& env, const Expr* e) {
    const Cell* callee = e->cell;
    if (e->callee != Callee::Pinned) {
        callee = callee_now(env, e);
        if (!callee) return general_term(env, e);
    } else if (!call_holds(e)) {
        return general_term(env, e);
    }
    if (e->fast == FAST_RETURN && frameless_return(env, e)) return e->end;
    Cell* base = g_stack.top;
    Cell held;
    std::optional<GcRootCell> keep_held;
    if constexpr (!Lib) {
        // A call through `object/method` overflows the stack where the
        // general path's walk of the path would (it holds three cells).
        if (e->callee == Callee::Method) stack_room(3);
        Cell* pushed = stack_push(callee);
        if (e->callee != Callee::Pinned) callee = pushed;
    } else if (e->callee != Callee::Pinned) {
        held = *callee;
        callee = &held;
        keep_held.emplace(&held);
    }
    // The frame's name: in a shared body, as the function's own copy has it.
    Cell own_name;
    std::optional<GcRootCell> keep_name;
    const Cell* named = e->name;
    if (env.shared) [[unlikely]] {
        own_name = own_word(env, e->name);
        keep_name.emplace(&own_name);
        named = &own_name;
    }
    const Cell& name = *named;
    bool is_func = callee->is(TYPE_FUNCTION);
    if (is_func) {
        Off ctx = callee->data1;
        if (g_stack.frame_top >= g_stack.frame_end) stack_overflow_frames();
        uint32_t saved = record_cells_read(ctx)->data2;
        *g_stack.frame_top++ = CallFrame{Lib ? FRAME_FUNC : FRAME_INTERP_FUNC, name.data2, arena_off(g_stack.args),
                                         name.data1, ctx, saved};
        g_stack.args = g_stack.top;
    } else {
        stack_mark(name.data2, name.data1, Lib ? FRAME_NATIVE : FRAME_INTERP);
    }
    Cell* args = g_stack.args;
    ArgFetch f{e, callee, &name, e->pos + 1};
    uint32_t nargs = e->nargs;
    for (uint32_t i = 0; i < nargs; i++)
        if (!f.fetch<Lib>(env, e->args[i], i, true)) return f.p;
    if (e->nrefines) [[unlikely]] {
        int32_t refs[kMaxRefinements];
        for (int32_t& r : refs) r = -1;
        if (is_func) push_frame_tail(callee, nargs, e->sum);
        if (!refine<Lib>(env, e, f, args, refs)) return f.p;
        if (is_func) enter_function(e, callee, &name);
        else interp_call_builtin(callee, refs);
    } else if (is_func) {
        push_frame_tail(callee, nargs, e->sum);
        enter_function(e, callee, &name);
    } else if (e->fast >= FAST_IF && e->fast <= FAST_EITHER) {
        conditional<Lib>(env, e, args);
    } else if (!(e->fast && e->fast <= FAST_LAST_OP && fast_num_op(e->fast, args, args + 1))) {
        call_builtin(callee);
    }
    uint32_t p = f.p;
    if (exit_pending()) return p;
    stack_unwind();
    if constexpr (!Lib) {
        if (g_interp.on) [[unlikely]]
            interp_trace_at(TRACE_RETURN, node_of(e), static_cast<int32_t>(p), &name, g_stack.top - 1);
        copy_cell(g_stack.top - 1, base);
        g_stack.top = base + 1;
    }
    return p;
}

// A set-word and its expression.
template <bool Lib> uint32_t set_word(Env& env, const Expr* e) {
    // The word as the function's own copy of a shared body has it.
    Cell word = own_word(env, e->cell);
    if constexpr (Lib) {
        GcRootCell keep_word(&word);
        uint32_t p = push<Lib>(env, e->args[0], false);
        if (exit_pending()) return p;
        Cell* value = g_stack.top - 1;
        if (value->is(TYPE_UNSET)) error_raise(ErrCat::Script, "need-value", &word);
        word_set(&word, value);
        return p;
    } else {
        stack_mark(word.data2, word.data1, FRAME_INTERP);
        stack_push(&word);
        uint32_t p = push<Lib>(env, e->args[0], false);
        if (exit_pending()) return p;
        Cell* value = g_stack.args + 1;
        if (g_interp.on || value->is(TYPE_UNSET)) [[unlikely]] {
            Cell name = *g_stack.args;
            GcRootCell keep_name(&name);
            if (g_interp.on) interp_trace_hook(TRACE_SET, nullptr, -1, &name, value);
            if (value->is(TYPE_UNSET)) error_raise(ErrCat::Script, "need-value", &name);
        }
        word_set(g_stack.args, value);
        copy_cell(value, g_stack.args);
        stack_unwind();
        return p;
    }
}

template <bool Lib> uint32_t paren(Env& env, const Expr* e) {
    {
        ParenLevel level;
        exits_check_halt();
        run_block<Lib>(env, e->block, true, true);
    }
    if (exit_pending()) return e->pos;
    if (!Lib && g_interp.on) interp_trace_hook(TRACE_PUSH, nullptr, -1, nullptr, g_stack.top - 1);
    return e->end;
}

template <bool Lib> uint32_t term(Env& env, const Expr* e) {
    const Cell* v;
    switch (e->kind) {
    case Term::Const:
        // A value a shared body would hand out comes from the function's own
        // copy, as the general path reads it there.
        if (e->escapes && env.shared) return general_term(env, e);
        stack_push(e->cell);
        return e->end;
    case Term::GetWord:
        if (e->slot == SLOT_BOUND) {
            stack_push(word_get_any(e->cell));
            return e->end;
        }
        v = slot_value(env, e);
        if (!v) return general_term(env, e);
        stack_push(v);
        return e->end;
    case Term::Field:
        v = field_value(env, e->local);
        if (v && plain_value_type(v->type())) {
            stack_push(v);
            return e->end;
        }
        return general_term(env, e);
    case Term::Self:
        if (!env.owner) return general_term(env, e);
        stack_push(context_owner_cell(env.owner));
        return e->end;
    case Term::Word:
        v = word_peek(e->cell);
        if (v && plain_value_type(v->type())) {
            stack_push(v);
            return e->end;
        }
        return general_term(env, e);
    case Term::Local:
        v = local_value(env, e);
        if (v && plain_value_type(v->type())) {
            stack_push(v);
            return e->end;
        }
        return general_term(env, e);
    case Term::Paren:
        return paren<Lib>(env, e);
    case Term::Call:
        return call<Lib>(env, e);
    case Term::SetWord:
        return set_word<Lib>(env, e);
    case Term::General:
        break;
    }
    return general_term(env, e);
}

// The operators after a term whose value sits at `start`.
template <bool Lib> uint32_t infix(Env& env, const Expr* e, Cell* start) {
    uint32_t p = e->end;
    for (uint32_t k = 0; k < e->nops; k++) {
        const Infix* o = e->ops + k;
        if (!op_holds(o)) return general_infix(env, e, o->pos, start);
        if (o->frameless && room()) {
            Cell right;
            if (pure_term(env, o->right, &right) && fast_num_op(o->fast, start, &right)) {
                p = o->right->stop;
                continue;
            }
        }
        const Cell& name = *o->word;
        g_stack.top = start;
        stack_mark(name.data2, name.data1, Lib ? FRAME_NATIVE : FRAME_INTERP);
        g_stack.top = start + 1;  // the left operand, in the result slot
        check_arg(o->source, name, 0, start);
        p = push<Lib>(env, o->right, true);
        if (exit_pending()) return p;
        check_arg(o->source, name, 1, start + 1);
        if (!(o->fast && fast_num_op(o->fast, start, start + 1))) {
            call_builtin(o->source);
            if (exit_pending()) return p;
        }
        stack_unwind();
        if (!Lib && g_interp.on) [[unlikely]] {
            interp_trace_at(TRACE_RETURN, node_of(e), static_cast<int32_t>(p), &name, g_stack.top - 1);
            return general_infix(env, e, p, start);
        }
        if (p != o->right->stop || !still<Lib>(env)) [[unlikely]]
            return general_infix(env, e, p, start);
    }
    if (e->infix_rest || op_may_follow(env, e)) [[unlikely]] return general_infix(env, e, p, start);
    return p;
}

// An expression, its value pushed; the position after it. The common shapes
// inline, the rest out of line.
template <bool Lib> __attribute__((always_inline)) inline uint32_t push(Env& env, const Expr* e, bool no_infix) {
    switch (e->shape) {
    case Shape::Const:
        stack_push(e->cell);
        return e->end;
    case Shape::Local:
        if (env.locals) {
            const Cell* v = env.locals + e->local;
            if (plain_value_type(v->type())) {
                stack_push(v);
                return e->end;
            }
        }
        break;
    case Shape::Pure:
        if (room()) {
            Cell* out = g_stack.top;
            if (pure(env, e, out)) {
                g_stack.top = out + 1;
                return e->stop;
            }
        }
        break;
    default:
        break;
    }
    return push_slow<Lib>(env, e, no_infix);
}

template <bool Lib> __attribute__((noinline)) uint32_t push_slow(Env& env, const Expr* e, bool no_infix) {
    if (e->shape == Shape::Call) {
        Cell* start = g_stack.top;
        uint32_t p = call<Lib>(env, e);
        if (exit_pending() || no_infix) return p;
        // The call may have changed the code after it: an operator there now
        // takes its value as the left operand, as on the general path.
        if (p == e->end && still<Lib>(env)) [[likely]] return p;
        return general_infix(env, e, p, start);
    }
    Cell* start = g_stack.top;
    uint32_t p = term<Lib>(env, e);
    if (exit_pending() || no_infix) return p;
    if (p != e->end || !still<Lib>(env)) [[unlikely]]
        return general_infix(env, e, p, start);
    if (!e->nops && !e->infix_rest && !e->op_guard) return p;
    return infix<Lib>(env, e, start);
}

// The code positions of the blocks under evaluation, saved where each
// compiled block began: the collector marks them (see code_positions_mark),
// so saving one costs no root scope.
std::vector<Cell> g_saved_positions(1024);
uint32_t g_saved_depth = 0;

__attribute__((noinline)) void saved_positions_grow() {
    // As deep as the frames go and the parens are counted against them.
    if (g_saved_depth >= 4 * kFrameStackRecords) stack_overflow_frames();
    g_saved_positions.resize(g_saved_positions.size() * 2);
}

// Makes `code` the code position, putting the old one back on every exit.
struct CodePosition {
    explicit CodePosition(const Cell* code) {
        if (g_saved_depth == g_saved_positions.size()) [[unlikely]] saved_positions_grow();
        g_saved_positions[g_saved_depth++] = g_interp.code_position;
        g_interp.code_position = *code;
    }
    ~CodePosition() { g_interp.code_position = g_saved_positions[--g_saved_depth]; }
    CodePosition(const CodePosition&) = delete;
    CodePosition& operator=(const CodePosition&) = delete;
};

// Saves the code position cell and puts it back on every exit (the rare
// paths).
struct CodePositionGuard {
    Cell saved = g_interp.code_position;
    GcRootCell keep{&saved};
    ~CodePositionGuard() { g_interp.code_position = saved; }
};

// The rest of a block from `p` the general way, after the statement that
// ended there (its value at `start`).
__attribute__((noinline)) void block_rest(Env& env, const Block* b, uint32_t p, Cell* start) {
    if (g_interp.on) interp_trace_hook(TRACE_EXPR, nullptr, -1, nullptr, start);
    CodeNode cn;
    const Off& node = general_node(env, b, &cn);
    if (p >= code_tail(node)) return;
    CodePositionGuard guard;
    g_interp.code_position = *b->code;
    g_interp.code_position.data2 = node;
    eval_block_rest(node, p, start);
}

// The statements of a block from `s` on, each one's value at `start`, the
// code position naming each.
template <bool Lib> void statements(Env& env, const Block* b, const Stmt* s, Cell* start) {
    CodePosition position(b->code);
    const Stmt* last = b->stmts + b->nstmts;
    for (; s < last; s++) {
        g_interp.code_position.data1 = s->pos;
        exits_check_halt();  // a long block of statements hears Ctrl-C
        g_stack.top = start;
        uint32_t p = push<Lib>(env, s->expr, false);
        if (exit_pending()) return;
        g_stack.top = start + 1;
        if (p != s->next || !still<Lib>(env)) [[unlikely]] {
            block_rest(env, b, p, start);
            return;
        }
    }
}

// A block's statements, its value left as a new top cell and, with `chain`
// (not for a paren), in the result slot.
template <bool Lib> void run_block(Env& env, const Block* b, bool chain, bool paren) {
    Cell* start = g_stack.top;
    const Stmt* s = b->stmts;
    const Stmt* last = s + b->nstmts;
    if (s == last) {
        stack_push_cell();
    } else {
        if (!b->has_impure && room()) {
            // Every statement frameless while the values allow it: no code
            // position is needed until one of them does not.
            // A pending Ctrl-C leaves the rest to the statements' road, which asks.
            while (s < last && !g_terminal_interrupt && pure(env, s->expr, start)) s++;
            g_stack.top = start + 1;
        }
        if (s < last) {
            statements<Lib>(env, b, s, start);
            if (exit_pending()) return;
        }
    }
    if (chain && !paren) copy_cell(start, g_stack.args);
}

}  // namespace

void code_positions_mark() {
    for (uint32_t i = 0; i < g_saved_depth; i++) gc_mark_cells(&g_saved_positions[i], &g_saved_positions[i] + 1);
}

namespace {

Cell* locals_of(const Unit* u) {
    if (!u->lctx) return nullptr;
    const Cell* cc = record_cells_read(u->lctx);
    return (cc->header & CONTEXT_ON_STACK) && cc->data2 ? arena_at<Cell>(cc->data2) : nullptr;
}

}  // namespace

void run_unit_block(Unit* u, bool chain, bool paren) {
    Env env{u, locals_of(u), g_code_epoch};
    if (u->library) run_block<true>(env, u->root, chain, paren);
    else run_block<false>(env, u->root, chain, paren);
}

uint32_t run_unit_next(Unit* u, uint32_t stmt) {
    Env env{u, locals_of(u), g_code_epoch};
    const Expr* e = u->root->stmts[stmt].expr;
    return u->library ? push<true>(env, e, false) : push<false>(env, e, false);
}

}  // namespace kel::cx

namespace kel {

void compiled_own_position(Cell* pos) {
    using namespace cx;
    if (g_shared_runs.empty() || !pos->data2) return;
    std::vector<uint32_t> path;
    for (auto it = g_shared_runs.rbegin(); it != g_shared_runs.rend(); ++it) {
        Env& env = **it;
        path.clear();
        if (!path_to(env.u->series[0], pos->data2, path)) continue;
        // The origin runs its own body; a method sharing it names its copy.
        if (!env.shared) return;
        own_code(env);
        Off n = function_more_cells(env.fn)[0].data2;
        for (uint32_t k : path) n = code_at(n, k)->data2;
        pos->data2 = n;
        return;
    }
}

}  // namespace kel
