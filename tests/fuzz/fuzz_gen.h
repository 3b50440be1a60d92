// The fuzz targets' reader of their input: the bytes, taken in order, pick
// among choices; past the end every pick is 0, so any input makes a program.
// With `endless` set, past the end the picks come instead from a xorshift
// generator seeded by the whole input: a short input still makes a long
// program, and its first bytes still steer where the program starts.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kel::fuzz {

struct Gen {
    const uint8_t* p;
    size_t n;
    bool endless = false;
    size_t i = 0;
    uint64_t state = 0;

    uint32_t byte() {
        if (i < n) return p[i++];
        if (!endless) return 0;
        if (state == 0) {
            state = 0x9E3779B97F4A7C15ull;  // FNV-style fold of the input; never 0
            for (size_t k = 0; k < n; k++) state = (state ^ p[k]) * 0x100000001B3ull;
            state |= 1;
        }
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state >> 24) & 0xFF;
    }
    uint32_t pick(uint32_t k) { return byte() % k; }
    uint32_t pick_wide(uint32_t k) { return (byte() << 8 | byte()) % k; }
    bool more() const { return i < n; }
    template <size_t N> const char* from(const char* const (&list)[N]) { return list[pick(N)]; }
};

}  // namespace kel::fuzz
