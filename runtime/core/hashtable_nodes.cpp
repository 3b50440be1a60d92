// Hash tables, kinds 3 and 4: side tables keyed by a series node. An entry
// is a key cell (header unset!, data1 the node) and `extra` value cells, at a
// byte offset of the table's data block that its bucket's keys word holds;
// a deleted bucket keeps its entry's storage for the next key it takes. Node
// numbers change when the collector evacuates nodes, so these tables are
// rehashed in place before use after such a collection. The owners table
// (kind 4) is weak: its entries live or die with their key series and owner
// objects, which the sweep decides after marking.
//
// Invariant: the key cell of a live bucket's entry has header unset! and
// names its node in data1; a removed entry's key cell is cleared (header 0).
#include <algorithm>
#include <cstring>

#include "runtime/core/error.h"
#include "runtime/core/hashtable_internal.h"

namespace kel {

using namespace hashtab;

namespace {

// Bucket holding `node`, or -1; *reuse gets the first deleted bucket met and
// *empty the empty bucket that ended the walk (-1 when none).
int64_t find_node_bucket(const View& v, Off node, int64_t* reuse, int64_t* empty) {
    return walk(v, walk_tags(v), hashtable_hash_identity(node), reuse, empty, [&](uint32_t b) {
        const Cell* e = entry_at(v, v.keys[b]);
        return e->data1 == node && e->header == TYPE_UNSET;
    });
}

// put_node without refresh or growth: the table has room.
Cell* put_node_raw(Off table, Off node) {
    View v = view_of(table);
    int64_t reuse, empty;
    int64_t found = find_node_bucket(v, node, &reuse, &empty);
    if (found >= 0) return entry_at(v, v.keys[found]) + 1;
    uint32_t stride = v.rec->index;
    int64_t t;
    if (reuse >= 0) {
        t = reuse;  // a deleted bucket keeps its old entry's storage
    } else {
        if (empty < 0) error_raise(ErrCat::Internal, "no-memory");  // unreachable under the bound
        t = empty;
        uint32_t off;
        {
            NoEvacuation guard;
            off = reserve_tail(v.rec->block, stride);
        }
        v = view_of(table);
        v.keys[t] = static_cast<int32_t>(off);
        v.rec->occupied++;
    }
    bucket_set_live(v, static_cast<uint32_t>(t), hashtable_hash_identity(node));
    v.rec->entries++;
    Cell* e = entry_at(v, v.keys[t]);
    e->header = TYPE_UNSET;
    e->data1 = node;
    for (uint32_t i = 1; i < stride / 16; i++) e[i].header = TYPE_UNSET;
    return e + 1;
}

// Walks the live entries of a node-keyed data block (key cell header 2).
template <class F> void for_each_node_entry(Off block, uint32_t stride, F f) {
    uint32_t used = used_bytes(block);
    for (uint32_t off = 0; stride && off + stride <= used; off += stride) {
        Cell* e = reinterpret_cast<Cell*>(node_buffer_raw(block)->head_ptr() + off);
        if (e->header == TYPE_UNSET) f(off, e);
    }
}

}  // namespace

// ---- node-keyed tables --------------------------------------------------------------

Cell* hashtable_put_node(Off table, Off node) {
    HashRecord* rec = hashtable_record(table);
    if (rec->kind < HASH_KIND_NODES) return nullptr;
    refresh_table(table);
    rec = hashtable_record(table);
    if (rec->occupied >= rec->bound)
        hashtable_resize(table, 2 * rec->entries < rec->buckets ? rec->buckets - 1 : rec->buckets + 1);
    return put_node_raw(table, node);
}

Cell* hashtable_get_node(Off table, Off node) {
    if (hashtable_record(table)->kind < HASH_KIND_NODES) return nullptr;
    refresh_table(table);
    View v = view_of(table);
    int64_t reuse, empty;
    int64_t b = find_node_bucket(v, node, &reuse, &empty);
    return b >= 0 ? entry_at(v, v.keys[b]) + 1 : nullptr;
}

void hashtable_delete_node(Off table, Off node) {
    if (hashtable_record(table)->kind < HASH_KIND_NODES) return;
    refresh_table(table);
    View v = view_of(table);
    int64_t reuse, empty;
    int64_t b = find_node_bucket(v, node, &reuse, &empty);
    if (b < 0) return;
    cell_set(entry_at(v, v.keys[b]), 0);
    bucket_set_deleted(v, static_cast<uint32_t>(b));
    v.rec->entries--;
}

void hashtable_rehash_nodes(Off table, uint32_t requested) {
    HashRecord* rec = hashtable_record(table);
    if (rec->kind < HASH_KIND_NODES) return;
    uint32_t nb = std::max(4u, next_power_of_two(requested));
    uint32_t nbound = hashtable_resize_bound(nb);
    if (rec->entries >= nbound) return;
    NoEvacuation guard;
    uint32_t stride = rec->index;
    uint32_t live = rec->entries;
    Off old_block = rec->block;
    NodeRoot keep_old(old_block);
    Off flags = alloc_bytes_full(nb / 4, kHashFlagsFresh);
    NodeRoot keep_flags(flags);
    Off fresh = alloc_record(nb, rec->kind);
    NodeRoot keep_fresh(fresh);
    Off data = alloc_cells(std::max(live, 4u) * (stride / 16));
    std::memcpy(hashtable_record(fresh), hashtable_record(table), sizeof(HashRecord));
    record_replace(table, fresh);
    rec = hashtable_record(table);
    rec->flags = flags;
    rec->block = data;
    rec->buckets = nb;
    rec->bound = nbound;
    rec->entries = rec->occupied = 0;
    rec->epoch = evacuation_epoch();
    uint32_t cells_per_entry = stride / 16;
    for_each_node_entry(old_block, stride, [&](uint32_t off, Cell* e) {
        Cell* fresh = put_node_raw(table, e->data1);  // may move the old block's buffer
        const Cell* src = reinterpret_cast<const Cell*>(node_buffer(old_block)->head_ptr() + off);
        for (uint32_t i = 1; i < cells_per_entry; i++) fresh[i - 1] = src[i];
    });
}

void hashtable_rehash_in_place(Off table) {
    if (hashtable_record(table)->kind < HASH_KIND_NODES) return;
    buckets_clear(table);
    View v = view_of(table);
    v.rec->entries = v.rec->occupied = 0;
    for_each_node_entry(v.rec->block, v.rec->index, [&](uint32_t off, Cell* e) {
        uint32_t hash = hashtable_hash_identity(e->data1);
        uint32_t b = hash & v.mask;
        for (uint32_t step = 0; !hash_flag_empty(v.flags, b);) {
            step++;
            b = (b + step) & v.mask;
        }
        bucket_set_live(v, b, hash);
        v.keys[b] = static_cast<int32_t>(off);
        v.rec->entries++;
        v.rec->occupied++;
    });
    v.rec->epoch = evacuation_epoch();
}

void hashtable_sweep(Off table) {
    HashRecord* rec = hashtable_record(table);
    if (rec->kind < HASH_KIND_NODES) return;
    View v = view_of(table);
    uint32_t extra = v.rec->index / 16 - 1;
    for (uint32_t b = 0; b < v.rec->buckets; b++) {
        if (!hash_flag_live(v.flags, b)) continue;
        Cell* e = entry_at(v, v.keys[b]);
        g_hash_seams.remap_moved(&e->data1, &e->data1 + 1);
        bool dead = !e->data1 || !(node_buffer(e->data1)->flags & SERIES_MARK);
        if (!dead && v.rec->kind == HASH_KIND_OWNERS && extra >= 2) {
            Cell* owner = e + 2;
            if ((owner->is(TYPE_OBJECT) || owner->is(TYPE_ERROR) || owner->is(TYPE_PORT)) && owner->data1) {
                g_hash_seams.remap_moved(&owner->data1, &owner->data1 + 1);
                dead = !(node_buffer(owner->data1)->flags & SERIES_MARK);
                // A series that outlives its owner loses its mark with the
                // record, so that another object can own it.
                if (dead && !(e + 1)->is(TYPE_IMAGE)) node_buffer_raw(e->data1)->flags &= ~SERIES_OWNED;
            }
        }
        if (dead) {
            cell_set(e, 0);
            bucket_set_deleted(v, b);
            v.rec->entries--;
            continue;
        }
        // Survivors: everything they name is reachable already; visiting
        // their cells repoints evacuated nodes.
        g_hash_seams.mark_node(&e->data1);
        g_hash_seams.mark_cells(e + 1, e + 1 + extra);
    }
}

}  // namespace kel
