// The DEFLATE codec and its zlib and gzip containers, with zlib as the
// independent peer: our streams inflate with zlib, zlib's with ours.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/core/checksum.h"
#include "runtime/loader/deflate.h"
#include "runtime/platform/terminal.h"

using namespace kel;

namespace {

using Bytes = std::vector<uint8_t>;
using Routine = int32_t (*)(uint8_t*, size_t*, const uint8_t*, size_t);

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Reads two hex digits per byte, so "4B4C" gives {0x4B, 0x4C}. A lone trailing digit is dropped,
// because the loop needs both h[0] and h[1].
Bytes hex(const char* h) {
    Bytes out;
    for (; h[0] && h[1]; h += 2) out.push_back(static_cast<uint8_t>(std::stoi(std::string(h, 2), nullptr, 16)));
    return out;
}

// size is what the routine wrote back through its size pointer, and it may exceed the area when
// the area was too small. data holds only the bytes that fit in the area.
struct Result {
    int32_t code;
    size_t size;
    Bytes data;  // the area's bytes that were written
};

// The routine receives the area's length in size and writes back its own count. data is cut to
// min(size, area), so with an area of 64 and a reported 200 it keeps 64 bytes while size stays
// 200.
Result run(Routine f, const Bytes& in, size_t area) {
    Bytes out(area);
    size_t size = area;
    int32_t code = f(out.data(), &size, in.data(), in.size());
    out.resize(std::min(size, area));
    return {code, size, out};
}

// Runs [f] with an area as large as it asks for.
Result run_fit(Routine f, const Bytes& in) {
    // The first try uses 64 bytes. On DEFLATE_TOO_SMALL the reported size is the exact length
    // needed, as AreaTooSmallGivesTheExactSize checks, so the second run is given exactly that.
    Result r = run(f, in, 64);
    if (r.code == DEFLATE_TOO_SMALL) r = run(f, in, r.size);
    return r;
}

Bytes compress_with(Routine f, const Bytes& in) {
    // Every encoder, raw and zlib as well as gzip, is given an area of gzip_bound of the input
    // length; the EXPECT flags any case where that is not enough.
    Result r = run(f, in, gzip_bound(in.size()));
    EXPECT_EQ(r.code, DEFLATE_DONE);
    return r.data;
}

// zlib's inflate with [window_bits] (-15 raw, 15 zlib, 31 gzip); empty on failure.
bool peer_inflate(const Bytes& in, int window_bits, Bytes& out) {
    // Zero-initialising the stream leaves zalloc, zfree and opaque null, which zlib takes as its
    // default allocator.
    z_stream z{};
    if (inflateInit2(&z, window_bits) != Z_OK) return false;
    out.assign(std::max<size_t>(in.size() * 4, 1024), 0);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    int r = Z_OK;
    // A Z_BUF_ERROR with output space left means zlib can make no progress on the input it has, as
    // with a truncated stream, so the loop stops. With no space left it only needed room, so the
    // buffer doubles on the next pass. Only Z_STREAM_END counts as success.
    while (r == Z_OK) {
        if (z.total_out == out.size()) out.resize(out.size() * 2);
        z.next_out = out.data() + z.total_out;
        z.avail_out = static_cast<uInt>(out.size() - z.total_out);
        r = inflate(&z, Z_NO_FLUSH);
        if (r == Z_BUF_ERROR && z.avail_out) break;
        if (r == Z_BUF_ERROR) r = Z_OK;
    }
    out.resize(z.total_out);
    inflateEnd(&z);
    return r == Z_STREAM_END;
}

// zlib's deflate with the given parameters; [flush_every] > 0 ends a block
// with a full flush (an empty stored block) after every that many bytes.
Bytes peer_deflate(const Bytes& in, int level, int window_bits, int strategy = Z_DEFAULT_STRATEGY,
                   size_t flush_every = 0, gz_header* header = nullptr) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, strategy), Z_OK);
    if (header) deflateSetHeader(&z, header);
    // Room for the output: zlib's bound plus 64 bytes of slack, plus 8 bytes for each flush chunk
    // to hold the empty stored blocks the full flushes add.
    Bytes out(deflateBound(&z, in.size()) + 64 + (flush_every ? in.size() / flush_every * 8 : 0));
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // Without flushing, the whole input goes in one step. The max with 1 keeps the step above
    // zero, so empty input still advances.
    size_t step = flush_every ? flush_every : std::max<size_t>(in.size(), 1);
    for (size_t at = 0;; at += step) {
        // at can run past the end, so both the pointer and the length are clamped. With 2000 bytes
        // and flush_every 777 the chunks are 777, 777 and 446, and the third is last and sent with
        // Z_FINISH. Empty input makes the first chunk empty and last at once.
        size_t n = std::min(step, in.size() - std::min(at, in.size()));
        z.next_in = const_cast<Bytef*>(in.data() + std::min(at, in.size()));
        z.avail_in = static_cast<uInt>(n);
        bool last = at + n >= in.size();
        // Every chunk but the last ends with Z_FULL_FLUSH, the block boundary that flush_every
        // asks for.
        int r = deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH);
        if (last) {
            EXPECT_EQ(r, Z_STREAM_END);
            break;
        }
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Test data: text, the project's own sources, binary, runs, noise.
Bytes noise(size_t n, uint64_t seed) {
    // An xorshift generator with shifts 13, 7 and 17 takes one step per byte and keeps the low
    // byte. Each seed gives a fixed sequence, and a zero seed would give only zeros.
    Bytes out(n);
    for (auto& b : out) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        b = static_cast<uint8_t>(seed);
    }
    return out;
}

// Concatenates every entry of the two directories under KEL_SOURCE_DIR, in the order
// directory_iterator yields them, without descending into subdirectories.
Bytes project_sources() {
    Bytes all;
    for (const char* dir : {"runtime/loader", "runtime/core"})
        for (const auto& f : std::filesystem::directory_iterator(std::string(KEL_SOURCE_DIR) + "/" + dir)) {
            std::ifstream s(f.path(), std::ios::binary);
            all.insert(all.end(), std::istreambuf_iterator<char>(s), std::istreambuf_iterator<char>());
        }
    return all;
}

// The fixed seed makes the word sequence the same on every call. Words are picked by x % 9, and
// the result is cut to exactly n bytes, possibly mid-word.
Bytes text(size_t n) {
    static const char* words[] = {"the ", "value ", "block ", "series ", "of ", "a ", "word\n", "context ", "and "};
    Bytes out;
    uint64_t x = 88172645463325252ull;
    while (out.size() < n) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        const char* w = words[x % 9];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    out.resize(n);
    return out;
}

// Repeats that sit just inside and just outside the 32 KB window, and
// matches longer than 258 bytes.
Bytes window_edges() {
    // The layout is 32467 noise bytes, then a 300-byte chunk twice, the second repeating the first
    // at distance 300. Next come 32769 fresh noise bytes, then their first 1000 bytes again at
    // distance 32769, one beyond a 32768-byte window. Last is a run of 5000 'z' for matches longer
    // than 258.
    Bytes chunk = noise(300, 7), out = noise(32767 - 300, 8);
    Bytes a = out;
    a.insert(a.end(), chunk.begin(), chunk.end());
    a.insert(a.end(), chunk.begin(), chunk.end());
    Bytes far = noise(32769, 9);
    a.insert(a.end(), far.begin(), far.end());
    a.insert(a.end(), far.begin(), far.begin() + 1000);
    a.insert(a.end(), 5000, 'z');
    return a;
}

struct Sample {
    const char* name;
    Bytes data;
};

// The list is built once on first use, so the project sources are read from disk a single time per
// process.
const std::vector<Sample>& samples() {
    static const std::vector<Sample> s = {
        {"empty", {}},
        {"one byte", {0x41}},
        {"two bytes", {0x00, 0xFF}},
        {"run", Bytes(100000, 'a')},
        {"text", text(300000)},
        {"sources", project_sources()},
        {"noise", noise(200000, 1)},
        {"window edges", window_edges()},
        // Input that begins as a stream of each container: every input is
        // packed, a compressed file too.
        {"gzip file", peer_deflate(text(20000), 6, 31)},
        {"zlib stream", peer_deflate(text(20000), 6, 15)},
        {"gzip magic alone", {0x1F, 0x8B, 0x08}},
        {"all bytes", [] {
             // Each byte is i*(r+1) truncated to eight bits: round 0 gives 0..255 in order, and
             // later rounds give other multiples.
             Bytes b;
             for (int r = 0; r < 40; r++)
                 for (int i = 0; i < 256; i++) b.push_back(static_cast<uint8_t>(i * (r + 1)));
             return b;
         }()},
    };
    return s;
}

// A bit writer for hand-made streams: fields least significant bit first,
// Huffman codes most significant bit first.
struct Bits {
    Bytes out;
    uint32_t used = 0;  // bits used in the last byte
    // Bits are appended from bit 0 upward. When used is a multiple of 8, which includes the start
    // with out empty, a new zero byte is pushed and used restarts at 0.
    void put(uint32_t value, int n) {
        for (int i = 0; i < n; i++) {
            if (used % 8 == 0) out.push_back(0), used = 0;
            out.back() |= ((value >> i) & 1) << used++;
        }
    }
    // Sends the code's bits from its top bit down through put, so code(0b110, 3) emits 1, 1, 0 in
    // stream order.
    void code(uint32_t code, int n) {
        for (int i = n - 1; i >= 0; i--) put((code >> i) & 1, 1);
    }
};

// Canonical codes of a set of code lengths.
std::vector<uint32_t> canonical(const std::vector<int>& lengths) {
    // Counts codes per length, ignoring length 0 so unused symbols shift nothing. Each length's
    // first code is the previous length's first code plus that length's count, shifted left.
    // Example: lengths {2, 1, 3, 3} give next[1]=0, next[2]=2 and next[3]=6, so the codes are 10,
    // 0, 110 and 111. Lengths must be below 16.
    int count[16] = {};
    for (int l : lengths) count[l]++;
    count[0] = 0;
    uint32_t next[16] = {}, code = 0;
    for (int b = 1; b < 16; b++) next[b] = code = (code + count[b - 1]) << 1;
    std::vector<uint32_t> codes(lengths.size());
    for (size_t s = 0; s < lengths.size(); s++)
        if (lengths[s]) codes[s] = next[lengths[s]]++;
    return codes;
}

// Writes a final dynamic block header for [lit] and [dist] code lengths,
// sent one length symbol each, through a complete code-length code; then
// [tail] may add length symbols (pairs of symbol and its extra bits) before
// the header is closed.
struct Dynamic {
    Bits bits;
    std::vector<int> lit, dist;
    std::vector<int> length_lengths = std::vector<int>(19, 0);
    std::vector<uint32_t> length_codes;

    // In the code-length code, symbols 0..12 get 4 bits and 13..18 get 5, so 13/16 + 6/32 = 1 and
    // the code is complete. Then come BFINAL 1 and BTYPE 2, HLIT and HDIST as the sizes minus 257
    // and minus 1, and HCLEN 15 for all 19 lengths, each written in the format's permuted order.
    // lit needs 257..288 entries and dist 1..32 to fit the 5-bit fields.
    Dynamic(std::vector<int> l, std::vector<int> d) : lit(std::move(l)), dist(std::move(d)) {
        for (int s = 0; s < 19; s++) length_lengths[s] = s < 13 ? 4 : 5;
        length_codes = canonical(length_lengths);
        static const int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        bits.put(1, 1);
        bits.put(2, 2);
        bits.put(static_cast<uint32_t>(lit.size() - 257), 5);
        bits.put(static_cast<uint32_t>(dist.size() - 1), 5);
        bits.put(15, 4);
        for (int s : kOrder) bits.put(length_lengths[s], 3);
    }
    // Writes one code-length symbol and its extra bits; for instance, symbol 18 with 127 in 7 bits
    // asks for 11 + 127 = 138 zeros.
    void length_symbol(int s, uint32_t extra = 0, int extra_bits = 0) {
        bits.code(length_codes[s], length_lengths[s]);
        bits.put(extra, extra_bits);
    }
    // Sends each length as its own literal symbol with no repeats, so every length must be in
    // 0..15.
    void lengths() {
        for (int l : lit) length_symbol(l);
        for (int l : dist) length_symbol(l);
    }
    void symbol(const std::vector<uint32_t>& codes, const std::vector<int>& lens, int s) { bits.code(codes[s], lens[s]); }
};

// Later pairs overwrite earlier ones on the same symbol.
std::vector<int> lengths_with(size_t n, std::initializer_list<std::pair<int, int>> set) {
    std::vector<int> v(n, 0);
    for (auto [s, l] : set) v[s] = l;
    return v;
}

// The encoder as the format defines it, one rule at a time, slowly: the
// reference the fast encoder must match byte for byte.
Bytes reference_deflate(const Bytes& in) {
    Bits w;
    // The format's fixed literal/length code: 0..143 in 8 bits from 0x30, 144..255 in 9 bits from
    // 0x190, 256..279 in 7 bits from 0, and 280..287 in 8 bits from 0xC0.
    auto fixed = [&](uint32_t s) {
        if (s < 144) w.code(0x30 + s, 8);
        else if (s < 256) w.code(0x190 + s - 144, 9);
        else if (s < 280) w.code(s - 256, 7);
        else w.code(0xC0 + s - 280, 8);
    };
    // Base lengths and their extra-bit counts for length symbols 257..285, then base distances and
    // extra bits for distance codes 0..29, as the format defines them.
    static const int lb[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                               31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const int le[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static const int db[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                               193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    static const int de[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    // Packs three bytes into 24 bits; callers check that p + 3 does not pass the input's end.
    auto at3 = [&](size_t p) { return uint32_t(in[p]) << 16 | uint32_t(in[p + 1]) << 8 | in[p + 2]; };
    // Mixes the 24-bit key and keeps 10 bits, selecting one of 1024 buckets of four slots each in
    // table.
    auto hash = [](uint32_t x) {
        x ^= x >> 16, x *= 0x7FEB352Du, x ^= x >> 15, x *= 0x846CA68Bu, x ^= x >> 16;
        return x & 0x3FF;
    };
    // Each slot holds an earlier start position, or -1 while empty.
    std::vector<long> table(1024 * 4, -1);
    // The whole input goes into a single final block with fixed codes (BFINAL 1, BTYPE 1).
    w.put(1, 1);
    w.put(1, 2);
    size_t n = in.size();
    for (size_t p = 0; p < n;) {
        size_t len = 0, dist = 0;
        // Matches are sought only from position 3 on and while three bytes remain. Slots are tried
        // in order 0..3, and the first one that lies within 32767 bytes back and agrees on three
        // bytes is taken. It is then extended up to 258 bytes or the input's end. The first hit
        // wins, not the longest.
        if (p >= 3 && p + 3 <= n)
            for (int k = 0; k < 4 && !len; k++) {
                long e = table[hash(at3(p)) * 4 + k];
                if (e < 0 || !(p < size_t(e) + 32768) || at3(e) != at3(p)) continue;
                len = 3;
                while (len < 258 && p + len < n && in[e + len] == in[p + len]) len++;
                dist = p - e;
            }
        if (len) {
            // Picks the largest base not above len. len 10 gives index 7, symbol 264 with no extra
            // bits; len 257 gives index 27, symbol 284 with 30 in 5 extra bits.
            int s = 28;
            while (lb[s] > int(len)) s--;
            fixed(257 + s);
            w.put(uint32_t(len - lb[s]), le[s]);
            // The same search runs over distances, and the fixed distance code is the index in 5
            // bits. Distance 300 gives index 16 (base 257) with 43 in 7 extra bits.
            int d = 29;
            while (db[d] > int(dist)) d--;
            w.code(d, 5);
            w.put(uint32_t(dist - db[d]), de[d]);
        } else {
            fixed(in[p]);
        }
        // Only the start of each literal or match is inserted, never positions inside a match. The
        // bucket comes from the three bytes at start, but the slot comes from the three bytes at
        // the new p. Nothing is inserted once fewer than three bytes follow. A run of 'x'
        // therefore fills one slot, giving three literals and then distance-1 matches.
        size_t start = p;
        p += len ? len : 1;
        if (p + 3 <= n) {
            uint32_t y = at3(p);
            table[hash(at3(start)) * 4 + (((y >> 14) - y) & 3)] = long(start);
        }
    }
    // End-of-block symbol; the unused high bits of the last byte stay zero.
    fixed(256);
    return w.out;
}

}  // namespace

// run_fit removes any dependence on the area size, so only the code and the exact bytes are
// compared.
TEST(Deflate, KnownStreams) {
    struct Case {
        Routine f;
        std::string in;
        const char* out;
    } cases[] = {
        {deflate_compress, "", "0300"},
        {deflate_compress, "aaaaaaaaaa", "4B4C4C840200"},
        {deflate_compress, "abc", "4B4C4A0600"},
        {zlib_compress, "abc", "78014B4C4A0600024D0127"},
        {gzip_compress, "abc", "1F8B0800000000000404" "4B4C4A0600" "C2412435" "03000000"},
        // Input that is itself a gzip stream is packed like any other.
        {gzip_compress, "\x1F\x8B\x08xyz", "1F8B080000000000040493EFE6A8A8AC0200F4DB0F5406000000"},
    };
    for (const auto& c : cases) {
        Result r = run_fit(c.f, bytes(c.in));
        EXPECT_EQ(r.code, DEFLATE_DONE) << c.in;
        EXPECT_EQ(r.data, hex(c.out)) << c.in;
    }
}

TEST(Deflate, EncoderFollowsTheFormatRules) {
    // A run: three literals, then distance-1 matches of at most 258 bytes.
    Bytes run = compress_with(deflate_compress, Bytes(1000, 'x'));
    EXPECT_EQ(run, reference_deflate(Bytes(1000, 'x')));
    // Every sample, the empty input included, must encode to exactly the reference's bytes.
    for (const auto& s : samples()) EXPECT_EQ(compress_with(deflate_compress, s.data), reference_deflate(s.data)) << s.name;
}

TEST(Deflate, OurStreamsInflateWithThePeer) {
    struct Frame {
        Routine f;
        int window_bits;
    } frames[] = {{deflate_compress, -15}, {zlib_compress, 15}, {gzip_compress, 31}};
    // Each sample goes through each container and is read back by zlib with the window bits that
    // select raw, zlib or gzip parsing.
    for (const auto& s : samples())
        for (const auto& fr : frames) {
            Bytes peer;
            ASSERT_TRUE(peer_inflate(compress_with(fr.f, s.data), fr.window_bits, peer)) << s.name;
            EXPECT_TRUE(peer == s.data) << s.name;
        }
}

TEST(Deflate, PeerStreamsInflateWithOurs) {
    Bytes sources = project_sources(), mixed = text(100000);
    Bytes tail = noise(50000, 3);
    mixed.insert(mixed.end(), tail.begin(), tail.end());
    for (const auto& s : samples())
        for (int level = 0; level <= 9; level++) {
            Result r = run_fit(deflate_decompress, peer_deflate(s.data, level, -15));
            EXPECT_EQ(r.code, DEFLATE_DONE) << s.name << " level " << level;
            EXPECT_TRUE(r.data == s.data) << s.name << " level " << level;
        }
    // Each strategy is tried with and without a full flush every 777 bytes, on 100000 bytes of
    // text followed by 50000 of noise.
    for (int strategy : {Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED})
        for (size_t flush : {size_t(0), size_t(777)}) {
            Result r = run_fit(zlib_decompress, peer_deflate(mixed, 6, 15, strategy, flush));
            EXPECT_EQ(r.code, DEFLATE_DONE) << strategy;
            EXPECT_TRUE(r.data == mixed) << strategy;
        }
    // A small window and a gzip header with every optional field.
    Result small = run_fit(deflate_decompress, peer_deflate(sources, 9, -9));
    EXPECT_TRUE(small.code == DEFLATE_DONE && small.data == sources);
    gz_header h{};
    Bytef extra[] = {1, 2, 3, 4, 5}, name[] = "name.txt", comment[] = "a comment";
    // Setting hcrc makes zlib write a header CRC, which the gzip reader must accept along with the
    // extra, name and comment fields.
    h.extra = extra, h.extra_len = sizeof extra, h.name = name, h.comment = comment, h.hcrc = 1;
    Result gz = run_fit(gzip_decompress, peer_deflate(sources, 6, 31, Z_DEFAULT_STRATEGY, 0, &h));
    EXPECT_EQ(gz.code, DEFLATE_DONE);
    EXPECT_TRUE(gz.data == sources);
}

TEST(Deflate, AreaTooSmallGivesTheExactSize) {
    Bytes in = text(5000);
    Bytes z = compress_with(zlib_compress, in), g = compress_with(gzip_compress, in);
    Bytes d = compress_with(deflate_compress, in);
    struct Case {
        Routine f;
        Bytes input;
        size_t full;
    } cases[] = {{deflate_compress, in, d.size()},   {zlib_compress, in, z.size()}, {gzip_compress, in, g.size()},
                 {deflate_decompress, d, in.size()}, {zlib_decompress, z, in.size()}, {gzip_decompress, g, in.size()}};
    for (const auto& c : cases) {
        // The encoders' containers refuse an area below their header and
        // trailer, asking for the input length plus those.
        size_t frame = c.f == zlib_compress ? 6 : c.f == gzip_compress ? 18 : 0;
        // Four areas that are too small: one byte short, half, 5 and 0.
        for (size_t area : {c.full - 1, c.full / 2, size_t(5), size_t(0)}) {
            Result r = run(c.f, c.input, area);
            // For gzip (frame 18), areas 5 and 0 fall below the frame: the code is
            // DEFLATE_BAD_DATA and size asks for 5000 + 18 = 5018. For zlib (frame 6) the same
            // holds for 5 and 0. The decoders have frame 0 and always report TOO_SMALL with the
            // full size.
            if (area < frame) {
                EXPECT_EQ(r.code, DEFLATE_BAD_DATA);
                EXPECT_EQ(r.size, c.input.size() + frame);
                continue;
            }
            EXPECT_EQ(r.code, DEFLATE_TOO_SMALL) << area;
            EXPECT_EQ(r.size, c.full) << area;
        }
        // Exactly the reported size must be enough.
        Result r = run(c.f, c.input, c.full);
        EXPECT_EQ(r.code, DEFLATE_DONE);
        EXPECT_EQ(r.size, c.full);
    }
    // A null area only counts.
    size_t size = 0;
    // With a null area and a size of 0 the decoder only counts, reporting the inflated length.
    EXPECT_EQ(deflate_decompress(nullptr, &size, d.data(), d.size()), DEFLATE_TOO_SMALL);
    EXPECT_EQ(size, in.size());
}

TEST(Deflate, BadHuffmanDataIsRefused) {
    // A complete literal code made of two one-bit codes, 'a' and end-of-block, reused as the valid
    // literal part of cases that break something else.
    std::vector<int> lit257 = lengths_with(257, {{'a', 1}, {256, 1}});
    struct Case {
        const char* name;
        Bytes stream;
        int32_t code;
    };
    // Each case pairs a stream with the code deflate_decompress must return; the codes are
    // compared as plain numbers.
    std::vector<Case> cases;
    auto header_only = [](std::vector<int> lit, std::vector<int> dist) {
        Dynamic d(std::move(lit), std::move(dist));
        d.lengths();
        return d.bits.out;
    };
    // Kraft sums: three one-bit codes exceed one, and a one-bit plus a two-bit code leave a
    // quarter unused. Two one-bit codes without symbol 256 are complete but cannot end the block.
    // Distance lengths {1,1,1} over-subscribe and {2,2,2} leave a quarter.
    cases.push_back({"over-subscribed literals", header_only(lengths_with(257, {{'a', 1}, {'b', 1}, {256, 1}}), {1}), 2});
    cases.push_back({"incomplete literals", header_only(lengths_with(257, {{'a', 1}, {256, 2}}), {1}), 2});
    cases.push_back({"no end-of-block code", header_only(lengths_with(257, {{'a', 1}, {'b', 1}}), {1}), 2});
    cases.push_back({"over-subscribed distances", header_only(lit257, {1, 1, 1}), 2});
    cases.push_back({"incomplete distances", header_only(lit257, {2, 2, 2}), 2});
    {
        Dynamic d(lit257, {0});
        d.length_symbol(16, 0, 2);  // repeat with nothing before it
        cases.push_back({"repeat of nothing", d.bits.out, 2});
    }
    {
        Dynamic d(lit257, {0});
        d.length_symbol(18, 127, 7);  // 138 zeros
        d.length_symbol(18, 127, 7);  // 276: past the 258 lengths
        cases.push_back({"repeat past the lengths", d.bits.out, 2});
    }
    {
        // A lone one-bit distance code is allowed; using its other half is not.
        std::vector<int> lit = lengths_with(258, {{'a', 2}, {256, 2}, {257, 1}});
        std::vector<uint32_t> codes = canonical(lit);
        Dynamic d(lit, {1});
        d.lengths();
        d.symbol(codes, lit, 'a');
        d.symbol(codes, lit, 257);  // length 3
        d.bits.code(0, 1);          // distance 1
        d.symbol(codes, lit, 256);
        cases.push_back({"lone distance code", d.bits.out, 0});
        Dynamic e(lit, {1});
        e.lengths();
        e.symbol(codes, lit, 'a');
        e.symbol(codes, lit, 257);
        e.bits.code(1, 1);
        cases.push_back({"unused half of a lone code", e.bits.out, 2});
    }
    {
        // 0xC6 is 0xC0 + 6 in the 8-bit range of the fixed code, which is symbol 286, a symbol the
        // format does not use.
        Bits b;  // fixed block: symbol 286, then distance code 30
        b.put(1, 1), b.put(1, 2), b.code(0xC6, 8);
        cases.push_back({"length symbol 286", b.out, 2});
        Bits c;
        // Literal 'a', then symbol 257 (7-bit code 1, length 3), then a 5-bit distance code.
        c.put(1, 1), c.put(1, 2), c.code(0x30 + 'a', 8), c.code(1, 7), c.code(30, 5);
        cases.push_back({"distance symbol 30", c.out, 2});
        Bits d;
        // Distance code 1 means distance 2, one more byte than has been written.
        d.put(1, 1), d.put(1, 2), d.code(0x30 + 'a', 8), d.code(1, 7), d.code(1, 5);
        cases.push_back({"distance 2 after one byte", d.out, 5});
        Bits e;
        // BFINAL 1 with block type 3, which the format reserves.
        e.put(1, 1), e.put(3, 2);
        cases.push_back({"block type 3", e.out, 4});
    }
    // The first stream's stored header asks for more bytes than follow; in the second, the length
    // and its complement disagree.
    cases.push_back({"stored block past the input", hex("010A00F5FF616263"), 3});
    cases.push_back({"stored block with a bad NLEN", hex("0103000000616263"), 2});
    for (const auto& c : cases) {
        // 1000 bytes is enough for every case, so no case ends on a too-small area.
        Result r = run(deflate_decompress, c.stream, 1000);
        EXPECT_EQ(r.code, c.code) << c.name;
    }
}

TEST(Deflate, TruncatedStreamsKeepWhatWasDecoded) {
    // Every cut of a dynamic, a stored and a fixed stream inflates to a prefix
    // of the original, with code 0 (or 3 for a stored block cut short).
    Bytes in = text(20000);
    // A level 9 peer stream, a level 0 (stored) peer stream and our own fixed-block stream.
    for (Bytes stream : {peer_deflate(in, 9, -15), peer_deflate(in, 0, -15), compress_with(deflate_compress, in)}) {
        size_t longest = 0;
        // Cuts step by 1 + cut/50: every byte up to 50, then wider steps (3 bytes near cut 100),
        // which keeps the loop short on long streams.
        for (size_t cut = 0; cut < stream.size(); cut += 1 + cut / 50) {
            Result r = run(deflate_decompress, Bytes(stream.begin(), stream.begin() + cut), in.size());
            ASSERT_TRUE(r.code == DEFLATE_DONE || r.code == DEFLATE_SHORT_STORED) << cut;
            ASSERT_TRUE(std::equal(r.data.begin(), r.data.end(), in.begin())) << cut;
            // The decoded length must never shrink as the cut grows.
            EXPECT_GE(r.size, longest);
            longest = r.size;
        }
    }
    // Anything after the final block is ignored.
    Bytes trailing = compress_with(deflate_compress, in);
    // Raw decoding stops at the final block; the gzip reader refuses trailing bytes, which has its
    // own case below.
    trailing.insert(trailing.end(), {1, 2, 3, 4, 5});
    EXPECT_TRUE(run_fit(deflate_decompress, trailing).data == in);
}

TEST(Deflate, ContainersCheckHeadersAndTrailers) {
    Bytes in = text(3000);
    Bytes z = compress_with(zlib_compress, in), g = compress_with(gzip_compress, in);
    // Takes b by value, so each call changes a copy.
    auto changed = [](Bytes b, size_t at, uint8_t value) {
        b[at] = value;
        return b;
    };
    // Splices fields after our stream's 10-byte header and sets the flag byte at offset 3. For
    // flag 2 it also appends the low 16 bits of the CRC-32 of all header bytes so far, low byte
    // first, before the compressed data and trailer.
    auto gzip_with = [&](uint8_t flags, const Bytes& fields) {
        Bytes out = fields;
        out.insert(out.begin(), g.begin(), g.begin() + 10);
        out[3] = flags;
        if (flags & 2) {
            uint32_t crc = checksum_crc32(out.data(), out.size());
            out.push_back(uint8_t(crc)), out.push_back(uint8_t(crc >> 8));
        }
        out.insert(out.end(), g.begin() + 10, g.end());
        return out;
    };
    Bytes g_trailing = g;
    g_trailing.push_back(0);
    struct Case {
        const char* name;
        Routine f;
        Bytes stream;
        int32_t code;
    } cases[] = {
        {"zlib", zlib_decompress, z, 0},
        {"zlib FDICT", zlib_decompress, changed(z, 1, 0x20), 2},
        {"zlib check not a multiple of 31", zlib_decompress, changed(z, 1, 0x02), 2},
        {"zlib method 7", zlib_decompress, changed(changed(z, 0, 0x77), 1, 0x09), 2},
        {"zlib Adler-32", zlib_decompress, changed(z, z.size() - 1, z.back() ^ 1), 2},
        {"zlib too short", zlib_decompress, hex("7801030000"), 2},
        {"gzip", gzip_decompress, g, 0},
        {"gzip name, comment, extra, header CRC", gzip_decompress, gzip_with(2 | 4 | 8 | 16, hex("0200AAAA41004200")), 0},
        {"gzip flags 0x20", gzip_decompress, changed(g, 3, 0x20), 2},
        {"gzip magic", gzip_decompress, changed(g, 1, 0x8C), 2},
        {"gzip CRC", gzip_decompress, changed(g, g.size() - 8, g[g.size() - 8] ^ 1), 2},
        {"gzip ISIZE above", gzip_decompress, changed(g, g.size() - 4, g[g.size() - 4] + 1), 2},
        {"gzip ISIZE below", gzip_decompress, changed(g, g.size() - 4, g[g.size() - 4] - 1), 2},
        {"gzip ISIZE huge", gzip_decompress, changed(g, g.size() - 1, 0x7F), 2},
        {"gzip extra past the data", gzip_decompress, gzip_with(4, hex("FF7F")), 2},
        {"gzip name without end", gzip_decompress, Bytes{0x1F, 0x8B, 8, 8, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}, 2},
        {"gzip header CRC", gzip_decompress, changed(gzip_with(2, {}), 10, gzip_with(2, {})[10] ^ 1), 2},
        {"gzip trailing garbage", gzip_decompress, g_trailing, 2},
        {"gzip too short", gzip_decompress, Bytes(g.begin(), g.begin() + 17), 2},
    };
    for (const auto& c : cases) {
        // The area is exactly the original length.
        Result r = run(c.f, c.stream, in.size());
        EXPECT_EQ(r.code, c.code) << c.name;
        if (c.code == 0) {
            EXPECT_TRUE(r.data == in) << c.name;
        }
    }
    // A lying ISIZE is refused whatever the area: it never sets the size needed.
    Bytes lie = changed(g, g.size() - 1, 0x7F);
    EXPECT_EQ(run(gzip_decompress, lie, 10).code, DEFLATE_BAD_DATA);
}

// Within a ceiling the count stops soon after passing it, whatever the
// stream would expand to, and a stream that fits is inflated as before; a
// gzip stream's stated length is not checked against a count cut short.
TEST(Deflate, CountingStopsPastTheCeiling) {
    // 16 MiB of zeros, which expands far past the 1 MiB ceiling used below.
    Bytes zeros(16 << 20, 0);
    Bytes raw = peer_deflate(zeros, 9, -15), z = peer_deflate(zeros, 9, 15), g = peer_deflate(zeros, 9, 31);
    using Within = int32_t (*)(uint8_t*, size_t*, const uint8_t*, size_t, size_t);
    struct Case {
        const char* name;
        Within f;
        const Bytes& stream;
    } cases[] = {
        {"raw", deflate_decompress_within, raw},
        {"zlib", zlib_decompress_within, z},
        {"gzip", gzip_decompress_within, g},
    };
    const size_t ceiling = 1 << 20;
    for (const auto& c : cases) {
        size_t size = 0;
        // Counting only, under a 1 MiB ceiling: the count passes the ceiling and stops within
        // kTerminalHaltSlice + 65535 bytes beyond it.
        EXPECT_EQ(c.f(nullptr, &size, c.stream.data(), c.stream.size(), ceiling), DEFLATE_TOO_SMALL) << c.name;
        EXPECT_GT(size, ceiling) << c.name;
        EXPECT_LE(size, ceiling + kTerminalHaltSlice + 65535) << c.name;
        size = 0;
        // A ceiling equal to the full length lets the count finish at exactly 16 MiB, and that
        // size is then reused as the area.
        EXPECT_EQ(c.f(nullptr, &size, c.stream.data(), c.stream.size(), zeros.size()), DEFLATE_TOO_SMALL) << c.name;
        EXPECT_EQ(size, zeros.size()) << c.name;
        // The area starts filled with ones, so the comparison shows that every byte was written.
        Bytes out(zeros.size(), 1);
        EXPECT_EQ(c.f(out.data(), &size, c.stream.data(), c.stream.size(), zeros.size()), DEFLATE_DONE) << c.name;
        EXPECT_TRUE(out == zeros) << c.name;
    }
}
