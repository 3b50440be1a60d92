// Keyed data: 200,000 text keys put into a map! and looked up 1,000,000
// times from Kel code, against python3.11's dict and lua5.4's table running
// the same program (timed inside each interpreter, start-up excluded; best of
// several runs each); and find on a 1,000,000-cell hash! against the same
// block without an index. Targets: the map program faster than both peers;
// the index showing in find by orders of magnitude.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "bench/peer_run.h"
#include "tests/unit/eval_fixture.h"

using namespace kel;

namespace {

constexpr const char* kMapKel = R"(
    keys: make block! 200000
    repeat i 200000 [append keys append copy "key" i]
    m: make map! []
    repeat i 200000 [put m pick keys i remainder i 1000]
    total: 0
    loop 5 [foreach k keys [total: total + select m k]]
    total
)";

constexpr const char* kMapPython = R"(
keys = ["key" + str(i) for i in range(1, 200001)]
m = {}
for i, k in enumerate(keys, 1):
    m[k] = i % 1000
total = 0
for _ in range(5):
    for k in keys:
        total += m[k]
)";

constexpr const char* kMapLua = R"(
local keys = {}
for i = 1, 200000 do keys[i] = "key" .. i end
local m = {}
for i, k in ipairs(keys) do m[k] = i % 1000 end
local total = 0
for _ = 1, 5 do
  for _, k in ipairs(keys) do total = total + m[k] end
end
)";

// 1,000,000 integers with repeats; the finds look for values spread over
// the whole block, so a scan walks half of it on average.
constexpr const char* kFindSetup = R"(
    b: make block! 1000000
    repeat i 1000000 [append b remainder i * 7919 500000]
    h: make hash! b
    probes: make block! 1000
    repeat i 1000 [append probes remainder i * 104729 500000]
)";
constexpr const char* kFindHash = "n: 0 loop 100 [foreach p probes [if find h p [n: n + 1]]] n";
constexpr const char* kFindBlock = "n: 0 foreach p probes [if find b p [n: n + 1]] n";

double g_map_kel = 0;
double g_find_hash = 0, g_find_block = 0;  // seconds per find

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs Kel source once and returns the seconds it took.
double run_kel_once(const char* text) {
    Cell block;
    block_from_text(text, &block);
    Cell* root = stack_push(&block);
    auto t0 = std::chrono::steady_clock::now();
    Cell out;
    interp_run_on_big_stack([&] { interp_do_block(root, &out); });
    double s = seconds_since(t0);
    benchmark::DoNotOptimize(out);
    return s;
}

void map_text_keys(benchmark::State& state) {
    test::evaluator_test_init();
    double best = 1e30;
    for (auto _ : state) best = std::min(best, run_kel_once(kMapKel));
    g_map_kel = best;
    test::stack_clear_all();
}

void find_in_hash(benchmark::State& state) {
    test::evaluator_test_init();
    run_kel_once(kFindSetup);
    double best_hash = 1e30, best_block = 1e30;
    for (auto _ : state) {
        best_hash = std::min(best_hash, run_kel_once(kFindHash) / 100000);
        best_block = std::min(best_block, run_kel_once(kFindBlock) / 1000);
    }
    g_find_hash = best_hash;
    g_find_block = best_block;
    test::stack_clear_all();
}

// Runs `body` under a peer five times, each timed inside it, and returns
// the best time; 0 when the peer cannot be run.
double run_peer(const char* interpreter, const char* body, bool lua) {
    std::string script;
    if (lua) {
        script = "local best = 1e30\nfor _ = 1, 5 do\n  local t0 = os.clock();\n  (function()\n" + std::string(body) +
                 "\n  end)()\n  best = math.min(best, os.clock() - t0)\nend\nprint(best)\n";
    } else {
        script = "import time\ndef run():\n";
        std::string b = body;
        for (size_t at = 0; at < b.size();) {
            size_t nl = b.find('\n', at);
            if (nl == std::string::npos) nl = b.size();
            if (nl > at) script += "    " + b.substr(at, nl - at) + "\n";
            at = nl + 1;
        }
        script += "best = 1e30\nfor _ in range(5):\n    t0 = time.perf_counter()\n    run()\n"
                  "    best = min(best, time.perf_counter() - t0)\nprint(best)\n";
    }
    return bench::peer_seconds(interpreter, lua ? "/tmp/kel_bench_maps.lua" : "/tmp/kel_bench_maps.py", script);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("map_text_keys", map_text_keys)->Iterations(5)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("find_in_hash", find_in_hash)->Iterations(3)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bool peers = !std::getenv("KEL_BENCH_NO_PEER");
    double py = peers ? run_peer("/usr/bin/python3.11", kMapPython, false) : 0;
    double lua = peers ? run_peer("lua5.4", kMapLua, true) : 0;
    std::printf("\n%-14s %10s %12s %10s %8s %8s\n", "program", "kel (s)", "python (s)", "lua (s)", "py/kel", "lua/kel");
    std::printf("%-14s %10.4f %12.4f %10.4f %8.2f %8.2f\n", "map_text_keys", g_map_kel, py, lua,
                g_map_kel > 0 ? py / g_map_kel : 0.0, g_map_kel > 0 ? lua / g_map_kel : 0.0);
    std::printf("find in 1,000,000 cells: hash! %.3f us, block! %.1f us a find; block/hash %.0f\n", g_find_hash * 1e6,
                g_find_block * 1e6, g_find_hash > 0 ? g_find_block / g_find_hash : 0.0);
    return 0;
}
