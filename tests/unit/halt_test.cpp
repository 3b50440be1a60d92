// Long work hears Ctrl-C: the codecs, checksums, fills and file transfers
// stop between slices when a halt is due, and the natives built on them
// leave their series whole.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "eval_fixture.h"
#include "thread_state.h"
#include "runtime/core/checksum.h"
#include "runtime/core/cycles.h"
#include "runtime/core/halt.h"
#include "runtime/loader/deflate.h"
#include "runtime/platform/bitmap.h"
#include "runtime/platform/files.h"
#include "runtime/platform/image_codec.h"
#include "runtime/platform/terminal.h"
#include "runtime/startup.h"

using namespace kel;

namespace {

using Bytes = std::vector<uint8_t>;

// A Ctrl-C request standing, and a place for its halt to land, while it
// lives.
struct HaltAsked {
    HaltAsked() {
        g_terminal_halt_catchers++;
        g_terminal_interrupt = 1;
    }
    ~HaltAsked() {
        g_terminal_interrupt = 0;
        g_terminal_halt_catchers--;
    }
};

// Three slices and a bit of bytes that compress well but not trivially.
Bytes big_bytes() {
    Bytes b(3 * kTerminalHaltSlice + 12345);
    for (size_t i = 0; i < b.size(); i++) b[i] = static_cast<uint8_t>((i * 7 + i / 1000) % 251);
    return b;
}

std::filesystem::path scratch_dir(const char* name) {
    auto dir = std::filesystem::temp_directory_path() / (std::string("kel-halt-") + name + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

std::string contents(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The slicing helpers: work of one slice never halts, longer work halts
// between slices, and held work is never halted from inside.
TEST(HaltSlices, HelpersAskBetweenSlicesOnly) {
    struct Halted {};
    HaltServe saved = g_halt_serve;
    g_halt_serve = [] { throw Halted{}; };
    HaltAsked asked;
    size_t slices = 0;
    auto count = [&](size_t, size_t) { slices++; };
    halt_sliced(kHaltSliceUnits, count);
    EXPECT_EQ(slices, 1u);
    slices = 0;
    EXPECT_THROW(halt_sliced(3 * kHaltSliceUnits, count), Halted);
    EXPECT_EQ(slices, 1u);
    HaltMarks marks;
    for (size_t i = 0; i < kHaltSliceUnits; i++) marks.pass(i);
    EXPECT_THROW(marks.pass(kHaltSliceUnits), Halted);
    {
        HaltHeld held;
        slices = 0;
        halt_sliced(3 * kHaltSliceUnits, count);
        EXPECT_EQ(slices, 3u);
    }
    g_halt_serve = saved;
}

using Routine = int32_t (*)(uint8_t*, size_t*, const uint8_t*, size_t);

TEST(HaltSlices, DeflateRoutinesStopAndShortWorkEnds) {
    Bytes in = big_bytes();
    struct Pair {
        Routine compress, decompress;
    } pairs[] = {{deflate_compress, deflate_decompress}, {zlib_compress, zlib_decompress}, {gzip_compress, gzip_decompress}};
    for (const Pair& p : pairs) {
        Bytes packed(deflate_bound(in.size()) + 32);
        size_t size = packed.size();
        ASSERT_EQ(p.compress(packed.data(), &size, in.data(), in.size()), DEFLATE_DONE);
        packed.resize(size);
        Bytes out(in.size());
        size_t out_size = out.size();
        {
            HaltAsked asked;
            size_t room = deflate_bound(in.size()) + 32;
            Bytes area(room);
            EXPECT_EQ(p.compress(area.data(), &room, in.data(), in.size()), DEFLATE_HALTED);
            EXPECT_EQ(p.decompress(out.data(), &out_size, packed.data(), packed.size()), DEFLATE_HALTED);
            // Less than a slice of work never asks.
            Bytes small(1000, 'x'), small_packed(deflate_bound(small.size()) + 32);
            size_t small_size = small_packed.size();
            EXPECT_EQ(p.compress(small_packed.data(), &small_size, small.data(), small.size()), DEFLATE_DONE);
        }
        out_size = out.size();
        ASSERT_EQ(p.decompress(out.data(), &out_size, packed.data(), packed.size()), DEFLATE_DONE);
        EXPECT_EQ(out, in);
    }
}

// A stream of empty stored blocks produces nothing, yet its length is
// work: the inflater asks as it reads.
TEST(HaltSlices, InflaterAsksOverBlocksThatProduceNothing) {
    Bytes stream;
    for (size_t i = 0; i < 2 * kTerminalHaltSlice / 5; i++)
        for (uint8_t b : {0x00, 0x00, 0x00, 0xFF, 0xFF}) stream.push_back(b);
    uint8_t out[1];
    size_t size = sizeof out;
    HaltAsked asked;
    EXPECT_EQ(deflate_decompress(out, &size, stream.data(), stream.size()), DEFLATE_HALTED);
}

TEST(HaltSlices, SlicedChecksumsEqualWholeOnesAndStop) {
    Bytes in = big_bytes();
    in.push_back(0xAB);  // an odd length: the TCP sum's last byte stands alone
    struct Case {
        ChecksumStep step;
        uint32_t start;
        uint32_t whole;
    } cases[] = {{checksum_crc32, 0, checksum_crc32(in.data(), in.size())},
                 {checksum_adler32, 1, checksum_adler32(in.data(), in.size())},
                 {checksum_tcp, 0xFFFF, checksum_tcp(in.data(), in.size())}};
    for (const Case& c : cases) {
        uint32_t sum = c.start;
        ASSERT_TRUE(checksum_sliced(c.step, in.data(), in.size(), &sum));
        EXPECT_EQ(sum, c.whole);
        HaltAsked asked;
        sum = c.start;
        EXPECT_FALSE(checksum_sliced(c.step, in.data(), in.size(), &sum));
    }
}

TEST(HaltSlices, PatternFillMatchesThePlainOneAndStops) {
    for (uint32_t unit : {1u, 3u, 16u, uint32_t(kTerminalHaltSlice) + 7}) {
        uint32_t count = uint32_t(3 * kTerminalHaltSlice / unit + 2);
        Bytes a(size_t(unit) * count), b(a.size());
        for (uint32_t i = 0; i < unit; i++) a[i] = b[i] = static_cast<uint8_t>(i * 13 + 1);
        memory_fill_pattern(a.data(), unit, count);
        ASSERT_TRUE(memory_fill_pattern_or_halt(b.data(), unit, count)) << unit;
        EXPECT_TRUE(a == b) << unit;
        HaltAsked asked;
        EXPECT_FALSE(memory_fill_pattern_or_halt(b.data(), unit, count)) << unit;
    }
}

TEST(HaltSlices, FileReadsStopAndWritesLeaveTheFile) {
    auto dir = scratch_dir("files");
    auto path = (dir / "f").string();
    { std::ofstream(path) << "old"; }
    Bytes in = big_bytes();
    {
        HaltAsked asked;
        int error = 0;
        EXPECT_FALSE(files_write(path, in.data(), in.size(), false, -1, &error));
        EXPECT_EQ(error, EINTR);
        EXPECT_FALSE(files_write(path, in.data(), in.size(), true, -1, &error));  // an append
        EXPECT_FALSE(files_write(path, in.data(), in.size(), false, 1, &error));  // at a position
    }
    EXPECT_EQ(contents(path), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);  // no temporary left
    ASSERT_TRUE(files_write(path, in.data(), in.size()));
    FileBytes read;
    {
        HaltAsked asked;
        errno = 0;
        EXPECT_FALSE(files_read(path, read));
        EXPECT_EQ(errno, EINTR);
    }
    FileBytes whole;
    ASSERT_TRUE(files_read(path, whole));
    EXPECT_TRUE(Bytes(whole.data(), whole.data() + whole.size()) == in);
    std::filesystem::remove_all(dir);
}

// Ctrl-C, as the terminal sends it, to this thread once it waits in ppoll;
// [sent] is set just before.
std::thread interrupt_when_waiting(std::atomic<bool>& sent) {
    pthread_t me = pthread_self();
    pid_t tid = test::this_thread_id();
    return std::thread([me, tid, &sent] {
        test::wait_until_thread_sleeps(tid, SYS_ppoll);
        sent = true;
        pthread_kill(me, SIGINT);
    });
}

// A FIFO with no one at its other end: opening it for reading or writing
// does not wait, and the wait for the other end ends with Ctrl-C, not
// before.
TEST(HaltSlices, FifoWithNoPeerWaitsUntilCtrlC) {
    terminal_signals_install();
    auto dir = scratch_dir("fifo");
    auto path = (dir / "p").string();
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    g_terminal_halt_catchers++;
    for (bool reading : {true, false}) {
        g_terminal_interrupt = 0;
        std::atomic<bool> sent{false};
        std::thread ctrl_c = interrupt_when_waiting(sent);
        FileBytes read;
        const uint8_t byte = 'x';
        bool done = reading ? files_read(path, read) : files_write(path, &byte, 1);
        bool ended_by_ctrl_c = sent;
        ctrl_c.join();
        EXPECT_FALSE(done) << reading;
        EXPECT_TRUE(ended_by_ctrl_c) << reading;
    }
    g_terminal_interrupt = 0;
    g_terminal_halt_catchers--;
    std::filesystem::remove_all(dir);
}

TEST(HaltSlices, ImageCodecsStopAndAPendingDecodeStaysPending) {
    const uint32_t w = 64, h = 64;
    std::vector<uint32_t> px(w * h);
    for (uint32_t i = 0; i < px.size(); i++) px[i] = bitmap_argb(255, i % 256, (i / 64) % 256, 7);
    for (int codec = 0; codec < kImageCodecCount; codec++) {
        std::vector<uint8_t> encoded;
        ASSERT_TRUE(image_codec_encode(codec, px.data(), w, h, &encoded)) << codec;
        bool corrupt = false;
        std::unique_ptr<Bitmap> pending = image_codec_decode(encoded.data(), encoded.size(), &corrupt);
        ASSERT_TRUE(pending) << codec;
        {
            HaltAsked asked;
            std::vector<uint8_t> again;
            EXPECT_FALSE(image_codec_encode(codec, px.data(), w, h, &again)) << codec;
            std::vector<uint32_t> out(px.size());
            EXPECT_FALSE(image_codec_decode_pixels(codec, encoded.data(), encoded.size(), w, h, out.data())) << codec;
            EXPECT_EQ(bitmap_pixels(*pending), nullptr) << codec;
            EXPECT_FALSE(pending->failed) << codec;
        }
        EXPECT_NE(bitmap_pixels(*pending), nullptr) << codec;
    }
}

// A zlib stream of 1 + 2064 x [periods] zero bytes: one block of the fixed
// codes holding a literal 0 and then matches of 258 bytes at distance 1,
// whose bits repeat every 8 matches (104 bits, 13 bytes).
Bytes zeros_zlib(size_t periods) {
    std::vector<int> bits = {1, 1, 0};  // the final block, fixed codes
    auto code = [&](uint32_t value, int n) {  // a Huffman code goes out from its top bit
        for (int i = n - 1; i >= 0; i--) bits.push_back(int(value >> i) & 1);
    };
    code(0x30, 8);  // the literal 0
    for (int i = 0; i < 16; i++) {
        code(0xC5, 8);  // length 258
        code(0, 5);     // distance 1
    }
    code(0, 7);  // end of block
    Bytes b((bits.size() + 7) / 8);
    for (size_t i = 0; i < bits.size(); i++) b[i / 8] |= uint8_t(bits[i] << (i % 8));
    Bytes z = {0x78, 0x01, b[0], b[1]};
    for (size_t i = 1; i < periods; i++) z.insert(z.end(), b.begin() + 2, b.begin() + 15);
    z.insert(z.end(), b.begin() + 15, b.end());
    uint64_t size = 1 + 2064 * uint64_t(periods);
    uint32_t adler = uint32_t(size % 65521) << 16 | 1;
    for (int shift : {24, 16, 8, 0}) z.push_back(uint8_t(adler >> shift));
    return z;
}

TEST(HaltSlices, ZerosStreamInflates) {
    Bytes z = zeros_zlib(100);
    Bytes out(1 + 206400);
    size_t size = out.size();
    ASSERT_EQ(zlib_decompress(out.data(), &size, z.data(), z.size()), DEFLATE_DONE);
    EXPECT_EQ(size, out.size());
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), long(out.size()));
}

// The natives: Ctrl-C comes while [work] runs, as a user typed it at the
// console (inside a catch named console); the halt lands there, and
// [whole] then holds.
struct HaltedWork : ::testing::Test {
    void SetUp() override { interp_run_on_big_stack([] { runtime_boot(); }); }

    static std::string run(const std::string& source) {
        return test::eval_mold(("do \"" + source + "\"").c_str());
    }
};

TEST_F(HaltedWork, SeriesStayWhole) {
    auto dir = scratch_dir("work");
    auto zeros = (dir / "zeros.z").string();
    {
        Bytes z = zeros_zlib(500000);  // a gigabyte
        std::ofstream(zeros, std::ios::binary).write(reinterpret_cast<const char*>(z.data()), std::streamsize(z.size()));
    }
    std::string read_zeros = "z: read/binary to-file {" + zeros + "}";
    struct Case {
        std::string setup;
        const char* work;
        const char* whole;
    } cases[] = {
        {read_zeros, "d: decompress z 'zlib", "not value? 'd"},
        {"z: none b: append/dup #{} #{5A} 100000000", "loop 20 [checksum b 'sha256]", "true"},
        {"b: none s: random append/dup copy [] [1 2 3 4 5 6 7 8 9 10] 100000 * grow s0: sort copy s", "sort/stable s",
         "s0 = sort s"},
        // A hash! permuted part-way indexes its values where they now stand.
        {"h: make hash! random s", "sort/stable h", "all [(index? find h 7) = index? find to block! h 7  s0 = to block! sort h]"},
        {"h: s: s0: none b: #{0102}", "insert/dup b #{03} 800000000", "b = #{0102}"},
        {"b: none t: copy {ab}", "insert/dup next t {xy} 300000000", "t = {ab}"},
        {"t: none k: [1 2]", "insert/dup next k [3 4] 20000000", "k = [1 2]"},
        // Text encoded into a binary: the bytes after the insertion go back.
        {"k: none b: #{0102} t: append/dup copy {} rejoin [to char! 233 {x }] 10000000 * grow", "insert next b t",
         "b = #{0102}"},
    };
    // The shorter inputs grow (`grow` times over) when the work ended
    // before Ctrl-C came, as on a fast machine or with the signalling
    // thread held back: work that never asks still fails, however long.
    for (const Case& c : cases) {
        std::string got;
        run("grow: 1");
        for (int growths = 0; growths <= 2; growths++) {
            if (growths) run("grow: grow * 2");
            g_terminal_interrupt = 0;
            run("recycle " + c.setup + " none");  // a molded result would stand unrooted
            std::thread ctrl_c([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                g_terminal_interrupt = 1;
            });
            got = run(std::string("catch/name [") + c.work + "] 'console");
            ctrl_c.join();
            if (got == "halt-request") break;
        }
        EXPECT_EQ(got, "halt-request") << c.work;
        EXPECT_EQ(g_terminal_interrupt, 0) << c.work;
        g_terminal_interrupt = 0;
        EXPECT_EQ(run(c.whole), "true") << c.work;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
