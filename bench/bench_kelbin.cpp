// Kelbin: encoding and decoding a mixed structure of about 1 MB (blocks,
// strings, integers, floats, words, paths, nested objects) in the compact
// form, against python3.11's marshal and pickle on the same structure built
// of lists, strings, numbers and dicts (each timed inside its interpreter,
// best of several runs). Target: at least as fast as pickle both ways.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/peer_run.h"
#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/block.h"
#include "runtime/loader/kelbin.h"
#include "runtime/core/gc.h"
#include "runtime/eval/interpreter.h"
#include "runtime/eval/spec_text.h"
#include "runtime/eval/stack.h"
#include "runtime/loader/lexer.h"
#include "runtime/startup.h"

using namespace kel;

namespace {

// Only the printed report reads this; kBuild and kPython each write 16000 themselves, so a new
// size has to be set in all three places.
constexpr int kItems = 16000;

// Each row mixes an integer, a float, a string, a word, a path, an object and a nested literal
// block, so one encode covers the types named at the top of the file.
constexpr const char* kBuild = R"(
    data: make block! 16000
    repeat i 16000 [
        append/only data reduce [
            i i * 1.5 append copy "item-" i 'alpha 'beta/gamma
            make object! [name: append copy "n" i count: i tags: [x y z]]
            [1 2 3 "nested" [4 5]]
        ]
    ]
    data
)";

// Python's build uses range(1, n + 1), so its rows are numbered 1 to 16000. Each of the four
// operations takes its best of seven runs. It prints six numbers, but main reads only the four
// times.
constexpr const char* kPython = R"(
import marshal, pickle, sys, time
def build(n):
    return [[i, i * 1.5, "item-%d" % i, "alpha", ("beta", "gamma"),
             {"name": "n%d" % i, "count": i, "tags": ["x", "y", "z"]},
             [1, 2, 3, "nested", [4, 5]]] for i in range(1, n + 1)]
def best(f, *args):
    b = 1e30
    for _ in range(7):
        t0 = time.perf_counter()
        r = f(*args)
        b = min(b, time.perf_counter() - t0)
    return b, r
def main():
    data = build(16000)
    m_enc, m = best(marshal.dumps, data)
    m_dec, _ = best(marshal.loads, m)
    p_enc, p = best(pickle.dumps, data, pickle.HIGHEST_PROTOCOL)
    p_dec, _ = best(pickle.loads, p)
    print(m_enc, m_dec, p_enc, p_dec, len(m), len(p))
main()
)";

// The structure is built once and then shared by both benchmarks. Its TYPE_NONE start value is
// what tells build_data that nothing has been built yet.
Cell g_data = {TYPE_NONE, 0, 0, 0};
// Holds the output of kelbin_encode. It is read by decode and by the byte count that main prints.
Cell g_encoded = {TYPE_NONE, 0, 0, 0};
// Best seconds of each benchmark. A value stays 0 when its benchmark is filtered out, and the rows
// printed at the end then show 0 ratios.
double g_encode = 0, g_decode = 0;

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void build_data() {
    // Both benchmarks call this, so only the first call boots the runtime and registers the root
    // callback.
    if (g_data.is(TYPE_BLOCK)) return;
    runtime_boot();
    // Marks each global as a one-cell range, so collections during encode or decode keep the data
    // and its encoding alive.
    gc_add_root_callback([] {
        gc_mark_cells(&g_data, &g_data + 1);
        gc_mark_cells(&g_encoded, &g_encoded + 1);
    });
    interp_run_on_big_stack([&] {
        // Keeps the lexed block reachable while interp_do_block allocates the structure.
        RootedCell block;
        lexer_scan_utf8(block.get(), reinterpret_cast<const uint8_t*>(kBuild), uint32_t(std::strlen(kBuild)), false,
                        true, true, false, nullptr, nullptr, nullptr, nullptr);
        interp_do_block(block.get(), &g_data);
    });
}

void encode(benchmark::State& state) {
    build_data();
    double best = 1e30;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        kelbin_encode(&g_data, KelbinForm::Compact, &g_encoded);
        best = std::min(best, seconds_since(t0));
    }
    g_encode = best;
    state.counters["bytes"] = binary_length(&g_encoded);
}

void decode(benchmark::State& state) {
    build_data();
    // Encoding again here lets decode run on its own when kelbin_encode is filtered out.
    kelbin_encode(&g_data, KelbinForm::Compact, &g_encoded);
    double best = 1e30;
    for (auto _ : state) {
        // A fresh rooted block each run keeps the decoded structure alive until the run ends.
        RootedCell out;
        block_make_at(out.get(), 1);
        auto t0 = std::chrono::steady_clock::now();
        // The copy falls inside the timed region, so g_decode includes copying about 1 MB. The
        // decoder then reads the copy, not g_encoded's storage.
        std::string bytes(reinterpret_cast<const char*>(binary_head(&g_encoded)), binary_length(&g_encoded));
        kelbin_decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out.get());
        best = std::min(best, seconds_since(t0));
    }
    g_decode = best;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("kelbin_encode", encode)->Iterations(7)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("kelbin_decode", decode)->Iterations(7)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    double m_enc = 0, m_dec = 0, p_enc = 0, p_dec = 0;
    if (!std::getenv("KEL_BENCH_NO_PEER")) {
        std::FILE* f = std::fopen("/tmp/kel_bench_kelbin.py", "w");
        if (f) {
            std::fputs(kPython, f);
            std::fclose(f);
        }
        if (std::FILE* pipe = popen("/usr/bin/python3.11 /tmp/kel_bench_kelbin.py", "r")) {
            // A short read zeroes only m_enc; the other three values keep whatever was parsed.
            if (std::fscanf(pipe, "%lf %lf %lf %lf", &m_enc, &m_dec, &p_enc, &p_dec) != 4) m_enc = 0;
            pclose(pipe);
        }
    }
    std::printf("\n%d items, %u bytes of compact Kelbin\n", kItems, binary_length(&g_encoded));
    std::printf("%-8s %10s %12s %12s %12s %12s\n", "", "kel (ms)", "marshal (ms)", "pickle (ms)", "marshal/kel",
                "pickle/kel");
    // Ratios are peer over Kel, so a value above 1 means Kel is faster. For example, 20 ms for Kel
    // against 30 ms for pickle prints 1.50. The ratio is 0 when no Kel time was recorded.
    auto row = [](const char* name, double kel, double m, double p) {
        std::printf("%-8s %10.2f %12.2f %12.2f %12.2f %12.2f\n", name, kel * 1e3, m * 1e3, p * 1e3,
                    kel > 0 ? m / kel : 0.0, kel > 0 ? p / kel : 0.0);
    };
    row("encode", g_encode, m_enc, p_enc);
    row("decode", g_decode, m_dec, p_dec);
    return 0;
}
