// The base-2, base-16, base-58 and base-64 codecs of binary!, behind the
// enbase and debase natives.
//
// Decoders read code points of 1, 2 or 4 bytes (the widths of a string
// buffer) and never read past `count` units. ";" starts a comment that runs
// through the next line feed. A code point above 127 is never a digit: it
// makes the text invalid (base 2, 16, 64) or ends it (base 58). Every
// decoder is told its room by binary_decode_room and never writes past it.
//
// Every codec asks for a pending Ctrl-C halt between slices of its work,
// which only ever writes a result not yet seen.
//
// Base 64 is the hot path: unit-1 text is read four characters at a time
// through one table and bytes are written three at a time; any group with a
// character other than a digit (a blank, a comment, "=") takes the general
// per-character path, which keeps the same state.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/core/halt.h"
#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/string_impl.h"

namespace kel {

using namespace strimpl;

namespace {

constexpr char kBase58Alphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHex[] = "0123456789ABCDEF";

// Classes of the decoding tables beside the digit values.
constexpr uint8_t kSkip = 0xFD;     // ignored: blanks (and "'" in bases 58 and 64)
constexpr uint8_t kPad = 0xFE;      // "=" in base 64
constexpr uint8_t kInvalid = 0xFF;

// A 256-entry table: code points 128-255 are invalid (the tables are read
// only after the code point is known to be below 256).
using Table = std::array<uint8_t, 256>;

// Blanks that bases 58 and 64 skip: backspace, tab, line feed, form feed,
// carriage return, space and "'".
constexpr bool base_blank(uint32_t c) { return c == 8 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32 || c == '\''; }

// The digit value of each character of an alphabet of n digits; blanks skip.
constexpr Table make_alphabet_table(const char* alphabet, uint8_t n) {
    Table t{};
    for (auto& v : t) v = kInvalid;
    for (uint8_t i = 0; i < n; i++) t[uint8_t(alphabet[i])] = i;
    for (uint32_t c = 0; c < 128; c++)
        if (base_blank(c)) t[c] = kSkip;
    return t;
}
constexpr Table make_base64_table() {
    Table t = make_alphabet_table(kBase64Alphabet, 64);
    t['='] = kPad;
    return t;
}
constexpr Table make_base16_table() {
    Table t{};
    for (auto& v : t) v = kInvalid;
    for (uint32_t c = 0; c <= 32; c++) t[c] = kSkip;
    for (uint8_t i = 0; i < 10; i++) t['0' + i] = i;
    for (uint8_t i = 0; i < 6; i++) t['A' + i] = t['a' + i] = uint8_t(10 + i);
    return t;
}
constexpr Table kBase64Table = make_base64_table();
constexpr Table kBase58Table = make_alphabet_table(kBase58Alphabet, 58);
constexpr Table kBase16Table = make_base16_table();

// The code points of a text of one unit width.
template <uint32_t U> struct Text {
    const uint8_t* p;
    uint32_t n;
    uint32_t at(uint32_t i) const { return string_unit_at(p, U, i); }
};

// After a ";" at i: the position after the next line feed, or the end.
template <uint32_t U> uint32_t skip_comment(const Text<U>& t, uint32_t i) {
    while (i < t.n && t.at(i) != '\n') i++;
    return i < t.n ? i + 1 : i;
}

// ---- base 2 ---------------------------------------------------------------------------------

template <uint32_t U> int64_t decode2(Text<U> t, uint8_t* out) {
    uint64_t n = 0;
    uint32_t acc = 0, bits = 0;
    HaltMarks marks;
    for (uint32_t i = 0; i < t.n;) {
        marks.pass(i);
        uint32_t c = t.at(i++);
        if (c == ';') {
            i = skip_comment(t, i);
        } else if (c <= 32) {
            continue;
        } else if (c == '0' || c == '1') {
            acc = acc << 1 | (c - '0');
            if (++bits == 8) {
                out[n++] = static_cast<uint8_t>(acc);
                acc = bits = 0;
            }
        } else {
            return -1;
        }
    }
    return bits ? -1 : int64_t(n);
}

// ---- base 16 --------------------------------------------------------------------------------

template <uint32_t U> int64_t decode16(Text<U> t, uint8_t* out) {
    uint64_t n = 0;
    uint32_t high = 0;
    bool half = false;
    uint32_t i = 0;
    if constexpr (U == 1) {
        // Pairs of digits, two at a time, until anything else comes.
        HaltMarks marks;
        while (!half && i + 1 < t.n) {
            marks.pass(i);
            uint8_t a = kBase16Table[t.p[i]], b = kBase16Table[t.p[i + 1]];
            if ((a | b) >= 16) break;
            out[n++] = static_cast<uint8_t>(a << 4 | b);
            i += 2;
        }
    }
    HaltMarks marks;
    while (i < t.n) {
        marks.pass(i);
        uint32_t c = t.at(i++);
        if (c == ';') {
            i = skip_comment(t, i);
            continue;
        }
        if (c > 127) return -1;
        uint8_t d = kBase16Table[c];
        if (d == kSkip) continue;
        if (d == kInvalid) return -1;
        if (half) out[n++] = static_cast<uint8_t>(high << 4 | d);
        else high = d;
        half = !half;
    }
    return int64_t(n);  // a lone last digit is dropped
}

// ---- base 58 --------------------------------------------------------------------------------

// The number is kept least significant byte first at out[0 .. len); each
// leading "1" (a zero digit before any other) stands for one zero byte.
template <uint32_t U> int64_t decode58(Text<U> t, uint8_t* out, uint64_t room) {
    uint64_t zeros = 0, len = 0;
    bool leading = true;
    HaltMarks marks;
    uint64_t work = 0;  // each digit costs a pass over the number so far
    for (uint32_t i = 0; i < t.n;) {
        marks.pass(work += len + 1);
        uint32_t c = t.at(i++);
        if (c > 127) break;
        if (c == ';') {
            i = skip_comment(t, i);
            continue;
        }
        uint8_t d = kBase58Table[c];
        if (d == kSkip) continue;
        if (d == kInvalid) return -1;
        if (leading && d == 0) {
            zeros++;
            continue;
        }
        leading = false;
        uint32_t carry = d;
        for (uint64_t j = 0; j < len; j++) {
            carry += uint32_t(out[j]) * 58;
            out[j] = static_cast<uint8_t>(carry);
            carry >>= 8;
        }
        while (carry) {
            if (zeros + len >= room) return -1;  // cannot happen: each digit is under one byte
            out[len++] = static_cast<uint8_t>(carry);
            carry >>= 8;
        }
    }
    std::reverse(out, out + len);
    std::memmove(out + zeros, out, len);
    std::memset(out, 0, zeros);
    return int64_t(zeros + len);
}

// ---- base 64 --------------------------------------------------------------------------------

struct Base64State {
    uint32_t acc = 0;
    uint32_t group = 0;  // digits of the current group
};

// One character by the general rules; returns 1 to go on, 0 when "=" ended
// the data, -1 when the text is invalid.
inline int base64_step(Base64State& s, uint32_t c, uint8_t*& out) {
    if (c > 127) return -1;
    uint8_t d = kBase64Table[c];
    if (d < 64) {
        s.acc = s.acc << 6 | d;
        if (++s.group == 4) {
            out[0] = static_cast<uint8_t>(s.acc >> 16);
            out[1] = static_cast<uint8_t>(s.acc >> 8);
            out[2] = static_cast<uint8_t>(s.acc);
            out += 3;
            s.acc = s.group = 0;
        }
        return 1;
    }
    if (d == kSkip) return 1;
    if (d != kPad || s.group < 2) return -1;
    if (s.group == 2) {
        *out++ = static_cast<uint8_t>(s.acc >> 4);
    } else {
        *out++ = static_cast<uint8_t>(s.acc >> 10);
        *out++ = static_cast<uint8_t>(s.acc >> 2);
    }
    return 0;
}

// Each character's digit already shifted into its place in a group of four
// (table k for the k-th character); a character that is not a digit sets
// bit 24, which no group of digits reaches.
struct Base64Shifted {
    uint32_t at[4][256];
    Base64Shifted() {
        for (uint32_t c = 0; c < 256; c++) {
            uint8_t d = kBase64Table[c];
            for (uint32_t k = 0; k < 4; k++) at[k][c] = d < 64 ? uint32_t(d) << (18 - 6 * k) : 1u << 24;
        }
    }
};
const Base64Shifted& base64_shifted() {
    static const Base64Shifted table;
    return table;
}

// Whole groups of digits from i, two groups (six bytes, one eight-byte
// store) at a time while eight characters remain: the two bytes stored past
// the six are rewritten by the next step and lie within the room, which has
// three bytes for every four characters. Returns where the groups end.
uint32_t decode64_groups(const uint8_t* p, uint32_t i, uint32_t n, uint8_t*& out) {
    const auto& t = base64_shifted().at;
    while (i + 8 <= n) {
        uint32_t v = t[0][p[i]] | t[1][p[i + 1]] | t[2][p[i + 2]] | t[3][p[i + 3]];
        uint32_t w = t[0][p[i + 4]] | t[1][p[i + 5]] | t[2][p[i + 6]] | t[3][p[i + 7]];
        if ((v | w) >> 24) break;
        uint64_t bytes = __builtin_bswap64((uint64_t(v) << 24 | w) << 16);
        std::memcpy(out, &bytes, 8);
        out += 6;
        i += 8;
    }
    while (i + 4 <= n) {
        uint32_t v = t[0][p[i]] | t[1][p[i + 1]] | t[2][p[i + 2]] | t[3][p[i + 3]];
        if (v >> 24) break;
        out[0] = static_cast<uint8_t>(v >> 16);
        out[1] = static_cast<uint8_t>(v >> 8);
        out[2] = static_cast<uint8_t>(v);
        out += 3;
        i += 4;
    }
    return i;
}

template <uint32_t U> int64_t decode64(Text<U> t, uint8_t* out) {
    uint8_t* const start = out;
    Base64State s;
    uint32_t i = 0;
    HaltMarks marks;
    while (i < t.n) {
        marks.pass(i);
        if constexpr (U == 1) {
            if (s.group == 0) {
                // A slice of groups at a time, so that Ctrl-C is heard.
                uint32_t slice_end = uint32_t(std::min<uint64_t>(t.n, uint64_t(i) + kHaltSliceUnits));
                i = decode64_groups(t.p, i, slice_end, out);
                if (i >= t.n) break;
                if (i == slice_end) continue;
            }
        }
        uint32_t c = t.at(i++);
        if (c == ';') {
            i = skip_comment(t, i);
            continue;
        }
        int r = base64_step(s, c, out);
        if (r < 0) return -1;
        if (r == 0) break;  // "=" ends the data; what follows is ignored
    }
    return out - start;  // an incomplete group without "=" is dropped
}

// Runs a decoder (a lambda taking Text<U>) on text of any unit width.
#define KEL_BY_UNIT(call)                                         \
    switch (unit) {                                               \
    case 1: return call(Text<1>{text, count});                    \
    case 2: return call(Text<2>{text, count});                    \
    case 4: return call(Text<4>{text, count});                    \
    default: return -1;                                           \
    }

// ---- encoders ---------------------------------------------------------------------------------

// Each 12-bit value as its two base-64 characters.
struct Base64Pairs {
    char pairs[4096][2];
    Base64Pairs() {
        for (uint32_t v = 0; v < 4096; v++) {
            pairs[v][0] = kBase64Alphabet[v >> 6];
            pairs[v][1] = kBase64Alphabet[v & 63];
        }
    }
};
const Base64Pairs& base64_pairs() {
    static const Base64Pairs table;
    return table;
}

}  // namespace

char* binary_encode_base2(char* out, const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; i++)
        for (int b = 7; b >= 0; b--) *out++ = static_cast<char>('0' + ((bytes[i] >> b) & 1));
    return out;
}

char* binary_encode_base16(char* out, const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; i++) {
        *out++ = kHex[bytes[i] >> 4];
        *out++ = kHex[bytes[i] & 15];
    }
    return out;
}

// Base 58 digits least significant first at out[0 .. len), then turned into
// text behind one "1" for each leading zero byte.
char* binary_encode_base58(char* out, const uint8_t* bytes, size_t n) {
    size_t zeros = 0;
    while (zeros < n && bytes[zeros] == 0) zeros++;
    size_t len = 0;
    auto* digits = reinterpret_cast<uint8_t*>(out);
    HaltMarks marks;
    uint64_t work = 0;  // each byte costs a pass over the digits so far
    for (size_t i = zeros; i < n; i++) {
        marks.pass(work += len + 1);
        uint32_t carry = bytes[i];
        for (size_t j = 0; j < len; j++) {
            carry += uint32_t(digits[j]) << 8;
            digits[j] = static_cast<uint8_t>(carry % 58);
            carry /= 58;
        }
        while (carry) {
            digits[len++] = static_cast<uint8_t>(carry % 58);
            carry /= 58;
        }
    }
    std::reverse(digits, digits + len);
    std::memmove(out + zeros, digits, len);
    for (size_t i = 0; i < zeros; i++) out[i] = '1';
    for (size_t i = zeros; i < zeros + len; i++) out[i] = kBase58Alphabet[uint8_t(out[i])];
    return out + zeros + len;
}

char* binary_encode_base64(char* out, const uint8_t* bytes, size_t n) {
    const auto& t = base64_pairs().pairs;
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        std::memcpy(out, t[v >> 12], 2);
        std::memcpy(out + 2, t[v & 0xFFF], 2);
        out += 4;
    }
    if (size_t rest = n - i) {
        uint32_t v = uint32_t(bytes[i]) << 16 | (rest == 2 ? uint32_t(bytes[i + 1]) << 8 : 0);
        out[0] = kBase64Alphabet[v >> 18];
        out[1] = kBase64Alphabet[(v >> 12) & 63];
        out[2] = rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
        out[3] = '=';
        out += 4;
    }
    return out;
}

int64_t binary_encoded_size(int32_t base, uint64_t n) {
    switch (base) {
    case 2: return int64_t(n * 8);
    case 16: return int64_t(n * 2);
    case 58: return int64_t(n * 2 + 1);
    case 64: return int64_t((n + 2) / 3 * 4);
    default: return -1;
    }
}

int64_t binary_decode_base2(const uint8_t* text, uint32_t count, uint32_t unit, uint8_t* out) {
    auto call = [&](auto t) { return decode2(t, out); };
    KEL_BY_UNIT(call)
}

int64_t binary_decode_base16(const uint8_t* text, uint32_t count, uint32_t unit, uint8_t* out) {
    auto call = [&](auto t) { return decode16(t, out); };
    KEL_BY_UNIT(call)
}

int64_t binary_decode_base58(const uint8_t* text, uint32_t count, uint32_t unit, uint8_t* out) {
    uint64_t room = uint64_t(binary_decode_room(58, count));
    auto call = [&](auto t) { return decode58(t, out, room); };
    KEL_BY_UNIT(call)
}

int64_t binary_decode_base64(const uint8_t* text, uint32_t count, uint32_t unit, uint8_t* out) {
    auto call = [&](auto t) { return decode64(t, out); };
    KEL_BY_UNIT(call)
}

#undef KEL_BY_UNIT

int64_t binary_decode_room(int32_t base, uint64_t count) {
    switch (base) {
    case 2: return int64_t(count / 8 + 1);
    case 16: return int64_t(count / 2 + 1);
    case 58: return int64_t(count + 1);
    case 64: return int64_t(count / 4 * 3 + 3);
    default: return -1;
    }
}

// ---- by base ----------------------------------------------------------------------------

int64_t binary_decode(int32_t base, const uint8_t* text, uint32_t count, uint32_t unit, uint8_t* out) {
    switch (base) {
    case 2: return binary_decode_base2(text, count, unit, out);
    case 16: return binary_decode_base16(text, count, unit, out);
    case 58: return binary_decode_base58(text, count, unit, out);
    default: return binary_decode_base64(text, count, unit, out);
    }
}

char* binary_encode(int32_t base, char* out, const uint8_t* bytes, size_t n) {
    if (base == 58) return binary_encode_base58(out, bytes, n);
    auto encode = base == 2 ? binary_encode_base2 : base == 16 ? binary_encode_base16 : binary_encode_base64;
    // Slices of whole base-64 groups: Ctrl-C is heard between them.
    constexpr size_t kSlice = 3 * kHaltSliceUnits;
    halt_sliced(n, [&](size_t from, size_t to) { out = encode(out, bytes + from, to - from); }, kSlice);
    return out;
}

// ---- the natives' engines ---------------------------------------------------------------------

bool binary_decode_text(const Cell* text, int32_t base, const Cell* base_cell, Cell* out) {
    int64_t room = binary_decode_room(base, string_length(text));
    if (room < 0) error_raise(ErrCat::Script, "invalid-arg", base_cell);
    if (uint64_t(room) > kMaxStringBytes) raise_no_memory();
    Pin pin(text);
    binary_make_at(out, static_cast<uint32_t>(room));
    Run r = run_of(text);  // read after the allocation
    SeriesBuf* b = series_edit(out->data2);
    int64_t n = binary_decode(base, r.p, r.len, r.unit, b->head_ptr());
    if (n < 0) return false;
    b->tail = b->head + static_cast<uint32_t>(n);
    return true;
}

void binary_encode_value(const Cell* value, int32_t base, const Cell* base_cell, Cell* out) {
    std::string utf8;
    uint64_t n;
    if (value->is(TYPE_BINARY)) {
        n = run_of(value).len;
    } else {
        utf8 = string_to_utf8(value);
        n = utf8.size();
    }
    int64_t size = binary_encoded_size(base, n);
    if (size < 0) error_raise(ErrCat::Script, "invalid-arg", base_cell);
    if (uint64_t(size) > kMaxStringBytes) error_raise(ErrCat::Script, "too-long");
    Pin pin(value);
    string_make(out, static_cast<uint32_t>(size ? size : 1), 1, TYPE_STRING);
    const uint8_t* bytes = value->is(TYPE_BINARY) ? run_of(value).p  // read after the allocation
                                                  : reinterpret_cast<const uint8_t*>(utf8.data());
    SeriesBuf* b = series_edit(out->data2);
    char* start = reinterpret_cast<char*>(b->head_ptr());
    char* end = binary_encode(base, start, bytes, n);
    b->tail = b->head + static_cast<uint32_t>(end - start);
}

}  // namespace kel
