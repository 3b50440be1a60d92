// Decoding and encoding a 2-megapixel PNG and JPEG: through image! values
// (image-decode's path up to the first pixel access, image-encode's path to
// a binary!), against the libraries called directly (our overhead), and
// against python3.11 with Pillow (the Debian package) decoding and encoding
// the same bytes inside a function, as its users write it.
//
// The picture is 1600 x 1250: smooth gradients with a little noise, as a
// photograph has. Times per operation; the ratios printed at the end are
// ours over the library and ours over the peer (below 1.00x: faster).
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "runtime/core/gc.h"
#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/image.h"
#include "runtime/platform/image_codec.h"
#include "runtime/startup.h"

using namespace kel;

namespace {

// Each picture holds 1600 × 1250 = 2,000,000 pixels, one uint32_t each, so every decode or encode
// handles 8,000,000 bytes of pixels.
constexpr uint32_t kWidth = 1600, kHeight = 1250;

// Builds everything the benchmarks share, once: the source pixels, their PNG and JPEG bytes, and
// the image and binary cells made from them.
struct Setup {
    std::vector<uint32_t> pixels;
    std::vector<uint8_t> png, jpeg;
    Cell image{TYPE_NONE, 0, 0, 0}, png_bin{TYPE_NONE, 0, 0, 0}, jpeg_bin{TYPE_NONE, 0, 0, 0};
    // The guards are declared after the cells they take the address of, so the cells are
    // constructed first.
    GcRootCell keep_image{&image}, keep_png{&png_bin}, keep_jpeg{&jpeg_bin};
    Setup() {
        // Runs before any runtime call below.
        runtime_boot();
        pixels.resize(size_t(kWidth) * kHeight);
        // A fixed nonzero seed, so every run draws the same picture and xorshift never sticks at
        // zero.
        uint32_t x32 = 2463534242u;
        for (uint32_t y = 0; y < kHeight; y++)
            for (uint32_t x = 0; x < kWidth; x++) {
                // Each xorshift step changes the state, and the low 3 bits give noise from 0 to 7.
                x32 ^= x32 << 13, x32 ^= x32 >> 17, x32 ^= x32 << 5;
                uint32_t noise = x32 & 7;
                // Each channel is a ramp plus noise, masked to a byte. At the right edge, x = 1599
                // gives 1599 * 255 / 1600 = 254, and noise 7 makes 261, which the mask wraps to 5.
                // The third ramp stays below 256 before noise: (1599 + 1249) * 127 / 1600 = 226.
                pixels[size_t(y) * kWidth + x] =
                    bitmap_argb(255, (x * 255 / kWidth + noise) & 255, (y * 255 / kHeight + noise) & 255,
                                ((x + y) * 127 / kWidth + noise) & 255);
            }
        // The runtime codec makes the encoded bytes, so the runtime, the library and python all
        // decode identical input.
        image_codec_encode(CODEC_PNG, pixels.data(), kWidth, kHeight, &png);
        image_codec_encode(CODEC_JPEG, pixels.data(), kWidth, kHeight, &jpeg);
        // The pixels are copied into a bitmap that the image cell takes over; encode_kel encodes
        // this cell.
        auto b = bitmap_alloc(kWidth, kHeight);
        std::copy(pixels.begin(), pixels.end(), b->pixels.get());
        image_make_at(&image, std::move(b));
        binary_from_bytes(&png_bin, png.data(), png.size());
        binary_from_bytes(&jpeg_bin, jpeg.data(), jpeg.size());
    }
};
// A function-local static, built on the first call. Each benchmark calls it before its timed loop,
// so setup is never timed.
Setup& setup() {
    static Setup s;
    return s;
}

void decode_kel(benchmark::State& state, const Cell* bytes) {
    Cell out{TYPE_NONE, 0, 0, 0};
    GcRootCell keep(&out);
    // Only the decode and its pixel check are timed. Clearing the result and collecting happen
    // while paused, so each iteration starts without the previous image.
    for (auto _ : state) {
        image_decode(bytes, &out);
        // SkipWithError returns void, so this both reports the error and leaves the benchmark.
        if (!image_pixels(&out)) return state.SkipWithError("no pixels");
        state.PauseTiming();
        cell_set(&out, TYPE_NONE);
        gc_collect();
        state.ResumeTiming();
    }
}

void encode_kel(benchmark::State& state, int codec) {
    Cell out{TYPE_NONE, 0, 0, 0}, none{TYPE_NONE, 0, 0, 0};
    GcRootCell keep(&out);
    for (auto _ : state) {
        // The second argument is a none cell.
        image_encode(&setup().image, &none, codec, &out);
        state.PauseTiming();
        cell_set(&out, TYPE_NONE);
        gc_collect();
        state.ResumeTiming();
    }
}

void BM_png_decode_kel(benchmark::State& state) { decode_kel(state, &setup().png_bin); }
void BM_jpeg_decode_kel(benchmark::State& state) { decode_kel(state, &setup().jpeg_bin); }
void BM_png_encode_kel(benchmark::State& state) { encode_kel(state, CODEC_PNG); }
void BM_jpeg_encode_kel(benchmark::State& state) { encode_kel(state, CODEC_JPEG); }

// The libraries called directly, as a C program would: the same settings.
void BM_png_decode_lib(benchmark::State& state) {
    const std::vector<uint8_t>& png = setup().png;
    for (auto _ : state) {
        // The output buffer is allocated inside the timed loop, as the runtime's decode makes a
        // new image each time.
        std::unique_ptr<uint32_t[]> out(new uint32_t[size_t(kWidth) * kHeight]);
        png_image img = {};
        img.version = PNG_IMAGE_VERSION;
        // begin_read fills in the width, height and file format. The format field must then be set
        // to BGRA before finish_read, whose row stride is kWidth * 4 bytes.
        png_image_begin_read_from_memory(&img, png.data(), png.size());
        img.format = PNG_FORMAT_BGRA;
        png_image_finish_read(&img, nullptr, out.get(), int(kWidth * 4), nullptr);
        benchmark::DoNotOptimize(out.get());
    }
}

void BM_png_encode_lib(benchmark::State& state) {
    const std::vector<uint32_t>& px = setup().pixels;
    for (auto _ : state) {
        png_image img = {};
        img.version = PNG_IMAGE_VERSION;
        img.width = kWidth;
        img.height = kHeight;
        img.format = PNG_FORMAT_BGRA;
        // This is an upper bound on the encoded size. On return, size holds the number of bytes
        // actually written.
        png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(img);
        std::vector<uint8_t> out(size);
        png_image_write_to_memory(&img, out.data(), &size, 0, px.data(), int(kWidth * 4), nullptr);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_jpeg_decode_lib(benchmark::State& state) {
    const std::vector<uint8_t>& jpeg = setup().jpeg;
    for (auto _ : state) {
        std::unique_ptr<uint32_t[]> out(new uint32_t[size_t(kWidth) * kHeight]);
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
        jpeg_read_header(&cinfo, TRUE);
        // The output colour space has to be set between jpeg_read_header, which sets defaults, and
        // jpeg_start_decompress.
        cinfo.out_color_space = JCS_EXT_BGRA;
        jpeg_start_decompress(&cinfo);
        while (cinfo.output_scanline < cinfo.output_height) {
            // Each scanline is written straight into its row of the output: scanline * kWidth
            // pixels in.
            JSAMPROW row = reinterpret_cast<JSAMPROW>(out.get() + size_t(cinfo.output_scanline) * kWidth);
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(out.get());
    }
}

void BM_jpeg_encode_lib(benchmark::State& state) {
    const std::vector<uint32_t>& px = setup().pixels;
    for (auto _ : state) {
        jpeg_compress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_compress(&cinfo);
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&cinfo, &buffer, &size);
        cinfo.image_width = kWidth;
        cinfo.image_height = kHeight;
        cinfo.input_components = 4;
        // in_color_space must be set before jpeg_set_defaults, which reads it.
        cinfo.in_color_space = JCS_EXT_BGRA;
        jpeg_set_defaults(&cinfo);
        // Quality 90 matches what the python script passes to save.
        jpeg_set_quality(&cinfo, 90, TRUE);
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height) {
            JSAMPROW row = reinterpret_cast<JSAMPROW>(const_cast<uint32_t*>(px.data()) + size_t(cinfo.next_scanline) * kWidth);
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        std::vector<uint8_t> out(buffer, buffer + size);  // as ours, the bytes end in a buffer of our own
        std::free(buffer);
        benchmark::DoNotOptimize(out.data());
    }
}

// The peer: the best of 10 rounds, in seconds, as python prints it.
double python_seconds(const char* op, const char* format, const std::vector<uint8_t>& bytes) {
    // The bytes go to a file for each format, which the script reads. The function returns -1 when
    // the file, the pipe or the parse fails.
    std::string path = "/tmp/kel_bench_image_" + std::string(format);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return -1;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    // For encode, the input is decoded and converted to RGBA once, outside timing. The JPEG path
    // still converts to RGB inside the timed part, since saving JPEG needs RGB.
    std::string program = R"(
import io, sys, time
from PIL import Image
def main(op, fmt, path):
    data = open(path, 'rb').read()
    im = Image.open(io.BytesIO(data)).convert('RGBA')
    best = None
    for _ in range(10):
        t0 = time.perf_counter()
        if op == 'decode':
            Image.open(io.BytesIO(data)).load()
        else:
            out = io.BytesIO()
            if fmt == 'JPEG':
                im.convert('RGB').save(out, fmt, quality=90)
            else:
                im.save(out, fmt)
        t = time.perf_counter() - t0
        best = t if best is None or t < best else best
    print(best)
main(sys.argv[1], sys.argv[2], sys.argv[3])
)";
    // The quoted heredoc delimiter stops the shell from expanding anything in the script, and "-"
    // makes python read the script from stdin.
    std::string command = "/usr/bin/python3.11 - " + std::string(op) + " " + format + " " + path + " <<'EOF'\n" +
                          program + "EOF\n";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    double seconds = -1;
    // The script prints only the best time, so one float is read back.
    if (std::fscanf(p, "%lf", &seconds) != 1) seconds = -1;
    pclose(p);
    return seconds;
}

// Python measures its own time, which is handed over as manual time. Encode passes the encoded
// bytes, which the script decodes for its input.
void peer(benchmark::State& state, const char* op, const char* format, const std::vector<uint8_t>& bytes) {
    for (auto _ : state) {
        double s = python_seconds(op, format, bytes);
        if (s <= 0) return state.SkipWithError("python3.11 with Pillow did not run");
        state.SetIterationTime(s);
    }
}
void BM_png_decode_python(benchmark::State& state) { peer(state, "decode", "PNG", setup().png); }
void BM_png_encode_python(benchmark::State& state) { peer(state, "encode", "PNG", setup().png); }
void BM_jpeg_decode_python(benchmark::State& state) { peer(state, "decode", "JPEG", setup().jpeg); }
void BM_jpeg_encode_python(benchmark::State& state) { peer(state, "encode", "JPEG", setup().jpeg); }

// Registers three benchmarks for each name. The python one runs a single iteration, so each case
// starts one python process.
#define KEL_IMAGE_BENCH(name)                                                  \
    BENCHMARK(BM_##name##_kel)->Unit(benchmark::kMillisecond);                  \
    BENCHMARK(BM_##name##_lib)->Unit(benchmark::kMillisecond);                  \
    BENCHMARK(BM_##name##_python)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
KEL_IMAGE_BENCH(png_decode)
KEL_IMAGE_BENCH(png_encode)
KEL_IMAGE_BENCH(jpeg_decode)
KEL_IMAGE_BENCH(jpeg_encode)

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Any arguments that Initialize did not consume make the program exit with 1 before running.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    kel::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const char* name : {"png_decode", "png_encode", "jpeg_decode", "jpeg_encode"}) {
        // Iterations(1) and UseManualTime() add "/iterations:1/manual_time" to the python
        // benchmark's reported name, so the lookup must use that suffix.
        std::string ours = std::string("BM_") + name + "_kel", lib = std::string("BM_") + name + "_lib",
                    py = std::string("BM_") + name + "_python/iterations:1/manual_time";
        auto a = reporter.times.find(ours), b = reporter.times.find(lib), c = reporter.times.find(py);
        // Without our own time there is nothing to compare, and a ratio is printed only when its
        // divisor is positive.
        if (a == reporter.times.end()) continue;
        if (b != reporter.times.end() && b->second > 0)
            std::printf("ratio %-12s vs library %.2fx (target <= 1.10x)\n", name, a->second / b->second);
        if (c != reporter.times.end() && c->second > 0)
            std::printf("ratio %-12s vs python  %.2fx\n", name, a->second / c->second);
    }
    return 0;
}
