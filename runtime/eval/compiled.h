// The compiled road: blocks and function bodies decoded once into a tree of
// steps that the executor runs without decoding their cells again.
//
// The interpreter asks here first, while not tracing, whenever it is about to
// evaluate a block, a function's body or one expression of reduce, any, all
// and case; a block takes the compiled road from its second evaluation (a
// library function's body from its first), and everything a compiled form
// cannot answer for goes the general way (interpreter.cpp). See
// interpreter_notes.md for the design, its guards and what each road makes.
#pragma once
#include <cstdint>

#include "runtime/core/cell.h"
#include "runtime/core/code_guard.h"
#include "runtime/core/memory.h"

namespace kel {


// Evaluates `block` on the compiled road when it has (or now gets) a compiled
// form, leaving what interp_eval_block leaves; false when the general path
// must evaluate it.
bool compiled_eval_block(const Cell* block, bool chain, bool paren);
namespace cx {
struct Unit;
}

// A block that a loop evaluates round after round (its condition, its body),
// a rooted cell of the loop's: the compiled form found for it is taken again
// while it holds, without the lookup of compiled_eval_block.
struct LoopBlock {
    const Cell* block;
    cx::Unit* unit = nullptr;
    uint32_t freed = 0;  // the collector's count of freed units when `unit` was found
};
// compiled_eval_block for a loop's block, not a paren.
bool compiled_eval_loop_block(LoopBlock& lb, bool chain);

// Runs the body of `function` on the compiled road, its arguments in the
// current frame (the call's frame), as run_function would (a library
// function as compiled code does); false when the general path must.
bool compiled_run_function(const Cell* function);
// Evaluates the expression at `pos` of the block `node` on the compiled road,
// its value pushed, the position after it in `*next`; false when the general
// path must.
bool compiled_eval_next(Off node, uint32_t pos, uint32_t* next);

// A series that a compiled block decoded (flag SERIES_COMPILED) is about to
// change: every compiled form that read it is given up (g_code_written).
void compiled_series_written(Off node);

// An error raised now names the code position `pos` (a block at an
// index): when that code is the shared body of a method running now, the
// method takes its own copy and `pos` names the same place in it, as the
// error would if making the method's object had copied the body. Allocates.
void compiled_own_position(Cell* pos);

// Library code from here on calls the callables that the global words hold
// now: the start-up's last step before the console or the script runs.
void compiled_seal_library();

// The callable a global word held at the seal, which library code calls
// whatever a program has stored in the word since; null for other words,
// for words that held no callable then, and before the seal.
const Cell* compiled_library_callable(const Cell* word);

// Registers the collector's hooks.
void compiled_init();

// For tests and the notes: compiled blocks made and given up so far.
struct CompiledStats {
    uint32_t compiled = 0;
    uint32_t invalidated = 0;
    uint32_t live = 0;
};
CompiledStats compiled_stats();

}  // namespace kel
