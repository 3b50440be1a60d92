// The compiled form of a block, shared by the compiler (compile.cpp), the
// executor (compiled_run.cpp) and the registry (compiled_units.cpp).
//
// A Unit is the compiled form of one block from one head position: its
// statements, each an expression tree of steps (Expr) that mirrors the
// general path's recursion (a term, then the operators after it). Every
// step keeps the positions of the cells it was decoded from, so that where
// its assumptions fail the general path takes over at that very position
// with the same stacks: a step hands the rest of its own work over (the
// remaining arguments, the remaining operators, the remaining statements),
// and each level above it, seeing the position or the epoch it did not
// expect, hands its own rest over in turn.
//
// Every cell a step refers to (constants, words, the callables it was
// compiled against, the blocks it was decoded from) lives in the unit's
// `cells`, which the collector marks and repoints while the unit's source
// block lives; steps point into it and never into a series buffer.
#pragma once
#include <cstdint>
#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "runtime/core/cell.h"
#include "runtime/core/code_guard.h"
#include "runtime/core/memory.h"

namespace kel::cx {

constexpr uint32_t kUnknown = 0xFFFFFFFFu;
// Deeper code than this is left to the general path, which the executor's
// own recursion then never exceeds: a frameless expression nests at most
// this deep.
constexpr uint32_t kMaxDepth = 64;

// How push() takes an expression: the common shapes at once, any other the
// general way of the executor.
enum class Shape : uint8_t {
    Const,    // a constant, nothing after it
    Local,    // a frame slot's value, nothing after it
    Pure,     // frameless while its values allow it
    Call,     // a call, nothing after it
    Other,
};

enum class Term : uint8_t {
    Const,    // a value pushed as it is (inert cells, lit-words made words)
    GetWord,  // a get-word's value, unset! included
    Word,     // a word whose value is expected to be pushed as it is
    Local,    // the same, for a word of the unit's stack context (a frame slot)
    Field,    // the same, for a field of the object the running method belongs to
    Self,     // `self` of that object
    Paren,    // a paren: a nested block
    Call,     // a call of a callable with a simple descriptor
    SetWord,  // a set-word and its expression
    General,  // any other term: the general path evaluates it
};

struct Expr;
struct Block;
struct Unit;

// Where a call finds its callee at run time.
enum class Callee : uint8_t {
    Pinned,  // the callable it was compiled against (Expr::cell), guarded by its stamp
    Word,    // the value of a word of a stack context (Expr::name)
    Field,   // the field (Expr::local) of the running method's object
    Method,  // the function! field (Expr::name) of the object a word holds (Expr::cell)
};

// A refinement named by a call's path: its arguments follow the fixed ones.
struct Refine {
    uint32_t ord = 0;        // native or action: its ordinal (1-based)
    uint32_t flag_cell = 0;  // function!: the cell of its logic! flag in the frame
    uint32_t entry = 0;      // its descriptor entry (its arguments' entries follow)
    uint32_t nargs = 0;
    Expr** args = nullptr;
};

// An operator after a term, compiled against the op! its word held.
struct Infix {
    uint32_t pos;        // the operator's word
    uint32_t stamp;      // g_callable_stamp when its value was last seen to be `op`
    uint8_t fast;        // FastOp of its source (FAST_ADD .. FAST_GE), else 0
    bool frameless;      // fast, and its right operand pure and storing nothing: the
                         // operation may be tried before its frame is made
    const Cell* word;    // the operator's word
    const Cell* op;      // the op! it held
    const Cell* source;  // the op! as the native or action it calls
    Expr* right;         // its right operand (a term, no operators)
};

// Where a word's value lives for a step: its own binding, the running
// function's frame, or the running method's object.
enum Slot : uint8_t { SLOT_BOUND = 0, SLOT_LOCAL, SLOT_FIELD };

struct Expr {
    Term kind;
    Shape shape = Shape::Other;
    uint8_t fast = 0;        // Call: the callee's FastOp (conditionals, number operations)
    bool pure = false;       // may run without frames (values are still checked)
    bool stores = false;     // pure: its last step stores a set-word's value, so a
                             // frameless run that fails after it must not run again
    Callee callee = Callee::Pinned;  // Call: where its callee comes from
    bool infix_rest = false; // after the operators, the general path looks for more (an op it could not compile)
    bool op_guard = false;   // a word follows the expression: it may become an operator
    uint32_t op_local = 0;   // that word's frame slot + 1, when it is one (a store there bumps no stamp)
    bool library = false;    // compiled as library code
    bool escapes = false;    // a value of the code (a series, a word of the method's contexts) handed out
    uint8_t slot = 0;        // GetWord, SetWord: Slot
    uint8_t nargs = 0;
    uint32_t nops = 0;
    uint32_t pos = 0;        // the term's first cell
    uint32_t end = 0;        // after the term
    uint32_t stop = 0;       // after the expression (term and operators)
    const Cell* code = nullptr;  // the block or paren holding it (node repointed by the collector)
    const Block* blk = nullptr;  // that block's compiled form
    const Cell* cell = nullptr;  // Const: the value; GetWord/Word/SetWord: the word; Call: the callee
    const Cell* name = nullptr;  // Call: the name of its frame; dynamic: the word read
    uint32_t stamp = 0;      // Call (pinned): g_callable_stamp when the callee was last seen in its word
    uint32_t local = 0;      // Local: the slot
    uint32_t sum = 0;        // Call: the callee's descriptor summary
    Expr** args = nullptr;   // Call: the arguments; SetWord: args[0] the value
    Block* block = nullptr;  // Paren
    Block* branch[2] = {nullptr, nullptr};  // conditionals: literal branch blocks
    Infix* ops = nullptr;
    Refine* refines = nullptr;  // Call: refinements named by its path
    uint32_t nrefines = 0;
    Unit* body = nullptr;    // Call of a function!: its last callee's body's compiled form...
    uint32_t body_freed = 0; // ...while g_units_freed is still this
};

// Memory that never moves, freed with its unit: the steps are carved from
// chunks that double in size, so a small unit takes little more than its
// steps. Only types without destructors live here.
class UnitMemory {
public:
    template <class T> T* make(size_t n = 1) {
        static_assert(std::is_trivially_destructible_v<T>);
        T* p = static_cast<T*>(raw(sizeof(T) * n, alignof(T)));
        for (size_t i = 0; i < n; i++) new (p + i) T();
        return p;
    }
    size_t bytes() const { return total_; }

private:
    void* raw(size_t bytes, size_t align) {
        size_t at = (used_ + align - 1) & ~(align - 1);
        if (chunks_.empty() || at + bytes > size_) {
            size_ = std::max<size_t>(bytes, chunks_.empty() ? 512 : size_ * 2);
            chunks_.emplace_back(new std::byte[size_]);
            total_ += size_;
            at = 0;
        }
        used_ = at + bytes;
        return chunks_.back().get() + at;
    }
    std::vector<std::unique_ptr<std::byte[]>> chunks_;
    size_t used_ = 0, size_ = 0, total_ = 0;
};

// The cells a unit's steps refer to, in chunks that never move; the
// collector marks them in place.
class UnitCells {
public:
    const Cell* keep(const Cell& c) {
        if (chunks_.empty() || used_ == size_) {
            size_ = chunks_.empty() ? 16 : size_ * 2;
            chunks_.push_back({std::unique_ptr<Cell[]>(new Cell[size_]), 0});
            used_ = 0;
        }
        Cell* at = chunks_.back().cells.get() + used_++;
        chunks_.back().count = used_;
        *at = c;
        return at;
    }
    template <class F> void each(F&& f) {
        for (Chunk& c : chunks_) f(c.cells.get(), c.cells.get() + c.count);
    }

private:
    struct Chunk {
        std::unique_ptr<Cell[]> cells;
        uint32_t count;
    };
    std::vector<Chunk> chunks_;
    uint32_t used_ = 0, size_ = 0;
};

struct Stmt {
    Expr* expr;
    uint32_t pos;   // first cell
    uint32_t next;  // the next statement's first cell
};

struct Block {
    const Cell* code = nullptr;  // the block or paren
    const uint32_t* path = nullptr;  // the positions leading to it from the unit's root block
    uint32_t depth = 0;
    uint32_t head = 0;
    uint32_t tail = 0;
    Stmt* stmts = nullptr;
    uint32_t nstmts = 0;
    bool has_impure = false;     // some statement may fail: the code position is kept
};

struct Unit {
    uint32_t source = 0;         // index of its Source
    bool valid = true;
    bool library = false;
    uint32_t stamp = 0;          // g_callable_stamp when compiled
    Off lctx = 0;                // the stack context whose words are Local steps (0: none)
    Off octx = 0;                // a method's body: the object context whose words are Field steps
    Block* root = nullptr;
    std::vector<int32_t> stmt_at;  // statement index by position - root->head, -1 inside one
    UnitCells cells;             // every cell the steps refer to
    UnitMemory memory;           // the steps
    std::vector<Off> series;     // nodes of the blocks, parens and paths it decoded

    const Cell* keep(const Cell& c) { return cells.keep(c); }
};

// The executor's entry: runs `root` of `u` as a block (chain, paren as for
// interp_eval_block), or the expression of its statement `stmt` pushed.
void run_unit_block(Unit* u, bool chain, bool paren);
uint32_t run_unit_next(Unit* u, uint32_t stmt);

// The compiled form of a function!'s body when it has a valid one (it is
// not made here), else null.
Unit* compiled_body_unit(const Cell* function);
// Runs a function!'s body `u` (of library code, or not), the call's frame
// holding its arguments.
void run_library_body(const Cell* callee, Unit* u);
void run_user_body(const Cell* callee, Unit* u);
// Marks the code positions saved by compiled blocks under evaluation.
void code_positions_mark();

// The compiler: fills `u` (already known to the collector, its mode and
// stack context set) from `block` at its head.
void compile_into(Unit* u, const Cell& block);
// Whether a block is small enough to compile.
bool compile_allowed(const Cell* block);

// Bumped when the collector frees the units of a dead block: a unit pointer
// kept since an older count may dangle.
extern uint32_t g_units_freed;

// The global words' callables as the start-up left them (library code calls
// these), by global slot; empty before the seal.
extern std::vector<Cell> g_library_snapshot;
extern bool g_library_sealed;

}  // namespace kel::cx
