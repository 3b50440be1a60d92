// Hash tables: hashing keys and comparing them. Every hash is MurmurHash3
// x86-32 with the process-wide seed, or its finaliser alone for 32-bit
// values; texts hash by code point, upper-cased unless case-sensitive, so
// that a text hashes alike in every width. The comparison seam's default
// (integers, texts, symbols, words; payload words otherwise) lives here too.
//
// Invariant: keys that compare equal hash alike (tuples that differ only in
// trailing zero bytes, texts with the same code points in any width, and in
// any case unless hashed case-sensitively), or a lookup would miss them; the
// types keyed on a grid (a float's tolerance, a date's instant, money's
// amount) hash through their own seam, with the neighbouring cells a lookup
// probes too.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "runtime/core/hashtable_internal.h"

namespace kel {

using namespace hashtab;

namespace {

inline uint32_t fold_upper(uint32_t c) {
    if (c < 128) return c - 'a' < 26u ? c - 32 : c;
    return g_hash_seams.upper_case(c);
}

inline uint32_t hash_text(const CodePoints& cp, bool exact) {
    if (cp.unit == 1 && exact) return hash_tabled(cp.p, cp.n, kAsciiBlocks.exact);
    if (cp.unit == 1 && all_ascii(cp.p, cp.n)) return hash_tabled(cp.p, cp.n, kAsciiBlocks.folded);
    return hash_text_by_units(cp, exact);
}

template <class A, class B> bool units_equal(const uint8_t* p, const uint8_t* q, uint32_t n, bool fold) {
    for (uint32_t i = 0; i < n; i++) {
        A a;
        B b;
        std::memcpy(&a, p + i * sizeof(A), sizeof(A));
        std::memcpy(&b, q + i * sizeof(B), sizeof(B));
        uint32_t c = a, d = b;
        if (c != d && (!fold || fold_upper(c) != fold_upper(d))) return false;
    }
    return true;
}

bool strings_equal(const Cell* a, const Cell* b, bool fold) {
    CodePoints x = code_points(a), y = code_points(b);
    if (x.n != y.n) return false;
    if (x.unit == y.unit) {
        if (!fold) return x.n == 0 || std::memcmp(x.p, y.p, size_t(x.n) * x.unit) == 0;
        switch (x.unit) {
        case 1: return units_equal<uint8_t, uint8_t>(x.p, y.p, x.n, true);
        case 2: return units_equal<uint16_t, uint16_t>(x.p, y.p, x.n, true);
        default: return units_equal<uint32_t, uint32_t>(x.p, y.p, x.n, true);
        }
    }
    for (uint32_t i = 0; i < x.n; i++) {
        uint32_t c = x.at(i), d = y.at(i);
        if (c != d && (!fold || fold_upper(c) != fold_upper(d))) return false;
    }
    return true;
}

// UTF-8 name of a symbol cell (data3: name node).
void symbol_name(const Cell* sym, const uint8_t** p, uint32_t* n) {
    *p = nullptr;
    *n = 0;
    if (!sym->data3) return;
    const SeriesBuf* b = node_buffer(sym->data3);
    *p = b->head_ptr();
    *n = b->tail > b->head ? b->tail - b->head : 0;
}

inline uint8_t ascii_lower(uint8_t c) { return uint32_t(c - 'A') < 26u ? uint8_t(c + 32) : c; }

}  // namespace

bool hash_default_cells_equal(const Cell* a, const Cell* b, uint32_t op) {
    uint32_t ta = a->type(), tb = b->type();
    bool exact = op == HASH_STRICT || op == HASH_SAME;
    if (is_word_type(ta) && is_word_type(tb)) {
        if (exact) return ta == tb && a->data2 == b->data2 && (op != HASH_SAME || a->data1 == b->data1);
        // An issue! equals only an issue!; the other word types match each other.
        if ((ta == TYPE_ISSUE) != (tb == TYPE_ISSUE)) return false;
        return g_hash_seams.symbol_canonical(a->data2) == g_hash_seams.symbol_canonical(b->data2);
    }
    if (ta != tb) return false;
    if (is_string_type(ta)) {
        if (op == HASH_SAME) return a->data1 == b->data1 && a->data2 == b->data2;
        return strings_equal(a, b, !exact);
    }
    switch (ta) {
    case TYPE_INTEGER:
    case TYPE_CHAR: return a->data2 == b->data2;
    case TYPE_UNSET:
    case TYPE_NONE: return true;
    case TYPE_FLOAT:
    case TYPE_PERCENT:
    case TYPE_TIME: {
        if (op == HASH_SAME) return a->data2 == b->data2 && a->data3 == b->data3;
        // By value, as the comparison does: 0.0 equals -0.0; a NaN matches
        // only a NaN, and under strict equality nothing.
        double x, y;
        std::memcpy(&x, &a->data2, 8);
        std::memcpy(&y, &b->data2, 8);
        return x == y || (op != HASH_STRICT && std::isnan(x) && std::isnan(y));
    }
    case TYPE_POINT2D:
    case TYPE_POINT3D: {
        if (op == HASH_SAME) break;
        const uint32_t x[3] = {a->data1, a->data2, a->data3}, y[3] = {b->data1, b->data2, b->data3};
        for (int i = 0; i < 3; i++)
            if (std::bit_cast<float>(x[i]) != std::bit_cast<float>(y[i])) return false;
        return true;
    }
    case TYPE_SYMBOL: {
        const uint8_t *p, *q;
        uint32_t m, n;
        symbol_name(a, &p, &m);
        symbol_name(b, &q, &n);
        if (m != n) return false;
        for (uint32_t i = 0; i < n; i++)
            if (p[i] != q[i] && (exact || ascii_lower(p[i]) != ascii_lower(q[i]))) return false;
        return true;
    }
    default: break;
    }
    return a->data1 == b->data1 && a->data2 == b->data2 && a->data3 == b->data3;
}

bool hash_default_key_test(const Cell* stored, const Cell* key, uint32_t op, bool) {
    return hash_default_cells_equal(stored, key, op);
}

__attribute__((noinline)) bool hashtab::key_matches_asked(const Cell* stored, const Cell* key, uint32_t hash,
                                                         uint32_t op, bool quiet) {
    return key_hash(stored) == hash && g_hash_seams.key_test(stored, key, op, quiet);
}

// ---- hashing ----------------------------------------------------------------

uint32_t hashtable_hash_bytes(const void* data, uint32_t n) { return murmur3_x86_32(data, n, kHashSeed); }

uint32_t hashtable_hash_string(const Cell* str, bool case_sensitive) {
    return hash_text(code_points(str), case_sensitive);
}

uint32_t hashtable_hash_symbol(const Cell* sym) {
    const uint8_t* p;
    uint32_t n;
    symbol_name(sym, &p, &n);
    uint32_t h = kHashSeed;
    uint32_t blocks = n / 4;
    for (uint32_t i = 0; i < blocks; i++) {
        const uint8_t* q = p + 4 * i;
        uint32_t k = ascii_lower(q[0]) | uint32_t(ascii_lower(q[1])) << 8 | uint32_t(ascii_lower(q[2])) << 16 |
                     uint32_t(ascii_lower(q[3])) << 24;
        h = murmur3_round(h, k);
    }
    const uint8_t* tail = p + 4 * blocks;
    uint32_t k = 0;
    switch (n & 3) {
    case 3: k ^= uint32_t(ascii_lower(tail[2])) << 16; [[fallthrough]];
    case 2: k ^= uint32_t(ascii_lower(tail[1])) << 8; [[fallthrough]];
    case 1:
        k ^= ascii_lower(tail[0]);
        h = murmur3_tail(h, k);
    }
    return murmur3_finish(h, n);
}

uint32_t hashtable_hash_value(const Cell* key, bool case_sensitive) {
    switch (key->type()) {
    case TYPE_UNSET: return 0xFFFFFFFEu;
    case TYPE_NONE: return 0xFFFFFFFFu;
    case TYPE_DATATYPE:
    case TYPE_LOGIC:
    case TYPE_OBJECT:
    case TYPE_ERROR:
    case TYPE_PORT:
    // A native!, action! or op! compares by its first word: the native's
    // index, the action's slot or the op's source.
    case TYPE_NATIVE:
    case TYPE_ACTION:
    case TYPE_OP: return hashtable_hash_identity(key->data1);
    case TYPE_CHAR:
    case TYPE_INTEGER:
    case TYPE_MAP:
    case TYPE_HANDLE: return hashtable_hash_identity(key->data2);
    // A function! compares by its body block.
    case TYPE_FUNCTION: return hashtable_hash_identity(key->data3);
    case TYPE_WORD:
    case TYPE_SET_WORD:
    case TYPE_LIT_WORD:
    case TYPE_GET_WORD:
    case TYPE_REFINEMENT:
    case TYPE_ISSUE: return hashtable_hash_identity(g_hash_seams.symbol_canonical(key->data2));
    case TYPE_SYMBOL: return hashtable_hash_symbol(key);
    case TYPE_STRING:
    case TYPE_FILE:
    case TYPE_URL:
    case TYPE_TAG:
    case TYPE_EMAIL:
    case TYPE_REF: return hashtable_hash_string(key, case_sensitive);
    case TYPE_BINARY: {
        if (!key->data2) return hashtable_hash_bytes(nullptr, 0);
        const SeriesBuf* b = node_buffer(key->data2);
        int64_t index = static_cast<int32_t>(key->data1);
        uint64_t start = b->head + uint64_t(index < 0 ? 0 : index);
        if (start >= b->tail) return hashtable_hash_bytes(nullptr, 0);
        return hashtable_hash_bytes(arena_ptr(static_cast<Off>(start)), static_cast<uint32_t>(b->tail - start));
    }
    case TYPE_BLOCK:
    case TYPE_PAREN:
    case TYPE_PATH:
    case TYPE_LIT_PATH:
    case TYPE_SET_PATH:
    case TYPE_GET_PATH:
    case TYPE_HASH:
    case TYPE_IMAGE: return hashtable_hash_bytes(&key->data1, 8);
    case TYPE_TRIPLE:
    case TYPE_TYPESET: return hashtable_hash_bytes(&key->data1, 12);
    case TYPE_TUPLE: {
        // Bytes from data1 on, the length in header bits 19-22. Trailing zero
        // bytes are left out: 1.2.3 and 1.2.3.0 compare equal, so they must
        // hash alike.
        uint8_t bytes[12];
        std::memcpy(bytes, &key->data1, 12);
        uint32_t n = std::min<uint32_t>((key->header >> 19) & 0xF, 12);
        while (n > 0 && bytes[n - 1] == 0) n--;
        return hashtable_hash_bytes(bytes, n);
    }
    // Any two events compare equal.
    case TYPE_EVENT: return hashtable_hash_identity(TYPE_EVENT);
    default: break;
    }
    if (type_keyed_by(key->type()) == KeyedBy::grid) {
        uint32_t own;
        g_hash_seams.grid_hashes(key, &own, false);
        return own;
    }
    return 0;
}

uint32_t hashtable_key_hashes(const Cell* key, uint32_t hashes[kHashProbesMax]) {
    if (type_keyed_by(key->type()) != KeyedBy::grid) {
        hashes[0] = key_hash(key);
        return 1;
    }
    // Two cells whose hashes collide have one walk: walked twice, it would
    // give its keys twice.
    uint32_t n = g_hash_seams.grid_hashes(key, hashes, true), distinct = 1;
    for (uint32_t i = 1; i < n; i++)
        if (std::find(hashes, hashes + distinct, hashes[i]) == hashes + distinct) hashes[distinct++] = hashes[i];
    return distinct;
}

uint32_t hash_default_grid_hashes(const Cell* key, uint32_t* out, bool) {
    out[0] = hashtable_hash_bytes(&key->data1, 12);
    return 1;
}

}  // namespace kel
