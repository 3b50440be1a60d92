// Symbol interning, bound word reads and writes, and context lookup by
// symbol, against std::unordered_map doing the same job (string keys for
// interning, symbol ids for values). Prints the time ratio of each pair.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/ratio_reporter.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/register.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/core/memory.h"
#include "runtime/eval/stack.h"
#include "runtime/core/symbols.h"

using namespace kel;

namespace {

// Number of names, words, context entries and peer entries alike.
constexpr int kNames = 10000;

// Entry i of names and words describes the same name; peer_symbols maps a name to its word's
// data2, and peer_values maps that data2 to the integer cell the word is bound to.
struct World {
    std::vector<std::string> names;
    std::vector<Cell> words;  // bound global words, one per name
    Off ctx = 0;              // an object context holding every name
    std::unordered_map<std::string, uint32_t> peer_symbols;
    std::unordered_map<uint32_t, Cell> peer_values;
};

World& world() {
    // Built on the first call only; the runtime setup runs once in the listed order before any
    // context or word is made.
    static World w = [] {
        World w;
        memory_init();
        node_frame_make(kNodeFrameCapacity);
        series_frame_make();
        stack_init();
        datatypes_register_core();
        symbols_init();
        context_global_init();
        // The context is made with room for all kNames words.
        w.ctx = context_make(kNames, false, false, 0, CTX_OBJECT);
        for (int i = 0; i < kNames; i++) {
            // 100003 is prime and i < 100003, so i * 7919 % 100003 differs for each i, keeping the
            // names distinct: i = 13 gives 102947 − 100003 = 2944, "name-2944".
            std::string name = "name-" + std::to_string(i * 7919 % 100003);
            Cell word;
            word_from_cstring(&word, name.c_str());
            // Word i starts bound to integer i in data1.
            Cell v{TYPE_INTEGER, static_cast<uint32_t>(i), 0, 0};
            word_set(&word, &v);
            context_add_word(w.ctx, &word);
            w.names.push_back(name);
            w.words.push_back(word);
            // The peer maps take the word's data2 as the id, so both sides look up the same keys.
            w.peer_symbols.emplace(name, word.data2);
            w.peer_values.emplace(word.data2, v);
        }
        return w;
    }();
    return w;
}

void intern_ours(benchmark::State& state) {
    World& w = world();
    // The sum is built over all iterations and handed to DoNotOptimize once, which keeps the
    // lookups from being dropped.
    uint64_t sum = 0;
    for (auto _ : state)
        for (const std::string& n : w.names) sum += symbol_make_len(n.data(), static_cast<uint32_t>(n.size()));
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kNames);
}

void intern_peer(benchmark::State& state) {
    World& w = world();
    uint64_t sum = 0;
    // find is dereferenced without a check; every name was inserted in world().
    for (auto _ : state)
        for (const std::string& n : w.names) sum += w.peer_symbols.find(n)->second;
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kNames);
}

void read_ours(benchmark::State& state) {
    World& w = world();
    uint64_t sum = 0;
    for (auto _ : state)
        for (const Cell& word : w.words) sum += word_get_any(&word)->data1;
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kNames);
}

void read_peer(benchmark::State& state) {
    World& w = world();
    uint64_t sum = 0;
    for (auto _ : state)
        for (const Cell& word : w.words) sum += w.peer_values.find(word.data2)->second.data1;
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kNames);
}

// Each store writes a new integer, so the words stay bound to counter values that later runs read.
void write_ours(benchmark::State& state) {
    World& w = world();
    Cell v{TYPE_INTEGER, 1, 0, 0};
    for (auto _ : state)
        for (Cell& word : w.words) {
            v.data1++;
            word_set(&word, &v);
        }
    benchmark::ClobberMemory();
    state.SetItemsProcessed(state.iterations() * kNames);
}

void write_peer(benchmark::State& state) {
    World& w = world();
    Cell v{TYPE_INTEGER, 1, 0, 0};
    // The peer writes the same counter values into its own map; w.words is only read here.
    for (auto _ : state)
        for (const Cell& word : w.words) {
            v.data1++;
            w.peer_values.find(word.data2)->second = v;
        }
    benchmark::ClobberMemory();
    state.SetItemsProcessed(state.iterations() * kNames);
}

void find_ours(benchmark::State& state) {
    World& w = world();
    int64_t sum = 0;
    for (auto _ : state)
        for (const Cell& word : w.words) sum += context_find_word(w.ctx, word.data2, true);
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kNames);
}

void find_peer(benchmark::State& state) {
    World& w = world();
    uint64_t sum = 0;
    // The same lookup as read_peer, as the peer of the context search.
    for (auto _ : state)
        for (const Cell& word : w.words) sum += w.peer_values.find(word.data2)->second.data1;
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kNames);
}

// main registers ours as "<name>/kel" and peer as "<name>/unordered_map", and the ratio loop looks
// them up by those names.
struct Pair {
    const char* name;
    void (*ours)(benchmark::State&);
    void (*peer)(benchmark::State&);
};
const Pair kPairs[] = {{"intern", intern_ours, intern_peer},
                       {"word_read", read_ours, read_peer},
                       {"word_write", write_ours, write_peer},
                       {"context_find", find_ours, find_peer}};

}  // namespace

int main(int argc, char** argv) {
    // Registering before Initialize lets the command-line filter select among these pairs.
    for (const Pair& p : kPairs) {
        benchmark::RegisterBenchmark((std::string(p.name) + "/kel").c_str(), p.ours)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string(p.name) + "/unordered_map").c_str(), p.peer)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    kel::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nkel / std::unordered_map:\n");
    for (const Pair& p : kPairs) {
        auto ours = reporter.times.find(std::string(p.name) + "/kel");
        auto peer = reporter.times.find(std::string(p.name) + "/unordered_map");
        // A pair is skipped when either side did not run or the peer's time is not positive; 120
        // µs against 80 µs prints 1.50.
        if (ours == reporter.times.end() || peer == reporter.times.end() || peer->second <= 0) continue;
        std::printf("  %-13s %.2f\n", p.name, ours->second / peer->second);
    }
    benchmark::Shutdown();
    return 0;
}
