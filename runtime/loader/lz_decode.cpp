// The LZ decompressor: blocks of literals and matches read bit by bit.
#include "runtime/loader/lz.h"

#include <cstring>

namespace kel {

namespace {

uint32_t read32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The most output one byte of stream can give: a 566-byte match costs at
// least 22 bits.
constexpr uint64_t kMaxExpansion = 206;

// Reads values of n bits, least significant first, from [p, end).
class BitReader {
public:
    BitReader(const uint8_t* p, const uint8_t* end) : p_(p), end_(end) {}

    // False when the stream ends first.
    bool read(uint32_t n, uint32_t& value) {
        while (count_ < n) {
            if (p_ == end_) return false;
            bits_ |= uint64_t(*p_++) << count_;
            count_ += 8;
        }
        value = static_cast<uint32_t>(bits_ & ((uint64_t(1) << n) - 1));
        bits_ >>= n;
        count_ -= n;
        return true;
    }
    // The first byte after the last one consumed: unread whole bytes are
    // still in the buffer, a partly read one is padding.
    const uint8_t* next_byte() const { return p_ - count_ / 8; }

private:
    const uint8_t* p_;
    const uint8_t* end_;
    uint64_t bits_ = 0;
    uint32_t count_ = 0;
};

// l of a match length 3 + l: up to five 0 bits choose the width of the rest.
bool read_length(BitReader& in, uint32_t& l) {
    static const uint32_t kWidth[6] = {2, 2, 2, 3, 5, 9};
    static const uint32_t kBase[6] = {0, 4, 8, 12, 20, 52};
    uint32_t bit = 0;
    uint32_t code = 0;
    for (; code < 5; code++) {
        if (!in.read(1, bit)) return false;
        if (bit) break;
    }
    uint32_t v;
    if (!in.read(kWidth[code], v)) return false;
    l = kBase[code] + v;
    return true;
}

// d of a distance d + 1: 4 bits k, then 3 bits (k = 0) or k + 2 bits above 2^(k+2).
bool read_distance(BitReader& in, uint32_t& d) {
    uint32_t k, v;
    if (!in.read(4, k)) return false;
    if (k == 0) return in.read(3, d);
    uint32_t j = k + 2;
    if (!in.read(j, v)) return false;
    d = (1u << j) + v;
    return true;
}

// Decodes one block of `size` bytes onto the end of `out`; returns the
// first byte after it, or null on corruption.
const uint8_t* decode_block(const uint8_t* p, const uint8_t* end, uint32_t size, std::vector<uint8_t>& out) {
    BitReader in(p, end);
    size_t start = out.size(), stop = start + size;
    while (out.size() < stop) {
        uint32_t bit;
        if (!in.read(1, bit)) return nullptr;
        if (!bit) {
            uint32_t byte;
            if (!in.read(8, byte)) return nullptr;
            out.push_back(static_cast<uint8_t>(byte));
            continue;
        }
        uint32_t l, d;
        if (!read_length(in, l) || !read_distance(in, d)) return nullptr;
        size_t length = kLzMatchMin + l, distance = size_t(d) + 1;
        if (distance > out.size() - start || length > stop - out.size()) return nullptr;
        // Byte by byte: a match may overlap the bytes it produces.
        size_t from = out.size() - distance;
        for (size_t i = 0; i < length; i++) out.push_back(out[from + i]);
    }
    return in.next_byte();
}

}  // namespace

bool lz_decompress(const uint8_t* stream, size_t length, std::vector<uint8_t>& out) {
    out.clear();
    if (length < 8) return false;
    uint32_t packed = read32(stream), unpacked = read32(stream + 4);
    if (packed > length - 8 || unpacked > uint64_t(packed) * kMaxExpansion) return false;
    out.reserve(unpacked);
    const uint8_t* p = stream + 8;
    const uint8_t* end = p + packed;
    while (p < end) {
        if (end - p < 4) return false;
        uint32_t size = read32(p);
        p += 4;
        if (size < 1 || size > kLzBlockMax || size > unpacked - out.size()) return false;
        p = decode_block(p, end, size, out);
        if (!p) return false;
    }
    return true;
}

}  // namespace kel
