// The sort action of block! (default and /stable) on blocks of 1,000,000
// cells against std::stable_sort on the same cells. Integers: the peer
// compares the payloads inline. Short strings: until string! has its own
// compare, a byte-wise stand-in is registered as string!'s compare slot and
// the peer calls that same function directly, so the ratio shows what the
// block sort adds around a type's comparison. Prints the ratios at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "runtime/core/datatype.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/string.h"
#include "runtime/core/memory.h"
#include "runtime/eval/stack.h"

using namespace kel;

namespace {

constexpr uint32_t kCount = 1000000;

// Stand-in string! order: bytes (one-byte units), then length.
int32_t string_order(const Cell* a, const Cell* b, int32_t) {
    // string_order is installed as string!'s compare slot in main, so the first argument is always
    // a string when the block sort calls it; only the second is checked, and a non-string answers
    // kCompareIncomparable. The third argument is ignored. It compares the shared prefix byte-wise
    // with memcmp, then the shorter text sorts first: for "abc" against "abcd" the three bytes
    // match, so the result is (3 > 4) - (3 < 4) = -1.
    if (!b->is(TYPE_STRING)) return kCompareIncomparable;
    const SeriesBuf* x = node_buffer(a->data2);
    const SeriesBuf* y = node_buffer(b->data2);
    uint32_t n = std::min(x->used_bytes(), y->used_bytes());
    if (int c = std::memcmp(x->head_ptr(), y->head_ptr(), n)) return c < 0 ? -1 : 1;
    return (x->used_bytes() > y->used_bytes()) - (x->used_bytes() < y->used_bytes());
}

enum Kind { RandomInts, SortedInts, ReversedInts, Strings };

// Builds each kind's million cells on first request and caches them in a static map, so all three
// algorithms sort the same input. Every kind reseeds the generator with 42, so the input is the
// same from run to run. Strings get 3 + rng() % 10, that is 3 to 12, lowercase letters, which fits
// the 16-byte buffer.
const std::vector<Cell>& cells(Kind kind) {
    static std::map<Kind, std::vector<Cell>> made;
    auto it = made.find(kind);
    if (it != made.end()) return it->second;
    std::vector<Cell> v(kCount);
    std::mt19937 rng(42);
    for (uint32_t i = 0; i < kCount; i++) {
        if (kind == Strings) {
            char text[16];
            uint32_t len = 3 + rng() % 10;
            for (uint32_t k = 0; k < len; k++) text[k] = static_cast<char>('a' + rng() % 26);
            string_make(&v[i], len);
            string_append_ascii(&v[i], text, len);
        } else {
            // RandomInts takes the full 32-bit draw, SortedInts runs 0 to 999,999, and
            // ReversedInts runs 1,000,000 down to 1.
            uint32_t n = kind == RandomInts ? rng() : kind == SortedInts ? i : kCount - i;
            cell_set(&v[i], TYPE_INTEGER, 0, n, 0);
        }
    }
    // std::map never moves its elements on later inserts, so the returned reference stays valid
    // while other kinds are built.
    return made.emplace(kind, std::move(v)).first->second;
}

// The enumerator order matches kAlgoNames, which main indexes with the same integer.
enum Algo { Block, BlockStable, StdStable };

// The block is allocated once. Each iteration restores the unsorted input while timing is paused,
// so only the sort itself is measured.
void run(benchmark::State& state, Kind kind, Algo algo) {
    const std::vector<Cell>& src = cells(kind);
    Cell block;
    block_make_at(&block, kCount);
    std::vector<Cell> work;
    for (auto _ : state) {
        state.PauseTiming();
        if (algo == StdStable) {
            work = src;
        } else {
            // Raw Cells are copied straight into the series buffer. Setting tail to head + kCount
            // * sizeof(Cell) gives the block its full length again after the previous sort.
            SeriesBuf* b = node_buffer_raw(block.data2);
            std::memcpy(b->head_ptr(), src.data(), src.size() * sizeof(Cell));
            b->tail = b->head + kCount * sizeof(Cell);
        }
        state.ResumeTiming();
        switch (algo) {
        case Block: block_sort(&block, SortArgs{}); break;
        case BlockStable: block_sort(&block, SortArgs{.stable = true}); break;
        case StdStable:
            if (kind == Strings) {
                std::stable_sort(work.begin(), work.end(),
                                 [](const Cell& a, const Cell& b) { return string_order(&a, &b, COMP_SORT) < 0; });
            } else {
                // Integer cells compare their data2 payload read as signed 32 bits.
                std::stable_sort(work.begin(), work.end(),
                                 [](const Cell& a, const Cell& b) { return int32_t(a.data2) < int32_t(b.data2); });
            }
            break;
        }
        // ClobberMemory makes the sorted cells count as observable, so the sort's writes are not
        // dropped.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

struct Case {
    const char* name;
    Kind kind;
};
const Case kCases[] = {{"random_ints", RandomInts}, {"sorted_ints", SortedInts},
                       {"reversed_ints", ReversedInts}, {"short_strings", Strings}};
const char* kAlgoNames[] = {"block_sort", "block_sort_stable", "std_stable_sort"};

}  // namespace

int main(int argc, char** argv) {
    memory_init();
    stack_init();
    datatype_init();
    series_init();
    block_init();
    integer_init();
    // Registration has to happen before any benchmark runs, so that block_sort on strings
    // dispatches to string_order and the peer calls that same function.
    TypeRow(TYPE_STRING).set<ACT_COMPARE>(string_order).commit();

    // Registers four kinds times three algorithms, twelve benchmarks named "algo/kind". The lambda
    // captures the case and the index by value because the loop variables do not outlive
    // registration.
    for (const auto& c : kCases)
        for (int a = 0; a < 3; a++)
            benchmark::RegisterBenchmark((std::string(kAlgoNames[a]) + "/" + c.name).c_str(),
                                         [c, a](benchmark::State& s) { run(s, c.kind, static_cast<Algo>(a)); })
                ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    kel::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nblock sort / std::stable_sort (target <= 1.5):\n");
    for (const auto& c : kCases) {
        auto peer = reporter.times.find(std::string("std_stable_sort/") + c.name);
        if (peer == reporter.times.end() || peer->second <= 0) continue;
        // Only indexes 0 and 1, the two block sorts, are divided by the std::stable_sort time of
        // the same kind: 120 ms over 80 ms prints 1.50.
        for (int a = 0; a < 2; a++) {
            auto ours = reporter.times.find(std::string(kAlgoNames[a]) + "/" + c.name);
            if (ours == reporter.times.end()) continue;
            std::printf("  %-14s %-18s %.2f\n", c.name, kAlgoNames[a], ours->second / peer->second);
        }
    }
    benchmark::Shutdown();
    return 0;
}
