// The inflater: stored, fixed and dynamic blocks, table-driven.
//
// Invariants:
// - Nothing is read outside the input or the output area. Bits past the end
//   of the input read as zeros, but a symbol (or header) that needs them is
//   never acted on: decoding stops before it, as at the end of the final
//   block, and what was produced stands.
// - A distance is checked against the bytes produced so far (code 5) before
//   any byte is copied; copies read only bytes already stored in the area.
// - Bytes that do not fit the area are counted, never stored, so a too-small
//   area reports the exact size needed; with a ceiling the count stops once
//   it is past the ceiling (by the slice of work after it, and the symbol
//   or stored block that ends it, at most).
// - Code lengths are validated: an over-subscribed set, an incomplete one
//   (but a lone one-bit code, which encoders write for a single distance),
//   a literal code without end-of-block, repeats past the end of the lengths
//   or a repeat with no previous length is bad data (code 2).
//
// Decoding tables: a root table indexed by the next kRootBits bits, whose
// entries either give a symbol or link to a second-level table for longer
// codes. Each entry packs the bits to consume, an operation and a value; for
// lengths and distances the value is the base and the operation carries the
// number of extra bits, so one lookup gives everything but the extra bits.
#include <cstring>

#include "runtime/loader/deflate.h"
#include "runtime/loader/deflate_tables.h"
#include "runtime/platform/terminal.h"

namespace kel {

namespace {

using namespace deflate_tables;

constexpr int kMaxBits = 15;

// Entry layout: bits 0-7 bits to consume, 8-15 operation, 16-31 value.
enum : uint32_t {
    OP_LITERAL = 0x00,  // value: the byte
    OP_BASE = 0x10,     // | extra bit count; value: length or distance base
    OP_LINK = 0x20,     // | index bits of the second-level table; value: its offset
    OP_END = 0x40,      // end of block
    OP_INVALID = 0x80,  // no code, or a symbol outside the tables
};

constexpr uint32_t entry(uint32_t bits, uint32_t op, uint32_t value) { return bits | op << 8 | value << 16; }
inline uint32_t entry_bits(uint32_t e) { return e & 0xFF; }
inline uint32_t entry_op(uint32_t e) { return (e >> 8) & 0xFF; }
inline uint32_t entry_value(uint32_t e) { return e >> 16; }

constexpr int kLitRoot = 10, kDistRoot = 8, kLenRoot = 7;
// Second-level space: a complete code whose subtree below the root has
// depth d holds at least d + 1 symbols and needs 2^d entries, so 288
// symbols need at most 288 / 6 * 32 entries with a 10-bit root, and 32
// symbols 32 / 8 * 128 with an 8-bit root.
constexpr int kLitTableSize = (1 << kLitRoot) + 288 / 6 * 32;
constexpr int kDistTableSize = (1 << kDistRoot) + 32 / 8 * 128;
constexpr int kLenTableSize = 1 << kLenRoot;

enum class Alphabet { Literal, Distance, CodeLength };

// The operation and value a decoded [symbol] stands for.
uint32_t symbol_meaning(Alphabet a, uint32_t symbol) {
    switch (a) {
    case Alphabet::Literal:
        if (symbol < 256) return OP_LITERAL << 8 | symbol << 16;
        if (symbol == 256) return OP_END << 8;
        if (symbol < 286) return (OP_BASE | kLengthExtra[symbol - 257]) << 8 | uint32_t(kLengthBase[symbol - 257]) << 16;
        return OP_INVALID << 8;
    case Alphabet::Distance:
        if (symbol < 30) return (OP_BASE | kDistExtra[symbol]) << 8 | uint32_t(kDistBase[symbol]) << 16;
        return OP_INVALID << 8;
    case Alphabet::CodeLength: return OP_LITERAL << 8 | symbol << 16;
    }
    return OP_INVALID << 8;
}

// Builds the decoding table of [n] code [lengths] into [table] of [capacity]
// entries with a [root]-bit first level. Returns false for a set of lengths
// that is not a usable prefix code.
bool build_table(uint32_t* table, int capacity, int root, const uint8_t* lengths, int n, Alphabet alphabet) {
    int count[kMaxBits + 1] = {};
    for (int s = 0; s < n; s++) count[lengths[s]]++;
    count[0] = 0;
    int left = 1, used = 0, longest = 0;
    for (int len = 1; len <= kMaxBits; len++) {
        left = 2 * left - count[len];
        if (left < 0) return false;  // over-subscribed
        used += count[len];
        if (count[len]) longest = len;
    }
    for (int i = 0; i < (1 << root); i++) table[i] = entry(0, OP_INVALID, 0);
    if (used == 0) return alphabet == Alphabet::Distance;  // a block of literals only
    if (left > 0 && !(used == 1 && longest == 1 && alphabet != Alphabet::CodeLength)) return false;

    // First codes of each length, canonical order.
    uint32_t next[kMaxBits + 2] = {};
    for (int len = 1, code = 0; len <= kMaxBits; len++) {
        code = (code + count[len - 1]) << 1;
        next[len] = static_cast<uint32_t>(code);
    }
    // Second-level tables: depth below the root for each root index.
    uint8_t depth[1 << kLitRoot] = {};
    uint32_t codes[288];
    for (int s = 0; s < n; s++) {
        int len = lengths[s];
        if (!len) continue;
        codes[s] = reverse_bits(next[len]++, len);
        if (len > root) {
            uint32_t low = codes[s] & ((1u << root) - 1);
            if (len - root > depth[low]) depth[low] = static_cast<uint8_t>(len - root);
        }
    }
    int offset = 1 << root;
    for (int low = 0; low < (1 << root); low++) {
        if (!depth[low]) continue;
        int size = 1 << depth[low];
        if (offset + size > capacity) return false;
        table[low] = entry(root, OP_LINK | depth[low], offset);
        for (int i = 0; i < size; i++) table[offset + i] = entry(0, OP_INVALID, 0);
        offset += size;
    }
    for (int s = 0; s < n; s++) {
        int len = lengths[s];
        if (!len) continue;
        uint32_t meaning = symbol_meaning(alphabet, s);
        uint32_t code = codes[s];
        if (len <= root) {
            for (uint32_t i = code; i < (1u << root); i += 1u << len) table[i] = meaning | len;
        } else {
            uint32_t link = table[code & ((1u << root) - 1)];
            int sub = entry_op(link) & 0x0F, rest = len - root;
            uint32_t base = entry_value(link);
            for (uint32_t i = code >> root; i < (1u << sub); i += 1u << rest) table[base + i] = meaning | rest;
        }
    }
    return true;
}

struct FixedTables {
    uint32_t literal[kLitTableSize];
    uint32_t distance[kDistTableSize];
};

const FixedTables& fixed_tables() {
    static const FixedTables t = [] {
        FixedTables f;
        uint8_t lengths[288];
        for (uint32_t s = 0; s < 288; s++) lengths[s] = static_cast<uint8_t>(fixed_length(s));
        build_table(f.literal, kLitTableSize, kLitRoot, lengths, 288, Alphabet::Literal);
        // 32 distance codes of 5 bits: a complete set, 30 and 31 invalid.
        std::memset(lengths, 5, 32);
        build_table(f.distance, kDistTableSize, kDistRoot, lengths, 32, Alphabet::Distance);
        return f;
    }();
    return t;
}

inline uint64_t load64le(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;  // the runtime targets little-endian machines only
}

struct Inflater {
    const uint8_t* in;
    size_t in_length;
    size_t in_pos = 0;  // next byte to load; past in_length the bytes read as zero
    uint64_t bits = 0;  // bits above `count` may hold the next input bytes
    uint32_t count = 0;
    uint8_t* out;
    size_t capacity;
    size_t ceiling;  // the count past which decoding stops
    size_t produced = 0;
    // The work done (bytes produced plus bytes read) at which to ask next
    // whether a halt is due: every symbol and every block adds to it, so
    // neither long output nor a long run of empty blocks goes unheard.
    size_t next_ask = kTerminalHaltSlice;

    // At least 56 bits in the buffer.
    void refill() {
        if (in_pos + 8 <= in_length) {
            bits |= load64le(in + in_pos) << count;
            in_pos += (63 - count) >> 3;
            count |= 56;
            return;
        }
        while (count <= 56) {
            if (in_pos < in_length) bits |= uint64_t(in[in_pos]) << count;
            in_pos++;
            count += 8;
        }
    }
    uint32_t peek(uint32_t n) const { return static_cast<uint32_t>(bits & ((uint64_t(1) << n) - 1)); }
    void drop(uint32_t n) {
        bits >>= n;
        count -= n;
    }
    uint32_t take(uint32_t n) {
        uint32_t v = peek(n);
        drop(n);
        return v;
    }
    // Whether bits past the end of the input have been consumed.
    bool overrun() const { return in_pos > in_length && (in_pos - in_length) * 8 > count; }

    // Decodes one symbol through [table]; returns its entry (bits consumed).
    uint32_t decode(const uint32_t* table, int root) {
        uint32_t e = table[peek(root)];
        if (entry_op(e) & OP_LINK) {
            drop(root);
            e = table[entry_value(e) + peek(entry_op(e) & 0x0F)];
        }
        drop(entry_bits(e));
        return e;
    }

    // True when a halt is due or the count is past the ceiling, asked once
    // a slice of work.
    bool halted() {
        if (produced + in_pos < next_ask) return false;
        next_ask = produced + in_pos + kTerminalHaltSlice;
        return produced > ceiling || terminal_halt_due();
    }

    void put_byte(uint8_t b) {
        if (produced < capacity) out[produced] = b;
        produced++;
    }
    void copy_match(size_t distance, size_t length);
    int32_t stored_block();
    int32_t dynamic_tables(uint32_t* literal, uint32_t* distance);
    int32_t codes(const uint32_t* literal, const uint32_t* distance);
};

void Inflater::copy_match(size_t distance, size_t length) {
    size_t room = produced < capacity ? capacity - produced : 0;
    size_t stored = length < room ? length : room;
    if (stored == 0) {
        produced += length;
        return;
    }
    uint8_t* d = out + produced;
    const uint8_t* s = d - distance;
    if (distance >= 8 && stored + 8 <= room) {
        // 8 bytes at a time: every source chunk is complete before it is read.
        for (size_t i = 0; i < stored; i += 8) std::memcpy(d + i, s + i, 8);
    } else if (distance == 1) {
        std::memset(d, s[0], stored);
    } else {
        for (size_t i = 0; i < stored; i++) d[i] = s[i];
    }
    produced += length;
}

int32_t Inflater::stored_block() {
    drop(count & 7);
    refill();
    uint32_t len = take(16), nlen = take(16);
    if (overrun()) return -1;
    if ((len ^ 0xFFFF) != nlen) return DEFLATE_BAD_DATA;
    // Back to byte reading: the whole bytes left in the buffer are unread input.
    in_pos -= count / 8;
    bits = 0;
    count = 0;
    if (len > in_length - in_pos) return DEFLATE_SHORT_STORED;
    size_t room = produced < capacity ? capacity - produced : 0;
    if (size_t n = len < room ? len : room) std::memcpy(out + produced, in + in_pos, n);
    produced += len;
    in_pos += len;
    return DEFLATE_DONE;
}

// Reads a dynamic block's code lengths and builds its two tables. Returns
// DONE, BAD_DATA, or -1 when the header runs past the input.
int32_t Inflater::dynamic_tables(uint32_t* literal, uint32_t* distance) {
    static const uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    refill();
    uint32_t nlit = take(5) + 257, ndist = take(5) + 1, nlen = take(4) + 4;
    uint8_t lengths[320] = {};
    for (uint32_t i = 0; i < nlen; i++) {
        if (count < 3) refill();
        lengths[kOrder[i]] = static_cast<uint8_t>(take(3));
    }
    if (overrun()) return -1;
    uint32_t length_table[kLenTableSize];
    if (!build_table(length_table, kLenTableSize, kLenRoot, lengths, 19, Alphabet::CodeLength)) return DEFLATE_BAD_DATA;
    std::memset(lengths, 0, 19);
    uint32_t total = nlit + ndist;
    for (uint32_t i = 0; i < total;) {
        refill();
        uint32_t e = decode(length_table, kLenRoot);
        if (entry_op(e) == OP_INVALID) return overrun() ? -1 : DEFLATE_BAD_DATA;
        uint32_t symbol = entry_value(e);
        if (symbol < 16) {
            lengths[i++] = static_cast<uint8_t>(symbol);
            continue;
        }
        uint32_t repeat;
        uint8_t value = 0;
        if (symbol == 16) {
            if (i == 0) return overrun() ? -1 : DEFLATE_BAD_DATA;
            value = lengths[i - 1];
            repeat = 3 + take(2);
        } else if (symbol == 17) {
            repeat = 3 + take(3);
        } else {
            repeat = 11 + take(7);
        }
        if (overrun()) return -1;
        if (i + repeat > total) return DEFLATE_BAD_DATA;
        std::memset(lengths + i, value, repeat);
        i += repeat;
    }
    if (overrun()) return -1;
    if (lengths[256] == 0) return DEFLATE_BAD_DATA;  // the block could never end
    if (!build_table(literal, kLitTableSize, kLitRoot, lengths, nlit, Alphabet::Literal) ||
        !build_table(distance, kDistTableSize, kDistRoot, lengths + nlit, ndist, Alphabet::Distance))
        return DEFLATE_BAD_DATA;
    return DEFLATE_DONE;
}

// Decodes one Huffman-coded block's symbols up to its end code. Returns
// DONE, an error code, or -1 when a symbol runs past the input.
int32_t Inflater::codes(const uint32_t* literal, const uint32_t* distance) {
    for (;;) {
        if (halted()) return DEFLATE_HALTED;
        refill();
        uint32_t e = decode(literal, kLitRoot);
        uint32_t op = entry_op(e);
        if (op == OP_LITERAL) {
            if (in_pos > in_length && overrun()) return -1;
            put_byte(static_cast<uint8_t>(entry_value(e)));
            continue;
        }
        if (op & OP_BASE) {
            uint32_t length = entry_value(e) + take(op & 0x0F);
            uint32_t d = decode(distance, kDistRoot);
            uint32_t dop = entry_op(d);
            size_t dist = entry_value(d) + take(dop & 0x0F);
            if (in_pos > in_length && overrun()) return -1;
            if (!(dop & OP_BASE)) return DEFLATE_BAD_DATA;
            if (dist > produced) return DEFLATE_DISTANCE_FAR;
            copy_match(dist, length);
            continue;
        }
        if (overrun()) return -1;
        return op == OP_END ? DEFLATE_DONE : DEFLATE_BAD_DATA;
    }
}

}  // namespace

int32_t deflate_decompress(uint8_t* out, size_t* size, const uint8_t* in, size_t length) {
    return deflate_decompress_within(out, size, in, length, SIZE_MAX);
}

int32_t deflate_decompress_within(uint8_t* out, size_t* size, const uint8_t* in, size_t length, size_t ceiling) {
    Inflater z{.in = in, .in_length = length, .out = out, .capacity = out ? *size : 0, .ceiling = ceiling};
    uint32_t literal[kLitTableSize], distance[kDistTableSize];
    int32_t result = DEFLATE_DONE;
    for (bool last = false; !last && result == DEFLATE_DONE;) {
        if (z.halted()) {
            result = DEFLATE_HALTED;
            break;
        }
        z.refill();
        last = z.take(1);
        uint32_t type = z.take(2);
        if (z.overrun()) break;
        if (type == 0) {
            result = z.stored_block();
        } else if (type == 1) {
            const FixedTables& f = fixed_tables();
            result = z.codes(f.literal, f.distance);
        } else if (type == 2) {
            result = z.dynamic_tables(literal, distance);
            if (result == DEFLATE_DONE) result = z.codes(literal, distance);
        } else {
            result = DEFLATE_BAD_BLOCK;
        }
    }
    if (result == -1) result = DEFLATE_DONE;  // the input ended: keep what was produced
    if (z.produced > ceiling) result = DEFLATE_TOO_SMALL;
    *size = z.produced;
    if (result == DEFLATE_DONE && z.produced > z.capacity) return DEFLATE_TOO_SMALL;
    return result;
}

}  // namespace kel
