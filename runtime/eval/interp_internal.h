// What the interpreter's files share: the code-block accessors, the
// callable summary's layout, path refinements, and the entry points each
// file offers the others. Only the interpreter's own files
// (interpreter.cpp, interp_general.cpp, interp_descriptor.cpp,
// interp_trace.cpp, interp_run.cpp) include it.
//
// The evaluation loop in interpreter.cpp is compiled as one unit: every
// function it calls per statement, and every one those call in turn, stays
// there, because the compiler's register allocation of each depends on
// what it knows of its callees (moving even the general term evaluator out
// made the integer loop run 2 % more instructions). The general path
// reaches the loop through the two entry points declared below. The
// helpers here are `static inline`, so each file compiles its own copy.
// The invariants every file keeps are stated at the top of
// interpreter.cpp.
#pragma once
#include <cstdint>

#include "runtime/core/cell.h"
#include "runtime/core/memory.h"
#include "runtime/eval/compiled.h"
#include "runtime/eval/eval_deps.h"
#include "runtime/eval/stack.h"
#include "runtime/eval/typecheck.h"

namespace kel::interp {
struct Symbols {
    uint32_t local = 0, body = 0, anon = 0, set_path = 0, system = 0, system_global = 0, return_ = 0;
};
extern Symbols sym;  // set by interp_init

static inline const Cell* code_at(Off node, uint32_t pos) { return node_cells(node) + pos; }
static inline uint32_t code_tail(Off node) {
    const SeriesBuf* b = node_buffer(node);
    return (b->tail - b->head) >> 4;
}

static inline bool is_callable(uint32_t t) {
    return t == TYPE_NATIVE || t == TYPE_ACTION || t == TYPE_FUNCTION || t == TYPE_ROUTINE;
}

static inline const Cell* word_value(const Cell* word) {
    const Cell* v = word_peek(word);
    return v ? v : word_get_any(word);
}

// A word's value as the code of `node` sees it: in library code, a global
// word that held a callable at the seal still calls that callable, whatever
// a program has stored in it since (compiled_library_callable).
static inline const Cell* code_word_peek(Off node, const Cell* word) {
    if (word->data1 == g_global_context && (series_flags(node) & SERIES_LIBRARY)) [[unlikely]]
        if (const Cell* s = compiled_library_callable(word)) return s;
    return word_peek(word);
}

static inline const Cell* code_word_value(Off node, const Cell* word) {
    const Cell* v = code_word_peek(node, word);
    return v ? v : word_get_any(word);
}

static inline Cell anon_name() { return Cell{TYPE_WORD, 0, sym.anon, 0xFFFFFFFFu}; }

// ---------------------------------------------------------------------------
// Descriptor summary: a 32-bit digest of a callable's argument descriptor,
// kept in data3 of the descriptor's cache cell (cell [1] of the callable's
// extra block) so that a call reads one word instead of decoding the block.
//
// A "simple" callable takes only evaluated arguments, at descriptor entries
// 0 .. nargs-1, and (for a function!) pushes nothing after them but its
// locals, or, with SUM_REFINES, the cells of its refinements left out by a
// call through a plain word and then its locals; every other callable takes
// the general path.
constexpr uint32_t SUM_VALID = 0x80000000u;
constexpr uint32_t SUM_SIMPLE = 0x40000000u;
constexpr uint32_t SUM_NARGS_MASK = 0xFF;        // bits 0-7
constexpr uint32_t SUM_LOCALS_SHIFT = 8;         // bits 8-19: cells after the arguments
constexpr uint32_t SUM_LOCALS_MASK = 0xFFF;
constexpr uint32_t SUM_FASTOP_SHIFT = 20;        // bits 20-23: FastOp
constexpr uint32_t SUM_FASTOP_MASK = 0xF;
constexpr uint32_t SUM_ANY = 0x20000000u;        // every argument takes every type but unset!
// A function! with refinements: after its arguments a plain-word call
// pushes false for each refinement and none! for each refinement argument,
// then the locals; SUM_LOCALS counts all of these cells.
constexpr uint32_t SUM_REFINES = 0x10000000u;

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
    // type? without refinement, computed in place inside a frameless
    // expression (it can neither fail nor allocate).
    FAST_TYPE,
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

// ---- interp_general.cpp ----

// The call of `callable` that the simple path leaves: tracing, refinements
// named by a path, routines and callables whose descriptor is not simple.
uint32_t eval_code_general(const Cell& callable, const Off& node, uint32_t pos, const Cell& name, const PathRefs* path,
                           uint32_t owner, bool infix);
// Evaluates a path (mode PathMode: evaluate, set with the value in the
// current frame's second cell, or get), pushes the value and returns the
// code position.
// `case_`: case-sensitive field and key matching for this path's own
// elements (get and set with /case); paths evaluated by its parens match
// without case, as every path the interpreter meets itself.
uint32_t eval_path(const Cell& path, const Off& node, uint32_t pos, int mode, bool case_ = false);

// The function! field `el` of `object` names, its context in `*owner`, when
// the general path's walk of `object/el` would call it at once; else null.
const Cell* object_method_found(const Cell* object, const Cell* el, Off* owner);

// ---- interpreter.cpp: the general path's steps, which the compiled road
// hands over to where its compiled form no longer holds ----

// Calls `callable`, named `name`, whose arguments start at `pos` (the
// general call of interp_general.cpp, with the callable and name rooted).
// `owner` is the context of the object a path reached it through (0: none).
uint32_t eval_call(const Cell& callable, const Off& node, uint32_t pos, const Cell& name, const PathRefs* path,
                   uint32_t owner, bool infix);
// The expect-arg error of `callable` called as `name`, whose argument at
// descriptor entry `entry` got `value`.
[[noreturn]] void expect_arg_error(const Cell& name, const Cell* value, const Cell* callable, uint32_t entry);
// The term at `pos`, its value pushed; the position after it.
uint32_t eval_term(const Off& node, uint32_t pos, bool literal_callables);
// Operator lookahead after a term whose value sits at `start`.
uint32_t eval_infix(const Off& node, uint32_t pos, Cell* start);
// A term and its operators (none with `no_infix`), the value pushed.
uint32_t eval_push(const Off& node, uint32_t pos, bool no_infix);
// The statements of a block from `pos`, each one's value at `start`; the
// code position cell names the block already.
void eval_block_rest(const Off& node, uint32_t pos, Cell* start);
// A paren term, its value pushed.
void eval_paren(const Cell* cell);
// Runs a function!'s body with its arguments in the current frame (the
// call's frame, which return and exit land on).
void run_function(const Cell* function, const Cell* name);

// Parens under evaluation: a paren marks no frame, so each takes the room of
// one frame, and a paren that holds itself ends in stack-overflow where
// nested calls would.
extern uint32_t g_paren_depth;
struct ParenLevel {
    ParenLevel() {
        if (g_paren_depth >= uint32_t(g_stack.frame_end - g_stack.frame_top)) stack_overflow_frames();
        g_paren_depth++;
    }
    ~ParenLevel() { g_paren_depth--; }
    ParenLevel(const ParenLevel&) = delete;
    ParenLevel& operator=(const ParenLevel&) = delete;
};

// A word's value that is pushed as it is (no call, no error).
static inline bool plain_value_type(uint32_t t) { return !is_callable(t) && t != TYPE_UNSET && t != TYPE_OP; }

}  // namespace kel::interp
