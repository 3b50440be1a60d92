// Hash tables: the engine (see hashtable.h for the layout, kinds and seams).
// This file holds what every kind shares (the record series, making,
// indexing, lookup and removal dispatched by kind, refreshing stale address
// hashes, copying, resizing, the collector's hooks) and the keyed tables of
// kinds 1 (map!) and 2 (words) themselves, whose lookups and insertions the
// dispatch inlines. Key hashing and comparison live in hashtable_hash.cpp,
// the map!'s lookups of text keys in hashtable_text.cpp, kind 0 (hash!) in
// hashtable_block.cpp and the node-keyed kinds 3-4 in hashtable_nodes.cpp.
//
// Design notes:
//  - Every array lives in a series buffer reached through the record, so any
//    pointer taken from a table is re-read after an allocation. Paths that
//    allocate switch node evacuation off for their duration (NoEvacuation),
//    so the node numbers held in locals stay valid, and root what they have
//    made but not yet linked into a reachable record (NodeRoot).
//  - Probing is triangular over a power of two: step i adds i, which visits
//    every bucket exactly once in `buckets` steps; since occupied < bound <
//    buckets there is always an empty bucket to end a walk.
//  - Kind 0 keeps equal cells together: the bucket of a key whose cell is
//    equal? to an earlier one names a chain (keys word -k) listing every such
//    cell; lookups then filter the chain by the caller's mode, skip and
//    direction. The reverse index answers "which bucket holds cell i" so that
//    removals never rehash.
//  - Every write of a bucket's flags (bucket_set_live, bucket_set_deleted,
//    buckets_clear, alloc_record for fresh arrays) writes its tag too, and in
//    a map! its key text pair (bucket_set_key_node, rehash_into,
//    key_pairs_from_cells after a copy, key_node_follow after a key's
//    normalisation). A collection leaves them as they were. A text lookup
//    trusts a pair only once it has checked it against the key cell and the
//    node, so a pair out of date (a collection moved its key's node or
//    buffer) costs a slower lookup (which repairs it), never a wrong answer
//    or a read of freed memory. Walks
//    trust the tags only while the table's address hashes are current
//    (walk_tags): a stale table that cannot be rehashed during a collection
//    is walked by its flags, so it answers as it did before tags existed.
//  - Equal keys hash alike (the hashing and the comparisons are built that
//    way), so a live bucket whose tag differs from the key's cannot hold it.
#include "runtime/core/hashtable.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "runtime/core/error.h"
#include "runtime/core/halt.h"
#include "runtime/core/hashtable_internal.h"
#include "runtime/core/plain_mode.h"

namespace kel {

using namespace hashtab;

HashSeams g_hash_seams;

namespace {

// ---- small helpers ----------------------------------------------------------

bool g_default_evacuation = true;

// A new series of the same unit, capacity, contents and tail offset; unlike
// series_copy_buffer it takes only the unit from the source's flags (no owner
// bit, no big/fixed bit that describes the source's own storage).
Off copy_series(Off node) {
    SeriesBuf* src = node_buffer_raw(node);
    uint32_t unit = src->unit() ? src->unit() : 1;
    Off fresh = alloc_series(src->size / unit, unit, 0);
    src = node_buffer_raw(node);
    SeriesBuf* dst = node_buffer_raw(fresh);
    uint32_t bytes = src->data_end() - src->head;
    std::memcpy(dst->data(), src->head_ptr(), bytes);
    dst->tail = dst->head + (src->tail - src->head);
    return fresh;
}

// Set while hashtable_make fills the arrays of a table no one holds yet:
// filling a big one takes fresh pages, slowly, and Ctrl-C may halt between
// slices of it. The arrays of a table being grown are filled whole, as the
// table must end whole.
bool g_filling_new_table = false;

struct NewTableFills {
    bool saved = g_filling_new_table;
    NewTableFills() { g_filling_new_table = true; }
    ~NewTableFills() { g_filling_new_table = saved; }
};

void fill_bytes(uint8_t* data, uint8_t byte, size_t n) {
    if (!g_filling_new_table) {
        std::memset(data, byte, n);
        return;
    }
    halt_sliced(n, [=](size_t from, size_t to) { std::memset(data + from, byte, to - from); }, kTerminalHaltSlice);
}

// A keys series for a kind-2 table of nb buckets (keys words, zero).
Off alloc_keys(uint32_t nb) {
    uint64_t bytes = uint64_t(4) * nb;
    if (bytes > 0x7FFFFFF0u) error_raise(ErrCat::Internal, "no-memory");
    return alloc_bytes_zeroed(static_cast<uint32_t>(bytes));
}

}  // namespace

// A record series for a table of another kind with nb buckets: the record
// (zero but for kind and buckets), the tags (all empty), the keys words
// (zero), for a map! the key text pairs (zero).
Off hashtab::alloc_record(uint32_t nb, uint32_t kind) {
    uint64_t bytes = kHashArraysAt + uint64_t(hashtable_keys_unit(kind)) * nb;
    if (bytes > 0x7FFFFFF0u) error_raise(ErrCat::Internal, "no-memory");
    Off node = alloc_bytes_zeroed(static_cast<uint32_t>(bytes));
    uint8_t* data = node_buffer_raw(node)->head_ptr();
    fill_bytes(data + kHashArraysAt, kHashTagEmpty, nb);
    HashRecord* rec = reinterpret_cast<HashRecord*>(data);
    rec->kind = kind;
    rec->buckets = nb;
    return node;
}

// The table's node takes the buffer of `fresh`, a record series filled in
// full, and `fresh` the table's old one (left for the collector): the table
// keeps its node, every buffer stays named by exactly one node.
void hashtab::record_replace(Off table, Off fresh) {
    uint32_t old_buf = node_word(table), new_buf = node_word(fresh);
    node_word(table) = new_buf;
    arena_at<SeriesBuf>(new_buf)->node = table;
    node_word(fresh) = old_buf;
    arena_at<SeriesBuf>(old_buf)->node = fresh;
}

// Marks every bucket empty (flags, tags and key nodes).
void hashtab::buckets_clear(Off table) {
    HashRecord* rec = hashtable_record(table);
    series_fill(rec->flags, kHashFlagsFresh);
    if (uint8_t* tags = hashtable_tags(table)) std::memset(tags, kHashTagEmpty, rec->buckets);
    if (uint32_t* nodes = hashtable_key_nodes(table)) std::memset(nodes, 0, 8 * size_t(rec->buckets));
}

namespace {

// Takes every live bucket's key text pair from its key cell and empties the
// others' (after the cells were replaced by copies).
void key_pairs_from_cells(Off table) {
    View v = view_of(table);
    if (!v.nodes) return;
    for (uint32_t b = 0; b < v.rec->buckets; b++) {
        uint32_t* pair = v.nodes + 2 * size_t(b);
        uint32_t s = static_cast<uint32_t>(v.keys[b]);
        if (hash_flag_live(v.flags, b) && s < v.ncells) key_text_set(pair, &v.cells[s]);
        else pair[0] = pair[1] = 0;
    }
}

// The bucket holding cell idx of a map!, whose cell was just replaced by an
// equal one (a text key by its copy: same hash), takes that cell's node.
void key_node_follow(Off table, uint32_t idx) {
    View v = view_of(table);
    if (!v.nodes || idx >= v.ncells) return;
    int64_t reuse, empty;
    int64_t b = walk(v, walk_tags(v), key_hash(&v.cells[idx]), &reuse, &empty,
                     [&](uint32_t b) { return static_cast<uint32_t>(v.keys[b]) == idx; });
    if (b >= 0) key_text_set(v.nodes + 2 * b, &v.cells[idx]);
}

void rehash_into(Off table, uint32_t new_buckets);

// ---- kinds 1 and 2 ----------------------------------------------------------

// A map! compares word keys as set-words.
inline const Cell* map_key(uint32_t kind, const Cell* key, Cell* scratch) {
    if (kind != HASH_KIND_MAP || !is_map_word_type(key->type()) || key->is(TYPE_SET_WORD)) return key;
    *scratch = *key;
    cell_set_type(scratch, TYPE_SET_WORD);
    return scratch;
}

// Kinds 1-2 lookup of an integer! key: equal under every mode exactly when
// the stored key is an integer! of the same value, so no comparison call and
// no stack frame. Kept small: a lookup's cache misses (keys word and tag,
// stored cell) overlap with the next lookup's only when few instructions
// separate them. `Tagged`: the table's tags are current (kind 1, not stale).
template <bool Tagged> __attribute__((noinline)) Cell* get_keyed_integer(const HashRecord* rec, uint32_t value) {
    const int32_t* keys = keys_of(rec);
    const SeriesBuf* blk = node_buffer_raw(rec->block);
    Cell* cells = reinterpret_cast<Cell*>(node_buffer_raw(rec->block)->head_ptr());
    uint32_t ncells = blk->tail > blk->head ? (blk->tail - blk->head) / 16 : 0;
    uint32_t mask = rec->buckets - 1;
    uint32_t hash = hashtable_hash_identity(value);
    uint32_t b = hash & mask;
    if constexpr (Tagged) {
        const uint8_t* tags = hashtable_record_tags(rec);
        uint8_t tag = hash_tag(hash);
        for (uint32_t step = 0; step <= mask;) {
            uint8_t t = tags[b];
            if (t == tag) {
                uint32_t s = static_cast<uint32_t>(keys[b]);
                if (s < ncells && (cells[s].header & CELL_TYPE_MASK) == TYPE_INTEGER && cells[s].data2 == value)
                    return &cells[s];
            } else if (t == kHashTagEmpty) {
                return nullptr;
            }
            step++;
            b = (b + step) & mask;
        }
        return nullptr;
    }
    const uint32_t* flags = words_of(rec->flags);
    for (uint32_t step = 0; step <= mask;) {
        uint32_t bits = hash_flag_bits(flags, b);
        if (bits & 2) return nullptr;
        uint32_t s = static_cast<uint32_t>(keys[b]);
        if (bits == 0 && s < ncells && (cells[s].header & CELL_TYPE_MASK) == TYPE_INTEGER && cells[s].data2 == value)
            return &cells[s];
        step++;
        b = (b + step) & mask;
    }
    return nullptr;
}


// Kinds 1-2: the bucket on the walk of `hash` whose stored key of the key's
// type equals `key` under `mode`, or -1. *reuse and *empty as for walk.
int64_t find_keyed(const View& v, const Cell* key, uint32_t hash, uint32_t mode, bool quiet, int64_t* reuse,
                   int64_t* empty) {
    uint32_t type = key->header & CELL_TYPE_MASK;
    bool words = v.rec->kind == HASH_KIND_WORDS;
    return walk(v, walk_tags(v), hash, reuse, empty, [&](uint32_t b) {
        uint32_t s = static_cast<uint32_t>(v.keys[b]);
        if (s >= v.ncells || v.cells[s].type() != type) return false;
        return words ? words_keys_equal(&v.cells[s], key, mode) : key_matches(&v.cells[s], key, hash, mode, quiet);
    });
}

// Kinds 1-2 lookup: the stored key of the key's type equal under `mode`
// that comes first in the block, as a scan of it would find. On one walk
// that is the first met (keys of one hash lie on their walk in the order
// they were indexed, which rehashing keeps); a key on a grid may have equal
// keys on the walks of its neighbouring cells too.
__attribute__((noinline)) Cell* get_keyed(Off table, const Cell* key, uint32_t mode) {
    View v = view_of(table);
    uint32_t hashes[kHashProbesMax];
    uint32_t n = hashtable_key_hashes(key, hashes);
    int64_t first = -1;
    for (uint32_t i = 0; i < n; i++) {
        int64_t reuse, empty;
        int64_t b = find_keyed(v, key, hashes[i], mode, false, &reuse, &empty);
        if (b >= 0 && (first < 0 || v.keys[b] < first)) first = v.keys[b];
    }
    return first >= 0 ? &v.cells[first] : nullptr;
}

// Kinds 1-2 insertion of cell idx. With `absent` the caller knows that no
// stored key equals it under strict-equal?: the walk then compares nothing
// and ends where a comparing walk would (at the first empty bucket, taking
// the first deleted one met before it).
int put_keyed_cell(Off table, uint32_t idx, uint32_t* where, bool absent) {
    View v = view_of(table);
    Cell scratch;
    const Cell* key = map_key(v.rec->kind, &v.cells[idx], &scratch);
    if (v.rec->kind == HASH_KIND_MAP && v.rec->epoch == 0 && hashtable_identity_type_q(key))
        v.rec->epoch = evacuation_epoch();
    uint32_t hashes[kHashProbesMax];
    uint32_t probes = hashtable_key_hashes(key, hashes);
    uint32_t hash = hashes[0];
    // The key's own walk gives the bucket to take. Unless the caller knows
    // the key is absent, a key equal to it is looked for there and on the
    // walks of its neighbouring grid cells.
    int64_t reuse = -1, empty = -1;
    for (uint32_t i = 0; i < (absent ? 1 : probes); i++) {
        int64_t r, e;
        int64_t found = absent ? walk(v, walk_tags(v), hash, &r, &e, [](uint32_t) { return false; })
                               : find_keyed(v, key, hashes[i], HASH_STRICT, true, &r, &e);
        if (found >= 0) {
            *where = static_cast<uint32_t>(v.keys[found]);
            return HASH_PUT_FOUND;
        }
        if (i == 0) reuse = r, empty = e;
    }
    int64_t target = reuse >= 0 ? reuse : empty;
    if (target < 0) error_raise(ErrCat::Internal, "no-memory");  // unreachable under the bound
    uint32_t t = static_cast<uint32_t>(target);
    if (hash_flag_empty(v.flags, t)) v.rec->occupied++;
    bucket_set_live(v, t, hash);
    bucket_set_key_node(v, t, &v.cells[idx]);
    v.keys[t] = static_cast<int32_t>(idx);
    v.rec->entries++;
    *where = idx;
    return HASH_PUT_NEW;
}

// The insertion behind put_key, put_absent, put_all and reset; `absent` as
// for put_keyed_cell.
int put_index(Off table, uint32_t idx, uint32_t* where, bool absent = false) {
    *where = idx;
    HashRecord* rec = hashtable_record(table);
    uint32_t kind = rec->kind;
    if (kind > HASH_KIND_WORDS || idx >= cell_length(rec->block)) return -1;
    if (refresh_table(table) && kind == HASH_KIND_BLOCK) return HASH_PUT_REBUILT;
    rec = hashtable_record(table);
    if (kind == HASH_KIND_BLOCK) {
        // Putting a cell that is already indexed re-indexes it.
        uint32_t cap;
        int32_t* rev = reverse_of(rec, &cap);
        if (idx < cap && rev[idx] > 0) delete_block_index(table, idx);
    }
    if (rec->occupied >= rec->bound) {
        if (kind == HASH_KIND_BLOCK) {
            hashtable_resize(table, rec->buckets + 1);
            return HASH_PUT_REBUILT;
        }
        bool same = kind != HASH_KIND_MAP && 2 * rec->entries < rec->buckets;
        hashtable_resize(table, same ? rec->buckets - 1 : rec->buckets + 1);
    }
    return kind == HASH_KIND_BLOCK ? put_block_cell(table, idx) : put_keyed_cell(table, idx, where, absent);
}

}  // namespace

// ---- refresh ----------------------------------------------------------------

// Rehashes a table whose address hashes went stale; true when it did.
bool hashtab::refresh_table(Off table) {
    HashRecord* rec = hashtable_record(table);
    if (rec->epoch == 0) return false;
    if (rec->epoch == evacuation_epoch() || g_hash_seams.collecting()) return false;
    switch (rec->kind) {
    case HASH_KIND_BLOCK: hashtable_reset(table, cell_length(rec->block)); break;
    case HASH_KIND_MAP:
    case HASH_KIND_WORDS: rehash_into(table, rec->buckets); break;
    default: hashtable_rehash_in_place(table); break;
    }
    return true;
}

namespace {

// Kinds 1-2: re-inserts every live key into fresh arrays of new_buckets
// (a map!: a fresh record series, which takes the table's node at the end).
void rehash_into(Off table, uint32_t nb) {
    NoEvacuation guard;
    Off flags = alloc_bytes_full(nb / 4, kHashFlagsFresh);
    NodeRoot keep_flags(flags);
    const uint32_t kind = hashtable_record(table)->kind;
    const bool in_record = hashtable_keys_in_record(kind);
    Off fresh = in_record ? alloc_record(nb, kind) : alloc_keys(nb);
    NodeRoot keep_fresh(fresh);
    View old = view_of(table);
    uint32_t* nf = words_of(flags);
    // (The fresh record's own kind and buckets locate its arrays.)
    int32_t* nk = in_record ? keys_of(hashtable_record(fresh)) : reinterpret_cast<int32_t*>(words_of(fresh));
    uint8_t* nt = old.tags ? hashtable_record_tags(hashtable_record(fresh)) : nullptr;
    uint32_t* nn = old.nodes ? hashtable_record_key_nodes(hashtable_record(fresh)) : nullptr;
    uint32_t mask = nb - 1, placed = 0;
    bool by_address = false;
    // The live keys' cells, a map!'s in the block's order: keys of one hash
    // then take the places on their walk in that order, so a lookup meets
    // the first of several keys that match it first.
    std::vector<uint32_t> order;
    order.reserve(old.rec->occupied);
    const uint32_t old_buckets = old.rec->buckets;
    if (old.rec->kind == HASH_KIND_MAP) {
        std::vector<bool> indexed(old.ncells);
        for (uint32_t b = 0; b < old_buckets; b++)
            if (hash_flag_live(old.flags, b) && static_cast<uint32_t>(old.keys[b]) < old.ncells)
                indexed[old.keys[b]] = true;
        for (uint32_t s = 0; s < old.ncells; s++)
            if (indexed[s]) order.push_back(s);
    } else {
        for (uint32_t b = 0; b < old_buckets; b++)
            if (hash_flag_live(old.flags, b) && static_cast<uint32_t>(old.keys[b]) < old.ncells)
                order.push_back(static_cast<uint32_t>(old.keys[b]));
    }
    // The key cells lie anywhere in the block and a text key's buffer
    // anywhere else: each re-insertion would wait for two to four cache
    // misses in a row. The walk instead fetches, a few keys ahead, the key
    // cell, then (once that is in) a text key's node, then its buffer.
    auto text_node = [](const Cell* c) -> Off {
        uint32_t t = c->header & CELL_TYPE_MASK;
        return is_string_type(t) ? c->data2 : t == TYPE_SYMBOL ? c->data3 : 0;
    };
    constexpr size_t kAhead = 8;
    for (size_t j = 0; j < order.size(); j++) {
        if (j + 3 * kAhead < order.size()) __builtin_prefetch(&old.cells[order[j + 3 * kAhead]]);
        if (j + 2 * kAhead < order.size())
            if (Off node = text_node(&old.cells[order[j + 2 * kAhead]])) __builtin_prefetch(&node_word(node));
        if (j + kAhead < order.size())
            if (Off node = text_node(&old.cells[order[j + kAhead]])) {
                const uint8_t* buf = arena_ptr(node_word(node));
                __builtin_prefetch(buf);
                __builtin_prefetch(buf + 63);  // a short text's data may start on the next line
            }
        uint32_t s = order[j];
        const Cell* key = &old.cells[s];
        Cell scratch;
        key = map_key(old.rec->kind, key, &scratch);
        by_address |= hashtable_identity_type_q(key);
        uint32_t hash = key_hash(key);
        uint32_t h = hash & mask;
        for (uint32_t step = 0; !hash_flag_empty(nf, h);) {
            step++;
            h = (h + step) & mask;
        }
        hash_flag_set_live(nf, h);
        if (nt) nt[h] = hash_tag(hash);
        if (nn) key_text_set(nn + 2 * h, &old.cells[s]);
        nk[h] = static_cast<int32_t>(s);
        placed++;
    }
    HashRecord* rec = old.rec;
    if (in_record) {
        rec = hashtable_record(fresh);
        std::memcpy(rec, old.rec, sizeof(HashRecord));
        record_replace(table, fresh);
    } else {
        rec->keys = fresh;
    }
    rec->flags = flags;
    rec->buckets = nb;
    rec->bound = hashtable_resize_bound(nb);
    rec->occupied = placed;
    if (rec->kind == HASH_KIND_WORDS) rec->entries = placed;
    rec->epoch = by_address ? evacuation_epoch() : 0;
}

}  // namespace

// ---- seams: defaults ----------------------------------------------------------

uint32_t hash_default_upper_case(uint32_t c) { return c; }
uint32_t hash_default_symbol_canonical(uint32_t id) { return id; }
void hash_default_map_normalize_key(Cell* key, Cell*) {
    if (is_map_word_type(key->type())) cell_set_type(key, TYPE_SET_WORD);
}
uint32_t hash_default_evacuation_count() { return 0; }
bool hash_default_collecting() { return false; }
bool hash_default_set_node_evacuation(bool on) {
    bool old = g_default_evacuation;
    g_default_evacuation = on;
    return old;
}
bool hash_default_mark_node(uint32_t* slot) {
    if (!*slot) return false;
    SeriesBuf* b = node_buffer_raw(*slot);
    if (b->flags & SERIES_MARK) return false;
    b->flags |= SERIES_MARK;
    return true;
}
void hash_default_mark_node_cells(uint32_t* slot) { g_hash_seams.mark_node(slot); }
void hash_default_mark_cells(Cell*, Cell*) {}
void hash_default_remap_moved(uint32_t*, uint32_t*) {}
void hash_default_root_push(Cell*) {}
void hash_default_root_pop(Cell*) {}

// ---- sizing -----------------------------------------------------------------

uint32_t next_power_of_two(uint32_t n) {
    if (n <= 1) return 1;
    if (n > 0x80000000u) return 0x80000000u;
    return uint32_t(1) << (32 - __builtin_clz(n - 1));
}

uint32_t hashtable_buckets_for(uint32_t size) {
    if (size < 4) size = 4;
    return next_power_of_two(static_cast<uint32_t>(size / kHashLoad));
}

// ---- byte series made full -----------------------------------------------------

Off alloc_bytes_full(uint32_t n, uint8_t byte) {
    Off node = alloc_bytes(n);
    SeriesBuf* b = node_buffer_raw(node);
    fill_bytes(b->data(), byte, b->size);
    b->tail = b->head + n;
    return node;
}

Off alloc_bytes_zeroed(uint32_t n) { return alloc_bytes_full(n, 0); }

void series_fill(Off node, uint8_t byte) {
    SeriesBuf* b = node_buffer_raw(node);
    std::memset(b->data(), byte, b->size);
}

void* heap_alloc_filled(size_t bytes, uint8_t byte) {
    void* p = std::malloc(bytes ? bytes : 1);
    if (!p) fatal_runtime_error(94);
    std::memset(p, byte, bytes);
    return p;
}

// ---- making ---------------------------------------------------------------------

Off hashtable_make(uint32_t size, const Cell* block, uint32_t kind, uint32_t extra) {
    if (kind > HASH_KIND_OWNERS) error_raise(ErrCat::Internal, "invalid-arg");
    if (kind == HASH_KIND_WORDS && extra == 2 && block) return hashtable_copy(block->data2);
    if (kind == HASH_KIND_WORDS && size >= 4000) size *= 2;
    if (size < 4) size = 4;
    if (extra > 0x0FFFFFFE) error_raise(ErrCat::Internal, "invalid-arg");
    Off block_node = 0;
    uint32_t head = 0;
    if (block && kind < HASH_KIND_NODES && block->data2) {
        block_node = block->data2;
        int32_t h = static_cast<int32_t>(block->data1);
        head = h < 0 ? 0 : static_cast<uint32_t>(h);
    }
    NoEvacuation guard;
    NewTableFills fills;
    uint32_t buckets = hashtable_buckets_for(size);
    const bool in_record = hashtable_keys_in_record(kind);
    Off table = in_record ? alloc_record(buckets, kind) : alloc_bytes_zeroed(sizeof(HashRecord));
    TableRoot root(table, block_node);
    hashtable_record(table)->kind = kind;
    if (kind >= HASH_KIND_NODES) {
        hashtable_record(table)->index = extra * 16 + 16;
        hashtable_record(table)->epoch = evacuation_epoch();
    }
    Off flags = alloc_bytes_full(buckets / 4, kHashFlagsFresh);
    hashtable_record(table)->flags = flags;
    if (!in_record) {
        Off keys = alloc_keys(buckets);
        hashtable_record(table)->keys = keys;
    }
    HashRecord* rec = hashtable_record(table);
    rec->buckets = buckets;
    rec->bound = hashtable_bound_for(buckets);
    if (kind == HASH_KIND_BLOCK) {
        Off rev = alloc_bytes_full(4 * size, 0xFF);
        hashtable_record(table)->index = rev;
        Off chains = u32_make(4);
        hashtable_record(table)->chains = chains;
    }
    if (!block_node) {
        Off data = alloc_cells(size);
        hashtable_record(table)->block = data;
        root.cell.data2 = data;
    } else {
        hashtable_record(table)->block = block_node;
        hashtable_put_all(table, head, kind == HASH_KIND_MAP ? 2 : 1);
    }
    return table;
}

Cell* hashtable_put_key(Off table, const Cell* key, int* code) {
    HashRecord* rec = hashtable_record(table);
    *code = -1;
    if (rec->kind > HASH_KIND_WORDS) return nullptr;
    SeriesBuf* b = node_buffer_raw(rec->block);
    Off at = arena_off(key);
    if (at < b->head || at >= b->tail || (at - b->head) % 16) return nullptr;
    uint32_t where;
    *code = put_index(table, (at - b->head) / 16, &where);
    if (*code < 0) return nullptr;
    return &cells_of(hashtable_record(table)->block)[where];
}

Cell* hashtable_put(Off table, const Cell* key) {
    int code;
    return hashtable_put_key(table, key, &code);
}

void hashtable_put_absent(Off table, const Cell* key) {
    HashRecord* rec = hashtable_record(table);
    if (rec->kind != HASH_KIND_MAP) return;
    SeriesBuf* b = node_buffer_raw(rec->block);
    Off at = arena_off(key);
    if (at < b->head || at >= b->tail || (at - b->head) % 16) return;
    uint32_t where;
    put_index(table, (at - b->head) / 16, &where, !g_plain_mode);
}

void hashtable_put_all(Off table, uint32_t first, uint32_t step) {
    HashRecord* rec = hashtable_record(table);
    uint32_t kind = rec->kind;
    if (kind > HASH_KIND_WORDS) return;
    if (step == 0) step = 1;
    uint32_t where;
    // The table is being made (and a map!'s block with it), seen by no one
    // yet: Ctrl-C may halt between keys.
    HaltMarks marks;
    if (kind != HASH_KIND_MAP) {
        for (uint64_t i = first; i < cell_length(hashtable_record(table)->block); i += step) {
            marks.pass(i * 16);  // a key's hashing and probing costs as a few units
            if (put_index(table, static_cast<uint32_t>(i), &where) == HASH_PUT_REBUILT) break;
        }
        return;
    }
    // map!: pairs from `first`, in one pass that moves each kept pair down
    // over the pairs dropped before it: a repeated key (strict-equal? to an
    // earlier one) keeps its first place and takes the later value, and the
    // later pair leaves the block. The table indexes no cell from `first` on
    // when called, and only kept pairs (below `kept`) while this runs.
    const uint32_t n = cell_length(hashtable_record(table)->block);
    uint32_t i = first, kept = first;
    for (; uint64_t(i) + 1 < n; i += 2) {
        marks.pass(uint64_t(i) * 16);
        Cell* found = hashtable_get(table, &cells_of(hashtable_record(table)->block)[i], 0, 1, HASH_STRICT);
        Cell* cells = cells_of(hashtable_record(table)->block);
        if (found && found != &cells[i] && found + 1 < cells + n) {
            Cell* value = found + 1;
            if (value->header == 0) hashtable_record(table)->entries++;  // a removed pair comes back
            *value = cells[i + 1];
            continue;
        }
        if (kept != i) {
            cells[kept] = cells[i];
            cells[kept + 1] = cells[i + 1];
        }
        if (!found) {
            // Missed under strict-equal?: no stored key is strictly equal
            // (the plain mode compares them all the same).
            put_index(table, kept, &where, !g_plain_mode);
            cells = cells_of(hashtable_record(table)->block);
            uint32_t node = cells[kept].data2;
            g_hash_seams.map_normalize_key(&cells[kept], &cells[kept + 1]);
            // A text key replaced by its copy: its bucket's key node follows.
            if (cells_of(hashtable_record(table)->block)[kept].data2 != node) key_node_follow(table, kept);
        }
        kept += 2;
    }
    if (kept == i) return;
    Off block = hashtable_record(table)->block;
    if (i < n) cells_of(block)[kept++] = cells_of(block)[i];  // an odd last cell stays last
    SeriesBuf* b = node_buffer_raw(block);
    b->tail = b->head + kept * 16;
}

// ---- lookup -------------------------------------------------------------------------

namespace {

// A map! looks word keys up as set-words: a retyped copy.
__attribute__((noinline)) Cell* get_map_word(Off table, const Cell* key, uint32_t mode) {
    Cell scratch;
    return get_keyed(table, map_key(HASH_KIND_MAP, key, &scratch), mode);
}

Cell* get_dispatch(Off table, const Cell* key, int32_t head, int32_t skip, uint32_t mode, bool last, bool reverse,
                   bool fresh);

// A stale table is rehashed first; that allocates and may move the buffer
// the caller's key sits in, so the lookup continues from a copy.
__attribute__((noinline)) Cell* get_refreshed(Off table, const Cell* key, int32_t head, int32_t skip, uint32_t mode,
                                              bool last, bool reverse) {
    if (hashtable_record(table)->epoch == evacuation_epoch())
        return get_dispatch(table, key, head, skip, mode, last, reverse, true);
    Cell saved = *key;
    refresh_table(table);
    // Still stale only while a collection runs: then the walk goes by the flags.
    bool fresh = !table_stale(hashtable_record(table));
    return get_dispatch(table, &saved, head, skip, mode, last, reverse, fresh);
}

// `fresh`: the table's address hashes (and so its tags) are current. The
// plain mode walks every key of kinds 1-2 by get_keyed, which the integer!
// and text walks were written to match.
inline Cell* get_dispatch(Off table, const Cell* key, int32_t head, int32_t skip, uint32_t mode, bool last,
                          bool reverse, bool fresh) {
    const HashRecord* rec = hashtable_record(table);
    uint32_t kind = rec->kind;
    if (kind == HASH_KIND_MAP || kind == HASH_KIND_WORDS) {
        uint32_t type = key->header & CELL_TYPE_MASK;
        bool tagged = fresh && kind == HASH_KIND_MAP;
        if (g_plain_mode) {
            if (kind == HASH_KIND_MAP && is_map_word_type(type) && type != TYPE_SET_WORD)
                return get_map_word(table, key, mode);
            return get_keyed(table, key, mode);
        }
        if (type == TYPE_INTEGER)
            return tagged ? get_keyed_integer<true>(rec, key->data2) : get_keyed_integer<false>(rec, key->data2);
        if (tagged && is_string_type(type) && (mode == HASH_EQUAL || mode == HASH_STRICT))
            return hashtable_get_text(rec, key, mode);
        if (kind == HASH_KIND_MAP && is_map_word_type(type) && type != TYPE_SET_WORD)
            return get_map_word(table, key, mode);
        return get_keyed(table, key, mode);
    }
    if (kind == HASH_KIND_BLOCK) return get_block(table, key, head, skip, mode, last, reverse);
    return nullptr;
}

}  // namespace

Cell* hashtable_get_map(Off table, const HashRecord* rec, const Cell* key, uint32_t mode) {
    uint32_t type = key->header & CELL_TYPE_MASK;
    if (type < 64 && (kHashTextTypes >> type & 1)) return hashtable_get_text(rec, key, mode);
    return hashtable_get_any(table, key, 0, 1, mode, false, false);
}

// Lookups read the caller's key in place and stay small: a lookup's cache
// misses overlap with the next lookup's only when few instructions separate
// them, and a copied key would cost a failed store-to-load forward that
// stalls each lookup behind the previous one's misses.
Cell* hashtable_get_other(Off table, const Cell* key, int32_t head, int32_t skip, uint32_t mode_and_order) {
    const uint32_t mode = mode_and_order & 0xFF;
    const bool last = mode_and_order >> 8 & 1, reverse = mode_and_order >> 9 & 1;
    const HashRecord* rec = hashtable_record(table);
    if (rec->kind == HASH_KIND_MAP && rec->epoch == 0 && (mode == HASH_EQUAL || mode == HASH_STRICT) && !g_plain_mode)
        return hashtable_get_map(table, rec, key, mode);
    return hashtable_get_any(table, key, head, skip, mode, last, reverse);
}

Cell* hashtable_get_any(Off table, const Cell* key, int32_t head, int32_t skip, uint32_t mode, bool last,
                        bool reverse) {
    if (hashtable_record(table)->epoch) return get_refreshed(table, key, head, skip, mode, last, reverse);
    return get_dispatch(table, key, head, skip, mode, last, reverse, true);
}

Cell* hashtable_get_from(Off table, const Cell* key, HashCursor* cursor) {
    Cell saved;
    if (!cursor->started && hashtable_record(table)->epoch &&
        hashtable_record(table)->epoch != evacuation_epoch()) {
        saved = *key;
        key = &saved;
        refresh_table(table);
    }
    cursor->started = true;
    View v = view_of(table);
    uint32_t kind = v.rec->kind;
    if (kind > HASH_KIND_WORDS) return nullptr;
    Cell scratch;
    const Cell* k = map_key(kind, key, &scratch);
    uint32_t hashes[kHashProbesMax];
    uint32_t probes = hashtable_key_hashes(k, hashes);
    const uint8_t* tags = walk_tags(v);
    for (; cursor->probe < probes; cursor->probe++, cursor->step = 0) {
        uint32_t h = hashes[cursor->probe];
        uint32_t step = cursor->step;
        // Bucket of probe step s: h + s(s+1)/2.
        uint32_t b = static_cast<uint32_t>((h + uint64_t(step) * (step + 1) / 2) & v.mask);
        for (; step < v.rec->buckets;) {
            uint32_t bits = hash_flag_bits(v.flags, b);
            if (bits & 2) break;
            if (bits == 0 && (!tags || tags[b] == hash_tag(h))) {
                int64_t s = kind == HASH_KIND_BLOCK ? first_member(v.rec, v.keys[b]) : v.keys[b];
                const Cell* stored = s >= 0 && s < v.ncells ? &v.cells[s] : nullptr;
                if (stored && (kind == HASH_KIND_BLOCK || stored->type() == k->type()) &&
                    (kind == HASH_KIND_WORDS ? words_keys_equal(stored, k, HASH_EQUAL)
                                             : key_matches(stored, k, h, HASH_EQUAL))) {
                    cursor->step = step + 1;
                    return &v.cells[s];
                }
            }
            step++;
            b = (b + step) & v.mask;
        }
    }
    return nullptr;
}

void hashtable_delete(Off table, const Cell* cell) {
    View v = view_of(table);
    Off at = arena_off(cell);
    Off head = arena_off(v.cells);
    if (at < head || (at - head) % 16) return;
    uint32_t idx = (at - head) / 16;
    if (idx >= v.ncells) return;
    switch (v.rec->kind) {
    case HASH_KIND_BLOCK: delete_block_index(table, idx); break;
    case HASH_KIND_MAP:
        if (idx + 1 < v.ncells && v.cells[idx + 1].header != 0) {
            v.cells[idx + 1].header = 0;
            v.rec->entries--;
        }
        break;
    case HASH_KIND_WORDS: {
        uint32_t b = hashtable_hash_value(&v.cells[idx], false) & v.mask;
        for (uint32_t step = 0; step < v.rec->buckets;) {
            uint32_t bits = hash_flag_bits(v.flags, b);
            if (bits & 2) return;
            if (bits == 0 && static_cast<uint32_t>(v.keys[b]) == idx) {
                bucket_set_deleted(v, b);
                v.rec->entries--;
                return;
            }
            step++;
            b = (b + step) & v.mask;
        }
        break;
    }
    default: break;
    }
}

// ---- copying, clearing, ranges --------------------------------------------------------

namespace {

Off copy_table(Off table, Off block_node) {
    NoEvacuation guard;
    Off copy = copy_series(table);
    // Until each array is replaced the copy names the original's: harmless
    // to mark, and never written through.
    TableRoot root(copy, block_node);
    Off flags = copy_series(hashtable_record(table)->flags);
    hashtable_record(copy)->flags = flags;
    if (!hashtable_keys_in_record(hashtable_record(table)->kind)) {
        Off keys = copy_series(hashtable_record(table)->keys);
        hashtable_record(copy)->keys = keys;
        hashtable_record(copy)->index = 0;  // a words table's copy is its own
    }
    if (hashtable_record(table)->kind == HASH_KIND_BLOCK) {
        Off rev = copy_series(hashtable_record(table)->index);
        hashtable_record(copy)->index = rev;
        Off list = copy_series(hashtable_record(table)->chains);
        hashtable_record(copy)->chains = list;
        uint32_t n = u32_length(list);
        for (uint32_t i = 0; i < n; i++) {
            Off chain = words_of(list)[i];
            if (!chain) continue;
            Off fresh = copy_series(chain);
            words_of(hashtable_record(copy)->chains)[i] = fresh;
        }
    }
    if (!block_node) block_node = copy_series(hashtable_record(table)->block);
    hashtable_record(copy)->block = block_node;
    return copy;
}

}  // namespace

Off hashtable_copy(Off table) { return copy_table(table, 0); }

Off hashtable_copy_for_block(Off table, Off block_node) {
    if (!block_node) return copy_table(table, 0);
    Off copy = copy_table(table, block_node);
    key_pairs_from_cells(copy);  // the block's texts may be copies too
    return copy;
}

void hashtable_clear(Off table) {
    buckets_clear(table);
    HashRecord* rec = hashtable_record(table);
    rec->entries = rec->occupied = 0;
    SeriesBuf* b = node_buffer_raw(rec->block);
    b->tail = b->head;
    if (rec->kind == HASH_KIND_BLOCK) {
        series_fill(rec->index, 0xFF);
        SeriesBuf* list = node_buffer_raw(rec->chains);
        list->tail = list->head;
        rec->epoch = 0;
    } else if (rec->kind == HASH_KIND_MAP) {
        rec->epoch = 0;
    }
}

// ---- resizing --------------------------------------------------------------------------

void hashtable_refresh(Off table) { refresh_table(table); }

void hashtable_resize(Off table, uint32_t requested) {
    NoEvacuation guard;  // restored also when an error passes through
    HashRecord* rec = hashtable_record(table);
    switch (rec->kind) {
    case HASH_KIND_BLOCK: hashtable_reset(table, 2 * cell_length(rec->block)); break;
    case HASH_KIND_MAP:
    case HASH_KIND_WORDS: hashtable_rehash(table, requested); break;
    default: hashtable_rehash_nodes(table, requested); break;
    }
}

void hashtable_rehash(Off table, uint32_t requested) {
    HashRecord* rec = hashtable_record(table);
    if (rec->kind != HASH_KIND_MAP && rec->kind != HASH_KIND_WORDS) return;
    uint32_t nb = std::max(4u, next_power_of_two(requested));
    // A map! keeps the buckets of removed pairs live: count what will move.
    uint32_t live = 0;
    uint32_t* flags = words_of(rec->flags);
    for (uint32_t b = 0; b < rec->buckets; b++) live += hash_flag_live(flags, b);
    if (std::max(live, rec->entries) >= hashtable_resize_bound(nb)) return;
    rehash_into(table, nb);
}

// Kind 1, after the pairs of the table's block moved (a map! dropped its
// removed pairs): every bucket is emptied, the arrays are made again for
// the pairs when they had grown well past them, and each pair's key, which
// no other key equals under strict-equal?, is put.
void hashtable_map_reindex(Off table) {
    HashRecord* rec = hashtable_record(table);
    if (rec->kind != HASH_KIND_MAP) return;
    buckets_clear(table);
    rec->entries = rec->occupied = 0;
    rec->epoch = 0;
    uint32_t pairs = cell_length(rec->block) / 2;
    uint32_t nb = hashtable_buckets_for(pairs);
    if (nb < rec->buckets) {
        NoEvacuation guard;  // restored also when an error passes through
        rehash_into(table, nb);
    }
    uint32_t where;
    for (uint32_t i = 0; i < pairs; i++) put_index(table, 2 * i, &where, !g_plain_mode);
}

// ---- the collector's hooks -------------------------------------------------------------

void hashtable_mark(uint32_t* slot) {
    if (!*slot || !g_hash_seams.mark_node(slot)) return;
    HashRecord* rec = hashtable_record(*slot);
    if (rec->kind == HASH_KIND_BLOCK) {
        if (rec->index) g_hash_seams.mark_node(&rec->index);
        if (rec->chains && g_hash_seams.mark_node(&rec->chains)) {
            uint32_t* list = words_of(rec->chains);
            for (uint32_t i = 0, n = u32_length(rec->chains); i < n; i++)
                if (list[i]) g_hash_seams.mark_node(&list[i]);
        }
    }
    if (rec->flags) g_hash_seams.mark_node(&rec->flags);
    if (rec->keys) g_hash_seams.mark_node(&rec->keys);
    // A map!'s key text pairs are copies that mark nothing: the block's
    // marking keeps its keys' nodes alive and repoints them, and a lookup
    // repairs a pair the collection left out of date.
    if (!rec->block) return;
    if (rec->kind == HASH_KIND_OWNERS) {
        // Weak: the entries' keys and cells live or die with their series
        // and owners, which the sweep decides.
        g_hash_seams.mark_node(&rec->block);
        return;
    }
    if (rec->kind == HASH_KIND_NODES && rec->flags) {
        View v = view_of(*slot);
        for (uint32_t b = 0; b < v.rec->buckets; b++) {
            if (!hash_flag_live(v.flags, b)) continue;
            Cell* e = entry_at(v, v.keys[b]);
            if (!e->data1) continue;
            if (node_buffer(e->data1)->unit() == 16) g_hash_seams.mark_node_cells(&e->data1);
            else g_hash_seams.mark_node(&e->data1);
        }
    }
    g_hash_seams.mark_node_cells(&rec->block);
}

std::string hashtable_dump(Off table) {
    View v = view_of(table);
    std::string alive = "== Alive keys ==\n", deleted = "\n== Deleted keys ==\n";
    for (uint32_t b = 0; b < v.rec->buckets; b++) {
        uint32_t bits = hash_flag_bits(v.flags, b);
        if (bits & 2) continue;
        std::string line = std::to_string(b) + ": " + std::to_string(v.keys[b]) + "\n";
        (bits & 1 ? deleted : alive) += line;
    }
    return alive + deleted;
}

void hashtable_noop() {}

}  // namespace kel
