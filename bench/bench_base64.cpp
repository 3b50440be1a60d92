// enbase and debase in base 64 of 10 MB against python3.11's base64 module
// (its C codec).
//
// Ours: the natives' engines, from a binary! of 10 MB to the text string!
// and back to a binary!. The peer: a python3.11 program that times
// base64.b64encode and base64.b64decode of 10 MB inside a function, as its
// users write it, and reports the best time of a round; its time enters
// here as manual time. After the runs the program prints each time ratio,
// ours / peer (below 1.00x: we are faster).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "runtime/core/gc.h"
#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/string.h"
#include "runtime/startup.h"

using namespace kel;

namespace {

constexpr size_t kBytes = 10u * 1000u * 1000u;

struct Setup {
    Cell bytes{TYPE_NONE, 0, 0, 0}, text{TYPE_NONE, 0, 0, 0}, base{TYPE_INTEGER, 0, 64, 0};
    GcRootCell keep_bytes{&bytes}, keep_text{&text};
    Setup() {
        runtime_boot();
        std::vector<uint8_t> data(kBytes);
        uint64_t x = 0x9E3779B97F4A7C15ull;
        for (auto& b : data) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            b = static_cast<uint8_t>(x);
        }
        binary_from_bytes(&bytes, data.data(), data.size());
        binary_encode_value(&bytes, 64, &base, &text);
    }
};
Setup& setup() {
    static Setup s;
    return s;
}

void BM_enbase64_kel(benchmark::State& state) {
    Setup& s = setup();
    Cell out{TYPE_NONE, 0, 0, 0};
    GcRootCell keep(&out);
    for (auto _ : state) {
        binary_encode_value(&s.bytes, 64, &s.base, &out);
        state.PauseTiming();
        cell_set(&out, TYPE_NONE);
        gc_collect();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_debase64_kel(benchmark::State& state) {
    Setup& s = setup();
    Cell out{TYPE_NONE, 0, 0, 0};
    GcRootCell keep(&out);
    for (auto _ : state) {
        if (!binary_decode_text(&s.text, 64, &s.base, &out)) return state.SkipWithError("debase refused its text");
        state.PauseTiming();
        cell_set(&out, TYPE_NONE);
        gc_collect();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

// The peer: seconds of the best of 20 rounds of one operation, as python
// prints it.
double python_seconds(const char* op) {
    std::string program = std::string(R"(
import base64, random, time
def main(op):
    data = random.Random(1).randbytes()") + std::to_string(kBytes) + R"()
    text = base64.b64encode(data)
    best = None
    for _ in range(20):
        t0 = time.perf_counter()
        if op == "encode":
            base64.b64encode(data)
        else:
            base64.b64decode(text)
        t = time.perf_counter() - t0
        best = t if best is None or t < best else best
    print(best)
main(")" + op + "\")\n";
    std::string command = "/usr/bin/python3.11 - <<'EOF'\n" + program + "EOF\n";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    double seconds = -1;
    if (std::fscanf(p, "%lf", &seconds) != 1) seconds = -1;
    pclose(p);
    return seconds;
}

void peer(benchmark::State& state, const char* op) {
    for (auto _ : state) {
        double s = python_seconds(op);
        if (s <= 0) return state.SkipWithError("python3.11 did not run");
        state.SetIterationTime(s);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
void BM_enbase64_python(benchmark::State& state) { peer(state, "encode"); }
void BM_debase64_python(benchmark::State& state) { peer(state, "decode"); }

BENCHMARK(BM_enbase64_kel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_enbase64_python)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_debase64_kel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_debase64_python)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    kel::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const struct { const char* what; const char* ours; const char* peer; } pairs[] = {
        {"enbase 64 vs python", "BM_enbase64_kel", "BM_enbase64_python/iterations:1/manual_time"},
        {"debase 64 vs python", "BM_debase64_kel", "BM_debase64_python/iterations:1/manual_time"},
    };
    for (const auto& p : pairs) {
        auto a = reporter.times.find(p.ours), b = reporter.times.find(p.peer);
        if (a == reporter.times.end() || b == reporter.times.end() || b->second <= 0) continue;
        std::printf("ratio %-22s %.2fx (target <= 1.00x)\n", p.what, a->second / b->second);
    }
    return 0;
}
