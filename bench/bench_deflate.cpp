// DEFLATE on 8 MB of text and 8 MB of JSON against zlib, in one run.
//
// Our encoder beside zlib level 1 (its fastest real compression), each
// writing a raw stream of the whole input; our inflater beside zlib's on
// the same zlib level-6 stream (dynamic blocks, what other tools write), and
// on our own stream. Throughput counts uncompressed bytes. After the runs the
// program prints MB/s against the goals and each time ratio, ours / zlib.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "runtime/loader/deflate.h"

namespace {

using Bytes = std::vector<uint8_t>;
// 8 << 20 is 8,388,608 bytes, shared by both inputs.
constexpr size_t kBytes = 8u << 20;

// One xorshift step: the state is advanced in place through the reference and also returned.
uint64_t next(uint64_t& x) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
}

// English-like prose: words drawn with a skewed frequency, sentences, lines.
const Bytes& text() {
    static const Bytes v = [] {
        static const char* words[] = {
            "the",     "of",      "and",     "to",       "a",        "in",       "is",      "that",    "for",
            "it",      "as",      "with",    "was",      "on",       "be",       "by",      "value",   "block",
            "series",  "word",    "context", "function", "returns",  "string",   "binary",  "number",  "when",
            "which",   "each",    "from",    "this",     "evaluates", "argument", "refinement", "error",
            "position", "length", "buffer",  "collector", "interpreter", "language", "console", "script",
        };
        constexpr size_t n = sizeof words / sizeof *words;
        Bytes out;
        uint64_t x = 0x2545F4914F6CDD1Dull;
        size_t line = 0, sentence = 0;
        while (out.size() < kBytes) {
            uint64_t r = next(x);
            // Squaring the uniform draw k and dividing by n pulls indexes toward zero. With 43
            // words, k = 20 gives 400 / 43 = 9, so low indexes come up far more often.
            const char* w = words[(r % n) * (r % n) / n];  // skewed toward the first words
            std::string word = w;
            // Subtracting 32 turns a lowercase ASCII first letter into uppercase at the start of
            // each sentence.
            if (sentence == 0) word[0] = static_cast<char>(word[0] - 32);
            // A sentence ends once its count passes 6 + r % 11, so it has 7 to 17 words. The last
            // word gets a period and the count restarts.
            if (++sentence > 6 + r % 11) word += ".", sentence = 0;
            out.insert(out.end(), word.begin(), word.end());
            // A line counts each word plus its separator. Once past 72 characters a newline
            // replaces the space and the count restarts.
            line += word.size() + 1;
            out.push_back(line > 72 ? '\n' : ' ');
            if (line > 72) line = 0;
        }
        // Both generators overshoot and are then cut to exactly kBytes, so the text and JSON
        // inputs have the same size.
        out.resize(kBytes);
        return out;
    }();
    return v;
}

// An array of records as a web service would return them.
const Bytes& json() {
    static const Bytes v = [] {
        static const char* names[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel"};
        static const char* tags[] = {"new", "sale", "red", "blue", "large", "small", "archived"};
        std::string out = "[";
        uint64_t x = 0x9E3779B97F4A7C15ull;
        char buf[256];
        // Records are appended until the string reaches kBytes. Every record after the first is
        // preceded by ",\n ".
        for (int id = 1; out.size() < kBytes; id++) {
            uint64_t r = next(x);
            // Each field draws on a different shift of the same 64-bit value r, so one draw fills
            // a whole record.
            std::snprintf(buf, sizeof buf,
                          "%s{\"id\":%d,\"name\":\"%s %s\",\"price\":%u.%02u,\"stock\":%u,\"tags\":[\"%s\",\"%s\"],"
                          "\"active\":%s}",
                          id > 1 ? ",\n " : "", id, names[r % 8], names[(r >> 8) % 8], unsigned(r >> 16) % 1000,
                          unsigned(r >> 32) % 100, unsigned(r >> 40) % 5000, tags[(r >> 3) % 7], tags[(r >> 11) % 7],
                          (r >> 20) & 1 ? "true" : "false");
            out += buf;
        }
        // The cut usually falls inside a record, and the closing bracket is never written.
        out.resize(kBytes);
        return Bytes(out.begin(), out.end());
    }();
    return v;
}

const Bytes& input(int which) { return which == 0 ? text() : json(); }

// windowBits -15 makes a raw DEFLATE stream with no zlib header or trailer. Sizing the output with
// deflateBound lets a single Z_FINISH call finish the stream, and the buffer is then trimmed to
// total_out.
Bytes zlib_stream(const Bytes& in, int level) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, in.size()));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// size goes in as the buffer's capacity and comes back as the number of bytes written, and the
// buffer is trimmed to that.
Bytes kel_stream(const Bytes& in) {
    Bytes out(kel::deflate_bound(in.size()));
    size_t size = out.size();
    kel::deflate_compress(out.data(), &size, in.data(), in.size());
    out.resize(size);
    return out;
}

// Both level-6 streams are built once on first use, outside any timed loop.
const Bytes& peer_stream(int which) {
    static const Bytes s[2] = {zlib_stream(text(), 6), zlib_stream(json(), 6)};
    return s[which];
}
const Bytes& own_stream(int which) {
    static const Bytes s[2] = {kel_stream(text()), kel_stream(json())};
    return s[which];
}

// Throughput counts uncompressed bytes. ratio% is compressed over uncompressed: 2,097,152 bytes
// out of 8,388,608 shows 25.
void done(benchmark::State& state, const Bytes& in, size_t compressed) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
    state.counters["ratio%"] = 100.0 * double(compressed) / double(in.size());
}

// The output buffer is allocated before the timed loop. size is reset to the buffer's capacity
// each pass because deflate_compress overwrites it with the written length.
void BM_deflate_kel(benchmark::State& state) {
    const Bytes& in = input(static_cast<int>(state.range(0)));
    Bytes out(kel::deflate_bound(in.size()));
    size_t size = 0;
    for (auto _ : state) {
        size = out.size();
        kel::deflate_compress(out.data(), &size, in.data(), in.size());
        benchmark::DoNotOptimize(out.data());
    }
    done(state, in, size);
}

void BM_deflate_zlib1(benchmark::State& state) {
    const Bytes& in = input(static_cast<int>(state.range(0)));
    size_t size = 0;
    // zlib_stream allocates its buffer and sets up a z_stream on every call, so zlib's timings
    // include that setup.
    for (auto _ : state) size = zlib_stream(in, 1).size();
    done(state, in, size);
}

// The template argument chooses where the compressed stream comes from, so one body measures both
// the zlib-made streams and our own.
template <const Bytes& (*Stream)(int)>
void BM_inflate_kel(benchmark::State& state) {
    int which = static_cast<int>(state.range(0));
    const Bytes &in = input(which), &stream = Stream(which);
    Bytes out(in.size());
    for (auto _ : state) {
        size_t size = out.size();
        // A run counts only if inflation reports DEFLATE_DONE and produces exactly the original
        // length.
        if (kel::deflate_decompress(out.data(), &size, stream.data(), stream.size()) != kel::DEFLATE_DONE ||
            size != in.size())
            return state.SkipWithError("inflate failed");
        benchmark::DoNotOptimize(out.data());
    }
    done(state, in, stream.size());
}

template <const Bytes& (*Stream)(int)>
void BM_inflate_zlib(benchmark::State& state) {
    int which = static_cast<int>(state.range(0));
    const Bytes &in = input(which), &stream = Stream(which);
    Bytes out(in.size());
    for (auto _ : state) {
        z_stream z{};
        // -15 tells zlib to expect a raw stream with no header, matching both stream sources.
        inflateInit2(&z, -15);
        z.next_in = const_cast<Bytef*>(stream.data());
        z.avail_in = static_cast<uInt>(stream.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        int r = inflate(&z, Z_FINISH);
        inflateEnd(&z);
        // Anything other than Z_STREAM_END means the stream did not inflate completely in one
        // call.
        if (r != Z_STREAM_END) return state.SkipWithError("inflate failed");
        benchmark::DoNotOptimize(out.data());
    }
    done(state, in, stream.size());
}

// Argument 0: text, 1: JSON.
BENCHMARK(BM_deflate_kel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_deflate_zlib1)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// These benchmark names include the template argument text, such as
// "BM_inflate_kel<peer_stream>/0", and main's pair names match that form.
BENCHMARK(BM_inflate_kel<peer_stream>)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_inflate_zlib<peer_stream>)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_inflate_kel<own_stream>)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_inflate_zlib<own_stream>)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    kel::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const struct {
        const char* what;
        std::string ours, peer;
        double goal;  // MB/s
    } pairs[] = {
        {"deflate text vs zlib -1", "BM_deflate_kel/0", "BM_deflate_zlib1/0", 100},
        {"deflate json vs zlib -1", "BM_deflate_kel/1", "BM_deflate_zlib1/1", 100},
        {"inflate text (zlib -6 stream)", "BM_inflate_kel<peer_stream>/0", "BM_inflate_zlib<peer_stream>/0", 150},
        {"inflate json (zlib -6 stream)", "BM_inflate_kel<peer_stream>/1", "BM_inflate_zlib<peer_stream>/1", 150},
        {"inflate text (our stream)", "BM_inflate_kel<own_stream>/0", "BM_inflate_zlib<own_stream>/0", 150},
        {"inflate json (our stream)", "BM_inflate_kel<own_stream>/1", "BM_inflate_zlib<own_stream>/1", 150},
    };
    for (const auto& p : pairs) {
        auto a = reporter.times.find(p.ours), b = reporter.times.find(p.peer);
        if (a == reporter.times.end() || b == reporter.times.end() || b->second <= 0) continue;
        // For example, 8,388,608 bytes inflated in 50 ms is 8.39 MB / 0.05 s, about 168 MB/s.
        double mbps = double(kBytes) / 1e6 / (a->second / 1e3);  // times are in ms
        std::printf("ratio %-32s %.2fx   ours %.0f MB/s (goal %.0f)\n", p.what, a->second / b->second, mbps, p.goal);
    }
    return 0;
}
