// What the hash table's files share (hashtable.cpp, hashtable_hash.cpp,
// hashtable_text.cpp, hashtable_block.cpp, hashtable_nodes.cpp): the view of
// a table's arrays, the probe walk, key hashing and comparison as every
// table operation takes them, the record series and the guards that keep
// what a path allocates alive. Nothing outside these files includes it.
//
// What a lookup or an insertion runs per probe is inline here, so that the
// walks of every file compile as they would with the helpers beside them.
// Every pointer these helpers return is stale after the next allocation;
// the layout is described in hashtable.h, the design at the top of
// hashtable.cpp.
#pragma once
#include <cstdint>
#include <cstring>

#include "runtime/core/hashtable.h"

namespace kel::hashtab {

// ---- small helpers ----------------------------------------------------------

inline uint32_t* words_of(Off node) { return reinterpret_cast<uint32_t*>(node_buffer_raw(node)->head_ptr()); }
inline int32_t* keys_of(const HashRecord* rec) { return hashtable_record_keys(rec); }
inline Cell* cells_of(Off node) { return reinterpret_cast<Cell*>(node_buffer_raw(node)->head_ptr()); }
inline uint32_t used_bytes(Off node) {
    SeriesBuf* b = node_buffer_raw(node);
    return b->tail > b->head ? b->tail - b->head : 0;
}
inline uint32_t cell_length(Off node) { return node ? used_bytes(node) / 16 : 0; }

inline bool is_word_type(uint32_t t) { return t >= TYPE_WORD && t <= TYPE_ISSUE; }
inline bool is_string_type(uint32_t t) {
    return t == TYPE_STRING || t == TYPE_FILE || t == TYPE_URL || t == TYPE_TAG || t == TYPE_EMAIL || t == TYPE_REF;
}
// word!, set-word!, lit-word!, get-word!: the key types a map! stores as set-word!.
inline bool is_map_word_type(uint32_t t) { return t >= TYPE_WORD && t <= TYPE_GET_WORD; }

inline uint32_t evacuation_epoch() { return g_hash_seams.evacuation_count() + 1; }

// ---- texts --------------------------------------------------------------------

// Code points of a string cell from its head to its tail.
struct CodePoints {
    const uint8_t* p = nullptr;
    uint32_t n = 0;
    uint32_t unit = 1;
    uint32_t at(uint32_t i) const {
        switch (unit) {
        case 1: return p[i];
        case 2: {
            uint16_t u;
            std::memcpy(&u, p + 2 * i, 2);
            return u;
        }
        default: {
            uint32_t u;
            std::memcpy(&u, p + 4 * i, 4);
            return u;
        }
        }
    }
};

inline CodePoints code_points(const Cell* s) {
    CodePoints cp;
    if (!s->data2) return cp;
    const SeriesBuf* b = node_buffer(s->data2);
    uint32_t unit = b->unit();
    if (unit != 2 && unit != 4) unit = 1;
    cp.unit = unit;
    int64_t index = static_cast<int32_t>(s->data1);
    if (index < 0) index = 0;
    uint64_t start = b->head + uint64_t(index) * unit;
    if (start >= b->tail) return cp;
    cp.p = arena_ptr(static_cast<Off>(start));
    cp.n = static_cast<uint32_t>((b->tail - start) >> (unit >> 1));  // units 1, 2, 4: shifts 0, 1, 2
    return cp;
}

inline uint64_t load8(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}
inline uint32_t load4(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

// Inline, with no call for any length: a lookup that calls out keeps its
// values in saved registers.
inline bool bytes_equal(const uint8_t* p, const uint8_t* q, size_t n) {
    if (n >= 8) {
        if (n <= 16) return load8(p) == load8(q) && load8(p + n - 8) == load8(q + n - 8);
        for (size_t i = 0; i + 8 < n; i += 8)
            if (load8(p + i) != load8(q + i)) return false;
        return load8(p + n - 8) == load8(q + n - 8);
    }
    if (n >= 4) return load4(p) == load4(q) && load4(p + n - 4) == load4(q + n - 4);
    for (size_t i = 0; i < n; i++)
        if (p[i] != q[i]) return false;
    return true;
}

// The same code points at the same width. Such texts are equal under equal?
// and strict-equal? whatever else those compare, so a match needs no call.
inline bool texts_identical(const CodePoints& a, const CodePoints& b) {
    return a.n == b.n && a.unit == b.unit && bytes_equal(a.p, b.p, size_t(a.n) * a.unit);
}

inline bool all_ascii(const uint8_t* p, uint32_t n) {
    uint64_t any = 0;
    if (n >= 8) {
        any = load8(p) | load8(p + n - 8);  // the first and last 8 bytes; the loop takes the rest
        for (uint32_t i = 8; i + 8 < n; i += 8) any |= load8(p + i);
    } else if (n >= 4) {
        any = load4(p) | load4(p + n - 4);
    } else {
        for (uint32_t i = 0; i < n; i++) any |= p[i];
    }
    return !(any & 0x8080808080808080ull);
}

// Scrambled body blocks of the ASCII code points, upper-cased and as they
// are: half of each hash round over the common characters is a lookup.
struct AsciiBlocks {
    uint32_t folded[128];
    uint32_t exact[256];
};
constexpr AsciiBlocks make_ascii_blocks() {
    AsciiBlocks t{};
    for (uint32_t c = 0; c < 256; c++) {
        t.exact[c] = murmur3_scramble(c);
        if (c < 128) t.folded[c] = murmur3_scramble(c - 'a' < 26u ? c - 32 : c);
    }
    return t;
}
inline constexpr AsciiBlocks kAsciiBlocks = make_ascii_blocks();

// MurmurHash3 of the code points, one 32-bit block each, upper-cased unless
// `exact` (ASCII inline, the rest through the case seam).
template <class U> uint32_t hash_units(const uint8_t* p, uint32_t n, bool exact) {
    uint32_t h = kHashSeed;
    for (uint32_t i = 0; i < n; i++) {
        U u;
        std::memcpy(&u, p + i * sizeof(U), sizeof(U));
        uint32_t c = u;
        uint32_t k = exact ? murmur3_scramble(c)
                   : c < 128 ? kAsciiBlocks.folded[c]
                             : murmur3_scramble(g_hash_seams.upper_case(c));
        h = murmur3_step(h, k);
    }
    return murmur3_finish(h, 4 * n);
}

// Out of line, but defined here: each file that hashes texts keeps its own
// copy, which the compiler may then call with the text's fields in
// registers.
inline __attribute__((noinline)) uint32_t hash_text_by_units(const CodePoints& cp, bool exact) {
    if (cp.unit == 1) return hash_units<uint8_t>(cp.p, cp.n, exact);
    if (cp.unit == 2) return hash_units<uint16_t>(cp.p, cp.n, exact);
    return hash_units<uint32_t>(cp.p, cp.n, exact);
}

// Unit-1 text whose bytes all have a scrambled block in `blocks` (bytes
// below 128, or any byte hashed as it is): a table load and four operations
// a character.
inline uint32_t hash_tabled(const uint8_t* p, uint32_t n, const uint32_t* blocks) {
    uint32_t h = kHashSeed;
    const uint8_t* end = p + n;
    for (const uint8_t* last4 = n >= 4 ? end - 3 : p; p < last4; p += 4) {
        h = murmur3_step(h, blocks[p[0]]);
        h = murmur3_step(h, blocks[p[1]]);
        h = murmur3_step(h, blocks[p[2]]);
        h = murmur3_step(h, blocks[p[3]]);
    }
    for (; p < end; p++) h = murmur3_step(h, blocks[*p]);
    return murmur3_finish(h, 4 * n);
}

struct NoEvacuation {
    bool old;
    NoEvacuation() : old(g_hash_seams.set_node_evacuation(false)) {}
    ~NoEvacuation() { g_hash_seams.set_node_evacuation(old); }
    NoEvacuation(const NoEvacuation&) = delete;
    NoEvacuation& operator=(const NoEvacuation&) = delete;
};

// Keeps a series alive while only this C++ frame refers to it.
struct NodeRoot {
    Cell cell;
    explicit NodeRoot(Off node) {
        cell_set(&cell, TYPE_BINARY, 0, node, 0);
        if (node) g_hash_seams.root_push(&cell);
    }
    ~NodeRoot() {
        if (cell.data2) g_hash_seams.root_pop(&cell);
    }
    NodeRoot(const NodeRoot&) = delete;
    NodeRoot& operator=(const NodeRoot&) = delete;
};

// Keeps a table being made (and its block) alive: a hash! cell naming both.
struct TableRoot {
    Cell cell;
    TableRoot(Off table, Off block) {
        cell_set(&cell, TYPE_HASH, 0, block, table);
        g_hash_seams.root_push(&cell);
    }
    ~TableRoot() { g_hash_seams.root_pop(&cell); }
    TableRoot(const TableRoot&) = delete;
    TableRoot& operator=(const TableRoot&) = delete;
};

// Reserves n bytes at the tail (growing like series_reserve_bytes) and
// returns their offset from the head.
inline uint32_t reserve_tail(Off node, uint32_t n) {
    SeriesBuf* b = node_buffer_raw(node);
    if (uint64_t(b->tail) + n > b->data_end()) {
        uint64_t want = n > b->size ? uint64_t(2) * n : uint64_t(2) * b->size;
        if (want < uint64_t(b->tail - b->head) + n) want = uint64_t(b->tail - b->head) + n;
        b = series_expand(b, static_cast<int64_t>(want));
    }
    uint32_t off = b->tail - b->head;
    b->tail += n;
    return off;
}

// ---- 32-bit arrays (duplicate chains and the chain list) --------------------

inline Off u32_make(uint32_t count) { return alloc_series(count ? count : 4, 4, 0); }
inline uint32_t u32_length(Off node) { return used_bytes(node) / 4; }

// ---- table views ------------------------------------------------------------

struct View {
    HashRecord* rec;
    uint32_t* flags;
    int32_t* keys;
    uint8_t* tags;    // null for a kind-2 table
    uint32_t* nodes;  // key nodes: null but for a kind-1 table
    Cell* cells;      // the data block from its head
    uint32_t ncells;  // cells from head to tail
    uint32_t mask;
};

inline View view_of(Off table) {
    View v;
    v.rec = hashtable_record(table);
    v.flags = words_of(v.rec->flags);
    v.keys = keys_of(v.rec);
    v.tags = hashtable_tagged_kind(v.rec->kind) ? hashtable_record_tags(v.rec) : nullptr;
    v.nodes = hashtable_keyed_nodes_kind(v.rec->kind) ? hashtable_record_key_nodes(v.rec) : nullptr;
    SeriesBuf* b = node_buffer_raw(v.rec->block);
    v.cells = reinterpret_cast<Cell*>(b->head_ptr());
    v.ncells = b->tail > b->head ? (b->tail - b->head) / 16 : 0;
    v.mask = v.rec->buckets - 1;
    return v;
}

// Bucket state changes: the flags, and the tags when the table has them.
inline void bucket_set_live(const View& v, uint32_t b, uint32_t hash) {
    hash_flag_set_live(v.flags, b);
    if (v.tags) v.tags[b] = hash_tag(hash);
}
inline void bucket_set_deleted(const View& v, uint32_t b) {
    hash_flag_set_deleted(v.flags, b);
    if (v.tags) v.tags[b] = kHashTagDeleted;
    if (v.nodes) v.nodes[2 * b] = v.nodes[2 * b + 1] = 0;
}
// The key node of a live bucket whose key cell is `key`.
inline uint32_t key_node_of(const Cell* key) { return is_string_type(key->header & CELL_TYPE_MASK) ? key->data2 : 0; }
// A bucket's pair of key node and that node's buffer.
inline void key_text_set(uint32_t* pair, const Cell* key) {
    uint32_t node = key_node_of(key);
    pair[0] = node;
    pair[1] = node ? node_word(node) : 0;
}
inline void bucket_set_key_node(const View& v, uint32_t b, const Cell* key) {
    if (v.nodes) key_text_set(v.nodes + 2 * b, key);
}

// A record series for a table of another kind with nb buckets: the record
// (zero but for kind and buckets), the tags (all empty), the keys words
// (zero), for a map! the key text pairs (zero).
Off alloc_record(uint32_t nb, uint32_t kind);

// The table's node takes the buffer of `fresh`, a record series filled in
// full, and `fresh` the table's old one (left for the collector): the table
// keeps its node, every buffer stays named by exactly one node.
void record_replace(Off table, Off fresh);

// Marks every bucket empty (flags, tags and key nodes).
void buckets_clear(Off table);

inline Off chain_node(const HashRecord* rec, int32_t k) {
    uint32_t list = rec->chains;
    uint32_t idx = static_cast<uint32_t>(-int64_t(k)) - 1;
    if (!list || idx >= u32_length(list)) return 0;
    return words_of(list)[idx];
}

// First member of a live kind-0 bucket, or -1.
inline int64_t first_member(const HashRecord* rec, int32_t k) {
    if (k >= 0) return k;
    Off chain = chain_node(rec, k);
    if (!chain || u32_length(chain) == 0) return -1;
    return words_of(chain)[0];
}

// Hash of a key as every table operation takes it (case flag 0): integer!
// and char! inline, the rest out of line.
inline uint32_t key_hash(const Cell* key) {
    uint32_t t = key->header & CELL_TYPE_MASK;
    if (t == TYPE_INTEGER || t == TYPE_CHAR) return hashtable_hash_identity(key->data2);
    if (is_string_type(t)) return hashtable_hash_string(key, false);
    return hashtable_hash_value(key, false);
}

// What the key test answers for the pairs the default road knows without
// the comparison action: 1 or 0, or -1 to ask it. Two integers compare by
// value; two texts of one type with the same code points at one width are
// equal under equal?, strict-equal? and find's equality; two words compare by
// their symbols as word! compares them (an issue! only with an issue!). A
// pair that matches this way also hashes alike.
inline int key_test_known(const Cell* stored, const Cell* key, uint32_t op) {
    uint32_t ts = stored->header & CELL_TYPE_MASK, tk = key->header & CELL_TYPE_MASK;
    if (ts == TYPE_INTEGER && tk == TYPE_INTEGER) return stored->data2 == key->data2;
    if (ts == tk && is_string_type(tk)) {
        bool identical = op != HASH_SAME && texts_identical(code_points(stored), code_points(key));
        return identical ? 1 : -1;
    }
    if (is_word_type(ts) && is_word_type(tk)) {
        if ((ts == TYPE_ISSUE) != (tk == TYPE_ISSUE)) return 0;
        if (op == HASH_EQUAL || op == HASH_FIND)
            return g_hash_seams.symbol_canonical(stored->data2) == g_hash_seams.symbol_canonical(key->data2);
        if (op == HASH_STRICT) return ts == tk && stored->data2 == key->data2;
    }
    return -1;
}

// Whether the live key `stored`, met on the walk of `key` (whose hash is
// `hash`) in a bucket with the key's tag, matches it under op: it hashes as
// the key does now and the key test holds (see "What a hash! or map! table
// answers" in hashtable.h). `quiet`: an insertion, where a key test that
// raises answers false. The plain mode hashes and asks every time.
// (The part that hashes and asks, out of line: the walks stay small.)
bool key_matches_asked(const Cell* stored, const Cell* key, uint32_t hash, uint32_t op, bool quiet);
inline bool key_matches(const Cell* stored, const Cell* key, uint32_t hash, uint32_t op, bool quiet = false) {
    if (!g_plain_mode)
        if (int known = key_test_known(stored, key, op); known >= 0) return known;
    return key_matches_asked(stored, key, hash, op, quiet);
}

// Whether find's equality is equal? between two values of `type`: it tells
// apart only values of two types (1 and 1.0, 97 and #"a").
inline bool find_is_equal_within(uint32_t type) {
    constexpr uint64_t kTypes = kHashTextTypes | uint64_t(1) << TYPE_INTEGER | uint64_t(1) << TYPE_CHAR |
                                uint64_t(1) << TYPE_FLOAT | uint64_t(1) << TYPE_WORD | uint64_t(1) << TYPE_SET_WORD |
                                uint64_t(1) << TYPE_LIT_WORD | uint64_t(1) << TYPE_GET_WORD |
                                uint64_t(1) << TYPE_REFINEMENT | uint64_t(1) << TYPE_ISSUE;
    return type < 64 && (kTypes >> type & 1);
}

// Whether a member of a kind-0 chain (equal? to the key already) passes the
// caller's operator.
inline bool member_matches(const Cell* stored, const Cell* key, uint32_t op) {
    if (!g_plain_mode)
        if (int known = key_test_known(stored, key, op); known >= 0) return known;
    return g_hash_seams.key_test(stored, key, op, false);
}

// The comparison of a words table's keys (the engine's own: no language
// value is ever a key there).
inline bool words_keys_equal(const Cell* stored, const Cell* key, uint32_t op) {
    uint32_t ts = stored->header & CELL_TYPE_MASK, tk = key->header & CELL_TYPE_MASK;
    if (ts == TYPE_INTEGER && tk == TYPE_INTEGER) return stored->data2 == key->data2;
    return hash_default_cells_equal(stored, key, op);
}

// Whether the address hashes of a table that took any went stale: a
// collection has evacuated nodes since.
inline bool table_stale(const HashRecord* rec) { return rec->epoch && rec->epoch != evacuation_epoch(); }

// The tags a walk may trust: none for a kind-2 table, and none while the
// table's address hashes are stale (a lookup during a collection, which
// cannot rehash), so that such a walk sees exactly the buckets the flags show.
inline const uint8_t* walk_tags(const View& v) {
    if (!v.tags || (v.rec->epoch && table_stale(v.rec))) return nullptr;
    return v.tags;
}

// The probe walk of `hash`. Calls live(b) for each live bucket that may hold
// the key (with tags: whose tag matches the hash's) until it answers true,
// and returns that bucket; otherwise -1. *reuse gets the first deleted bucket
// met, *empty the empty bucket that ended the walk (-1 when none). The plain
// mode walks by the flags and reads a live bucket's tag as the data it is,
// which is what the default road's walk over the tags answers.
template <class Live>
inline int64_t walk(const View& v, const uint8_t* tags, uint32_t hash, int64_t* reuse, int64_t* empty, Live live) {
    uint32_t b = hash & v.mask;
    *reuse = *empty = -1;
    if (tags && !g_plain_mode) {
        uint8_t tag = hash_tag(hash);
        for (uint32_t step = 0; step <= v.mask;) {
            uint8_t t = tags[b];
            if (t == tag) {
                if (live(b)) return b;
            } else if (t == kHashTagEmpty) {
                *empty = b;
                return -1;
            } else if (t == kHashTagDeleted && *reuse < 0) {
                *reuse = b;
            }
            step++;
            b = (b + step) & v.mask;
        }
        return -1;
    }
    for (uint32_t step = 0; step <= v.mask;) {
        uint32_t bits = hash_flag_bits(v.flags, b);
        if (bits & 2) {
            *empty = b;
            return -1;
        }
        if (bits & 1) {
            if (*reuse < 0) *reuse = b;
        } else if ((!tags || tags[b] == hash_tag(hash)) && live(b)) {
            return b;
        }
        step++;
        b = (b + step) & v.mask;
    }
    return -1;
}

// Reverse index (kind 0): bucket + 1 per cell, -1 when not indexed.
inline int32_t* reverse_of(const HashRecord* rec, uint32_t* capacity) {
    SeriesBuf* b = node_buffer_raw(rec->index);
    *capacity = b->size / 4;
    return reinterpret_cast<int32_t*>(b->data());
}

// Rehashes a table whose address hashes went stale; true when it did.
bool refresh_table(Off table);

// ---- kind 0 (hashtable_block.cpp) and kinds 3-4 (hashtable_nodes.cpp) -----
// Drops cell idx from its bucket or chain; nothing when it is not indexed.
void delete_block_index(Off table, uint32_t idx);
// Indexes cell idx of a kind-0 table that has room.
int put_block_cell(Off table, uint32_t idx);
// Kind 0: among the cells equal? to key, filtered by mode, skip and direction.
Cell* get_block(Off table, const Cell* key, int32_t head, int32_t skip, uint32_t mode, bool last, bool reverse);

// The entry of a node-keyed table at byte `offset` of its data block.
inline Cell* entry_at(const View& v, int32_t offset) {
    return reinterpret_cast<Cell*>(reinterpret_cast<uint8_t*>(v.cells) + static_cast<uint32_t>(offset));
}

}  // namespace kel::hashtab
