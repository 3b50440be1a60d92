// What the interpreter's files share: the code-block accessors, the
// callable summary's layout, the call of a callable and the evaluation entry
// points each file offers the others. Only the interpreter's own files
// (interpreter.cpp, interp_general.cpp, interp_descriptor.cpp,
// interp_trace.cpp, interp_run.cpp) include it.
//
// The helpers here are inline because the evaluation loop of
// interpreter.cpp calls them on every statement: keeping them visible to it
// keeps them inlined there, whichever file they serve as well. The
// invariants every file keeps are stated at the top of interpreter.cpp.
#pragma once
#include <cstdint>

#include "runtime/core/cell.h"
#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/core/memory.h"
#include "runtime/eval/dispatch.h"
#include "runtime/eval/interpreter.h"
#include "runtime/eval/natives.h"
#include "runtime/eval/stack.h"

namespace kel::interp {

struct Symbols {
    uint32_t local = 0, body = 0, anon = 0, set_path = 0, system = 0, system_global = 0, return_ = 0;
};
extern Symbols sym;  // set by interp_init

inline Cell* code_at(Off node, uint32_t pos) { return arena_at<Cell>(node_buffer(node)->head) + pos; }
inline uint32_t code_tail(Off node) {
    SeriesBuf* b = node_buffer(node);
    return (b->tail - b->head) >> 4;
}

inline bool is_callable(uint32_t t) {
    return t == TYPE_NATIVE || t == TYPE_ACTION || t == TYPE_FUNCTION || t == TYPE_ROUTINE;
}

inline Cell anon_name() { return Cell{TYPE_WORD, 0, sym.anon, 0xFFFFFFFFu}; }

// ---------------------------------------------------------------------------
// Descriptor summary: a 32-bit digest of a callable's argument descriptor,
// kept in data3 of the descriptor's cache cell (cell [1] of the callable's
// extra block) so that a call reads one word instead of decoding the block.
//
// A "simple" callable takes only evaluated arguments, at descriptor entries
// 0 .. nargs-1, and (for a function!) pushes nothing after them but its
// locals; every other callable takes the general path.
constexpr uint32_t SUM_VALID = 0x80000000u;
constexpr uint32_t SUM_SIMPLE = 0x40000000u;
constexpr uint32_t SUM_NARGS_MASK = 0xFF;        // bits 0-7
constexpr uint32_t SUM_LOCALS_SHIFT = 8;         // bits 8-19: local cells
constexpr uint32_t SUM_LOCALS_MASK = 0xFFF;
constexpr uint32_t SUM_FASTOP_SHIFT = 20;        // bits 20-23: FastOp
constexpr uint32_t SUM_FASTOP_MASK = 0xF;
constexpr uint32_t SUM_ANY = 0x20000000u;        // every argument takes every type but unset!

// Operations computed inline when both operands are integer!: the result is
// the one the native or action gives, and nothing they do is observable
// otherwise (no error, no allocation).
enum FastOp : uint32_t {
    FAST_NONE = 0, FAST_ADD, FAST_SUB, FAST_MUL, FAST_EQ, FAST_NE, FAST_LT, FAST_LE, FAST_GT, FAST_GE,
    FAST_LAST_OP = FAST_GE,
    // remainder, computed in place only where it is called by name inside a
    // frameless expression (see nested_term), and only when it cannot fail.
    FAST_REM,
    FAST_RETURN,  // the return native: a frameless statement can take the exit itself
    // The conditional natives: a call evaluates the chosen block itself, in
    // the native's frame, without calling the native.
    FAST_IF, FAST_UNLESS, FAST_EITHER,
};

// Elements of a path after its head, used as refinements of a call: those
// before `tail` that the path still holds when each is read.
struct PathRefs {
    Off node;
    uint32_t pos;
    uint32_t tail;
};

enum PathMode { PATH_EVAL = 0, PATH_SET = 1, PATH_GET = 2 };

// The call of `callable` named `name` at `pos` of the code block `node`
// (interpreter.cpp: a simple descriptor, no tracing; interp_general.cpp:
// everything else).
uint32_t eval_code_simple(const Cell& callable, const Off& node, uint32_t pos, const Cell& name, bool infix,
                          uint32_t sum);
uint32_t eval_code_general(const Cell& callable, const Off& node, uint32_t pos, const Cell& name, const PathRefs* path,
                           uint32_t owner, bool infix);

// `case_`: case-sensitive field and key matching for this path's own
// elements (get and set with /case); paths evaluated by its parens match
// without case, as every path the interpreter meets itself.
uint32_t eval_path(const Cell& path, const Off& node, uint32_t pos, int mode, bool case_ = false);
// The term at `pos` that the shortcuts leave (interp_general.cpp), its value
// pushed; returns the position after it.
uint32_t eval_term_general(const Off& node, uint32_t pos, bool literal_callables);
// The set-word at `pos` and the expression after it (interpreter.cpp).
uint32_t eval_set_word(const Off& node, uint32_t pos, const Cell* callee);
// Evaluates a block (interpreter.cpp); `paren` for a paren, `body` for a
// function's body.
void eval_block_impl(const Cell* block, bool chain, bool paren, bool body = false);
// The expect-arg error of `callable` called as `name`, whose argument at
// descriptor entry `entry` got `value` (interp_general.cpp).
[[noreturn]] void raise_expect_arg(const Cell& name, const Cell* value, const Cell* callable, uint32_t entry);

// Parens being evaluated: a paren marks no frame, so without this count a
// paren that holds itself would recurse until the machine stack ran out.
extern uint32_t g_paren_depth;

// Evaluates a paren term, its value pushed. Each paren under evaluation
// takes the room of one frame, so the nesting ends in stack-overflow where
// nested calls would.
inline void eval_paren(const Cell* cell) {
    struct Level {
        Level() {
            if (g_paren_depth >= uint32_t(g_stack.frame_end - g_stack.frame_top)) stack_overflow_frames();
            g_paren_depth++;
        }
        ~Level() { g_paren_depth--; }
    } level;
    Cell paren = *cell;
    eval_block_impl(&paren, true, true);
}

// Calls a native's or action's implementation, its arguments in the current
// frame.
inline void call_builtin(const Cell* callable, const int32_t* refs) {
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

// Calls `callable`, named `name`, whose arguments start at `pos`: the
// simple path when its summary allows, the general one otherwise. `owner`
// is the context of the object a path reached it through (0: none).
inline uint32_t eval_code(const Cell& callable, const Off& node, uint32_t pos, const Cell& name, const PathRefs* path,
                          uint32_t owner, bool infix) {
    // The callable and its name are the caller's variables (or temporaries).
    GcRootCell keep_callable(const_cast<Cell*>(&callable)), keep_name(const_cast<Cell*>(&name));
    if (!g_interp.on && !path && !callable.is(TYPE_ROUTINE)) {
        const Cell* slot = arena_at<Cell>(node_buffer(callable.data3)->head) + 1;
        if (!slot->is(TYPE_BLOCK) || !(slot->data3 & SUM_VALID)) {
            if (infix) g_stack.top++;  // the left operand stays marked while the descriptor is built
            interp_spec_cache(&callable);
            if (infix) g_stack.top--;
            slot = arena_at<Cell>(node_buffer(callable.data3)->head) + 1;
        }
        if (slot->data3 & SUM_SIMPLE)
            return eval_code_simple(callable, node, pos, name, infix, slot->data3);
    }
    return eval_code_general(callable, node, pos, name, path, owner, infix);
}

}  // namespace kel::interp
