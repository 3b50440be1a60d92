// The compiled blocks the runtime keeps: which block has which compiled form,
// when a block gets one, when it is given up, and how the collector sees
// them.
//
// A Source is a block (a node and a head position) with its compiled forms:
// the current one and those given up, kept until the block itself dies
// (one of them may still be running). A function's body finds its Source
// through cell [2] of the function's five-cell block (an integer!: a count of
// calls until the body is compiled, then the Source's index); any other block
// through a small cache in front of a table by node, which also counts the
// evaluations of blocks not yet compiled. A user block is compiled on its
// second evaluation, library code on its first; a block given up more than
// twice (code that changes itself, a block rebound at each use) stays on the
// general path.
//
// The collector marks a Source's units while its block lives, after the
// roots (a unit alone keeps nothing alive), and frees the Source when the
// block dies; nodes move, so the table is rebuilt and the cache emptied
// after each collection.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/core/plain_mode.h"
#include "runtime/datatypes/function.h"
#include "runtime/eval/compiled.h"
#include "runtime/eval/compiled_internal.h"
#include "runtime/eval/eval_deps.h"
#include "runtime/eval/interp_internal.h"
#include "runtime/eval/interpreter.h"
#include "runtime/eval/stack.h"

namespace kel {

namespace cx {

uint32_t g_units_freed = 0;

namespace {

constexpr uint32_t kUserThreshold = 2;
constexpr uint32_t kMaxGivenUp = 2;
constexpr uint32_t kNone = 0xFFFFFFFFu;

// Whether code runs on the compiled road now: library code always (traced
// or not), user code unless compiling it is off or a trace is on.
inline bool compiled_now(bool library) { return library || (!g_plain_mode && !g_interp.on); }

// Whether unit `u` was compiled for a body bound to these contexts: a
// method's unit reads its fields and frame relative to them.
inline bool compiled_for(const Unit* u, Off lctx, Off octx) {
    return !octx || (u->octx == octx && u->lctx == lctx);
}

struct Source {
    Cell block;              // the block compiled, at the head compiled from
    Unit* current = nullptr; // null, or a unit that may be given up since
    std::vector<std::unique_ptr<Unit>> units;
    uint32_t given_up = 0;
    bool never = false;
    bool live = false;       // collector's scratch
};

std::vector<std::unique_ptr<Source>> g_sources;
std::vector<uint32_t> g_free_sources;
std::unordered_map<Off, uint32_t> g_by_node;
Unit* g_compiling = nullptr;
CompiledStats g_stats;

struct Entry {
    Off node;
    uint32_t head;
    uint32_t count;
    uint32_t source;
    Unit* unit;  // the Source's unit when last seen valid
};
constexpr uint32_t kCacheSize = 4096;
Entry g_cache[kCacheSize];

inline Entry& cache_entry(Off node) { return g_cache[(node >> 2) & (kCacheSize - 1)]; }

void cache_clear() {
    for (Entry& e : g_cache) e = Entry{0, 0, 0, kNone, nullptr};
}

bool library_code(Off node) { return series_flags(node) & SERIES_LIBRARY; }

// The stack context whose words a block running now reads as frame slots:
// a function body's own, else that of the innermost function call under way.
Off running_function_context() {
    for (CallFrame* f = g_stack.frame_top - 1; f >= g_stack.frame_bottom && f >= g_stack.frame_top - 8; f--)
        if (f->func_ctx) return f->func_ctx;
    return 0;
}

uint32_t new_source(const Cell& block) {
    uint32_t id;
    if (!g_free_sources.empty()) {
        id = g_free_sources.back();
        g_free_sources.pop_back();
        g_sources[id] = std::make_unique<Source>();
    } else {
        id = static_cast<uint32_t>(g_sources.size());
        g_sources.push_back(std::make_unique<Source>());
    }
    g_sources[id]->block = block;
    g_by_node[block.data2] = id;
    return id;
}

// A new compiled form for Source `id`; null when the block cannot be
// compiled (its general evaluation then raises whatever compiling met).
Unit* compile(uint32_t id, Off lctx, Off octx) {
    Source* s = g_sources[id].get();
    if (s->never || !compile_allowed(&s->block)) {
        s->never = true;
        return nullptr;
    }
    auto u = std::make_unique<Unit>();
    u->source = id;
    u->library = library_code(s->block.data2);
    u->lctx = lctx;
    u->octx = octx;
    u->stamp = g_callable_stamp;
    struct Compiling {
        explicit Compiling(Unit* u) { g_compiling = u; }
        ~Compiling() { g_compiling = nullptr; }
    } compiling(u.get());
    Cell block = s->block;
    try {
        compile_into(u.get(), block);
    } catch (const KelThrow& t) {
        // Memory that ran short is no trait of the block: it is compiled
        // again at a later evaluation.
        if (!t.no_memory()) g_sources[id]->never = true;
        return nullptr;
    }
    s = g_sources[id].get();
    s->current = u.get();
    s->units.push_back(std::move(u));
    g_stats.compiled++;
    return s->current;
}

// The Source's unit to run, compiling anew when the last was given up.
// A method's body is compiled knowing its object and function contexts (its
// words of those are read relative to the call); a unit compiled without
// them, before the function was known to be a method, is compiled anew.
inline Unit* unit_of(uint32_t id, Off lctx, Off octx = 0) {
    Source* s = g_sources[id].get();
    Unit* u = s->current;
    if (u && u->valid && compiled_for(u, lctx, octx)) return u;
    if (s->never) return nullptr;
    return compile(id, lctx, octx);
}

// The contexts a function's body is bound to: its origin's (a shared body's
// words are bound to those of the function it came from).
inline void body_contexts(const Cell* function, Off* lctx, Off* octx) {
    const Cell* origin = function_origin(function);
    *lctx = origin->data1;
    *octx = function_method_context(origin);
}

bool same_block(const Source* s, const Cell* block) {
    return s->block.data2 == block->data2 && s->block.data1 == block->data1;
}

// ---- the collector ------------------------------------------------------------------------------

void mark_unit(Unit* u) {
    if (u->octx) gc_mark_context(&u->octx);
    u->cells.each([](Cell* first, Cell* last) { gc_mark_cells(first, last); });
    for (Off& n : u->series) gc_mark_node(&n);
    if (u->lctx) gc_mark_context(&u->lctx);
}

void mark_weak() {
    code_positions_mark();
    if (g_compiling) {
        mark_unit(g_compiling);
        gc_drain_marks();
    }
    for (Cell& c : cx::g_library_snapshot) gc_mark_cells(&c, &c + 1);
    gc_drain_marks();
    for (auto& s : g_sources)
        if (s) s->live = false;
    for (bool more = true; more;) {
        more = false;
        for (auto& s : g_sources) {
            if (!s || s->live || !gc_node_live(&s->block.data2)) continue;
            s->live = true;
            more = true;
            // The block cell itself too: a hash!'s names its table, whose
            // node an evacuation may move, and a compile after a give-up
            // starts from this cell.
            gc_mark_cells(&s->block, &s->block + 1);
            for (auto& u : s->units) mark_unit(u.get());
            gc_drain_marks();
        }
    }
    g_by_node.clear();
    for (uint32_t id = 0; id < g_sources.size(); id++) {
        auto& s = g_sources[id];
        if (!s) continue;
        if (!s->live) {
            s.reset();
            g_units_freed++;
            g_free_sources.push_back(id);
            continue;
        }
        g_by_node[s->block.data2] = id;
    }
    cache_clear();
}

}  // namespace
}  // namespace cx

using namespace cx;

namespace {

// The unit for `block` through the cache's slow road: counts evaluations,
// finds or makes the Source, compiles.
Unit* block_unit_make(const Cell* block, Entry& en) {
    Off node = block->data2;
    bool lib = library_code(node);
    if (!compiled_now(lib)) return nullptr;
    uint32_t id;
    if (en.node == node && en.head == block->data1 && en.source != kNone) {
        id = en.source;
    } else {
        auto it = g_by_node.find(node);
        if (it != g_by_node.end()) {
            id = it->second;
        } else {
            if (en.node != node || en.head != block->data1) en = Entry{node, block->data1, 0, kNone, nullptr};
            if (++en.count < (lib ? 1 : kUserThreshold)) return nullptr;
            id = new_source(*block);
        }
        if (!same_block(g_sources[id].get(), block)) return nullptr;
        en = Entry{node, block->data1, 0, id, nullptr};
    }
    Unit* u = unit_of(id, running_function_context());
    Entry& again = cache_entry(node);  // compiling allocates nothing the cache holds, but be plain
    again.unit = u;
    return u;
}

// Compiling is for speed only: when the host's memory runs out while a
// compiled form is made, the block runs the general way this time, as it
// would in the plain mode, and a later evaluation tries again. (The arena
// running out is no-memory, which compile itself turns into the same.)
__attribute__((noinline)) Unit* block_unit_slow(const Cell* block, Entry& en) {
    try {
        return block_unit_make(block, en);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// The compiled form of `block` from the cache, else made (or null) by the
// slow path.
Unit* cached_block_unit(const Cell* block) {
    Entry& en = cache_entry(block->data2);
    Unit* u = en.unit;
    if (en.node == block->data2 && en.head == block->data1 && u && u->valid) [[likely]] return u;
    return block_unit_slow(block, en);
}

// Runs `u` as a block; false when the general path must.
bool run_unit(Unit* u, bool chain, bool paren) {
    if (!compiled_now(u->library)) [[unlikely]] return false;
    run_unit_block(u, chain, paren);
    return true;
}

}  // namespace

bool compiled_eval_block(const Cell* block, bool chain, bool paren) {
    Unit* u = cached_block_unit(block);
    return u && run_unit(u, chain, paren);
}

bool compiled_eval_loop_block(LoopBlock& lb, bool chain) {
    Unit* u = lb.unit;
    if (!(u && lb.freed == g_units_freed && u->valid)) [[unlikely]] {
        u = cached_block_unit(lb.block);
        if (!u) return false;
        lb.unit = u;
        lb.freed = g_units_freed;
    }
    return run_unit(u, chain, false);
}

namespace cx {
namespace {

// The Source of a function's body from cell [2] of its five-cell block,
// counting calls until the body is compiled; kNone while it is not.
uint32_t body_source(const Cell* function, const Cell& body, bool lib) {
    Cell* m = function_more_edit(function) + 2;
    if (m->is(TYPE_INTEGER) && m->data3 == FUNCTION_COMPILED) {
        uint32_t id = m->data2;
        if (id < g_sources.size() && g_sources[id] && same_block(g_sources[id].get(), &body)) return id;
        cell_set(m, TYPE_INTEGER, m->data1, 0, FUNCTION_CALLS);
        return kNone;
    }
    uint32_t flags = m->is(TYPE_INTEGER) ? m->data1 : 0;
    uint32_t calls = m->is(TYPE_INTEGER) && m->data3 == FUNCTION_CALLS ? m->data2 + 1 : 1;
    // A shared body is compiled at once: run the general way, it would have
    // to be copied first.
    if (calls < (lib || (flags & FUNCTION_SHARED) ? 1 : kUserThreshold)) {
        cell_set(m, TYPE_INTEGER, flags, calls, FUNCTION_CALLS);
        return kNone;
    }
    auto it = g_by_node.find(body.data2);
    uint32_t id = it != g_by_node.end() ? it->second : new_source(body);
    if (!same_block(g_sources[id].get(), &body)) return kNone;
    cell_set(function_more_edit(function) + 2, TYPE_INTEGER, flags, id, FUNCTION_COMPILED);
    return id;
}

}  // namespace

Unit* compiled_body_unit(const Cell* function) {
    const Cell* m = function_more_cells(function);
    if (!m[2].is(TYPE_INTEGER) || m[2].data3 != FUNCTION_COMPILED) return nullptr;
    uint32_t id = m[2].data2;
    if (id >= g_sources.size() || !g_sources[id] || !same_block(g_sources[id].get(), m)) return nullptr;
    Unit* u = g_sources[id]->current;
    Off lctx, octx;
    body_contexts(function, &lctx, &octx);
    return u && u->valid && compiled_for(u, lctx, octx) ? u : nullptr;
}

}  // namespace cx

bool compiled_run_function(const Cell* function) {
    Cell body = *function_more_cells(function);
    if (!body.is(TYPE_BLOCK)) return false;
    bool lib = library_code(body.data2);
    if (!compiled_now(lib)) return false;
    Unit* u = nullptr;
    try {  // memory that runs out here leaves the body to the general way (block_unit_slow)
        uint32_t id = body_source(function, body, lib);
        if (id == kNone) return false;
        Off lctx, octx;
        body_contexts(function, &lctx, &octx);
        u = unit_of(id, lctx, octx);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!u) return false;
    if (u->library) run_library_body(function, u);
    else run_user_body(function, u);
    return true;
}

bool compiled_eval_next(Off node, uint32_t pos, uint32_t* next) {
    bool lib = library_code(node);
    if (!compiled_now(lib)) return false;
    auto it = g_by_node.find(node);
    if (it == g_by_node.end()) return false;
    Source* s = g_sources[it->second].get();
    Unit* u = s->current;
    if (!u || !u->valid || pos < u->root->head || pos - u->root->head >= u->stmt_at.size()) return false;
    int32_t stmt = u->stmt_at[pos - u->root->head];
    if (stmt < 0) return false;
    *next = run_unit_next(u, static_cast<uint32_t>(stmt));
    return true;
}

namespace cx {
namespace {

bool references(const Unit& u, Off node) { return std::find(u.series.begin(), u.series.end(), node) != u.series.end(); }

// A Source given up for good no longer watches its code: the series only
// it decoded lose their flag, so that changing them (a block rebound at
// every use) costs nothing more.
void unwatch(Source* given) {
    for (auto& u : given->units) {
        for (Off n : u->series) {
            bool watched = false;
            for (auto& s : g_sources) {
                if (!s || s.get() == given || watched) continue;
                for (auto& other : s->units)
                    if (other->valid && references(*other, n)) watched = true;
            }
            if (!watched) series_clear_flags(n, SERIES_COMPILED);
        }
    }
}

}  // namespace
}  // namespace cx

void compiled_series_written(Off node) {
    for (auto& s : g_sources) {
        if (!s) continue;
        for (auto& u : s->units) {
            if (!u->valid || !references(*u, node)) continue;
            u->valid = false;
            g_stats.invalidated++;
            if (u.get() == s->current && ++s->given_up > kMaxGivenUp && !s->never) {
                s->never = true;
                unwatch(s.get());
            }
        }
    }
    g_code_epoch++;
}

const Cell* compiled_library_callable(const Cell* word) {
    if (!g_library_sealed || word->data1 != g_global_context || word->data3 >= g_library_snapshot.size())
        return nullptr;
    const Cell* s = &g_library_snapshot[word->data3];
    return ((kCallableTypes >> s->type()) & 1) ? s : nullptr;
}

void compiled_seal_library() {
    Off ctx = g_global_context;
    uint32_t n = context_values_count(ctx);
    g_library_snapshot.assign(n, Cell{TYPE_UNSET, 0, 0, 0});
    for (uint32_t i = 0; i < n; i++) {
        const Cell* v = context_value_at(ctx, i);
        if (v && ((kCallableTypes >> v->type()) & 1)) g_library_snapshot[i] = *v;
    }
    g_library_sealed = true;
    for (auto& s : g_sources)
        if (s)
            for (auto& u : s->units)
                if (u->library) u->valid = false;
    g_code_epoch++;
}

void compiled_init() {
    cache_clear();
    g_code_written = compiled_series_written;
    g_gc_mark_weak = mark_weak;
}

CompiledStats compiled_stats() {
    CompiledStats st = g_stats;
    for (auto& s : g_sources)
        if (s) st.live += static_cast<uint32_t>(s->units.size());
    return st;
}

}  // namespace kel
