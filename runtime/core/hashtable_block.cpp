// Hash tables, kind 0: the index of a hash! block. Every cell of the block is
// a key; cells equal? to an earlier one join its bucket through a duplicate
// chain (keys word -k names chain k of the chain list), and a reverse index
// gives each cell's bucket, so that removing a cell never rehashes. Cells
// that move within the block take their indexes with them
// (hashtable_shift_indexes, hashtable_move_entries) up to 30,000 entries;
// above that the caller rebuilds.
//
// Invariants: a cell's reverse-index entry is its bucket + 1, or -1 when it
// is not indexed; a chain lists its cells in the order they were indexed,
// and a bucket whose chain empties is deleted.
#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime/core/error.h"
#include "runtime/core/halt.h"
#include "runtime/core/hashtable_internal.h"

namespace kel {

using namespace hashtab;

namespace {

void u32_append(Off node, uint32_t v) {
    uint32_t off = reserve_tail(node, 4);
    std::memcpy(node_buffer_raw(node)->head_ptr() + off, &v, 4);
}
// Removes the first element equal to v; false when absent.
bool u32_remove(Off node, uint32_t v) {
    SeriesBuf* b = node_buffer_raw(node);
    uint32_t* w = reinterpret_cast<uint32_t*>(b->head_ptr());
    uint32_t n = (b->tail - b->head) / 4;
    for (uint32_t i = 0; i < n; i++) {
        if (w[i] != v) continue;
        std::memmove(w + i, w + i + 1, size_t(n - i - 1) * 4);
        b->tail -= 4;
        return true;
    }
    return false;
}

// Moves the chains still in use down over the slots of chains that emptied
// and renumbers each in its bucket, which its first member's reverse-index
// entry names. A chain whose bucket does not name it is dropped: no lookup
// reaches it.
void compact_chains(Off table) {
    HashRecord* rec = hashtable_record(table);
    uint32_t* list = words_of(rec->chains);
    uint32_t n = u32_length(rec->chains), kept = 0, cap;
    int32_t* rev = reverse_of(rec, &cap);
    uint32_t* flags = words_of(rec->flags);
    int32_t* keys = keys_of(rec);
    for (uint32_t i = 0; i < n; i++) {
        Off chain = list[i];
        if (!chain || u32_length(chain) == 0) continue;
        uint32_t first = words_of(chain)[0];
        int64_t b = first < cap ? int64_t(rev[first]) - 1 : -1;
        if (b < 0 || b >= rec->buckets || !hash_flag_live(flags, uint32_t(b)) ||
            keys[b] != -static_cast<int32_t>(i + 1))
            continue;
        keys[b] = -static_cast<int32_t>(kept + 1);
        list[kept++] = chain;
    }
    node_buffer_raw(rec->chains)->tail = node_buffer_raw(rec->chains)->head + kept * 4;
}

// The number of a new chain's slot, reserved at the list's tail (0 until
// the chain is made). A chain that empties leaves its slot 0, so before the
// list's buffer grows the chains in use move down over those slots: keys
// put in and taken out again and again keep the list as long as the chains
// the table holds at once, not as long as every chain it ever made. The
// buffer doubles when half of it is still in use, so each chain made pays a
// constant share of the moves.
uint32_t reserve_chain_slot(Off table) {
    Off list = hashtable_record(table)->chains;
    SeriesBuf* b = node_buffer_raw(list);
    if (uint64_t(b->tail) + 4 > b->data_end()) compact_chains(table);
    u32_append(list, 0);
    return u32_length(list);
}

void reverse_ensure(Off table, uint32_t idx) {
    SeriesBuf* b = node_buffer_raw(hashtable_record(table)->index);
    if (uint64_t(idx) * 4 + 4 <= b->size) return;
    uint64_t want = (uint64_t(idx) + 1) * 8;
    if (want > 0x7FFFFFF0) want = (uint64_t(idx) + 1) * 4;
    series_expand_filled(b, static_cast<int64_t>(want), 0xFF);
}

}  // namespace

// ---- kind 0 -----------------------------------------------------------------

// Drops cell idx from its bucket or chain; nothing when it is not indexed.
void hashtab::delete_block_index(Off table, uint32_t idx) {
    HashRecord* rec = hashtable_record(table);
    uint32_t cap;
    int32_t* rev = reverse_of(rec, &cap);
    if (idx >= cap || rev[idx] <= 0) return;
    uint32_t b = static_cast<uint32_t>(rev[idx]) - 1;
    rev[idx] = -1;
    if (b >= rec->buckets) return;
    uint32_t* flags = words_of(rec->flags);
    int32_t* keys = keys_of(rec);
    if (!hash_flag_live(flags, b)) return;
    int32_t k = keys[b];
    if (k >= 0) {
        if (static_cast<uint32_t>(k) != idx) return;
    } else {
        Off chain = chain_node(rec, k);
        if (!chain || !u32_remove(chain, idx)) return;
        if (u32_length(chain) > 0) return;
        words_of(rec->chains)[static_cast<uint32_t>(-int64_t(k)) - 1] = 0;
    }
    bucket_set_deleted(view_of(table), b);
    rec->entries--;
}

// Indexes cell idx of a kind-0 table that has room.
int hashtab::put_block_cell(Off table, uint32_t idx) {
    View v = view_of(table);
    const Cell* key = &v.cells[idx];
    if (v.rec->epoch == 0 && hashtable_identity_type_q(key)) v.rec->epoch = evacuation_epoch();
    uint32_t hash = key_hash(key);
    int64_t reuse, empty;
    // The key test never collects, so `key` and the view stay good; one that
    // raises (a pair equal? refuses to compare) keeps the cells apart.
    int64_t target = walk(v, walk_tags(v), hash, &reuse, &empty, [&](uint32_t b) {
        int64_t f = first_member(v.rec, v.keys[b]);
        return f >= 0 && f < v.ncells && key_matches(&v.cells[f], key, hash, HASH_EQUAL, true);
    });
    bool join = target >= 0;
    if (!join) target = reuse >= 0 ? reuse : empty;
    if (target < 0) error_raise(ErrCat::Internal, "no-memory");  // unreachable under the bound
    uint32_t t = static_cast<uint32_t>(target);
    NoEvacuation guard;
    if (join) {
        int32_t k = v.keys[t];
        if (k >= 0) {
            // Reserve the list slot first, so the new chain is reachable as
            // soon as it exists.
            uint32_t number = reserve_chain_slot(table);
            Off chain = u32_make(4);
            u32_append(chain, static_cast<uint32_t>(k));
            u32_append(chain, idx);
            words_of(hashtable_record(table)->chains)[number - 1] = chain;
            keys_of(hashtable_record(table))[t] = -static_cast<int32_t>(number);
        } else {
            u32_append(chain_node(hashtable_record(table), k), idx);
        }
    } else {
        HashRecord* rec = v.rec;
        if (hash_flag_empty(v.flags, t)) rec->occupied++;
        bucket_set_live(v, t, hash);
        v.keys[t] = static_cast<int32_t>(idx);
        rec->entries++;
    }
    reverse_ensure(table, idx);
    uint32_t cap;
    reverse_of(hashtable_record(table), &cap)[idx] = static_cast<int32_t>(t + 1);
    return join ? HASH_PUT_FOUND : HASH_PUT_NEW;
}

namespace {

// Kind 0 bucket whose first cell matches key under equal?, or -1.
int64_t find_block_bucket(const View& v, const Cell* key) {
    int64_t reuse, empty;
    uint32_t hash = key_hash(key);
    return walk(v, walk_tags(v), hash, &reuse, &empty, [&](uint32_t b) {
        int64_t f = first_member(v.rec, v.keys[b]);
        return f >= 0 && f < v.ncells && key_matches(&v.cells[f], key, hash, HASH_EQUAL);
    });
}

// Which of the candidate cells a lookup answers with: the lowest index at
// or after the head (default), the highest there (`last`), or the highest
// below it (`reverse` alone; with both flags the search runs from the tail,
// as a block's does), among those whose distance from the head is a
// multiple of the skip.
struct BlockAnswer {
    int64_t head, skip;
    bool last, below;
    int64_t best = -1;
    BlockAnswer(int32_t h, int32_t s, bool l, bool r) : head(h), skip(s < 1 ? 1 : s), last(l), below(r && !l) {}
    // Whether cell m would be a better answer than the best so far.
    bool better(int64_t m) const {
        if (below) return m < head && (head - m) % skip == 0 && (best < 0 || m > best);
        return m >= head && (m - head) % skip == 0 && (best < 0 || (last ? m > best : m < best));
    }
    Cell* cell(const View& v) const { return best >= 0 ? &v.cells[best] : nullptr; }
};

// The cell indexes a live bucket holds: its own, or its chain's.
struct BucketMembers {
    const uint32_t* at;
    uint32_t count;
};
BucketMembers bucket_members(const View& v, uint32_t b) {
    int32_t k = v.keys[b];
    if (k >= 0) return {reinterpret_cast<const uint32_t*>(&v.keys[b]), 1};
    Off chain = chain_node(v.rec, k);
    if (!chain) return {nullptr, 0};
    return {words_of(chain), u32_length(chain)};
}

// A key of a type equal values of which hash alike: the bucket whose first
// cell is equal? to it holds every candidate.
Cell* get_block_exact(const View& v, const Cell* key, BlockAnswer& answer, uint32_t mode) {
    int64_t bucket = find_block_bucket(v, key);
    if (bucket < 0) return nullptr;
    BucketMembers members = bucket_members(v, static_cast<uint32_t>(bucket));
    // The first member was found equal? to the key; under find's equality
    // it passes again when both have a type that equality does not split.
    uint32_t type = key->type();
    bool first_passes = mode == HASH_EQUAL || (mode == HASH_FIND && !g_plain_mode && members.count &&
                                               members.at[0] < v.ncells && v.cells[members.at[0]].type() == type &&
                                               find_is_equal_within(type));
    for (uint32_t j = 0; j < members.count; j++) {
        int64_t m = members.at[j];
        if (m >= v.ncells || !answer.better(m)) continue;
        if ((j > 0 || !first_passes) && !member_matches(&v.cells[m], key, mode)) continue;
        answer.best = m;
    }
    return answer.cell(v);
}

// A key keyed on a grid: its equal cells may lie in several chains, on the
// walks of its neighbouring cells' hashes too, and a chain holds the cells
// equal? to its first one, which an equal of the key need not be. So every
// chain on those walks whose first cell hashes as the walk does is looked at,
// cell by cell.
Cell* get_block_grid(const View& v, const Cell* key, BlockAnswer& answer, uint32_t mode) {
    uint32_t hashes[kHashProbesMax];
    uint32_t n = hashtable_key_hashes(key, hashes);
    for (uint32_t i = 0; i < n; i++) {
        int64_t reuse, empty;
        walk(v, walk_tags(v), hashes[i], &reuse, &empty, [&](uint32_t b) {
            int64_t first = first_member(v.rec, v.keys[b]);
            if (first < 0 || first >= v.ncells || key_hash(&v.cells[first]) != hashes[i]) return false;
            BucketMembers members = bucket_members(v, b);
            for (uint32_t j = 0; j < members.count; j++) {
                int64_t m = members.at[j];
                if (m < v.ncells && answer.better(m) && member_matches(&v.cells[m], key, mode)) answer.best = m;
            }
            return false;  // on to the empty bucket that ends the walk
        });
    }
    return answer.cell(v);
}

// A container compared by content under an equality other than same?: its
// equals hash apart (the table hashes it as the value it is), so the block
// is scanned, from the end the answer is nearest.
Cell* get_block_scan(const View& v, const Cell* key, const BlockAnswer& answer, uint32_t mode) {
    const int64_t n = v.ncells, head = answer.head, skip = answer.skip;
    int64_t from, by;
    if (answer.below) from = head - skip, by = -skip;
    else if (answer.last) from = n > head ? head + (n - 1 - head) / skip * skip : -1, by = -skip;
    else from = head, by = skip;
    HaltMarks marks;  // a search reads only: Ctrl-C may halt it anywhere
    for (int64_t m = from; m >= 0 && m < n && (answer.below || m >= head); m += by) {
        marks.pass(uint64_t(m > from ? m - from : from - m));
        if (g_hash_seams.key_test(&v.cells[m], key, mode, false)) return &v.cells[m];
    }
    return nullptr;
}

}  // namespace

// Kind 0: the cells equal to key under mode, filtered by skip and direction.
__attribute__((noinline)) Cell* hashtab::get_block(Off table, const Cell* key, int32_t head, int32_t skip,
                                                   uint32_t mode, bool last, bool reverse) {
    View v = view_of(table);
    BlockAnswer answer(head, skip, last, reverse);
    switch (type_keyed_by(key->type())) {
    case KeyedBy::grid: return get_block_grid(v, key, answer, mode);
    case KeyedBy::content:
        if (mode != HASH_SAME) return get_block_scan(v, key, answer, mode);
        break;
    case KeyedBy::exact: break;
    }
    return get_block_exact(v, key, answer, mode);
}

void hashtable_reset(Off table, uint32_t n) {
    HashRecord* rec = hashtable_record(table);
    if (rec->kind != HASH_KIND_BLOCK) return;
    NoEvacuation guard;
    uint32_t len = cell_length(rec->block);
    uint32_t size = std::max({n, len, 4u});
    uint32_t buckets = hashtable_buckets_for(size);
    // The whole block must index without another resize.
    while (hashtable_bound_for(buckets) <= len) buckets *= 2;
    // Everything new is made before anything is replaced, so running out of
    // memory leaves the table as it was.
    Off flags = 0, fresh = 0, rev = 0;
    if (buckets != rec->buckets) {
        flags = alloc_bytes_full(buckets / 4, kHashFlagsFresh);
    }
    NodeRoot keep_flags(flags);
    if (flags) fresh = alloc_record(buckets, HASH_KIND_BLOCK);
    NodeRoot keep_fresh(fresh);
    if (node_buffer(hashtable_record(table)->index)->size < uint64_t(size) * 4) rev = alloc_bytes_full(4 * size, 0xFF);
    if (fresh) {
        std::memcpy(hashtable_record(fresh), hashtable_record(table), sizeof(HashRecord));
        record_replace(table, fresh);
        hashtable_record(table)->flags = flags;
    } else {
        buckets_clear(table);
    }
    rec = hashtable_record(table);
    if (rev) rec->index = rev;
    else series_fill(rec->index, 0xFF);
    SeriesBuf* list = node_buffer_raw(rec->chains);
    list->tail = list->head;
    rec->buckets = buckets;
    rec->bound = hashtable_bound_for(buckets);
    rec->entries = rec->occupied = 0;
    rec->epoch = 0;
    for (uint32_t i = 0; i < len; i++) put_block_cell(table, i);
}

void hashtable_remove_range(Off table, uint32_t first, uint32_t count) {
    HashRecord* rec = hashtable_record(table);
    if (rec->kind != HASH_KIND_BLOCK) return;
    uint32_t len = cell_length(rec->block);
    if (first >= len) return;
    count = std::min(count, len - first);
    if (count == 0) return;
    if (first == 0 && count == len) {
        buckets_clear(table);
        series_fill(rec->index, 0xFF);
        SeriesBuf* list = node_buffer_raw(rec->chains);
        list->tail = list->head;
        rec->entries = rec->occupied = 0;
        rec->epoch = 0;
        return;
    }
    // Entries drop only when a bucket empties: a chain member leaving a
    // chain that keeps others leaves the key in the table.
    for (uint32_t i = first; i < first + count; i++) delete_block_index(table, i);
}

void hashtable_forget_cells(Off table, uint32_t first, uint32_t count) {
    HashRecord* rec = hashtable_record(table);
    if (rec->kind != HASH_KIND_BLOCK) return;
    uint32_t cap;
    reverse_of(rec, &cap);
    uint64_t end = std::min<uint64_t>(uint64_t(first) + count, cap);
    for (uint64_t i = first; i < end; i++) delete_block_index(table, static_cast<uint32_t>(i));
}

namespace {

// Applies f to every stored cell index of a kind-0 table.
template <class F> void for_each_stored_index(Off table, F f) {
    View v = view_of(table);
    for (uint32_t b = 0; b < v.rec->buckets; b++) {
        if (!hash_flag_live(v.flags, b)) continue;
        int32_t k = v.keys[b];
        if (k >= 0) {
            v.keys[b] = static_cast<int32_t>(f(static_cast<uint32_t>(k)));
            continue;
        }
        Off chain = chain_node(v.rec, k);
        if (!chain) continue;
        uint32_t* w = words_of(chain);
        for (uint32_t j = 0, n = u32_length(chain); j < n; j++) w[j] = f(w[j]);
    }
}

}  // namespace

int hashtable_shift_indexes(Off table, uint32_t first, int32_t distance, bool shift_reverse) {
    HashRecord* rec = hashtable_record(table);
    if (rec->kind != HASH_KIND_BLOCK || distance == 0) return 0;
    if (rec->entries > kHashShiftLimit) return 1;
    if (int64_t(first) + distance < 0) return 1;
    for_each_stored_index(table, [&](uint32_t x) { return x >= first ? static_cast<uint32_t>(int64_t(x) + distance) : x; });
    if (!shift_reverse) return 0;
    uint32_t cap;
    int32_t* rev = reverse_of(hashtable_record(table), &cap);
    if (first >= cap) return 0;
    if (distance > 0) {
        uint32_t used = cap;
        while (used > first && rev[used - 1] == -1) used--;
        if (used <= first) return 0;
        {
            NoEvacuation guard;
            reverse_ensure(table, used - 1 + static_cast<uint32_t>(distance));
        }
        rev = reverse_of(hashtable_record(table), &cap);
        std::memmove(rev + first + distance, rev + first, size_t(used - first) * 4);
        std::memset(rev + first, 0xFF, size_t(distance) * 4);
    } else {
        uint32_t d = static_cast<uint32_t>(-int64_t(distance));
        std::memmove(rev + first - d, rev + first, size_t(cap - first) * 4);
        std::memset(rev + cap - d, 0xFF, size_t(d) * 4);
    }
    return 0;
}

int hashtable_move_entries(Off table, uint32_t first, uint32_t count, uint32_t target) {
    HashRecord* rec = hashtable_record(table);
    if (rec->kind != HASH_KIND_BLOCK || count == 0) return 0;
    if (target >= first && target <= first + count) return 0;
    if (rec->entries > kHashShiftLimit) return 1;
    uint32_t end = first + count;
    auto moved = [&](uint32_t x) -> uint32_t {
        if (target < first) {
            if (x >= first && x < end) return x - first + target;
            if (x >= target && x < first) return x + count;
        } else {
            if (x >= first && x < end) return x - first + target - count;
            if (x >= end && x < target) return x - count;
        }
        return x;
    };
    for_each_stored_index(table, moved);
    uint32_t lo = std::min(first, target), hi = std::max(end, target);
    {
        NoEvacuation guard;
        reverse_ensure(table, hi - 1);
    }
    uint32_t cap;
    int32_t* rev = reverse_of(hashtable_record(table), &cap);
    std::vector<int32_t> slice(rev + lo, rev + hi);
    for (uint32_t x = lo; x < hi; x++) rev[moved(x)] = slice[x - lo];
    return 0;
}

}  // namespace kel
