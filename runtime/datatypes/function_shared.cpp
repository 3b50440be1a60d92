// Methods that share one body: who shares which body, and the copy each
// takes before anything could tell.
//
// Making an object from a prototype gives each of its methods, in the
// language, a deep copy of the prototype method's body bound to the new
// object. Most such copies are never looked at, so a method made that way
// shares its origin's body instead (share_method in object.cpp) and takes
// its copy only when a difference could show:
//  - reading the body (body-of, mold, the general path, an op!, Kelbin)
//    gives the method its copy first (function_own_body);
//  - a value of the body handed out of a run on the compiled road does too;
//  - a change to any series of the body (this file): every series a deep
//    copy would copy is flagged SERIES_SHARED, and series_edit calls
//    shared_body_written before the change lands, which gives every method
//    sharing that body its copy of the body as it still is.
// So each copy is made from the body as it was when the method was made,
// and bound as making its object bound it (function_own_body binds only the
// fields the object had then). The origin keeps its body, the same block.
//
// The registry holds the methods weakly (by their function contexts, whose
// owner cell is the method): a method that dies leaves it at the next
// collection, and a body nobody shares any more loses its flags.
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "runtime/core/code_guard.h"
#include "runtime/core/gc.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/series.h"

namespace kel {

uint32_t g_shared_bodies_written = 0;

namespace {

struct SharedBody {
    Off body;                  // the origin's body
    std::vector<Off> nodes;    // its series a deep copy copies, each flagged SERIES_SHARED
    std::vector<Off> sharers;  // the function contexts of the methods sharing it
};

std::vector<SharedBody> g_bodies;
std::unordered_map<Off, uint32_t> g_by_body;  // body node -> index in g_bodies
std::unordered_map<Off, uint32_t> g_holders;  // flagged node -> entries holding it

// The entries found last, by body: objects are made by the thousand from one
// prototype, whose few methods come round in turn. A version that moves
// whenever entries move (a drop, a collection) keeps the memo honest.
struct Memo {
    Off body = 0;
    uint32_t index = 0, version = 0;
};
Memo g_memo[8];
uint32_t g_version = 1;

// The index of the entry for `body`, or -1.
int32_t entry_of(Off body) {
    Memo& m = g_memo[(body >> 2) & 7];
    if (m.body == body && m.version == g_version) return static_cast<int32_t>(m.index);
    auto it = g_by_body.find(body);
    if (it == g_by_body.end()) return -1;
    m = {body, it->second, g_version};
    return static_cast<int32_t>(it->second);
}

// Collects the series of `node` that a deep copy of it copies, false when
// the copy could not be made later as it would be now: a series that holds
// itself (a deep copy refuses it) or an image! (its pixels are no series).
bool collect(Off node, std::vector<Off>& out, std::vector<Off>& path) {
    if (std::find(path.begin(), path.end(), node) != path.end()) return false;
    if (std::find(out.begin(), out.end(), node) != out.end()) return true;
    out.push_back(node);
    if (node_buffer(node)->unit() != 16) return true;
    path.push_back(node);
    for (uint32_t i = 0; i < node_cell_count(node); i++) {
        const Cell& c = node_cells(node)[i];
        if (c.is(TYPE_IMAGE)) return false;
        if (type_series(c.type()) && c.data2 && !collect(c.data2, out, path)) return false;
    }
    path.pop_back();
    return true;
}

void hold(Off node) {
    if (g_holders[node]++ == 0) series_set_flags(node, SERIES_SHARED);
}

void release(Off node) {
    auto it = g_holders.find(node);
    if (it == g_holders.end() || --it->second > 0) return;
    g_holders.erase(it);
    series_clear_flags(node, SERIES_SHARED);
}

// Takes entry `i` out of the registry (the last entry takes its place).
void drop(uint32_t i) {
    g_version++;
    for (Off n : g_bodies[i].nodes) release(n);
    g_by_body.erase(g_bodies[i].body);
    if (i + 1 != g_bodies.size()) {
        g_bodies[i] = std::move(g_bodies.back());
        g_by_body[g_bodies[i].body] = i;
    }
    g_bodies.pop_back();
}

// The method whose context is `fctx`, if it still shares `body`.
const Cell* sharer_of(Off fctx, Off body) {
    const Cell* fn = context_owner_cell(fctx);
    if (!fn->is(TYPE_FUNCTION) || !function_shared_q(fn)) return nullptr;
    return function_more_cells(fn)[0].data2 == body ? fn : nullptr;
}

// A series of a shared body is about to change: every method sharing a body
// that holds it takes its copy now. The collector is held off (series_guard).
void shared_body_written(Off node) {
    g_shared_bodies_written++;
    for (uint32_t i = 0; i < g_bodies.size();) {
        SharedBody& e = g_bodies[i];
        if (std::find(e.nodes.begin(), e.nodes.end(), node) == e.nodes.end()) {
            i++;
            continue;
        }
        std::vector<Off> sharers = std::move(e.sharers);
        Off body = e.body;
        drop(i);
        for (Off fctx : sharers) {
            if (const Cell* fn = sharer_of(fctx, body)) {
                Cell f = *fn;
                function_own_body(&f);
            }
        }
    }
    // A node no entry holds (the entries were dropped at a collection).
    if (!g_holders.count(node)) series_clear_flags(node, SERIES_SHARED);
}

// The registry after marking: dead methods and bodies go, live nodes are
// repointed, and a live body nobody shares any more loses its flags (its
// series are live too: nothing changed them, or its entry would be gone).
void sweep() {
    g_version++;
    std::vector<Off> released;
    for (uint32_t i = 0; i < g_bodies.size();) {
        SharedBody& e = g_bodies[i];
        bool live = gc_node_live(&e.body);
        if (live) {
            auto kept = std::remove_if(e.sharers.begin(), e.sharers.end(),
                                       [](Off& fctx) { return !gc_node_live(&fctx); });
            e.sharers.erase(kept, e.sharers.end());
        }
        if (live && !e.sharers.empty()) {
            for (Off& n : e.nodes) gc_node_live(&n);
            i++;
            continue;
        }
        if (live)
            for (Off& n : e.nodes)
                if (gc_node_live(&n)) released.push_back(n);
        std::swap(e, g_bodies.back());
        g_bodies.pop_back();
    }
    g_by_body.clear();
    g_holders.clear();
    for (uint32_t i = 0; i < g_bodies.size(); i++) {
        g_by_body[g_bodies[i].body] = i;
        for (Off n : g_bodies[i].nodes) g_holders[n]++;
    }
    for (Off n : released)
        if (!g_holders.count(n)) series_clear_flags(n, SERIES_SHARED);
}

}  // namespace

bool function_share_allowed(const Cell* body) {
    if (entry_of(body->data2) >= 0) return true;
    std::vector<Off> nodes, path;
    return collect(body->data2, nodes, path);
}

bool function_body_shared(const Cell* body) { return entry_of(body->data2) >= 0; }

void function_share_add(const Cell* sharer) {
    Off body = function_more_cells(sharer)[0].data2;
    int32_t at = entry_of(body);
    if (at < 0) {
        std::vector<Off> nodes, path;
        collect(body, nodes, path);  // allowed: nothing changed it since
        for (Off n : nodes) hold(n);
        at = static_cast<int32_t>(g_bodies.size());
        g_by_body.emplace(body, static_cast<uint32_t>(at));
        g_bodies.push_back({body, std::move(nodes), {}});
    }
    g_bodies[static_cast<uint32_t>(at)].sharers.push_back(sharer->data1);
}

void function_shared_init() {
    g_shared_written = shared_body_written;
    gc_add_weak_sweep(sweep);
}

}  // namespace kel
