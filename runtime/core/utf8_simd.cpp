// Block transcoding of UTF-8 into string units (see utf8_simd.h).
//
// A step takes the 32 bytes at [i] as 32-bit masks: high bytes, lead bytes
// (C0-FF), leads of three and four bytes (E0-FF, F0-FF) and continuation
// bytes (80-BF). The block is well formed when the positions that need a
// continuation byte, (lead << 1) | (lead3 << 2) | (lead4 << 3) plus those
// carried in from the block before, are exactly its continuation bytes, and
// no byte is F5-FF, F4 followed by 90-BF or ED followed by B0-B3 (four-byte
// sequences only for 4-byte units). Every position is then decoded as if it
// were a lead (the bytes of its code point from the byte and the three after
// it), and one shuffle per group of 8 positions moves the units of the lead
// and ASCII bytes to the front of the group, so each group stores 8 units and
// the next starts after the ones it kept. Runs of ASCII blocks are widened 64
// bytes a step.
//
// Measured on the mixed text of bench/bench_utf8.cpp (one word in eight
// non-ASCII, so most blocks take the full path): 2.5 times the time of a
// plain loop widening every byte (the per-character path took 12 times) and
// a seventh of the time of a plain scalar decoding loop. Text with emoji
// loads into 4-byte units about 5 times faster than per character.
#include "runtime/core/utf8_simd.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define KEL_UTF8_BLOCKS 1
#endif

namespace kel {

#if defined(KEL_UTF8_BLOCKS)
namespace {

// Shuffle controls that move the kept positions of a group of 8 to its
// front, for each 8-bit mask of kept positions: byte indexes for 1-byte
// units, index pairs for 16-bit lanes. Unused slots hold 0x80 (a zero).
struct CompactTables {
    uint8_t u8[256][8];
    uint8_t u16[256][16];
};

constexpr CompactTables make_compact_tables() {
    CompactTables t{};
    for (int m = 0; m < 256; m++) {
        int k = 0;
        for (int j = 0; j < 8; j++) {
            if (!(m >> j & 1)) continue;
            t.u8[m][k] = uint8_t(j);
            t.u16[m][2 * k] = uint8_t(2 * j);
            t.u16[m][2 * k + 1] = uint8_t(2 * j + 1);
            k++;
        }
        for (; k < 8; k++) t.u8[m][k] = t.u16[m][2 * k] = t.u16[m][2 * k + 1] = 0x80;
    }
    return t;
}

constexpr CompactTables compact = make_compact_tables();

#define KEL_AVX2 __attribute__((target("avx2,popcnt")))

KEL_AVX2 inline uint32_t bits(__m256i v) { return uint32_t(_mm256_movemask_epi8(v)); }

KEL_AVX2 inline uint32_t mask_eq(__m256i v, int x) {
    return bits(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(char(x))));
}

// Positions whose byte, read as signed, is greater than [x].
KEL_AVX2 inline uint32_t mask_gt(__m256i v, int x) {
    return bits(_mm256_cmpgt_epi8(v, _mm256_set1_epi8(char(x))));
}

// Each byte shifted left by one bit (a byte add carries nothing into the next).
KEL_AVX2 inline __m256i shl1(__m256i v) { return _mm256_add_epi8(v, v); }

// Stores 32 ASCII bytes as units, 16 bytes a store: wider stores cross
// cache lines whenever the buffer is only 16-byte aligned.
template <uint32_t Unit>
KEL_AVX2 inline void store_ascii(uint8_t* d, __m256i v) {
    const __m128i zero = _mm_setzero_si128();
    __m128i* o = reinterpret_cast<__m128i*>(d);
    __m128i halves[2] = {_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)};
    for (__m128i h : halves) {
        if constexpr (Unit == 1) {
            _mm_storeu_si128(o++, h);
        } else if constexpr (Unit == 2) {
            _mm_storeu_si128(o++, _mm_unpacklo_epi8(h, zero));
            _mm_storeu_si128(o++, _mm_unpackhi_epi8(h, zero));
        } else {
            __m128i lo = _mm_unpacklo_epi8(h, zero), hi = _mm_unpackhi_epi8(h, zero);
            _mm_storeu_si128(o++, _mm_unpacklo_epi16(lo, zero));
            _mm_storeu_si128(o++, _mm_unpackhi_epi16(lo, zero));
            _mm_storeu_si128(o++, _mm_unpacklo_epi16(hi, zero));
            _mm_storeu_si128(o++, _mm_unpackhi_epi16(hi, zero));
        }
    }
}

// Stores the kept bytes ([keep], 8 bits) of the group of 8 at byte [from]
// of [x].
KEL_AVX2 inline void store_group8(uint8_t* d, __m128i x, uint32_t keep, int from) {
    __m128i ctl = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(compact.u8[keep]));
    ctl = _mm_add_epi8(ctl, _mm_set1_epi8(char(from)));  // 0x80 slots stay negative
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_shuffle_epi8(x, ctl));
}

// Stores the kept 16-bit lanes ([keep], 8 bits) of [x] as units.
template <uint32_t Unit>
KEL_AVX2 inline void store_group16(uint8_t* d, __m128i x, uint32_t keep) {
    __m128i ctl = _mm_loadu_si128(reinterpret_cast<const __m128i*>(compact.u16[keep]));
    __m128i packed = _mm_shuffle_epi8(x, ctl);
    if constexpr (Unit == 2) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), packed);
    } else {
        const __m128i zero = _mm_setzero_si128();
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi16(packed, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), _mm_unpackhi_epi16(packed, zero));
    }
}

// Stores the kept lanes ([keep], 8 bits) as 4-byte units: the low 16 bits
// from the 16-bit lanes of [x], the high ones from those of [high].
KEL_AVX2 inline void store_group32(uint8_t* d, __m128i x, __m128i high, uint32_t keep) {
    __m128i ctl = _mm_loadu_si128(reinterpret_cast<const __m128i*>(compact.u16[keep]));
    __m128i lo = _mm_shuffle_epi8(x, ctl), hi = _mm_shuffle_epi8(high, ctl);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi16(lo, hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), _mm_unpackhi_epi16(lo, hi));
}

// Blocks are fixed 32-byte steps: a sequence that runs past a block's end is
// decoded with it (the loads reach three bytes further) and its continuation
// bytes are carried into the next block's mask of claimed positions, so no
// step waits on where the last one ended. The 4 groups of a block store at
// offsets counted from the same mask, independent of one another.
template <uint32_t Unit>
KEL_AVX2 uint32_t decode_blocks_avx2(const uint8_t* src, uint32_t count, uint32_t* pi, uint32_t* pn, uint8_t* out,
                                     bool crlf) {
    uint32_t i = *pi, n = *pn, until = count;
    uint32_t carry = 0;      // positions 0-2 that the last block's leads claim
    uint32_t last_lead = 0;  // the last block's leads, for the way back to a boundary
    uint32_t last_high = 0;  // the last block's high bytes
    const __m256i low6 = _mm256_set1_epi8(0x3F);
    while (count - i >= 35) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        uint32_t high = bits(v);
        uint32_t crs = crlf ? mask_eq(v, 13) : 0;
        uint8_t* d = out + size_t(n) * Unit;
        // The ASCII path only from the second ASCII block on: on text that
        // mixes in other characters every few words, whether one block is
        // ASCII goes either way at random, and the full path costs less than
        // a mispredicted branch.
        uint32_t was_high = last_high;
        last_high = high;
        if ((high | crs | carry | was_high) == 0) {
            store_ascii<Unit>(d, v);
            i += 32;
            n += 32;
            // The rest of an ASCII run, 64 bytes a step.
            while (count - i >= 67) {
                const __m128i* p = reinterpret_cast<const __m128i*>(src + i);
                __m256i a = _mm256_loadu2_m128i(p + 1, p);
                __m256i b = _mm256_loadu2_m128i(p + 3, p + 2);
                __m256i any = _mm256_or_si256(a, b);
                if (crlf) {
                    __m256i cr = _mm256_set1_epi8(13);
                    any = _mm256_or_si256(any, _mm256_or_si256(_mm256_cmpeq_epi8(a, cr), _mm256_cmpeq_epi8(b, cr)));
                }
                if (bits(any)) break;
                d = out + size_t(n) * Unit;
                store_ascii<Unit>(d, a);
                store_ascii<Unit>(d + 32 * Unit, b);
                i += 64;
                n += 64;
            }
            continue;
        }
        __m256i next1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 1));
        // Classes from the top bits: a byte and its shifts left by 1, 2 and
        // 3 bits have bits 7, 6, 5 and 4 on top.
        __m256i v2 = shl1(v), v4 = shl1(v2);
        __m256i two_plus = _mm256_and_si256(v, v2);        // 11xxxxxx: C0-FF
        __m256i three_plus = _mm256_and_si256(two_plus, v4);  // 111xxxxx: E0-FF
        uint32_t lead = bits(two_plus);
        uint32_t lead3 = bits(three_plus);
        __m256i four_plus = _mm256_and_si256(three_plus, shl1(v4));  // 1111xxxx: F0-FF
        uint32_t lead4 = bits(four_plus);
        uint32_t cont = high & ~lead;  // 80-BF
        // Positions the leads claim, those past the block's end in the top half.
        uint64_t claimed = uint64_t(lead) << 1 | uint64_t(lead3) << 2 | uint64_t(lead4) << 3;
        uint32_t bad = (uint32_t(claimed) | carry) ^ cont;
        if constexpr (Unit == 4) {
            // F5-FF lead nothing; F4 90-BF is above U+10FFFF.
            bad |= mask_gt(v, -12) & high;
            bad |= mask_eq(v, 0xF4) & mask_gt(next1, -113);
        } else {
            bad |= lead4;  // a code point of four bytes needs 4-byte units
        }
        // ED B0-B3 is U+DC00-U+DCFF, which the per-character decoder refuses
        // (it takes the other surrogates and the overlong forms, and so do
        // the blocks, with the same code points).
        bad |= mask_eq(v, 0xED) &
               bits(_mm256_cmpeq_epi8(_mm256_and_si256(next1, _mm256_set1_epi8(char(0xFC))),
                                      _mm256_set1_epi8(char(0xB0))));
        if constexpr (Unit == 1) {
            // Only C0-C3 lead code points up to U+00FF.
            bad |= lead & ~bits(_mm256_cmpeq_epi8(_mm256_and_si256(v, _mm256_set1_epi8(char(0xFC))),
                                                  _mm256_set1_epi8(char(0xC0))));
        }
        if (crlf) {
            // The per-character decoder reads an overlong CR (C0 8D, E0 80 8D,
            // F0 80 80 8D) as CR, so line-end conversion applies to it; the
            // blocks convert only the plain byte and leave such leads to it.
            uint32_t long_cr = mask_eq(v, 0xC0) & mask_eq(next1, 0x8D);
            if constexpr (Unit != 1) {
                __m256i next2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 2));
                long_cr |= mask_eq(v, 0xE0) & mask_eq(next1, 0x80) & mask_eq(next2, 0x8D);
                if constexpr (Unit == 4) {
                    __m256i next3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 3));
                    long_cr |= mask_eq(v, 0xF0) & mask_eq(next1, 0x80) & mask_eq(next2, 0x80) & mask_eq(next3, 0x8D);
                }
            }
            bad |= long_cr;
        }
        if (bad) {
            until = i + uint32_t(__builtin_ctz(bad)) + 1;
            break;
        }
        uint32_t keep = ~cont;
        if (crs) {
            keep &= ~(crs & mask_eq(next1, 10));  // CR LF: the LF stays
            v = _mm256_blendv_epi8(v, _mm256_set1_epi8(10), _mm256_cmpeq_epi8(v, _mm256_set1_epi8(13)));
        }
        uint8_t* d1 = d + Unit * uint32_t(__builtin_popcount(keep & 0xFF));
        uint8_t* d2 = d + Unit * uint32_t(__builtin_popcount(keep & 0xFFFF));
        uint8_t* d3 = d + Unit * uint32_t(__builtin_popcount(keep & 0xFFFFFF));
        // Each position read as a lead b0 (followed by b1, b2, b3) gives the
        // bytes of its code point, low to high:
        //   ASCII   b0                       0
        //   2 bytes (b0 << 6) | (b1 & 0x3F)  (b0 >> 2) & 0x07
        //   3 bytes (b1 << 6) | (b2 & 0x3F)  (b0 << 4) | ((b1 >> 2) & 0x0F)
        //   4 bytes (b2 << 6) | (b3 & 0x3F)  (b1 << 4) | ((b2 >> 2) & 0x0F)  ((b0 & 7) << 2) | ((b1 >> 4) & 3)
        // so the low two come from one formula over the bytes (p, x, y).
        // Byte shifts are 16-bit shifts with the bits from the neighbour masked off.
        __m256i p = v, x = next1, y = next1;
        if constexpr (Unit == 1) {
            x = v;
        } else {
            __m256i next2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 2));
            x = _mm256_blendv_epi8(v, next1, three_plus);
            y = _mm256_blendv_epi8(next1, next2, three_plus);
            if (Unit == 4 && lead4) {
                __m256i next3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 3));
                p = _mm256_blendv_epi8(v, next1, four_plus);
                x = _mm256_blendv_epi8(x, next2, four_plus);
                y = _mm256_blendv_epi8(y, next3, four_plus);
            }
        }
        __m256i low = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(x, 6), _mm256_set1_epi8(char(0xC0))),
                                      _mm256_and_si256(y, low6));
        low = _mm256_blendv_epi8(v, low, v);
        if constexpr (Unit == 1) {
            __m128i lo = _mm256_castsi256_si128(low), hi = _mm256_extracti128_si256(low, 1);
            store_group8(d, lo, keep & 0xFF, 0);
            store_group8(d1, lo, keep >> 8 & 0xFF, 8);
            store_group8(d2, hi, keep >> 16 & 0xFF, 0);
            store_group8(d3, hi, keep >> 24, 8);
        } else {
            const __m256i zero = _mm256_setzero_si256();
            __m256i mid = _mm256_and_si256(_mm256_and_si256(_mm256_slli_epi16(p, 4), _mm256_set1_epi8(char(0xF0))),
                                           _mm256_cmpgt_epi8(zero, three_plus));
            mid = _mm256_or_si256(mid, _mm256_and_si256(_mm256_srli_epi16(x, 2), _mm256_set1_epi8(0x0F)));
            mid = _mm256_blendv_epi8(zero, mid, v);
            // Interleaved per 128-bit lane: a holds units 0-7 and 16-23, b 8-15 and 24-31.
            __m256i a = _mm256_unpacklo_epi8(low, mid), b = _mm256_unpackhi_epi8(low, mid);
            if (Unit == 4 && lead4) {
                __m256i top = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(v, 2), _mm256_set1_epi8(0x1C)),
                                              _mm256_and_si256(_mm256_srli_epi16(next1, 4), _mm256_set1_epi8(0x03)));
                top = _mm256_blendv_epi8(zero, top, four_plus);
                __m256i ta = _mm256_unpacklo_epi8(top, zero), tb = _mm256_unpackhi_epi8(top, zero);
                store_group32(d, _mm256_castsi256_si128(a), _mm256_castsi256_si128(ta), keep & 0xFF);
                store_group32(d1, _mm256_castsi256_si128(b), _mm256_castsi256_si128(tb), keep >> 8 & 0xFF);
                store_group32(d2, _mm256_extracti128_si256(a, 1), _mm256_extracti128_si256(ta, 1), keep >> 16 & 0xFF);
                store_group32(d3, _mm256_extracti128_si256(b, 1), _mm256_extracti128_si256(tb, 1), keep >> 24);
            } else {
                store_group16<Unit>(d, _mm256_castsi256_si128(a), keep & 0xFF);
                store_group16<Unit>(d1, _mm256_castsi256_si128(b), keep >> 8 & 0xFF);
                store_group16<Unit>(d2, _mm256_extracti128_si256(a, 1), keep >> 16 & 0xFF);
                store_group16<Unit>(d3, _mm256_extracti128_si256(b, 1), keep >> 24);
            }
        }
        n += uint32_t(__builtin_popcount(keep));
        carry = uint32_t(claimed >> 32);
        last_lead = lead;
        i += 32;
    }
    // Stop on a sequence boundary: a sequence carried into the block not
    // taken goes back to the per-character decoder, unit and all.
    if (carry) {
        i -= 1 + uint32_t(__builtin_clz(last_lead));  // back to the block's last lead
        n--;
    }
    *pi = i;
    *pn = n;
    return until;
}

}  // namespace

bool utf8_blocks_available() {
    static const bool ok = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    return ok;
}

uint32_t utf8_decode_blocks(const uint8_t* src, uint32_t count, uint32_t* i, uint32_t* n, uint8_t* out,
                            uint32_t unit, bool crlf) {
    if (!utf8_blocks_available()) return count;
    if (unit == 1) return decode_blocks_avx2<1>(src, count, i, n, out, crlf);
    if (unit == 2) return decode_blocks_avx2<2>(src, count, i, n, out, crlf);
    return decode_blocks_avx2<4>(src, count, i, n, out, crlf);
}

#else

bool utf8_blocks_available() { return false; }

uint32_t utf8_decode_blocks(const uint8_t*, uint32_t count, uint32_t*, uint32_t*, uint8_t*, uint32_t, bool) {
    return count;
}

#endif

}  // namespace kel
