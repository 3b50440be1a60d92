// The DEFLATE encoder: the whole input as one final block with the fixed
// Huffman codes, greedy matching through a hash of 1,024 buckets x 4 entries.
//
// The byte stream is fixed by these rules, so any change here changes the
// output of `compress`:
// - a position p is looked up only when 3 bytes precede it and 3 remain;
// - the bucket's entries are tried in order 0..3 and the first one within
//   32,768 bytes whose three bytes equal those at p wins (no longest-match
//   search, no lazy matching); the match is extended to at most 258 bytes;
// - after each step (literal or match) the step's start position goes into
//   entry ((y >> 14) - y) & 3 of its bucket, y being the three bytes at the
//   position after the step; positions inside a match are not inserted;
// - no insertion is made once fewer than 3 bytes follow the step: no later
//   lookup could use it, so the output is the same and nothing is read past
//   the input.
#include <cstring>

#include "runtime/loader/deflate.h"
#include "runtime/loader/deflate_tables.h"
#include "runtime/platform/terminal.h"

namespace kel {

namespace {

using namespace deflate_tables;

constexpr int kBuckets = 1024;
constexpr int kWays = 4;
constexpr size_t kWindow = 32768;
constexpr size_t kMaxMatch = 258;

// One code ready to pack: the bits in stream order and their count.
struct Code {
    uint32_t bits;
    uint32_t count;
};

// The fixed literal/length code of [symbol] (0..287), bit-reversed.
Code fixed_symbol(uint32_t symbol) {
    if (symbol < 144) return {reverse_bits(0x30 + symbol, 8), 8};
    if (symbol < 256) return {reverse_bits(0x190 + symbol - 144, 9), 9};
    if (symbol < 280) return {reverse_bits(symbol - 256, 7), 7};
    return {reverse_bits(0xC0 + symbol - 280, 8), 8};
}

struct Tables {
    Code literal[256];
    Code length[kMaxMatch + 1];  // code and extra bits of each length 3..258
    Code distance_code[30];      // the 5-bit distance codes, reversed
};

Tables make_tables() {
    Tables t{};
    for (uint32_t b = 0; b < 256; b++) t.literal[b] = fixed_symbol(b);
    for (uint32_t s = 0; s < 29; s++) {
        uint32_t last = s == 28 ? 258 : kLengthBase[s + 1] - 1u;
        if (s == 27) last = 257;  // 258 has its own symbol
        Code c = fixed_symbol(257 + s);
        for (uint32_t len = kLengthBase[s]; len <= last; len++)
            t.length[len] = {c.bits | (len - kLengthBase[s]) << c.count, c.count + kLengthExtra[s]};
    }
    for (uint32_t s = 0; s < 30; s++) t.distance_code[s] = {reverse_bits(s, 5), 5};
    return t;
}

const Tables& tables() {
    static const Tables t = make_tables();
    return t;
}

// Packs codes least significant bit first. Bytes past the area are counted
// and dropped.
struct BitWriter {
    uint8_t* out;
    size_t capacity;
    size_t written = 0;
    uint64_t pending = 0;
    uint32_t count = 0;

    void put(uint32_t bits, uint32_t n) {
        pending |= uint64_t(bits) << count;
        count += n;
    }
    // Call with at most 63 bits pending; leaves fewer than 32.
    void drain() {
        if (count < 32) return;
        store(static_cast<uint32_t>(pending), 4);
        pending >>= 32;
        count -= 32;
    }
    void store(uint32_t word, size_t n) {
        if (written + 4 <= capacity) {
            uint8_t b[4] = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)};
            std::memcpy(out + written, b, 4);
        } else {
            for (size_t i = 0; i < n; i++)
                if (written + i < capacity) out[written + i] = uint8_t(word >> (8 * i));
        }
        written += n;
    }
    void finish() {
        drain();
        while (count > 0) {
            store(static_cast<uint32_t>(pending & 0xFF), 1);
            pending >>= 8;
            count = count > 8 ? count - 8 : 0;
        }
    }
};

inline uint32_t three_bytes(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }

inline uint32_t bucket_of(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x & (kBuckets - 1);
}

inline uint32_t way_of(uint32_t y) { return ((y >> 14) - y) & (kWays - 1); }

// The length of the common run at [a] and [b] (a < b), at most [limit].
inline size_t match_length(const uint8_t* a, const uint8_t* b, size_t limit) {
    size_t n = 0;
    while (n + 8 <= limit) {
        uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (uint64_t d = x ^ y) return n + (__builtin_ctzll(d) >> 3);
        n += 8;
    }
    while (n < limit && a[n] == b[n]) n++;
    return n;
}

void put_distance(BitWriter& w, const Tables& t, uint32_t distance) {
    uint32_t d = distance - 1;
    if (d < 4) {
        w.put(t.distance_code[d].bits, 5);
        return;
    }
    uint32_t top = 31 - __builtin_clz(d);  // >= 2
    uint32_t extra = top - 1;
    uint32_t symbol = 2 * top + ((d >> extra) & 1);
    w.put(t.distance_code[symbol].bits | (d & ((1u << extra) - 1)) << 5, 5 + extra);
}

}  // namespace

int32_t deflate_compress(uint8_t* out, size_t* size, const uint8_t* in, size_t length) {
    const Tables& t = tables();
    // Entries hold position + 1 (mod 2^32); 0 is an empty entry.
    uint32_t table[kBuckets][kWays];
    std::memset(table, 0, sizeof table);
    BitWriter w{out, out ? *size : 0};
    w.put(0b011, 3);  // BFINAL = 1, BTYPE = 01
    size_t p = 0;
    uint32_t here = length >= 3 ? three_bytes(in) : 0;  // the three bytes at p
    size_t next_ask = kTerminalHaltSlice;
    while (p < length) {
        if (p >= next_ask) {
            if (terminal_halt_due()) return DEFLATE_HALTED;
            next_ask = p + kTerminalHaltSlice;
        }
        size_t start = p;
        bool full = p + 3 <= length;  // three bytes at p: a bucket exists
        uint32_t bucket = full ? bucket_of(here) : 0;
        size_t step = 1;
        if (full && p >= 3) {
            for (int k = 0; k < kWays; k++) {
                uint32_t e = table[bucket][k];
                // Distances are taken modulo 2^32 and the bytes are compared
                // at p - distance, so even a stale entry of a huge input can
                // only give a true match.
                uint32_t distance = static_cast<uint32_t>(p + 1) - e;
                if (e == 0 || distance - 1 >= kWindow - 1 || three_bytes(in + p - distance) != here) continue;
                size_t limit = length - p < kMaxMatch ? length - p : kMaxMatch;
                step = 3 + match_length(in + p - distance + 3, in + p + 3, limit - 3);
                w.put(t.length[step].bits, t.length[step].count);
                put_distance(w, t, distance);
                break;
            }
        }
        if (step == 1) w.put(t.literal[in[p]].bits, t.literal[in[p]].count);
        w.drain();
        p += step;
        if (p + 3 <= length) {
            here = three_bytes(in + p);
            table[bucket][way_of(here)] = static_cast<uint32_t>(start + 1);
        }
    }
    w.put(0, 7);  // end of block
    w.finish();
    *size = w.written;
    return w.written > w.capacity ? DEFLATE_TOO_SMALL : DEFLATE_DONE;
}

}  // namespace kel
