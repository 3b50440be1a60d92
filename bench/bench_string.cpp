// find of a 10-character pattern in 10 MB of text against
// std::string_view::find.
//
// The text is lower-case prose (random words from a small list, so the
// pattern's first letter is common) with the pattern once, near the end.
// Each program run prints its ratios at the end:
//   find/peer        default find (case folded) on unit-1 text
//   find/case/peer   find/case on unit-1 text
//   find/unit2/peer  default find on the same text stored at unit 2
// The peer is std::string_view::find over the same bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "runtime/datatypes/string.h"
#include "runtime/core/memory.h"

using namespace kel;

namespace {

// 10 << 20 is 10,485,760 bytes, which is also the byte count every benchmark below reports per
// iteration.
constexpr size_t kTextBytes = 10 << 20;
constexpr const char* kPattern = "quizzingly";

// The text is built on the first call only; every later call returns the same string, so all
// finders search identical bytes.
const std::string& prose() {
    static std::string text = [] {
        // Only "quick", "quietly" and "quiz" begin with "qu", and "quiz" is always followed by a
        // blank, so the pattern's first letters often match partway but never fully before the
        // planted copy.
        const char* words[] = {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dogs", "while",
                               "reading", "quietly", "and", "then", "some", "more", "plain", "words", "quiz"};
        const size_t nwords = sizeof words / sizeof *words;
        std::string out;
        out.reserve(kTextBytes + 64);
        // A fixed seed makes the text the same on every run.
        uint32_t seed = 12345;
        while (out.size() < kTextBytes) {
            seed = seed * 1103515245 + 12345;
            out += words[(seed >> 16) % nwords];
            // One separator in twelve is a newline: (seed >> 8) % 12 == 0 picks '\n'.
            out += (seed >> 8) % 12 ? ' ' : '\n';
        }
        // Cuts the last word so the text is exactly kTextBytes long.
        out.resize(kTextBytes);
        // Overwrites 10 bytes at 10,485,760 − 524,288 = 9,961,472 (95% in) without changing the
        // size, so every correct find returns 9,961,472.
        out.replace(kTextBytes - kTextBytes / 20, std::strlen(kPattern), kPattern);
        return out;
    }();
    return text;
}

// Each runtime init step runs only when it has not already been done; text1 and text2 hold the
// same characters at units 1 and 2, sized to the text, and the pattern gets room for 16.
struct Setup {
    Cell text1, text2, pattern;
    Setup() {
        if (!memory_ready()) memory_init();
        if (!g_memory.node_frames_head) node_frame_make(kNodeFrameCapacity);
        if (!g_memory.series_frames_head) series_frame_make();
        string_init();
        const std::string& t = prose();
        string_make(&text1, uint32_t(t.size()), 1);
        string_append_ascii(&text1, t);
        string_make(&text2, uint32_t(t.size()), 2);
        string_append_ascii(&text2, t);
        string_make(&pattern, 16, 1);
        string_append_ascii(&pattern, kPattern);
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

// Copies the cells into locals before the call; only case_ differs from FindArgs' defaults, false
// giving the folded search; data1 of the result is the match index compared with the peer's.
uint32_t find_index(const Cell& text, bool case_) {
    Cell s = text, v = setup().pattern;
    FindArgs a;
    a.case_ = case_;
    return string_find(&s, &v, a)->data1;
}

// Byte offset of the first match in the same text, used as the expected index.
size_t peer_find() { return std::string_view(prose()).find(kPattern); }

void BM_FindFolded(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(find_index(setup().text1, false));
    // Bytes counts the whole text although the search stops 95% of the way in.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTextBytes));
}
void BM_FindCase(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(find_index(setup().text1, true));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTextBytes));
}
void BM_FindFoldedUnit2(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(find_index(setup().text2, false));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTextBytes));
}
void BM_StringViewFind(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(peer_find());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTextBytes));
}

BENCHMARK(BM_FindFolded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindCase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindFoldedUnit2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StringViewFind)->Unit(benchmark::kMillisecond);

// Best of several timed runs of [f], in seconds.
template <class F> double best_time(F f) {
    // Starts above any real time so the first run always replaces it.
    double best = 1e9;
    for (int i = 0; i < 15; i++) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
        if (d.count() < best) best = d.count();
    }
    return best;
}

// Times are only compared once all three finds agree with the peer; a ratio of 2.00 means, for
// example, 3 ms against the peer's 1.5 ms.
void print_ratios() {
    Setup& s = setup();
    size_t want = peer_find();
    if (find_index(s.text1, false) != want || find_index(s.text1, true) != want || find_index(s.text2, false) != want) {
        std::printf("find disagrees with the peer\n");
        return;
    }
    double peer = best_time([] { benchmark::DoNotOptimize(peer_find()); });
    double folded = best_time([&] { benchmark::DoNotOptimize(find_index(s.text1, false)); });
    double exact = best_time([&] { benchmark::DoNotOptimize(find_index(s.text1, true)); });
    double wide = best_time([&] { benchmark::DoNotOptimize(find_index(s.text2, false)); });
    std::printf("text: %zu bytes, pattern \"%s\" at %zu\n", kTextBytes, kPattern, want);
    std::printf("ratio find/peer (folded find vs string_view::find): %.2f\n", folded / peer);
    std::printf("ratio find/case/peer: %.2f\n", exact / peer);
    std::printf("ratio find/unit2/peer: %.2f\n", wide / peer);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs after the registered benchmarks, so its timings follow theirs.
    print_ratios();
    return 0;
}
