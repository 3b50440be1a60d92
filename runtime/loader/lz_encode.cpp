// The LZ compressor: greedy matching over two hash tables per block.
//
// At each position the best match of 3 to 566 bytes within the 256 KB
// window is taken: the 3-byte hash gives one candidate (its table keeps the
// latest position only), the 4-byte hash a chain of up to 256 earlier
// positions. A longer match that reaches further back must beat the best
// by one byte for every factor of 8 in distance, so that near matches with
// short distance codes win ties; a 3-byte match further than 64 KB back
// costs more than three literals and is dropped. The tables (6 MB of heads,
// 1 MB of chain links) and the block copy live for one call.
#include <algorithm>
#include <cstring>
#include <memory>

#include "runtime/loader/lz.h"

namespace kel {

namespace {

constexpr uint32_t kHash3Size = 1u << 19;
constexpr uint32_t kHash4Size = 1u << 20;
constexpr uint32_t kChainSize = kLzWindow;
constexpr uint32_t kChainTries = 256;
// Bytes past a block's end that hashing may read (zeros).
constexpr uint32_t kBlockSlack = 310;

void write32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Writes values of n bits, least significant first, into [p, end); `ok`
// turns false once the room runs out.
class BitWriter {
public:
    BitWriter(uint8_t* p, uint8_t* end) : p_(p), end_(end) {}
    void put(uint32_t value, uint32_t n) {
        bits_ |= uint64_t(value) << count_;
        count_ += n;
        while (count_ >= 8) emit();
    }
    // Pads the last byte with zero bits.
    void flush() {
        if (count_ > 0) emit();
        count_ = 0;
        bits_ = 0;
    }
    void put_bytes32(uint32_t v) {
        if (end_ - p_ < 4) {
            ok = false;
            return;
        }
        write32(p_, v);
        p_ += 4;
    }
    uint8_t* at() const { return p_; }
    bool ok = true;

private:
    void emit() {
        if (p_ == end_) ok = false;
        else *p_++ = static_cast<uint8_t>(bits_);
        bits_ >>= 8;
        count_ = count_ >= 8 ? count_ - 8 : 0;
    }
    uint8_t* p_;
    uint8_t* end_;
    uint64_t bits_ = 0;
    uint32_t count_ = 0;
};

void put_length(BitWriter& out, uint32_t length) {
    uint32_t l = length - kLzMatchMin;
    if (l < 4) out.put(1 | l << 1, 3);
    else if (l < 8) out.put(2 | (l - 4) << 2, 4);
    else if (l < 12) out.put(4 | (l - 8) << 3, 5);
    else if (l < 20) out.put(8 | (l - 12) << 4, 7);
    else if (l < 52) out.put(16 | (l - 20) << 5, 10);
    else out.put((l - 52) << 5, 14);
}

void put_distance(BitWriter& out, uint32_t distance) {
    uint32_t d = distance - 1;
    if (d < 8) {
        out.put(d << 4, 7);
        return;
    }
    uint32_t j = 31 - static_cast<uint32_t>(__builtin_clz(d));
    out.put(j - 2, 4);
    out.put(d - (1u << j), j);
}

uint32_t hash3(const uint8_t* p) { return ((((uint32_t(p[0]) << 7) + p[1]) & 0xFFFF) << 7 | p[2]) & (kHash3Size - 1); }
uint32_t hash4(const uint8_t* p) {
    uint32_t h = p[0];
    for (int i = 1; i < 4; i++) h = (((h & 0xFFFF) << 5) + p[i]) & (kHash4Size - 1);
    return h;
}

uint32_t match_length(const uint8_t* a, const uint8_t* b, uint32_t limit) {
    uint32_t n = 0;
    while (n < limit && a[n] == b[n]) n++;
    return n;
}

// How many times (distance >> 4) is divided by 8 to come within `best`.
uint32_t distance_penalty(uint32_t distance, uint32_t best) {
    uint32_t x = distance >> 4, n = 0;
    while (x > best) {
        x >>= 3;
        n++;
    }
    return n;
}

struct Tables {
    std::unique_ptr<int32_t[]> head3{new int32_t[kHash3Size]};
    std::unique_ptr<int32_t[]> head4{new int32_t[kHash4Size]};
    std::unique_ptr<int32_t[]> chain{new int32_t[kChainSize]};
    std::unique_ptr<uint8_t[]> block{new uint8_t[kLzBlockMax + kBlockSlack]};
};

struct Match {
    uint32_t length = 2;
    uint32_t distance = kLzWindow;
};

Match find_match(const Tables& t, const uint8_t* b, uint32_t p, uint32_t size) {
    Match best;
    uint32_t limit = std::min(size - p, kLzMatchMax);
    int32_t window = p > kLzWindow ? int32_t(p - kLzWindow) : 0;
    int32_t c = t.head3[hash3(b + p)];
    if (c >= window && b[c] == b[p]) {
        uint32_t m = match_length(b + c, b + p, limit);
        if (m > best.length) best = {m, p - uint32_t(c)};
    }
    c = t.head4[hash4(b + p)];
    for (uint32_t tries = 0; best.length < limit && c >= window && tries < kChainTries; tries++) {
        if (b[c + best.length] == b[p + best.length] && b[c] == b[p]) {
            uint32_t m = match_length(b + c, b + p, limit);
            uint32_t distance = p - uint32_t(c);
            if (m > best.length + distance_penalty(distance, best.distance)) best = {m, distance};
        }
        int32_t prev = t.chain[uint32_t(c) & (kChainSize - 1)];
        if (prev >= c) break;
        c = prev;
    }
    if (best.length == 3 && best.distance > 65536) best.length = 2;
    return best;
}

void insert(Tables& t, const uint8_t* b, uint32_t p) {
    uint32_t h4 = hash4(b + p);
    t.head3[hash3(b + p)] = int32_t(p);
    t.chain[p & (kChainSize - 1)] = t.head4[h4];
    t.head4[h4] = int32_t(p);
}

void compress_block(Tables& t, uint32_t size, BitWriter& out) {
    std::fill_n(t.head3.get(), kHash3Size, -1);
    std::fill_n(t.head4.get(), kHash4Size, -1);
    const uint8_t* b = t.block.get();
    for (uint32_t p = 0; p < size && out.ok;) {
        Match m = find_match(t, b, p, size);
        uint32_t advance = 1;
        if (m.length < kLzMatchMin) {
            out.put(uint32_t(b[p]) << 1, 9);
        } else {
            out.put(1, 1);
            put_length(out, m.length);
            put_distance(out, m.distance);
            advance = m.length;
        }
        for (uint32_t i = 0; i < advance; i++) insert(t, b, p + i);
        p += advance;
    }
    out.flush();
}

}  // namespace

int64_t lz_compress(const uint8_t* source, uint32_t n, uint8_t* out) {
    if (n <= 127) return -1;
    Tables t;
    BitWriter w(out + 8, out + n - 8);
    for (uint32_t done = 0; done < n && w.ok;) {
        uint32_t size = std::min(n - done, kLzBlockMax);
        std::memcpy(t.block.get(), source + done, size);
        std::memset(t.block.get() + size, 0, kBlockSlack);
        w.put_bytes32(size);
        if (w.ok) compress_block(t, size, w);
        done += size;
    }
    if (!w.ok) return -1;
    int64_t written = w.at() - out;
    write32(out, static_cast<uint32_t>(written - 8));
    write32(out + 4, n);
    return written;
}

}  // namespace kel
