// Series and block actions with a collection at every allocation, node
// evacuation included. The collector moves buffers and moves nodes, so any
// cell held across an allocation without a root would read freed or moved
// memory. The work runs in a child process, so that the series this binary's
// other tests hold in unrooted variables are not reclaimed. Only words-free
// values are used.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/core/gc.h"
#include "tests/unit/block_support.h"

using namespace kel;
using namespace kel::test;

namespace {

struct BlockGc : SeriesFixture {};

// Builds [0 "s0" [0] 1 "s1" [1] ...] of n records in `out`.
void build(Cell* out, int n) {
    block_make_at(out, 1);
    for (int i = 0; i < n; i++) {
        Cell v = I(i);
        block_append_value(out, &v);
        RootedCell s;
        string_make(s.get(), 2);
        std::string text = std::to_string(i);
        string_append_ascii(s.get(), "s");
        string_append_ascii(s.get(), text);
        block_append_value(out, s.get());
        RootedCell inner;
        block_make_at(inner.get(), 1);
        block_append_value(inner.get(), &v);
        block_append_value(out, inner.get());
    }
}

std::string rooted_mold(const Cell* v) {
    RootedCell buf;
    string_make(buf.get(), 16);
    actions_mold_call(v, buf.get(), false, false, false, nullptr, kNoPartLimit, 0);
    return string_to_utf8(buf.get());
}

// Orders integers descending, allocating a string on every call.
void allocating_comparator(const Cell*, const Cell* a, const Cell* b, Cell* result) {
    RootedCell junk;
    string_make(junk.get(), 64);
    string_append_ascii(junk.get(), "garbage");
    cell_set(result, TYPE_LOGIC, int32_t(a->data2) > int32_t(b->data2) ? 1 : 0);
}

bool check(const std::string& what, const std::string& got, const std::string& want) {
    if (got == want) return true;
    std::fprintf(stderr, "%s: got %s, want %s\n", what.c_str(), got.c_str(), want.c_str());
    return false;
}

[[noreturn]] void stress_run() {
    bool ok = true;
    // Series spread over several node frames, one in fifty kept alive: once
    // the rest is collected those frames are sparse, and after a few
    // collections stable, so the collector evacuates them, moving the nodes
    // of the data built next.
    RootedCell keep;
    block_make_at(keep.get(), 1000);
    for (int i = 0; i < 30000; i++) {
        Cell s;
        string_make(&s, 1);
        if (i % 50 == 0) block_append_value(keep.get(), &s);
    }
    RootedCell data, copy;
    build(data.get(), 40);
    std::string before = rooted_mold(data.get());

    uint32_t collections = g_gc.series_cycles;
    g_gc.stress_every = 1;
    g_gc_enabled = true;

    // Deep copy, then edits of the copy that splice, duplicate and take.
    block_copy(data.get(), copy.get(), nullptr, true, nullptr);
    RootedCell head(copy.get());
    block_append(head.get(), data.get(), -1, false, 2, false);  // insert the whole block twice at the head
    RootedCell taken(copy.get());
    Cell part = I(120);
    block_take(taken.get(), &part, true, false);
    RootedCell again(copy.get());
    part = I(120);
    block_take(again.get(), &part, true, false);

    // Sorting integer records by a comparator function that allocates.
    RootedCell numbers;
    block_make_at(numbers.get(), 1);
    for (int i = 0; i < 60; i++) {
        Cell v = I((i * 37) % 60);
        block_append_value(numbers.get(), &v);
    }
    Cell fn{TYPE_FUNCTION, 0, 0, 0};
    g_sort_comparator_call = allocating_comparator;
    block_sort(numbers.get(), SortArgs{.compare = &fn, .stable = true});
    g_sort_comparator_call = nullptr;

    // Set operations make hash tables over their blocks while collecting.
    RootedCell twice, unique, common;
    block_copy(numbers.get(), twice.get(), nullptr, false, nullptr);
    block_append(twice.get(), numbers.get(), -1, false, 1, false);
    *unique = *block_set_op(twice.get(), nullptr, false, nullptr, OP_UNIQUE);
    *common = *block_set_op(data.get(), copy.get(), false, nullptr, OP_INTERSECT);

    g_gc_enabled = false;
    g_gc.stress_every = 0;

    if (g_gc.series_cycles - collections < 100 || g_gc.nodes_cycles == 0) {
        std::fprintf(stderr, "only %u collections, %u evacuating\n", g_gc.series_cycles - collections,
                     g_gc.nodes_cycles);
        ok = false;
    }
    ok &= check("source", rooted_mold(data.get()), before);
    ok &= check("taken", rooted_mold(taken.get()), before);
    ok &= check("taken again", rooted_mold(again.get()), before);
    ok &= check("copy", rooted_mold(copy.get()), before);
    std::string sorted = "[";
    for (int i = 59; i >= 0; i--) {
        sorted += std::to_string(i);
        sorted += i ? ' ' : ']';
    }
    ok &= check("sort", rooted_mold(numbers.get()), sorted);
    ok &= check("unique", rooted_mold(unique.get()), sorted);
    ok &= check("intersect", rooted_mold(common.get()), before);
    std::exit(ok ? 0 : 1);
}

TEST_F(BlockGc, ActionsSurviveACollectionAtEveryAllocation) {
    EXPECT_EXIT(stress_run(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
