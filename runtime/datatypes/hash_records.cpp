// hash!: the index of its blocks by content, beside its table.
//
// The table hashes a block by the value it is (its node), so find/only and
// select/only of a block, which look for equal content, would scan the
// whole hash!. The default road keeps, for a hash! whose blocks have been
// looked for, every block-family cell of its block under the hash of its
// content (record_hash.h, nested blocks by their type), and the cells that
// hash read each series for: a lookup compares only the cells of the key's
// hash, in the order the scan would meet them, so it answers as the scan.
//
// Kept current:
//  - cells appended or replaced one for one are indexed as they come
//    (series_hash_edited); any other edit of the block, which moves cells,
//    drops the index, and the next lookup builds it again;
//  - cells cut from the tail leave their slots: a slot names a cell index,
//    and a lookup passes over indexes past the tail and compares the rest;
//    an index holding many more slots than the block has cells is dropped
//    when cells are added, and built again by the next lookup;
//  - a block or text a cell's hash read may change in place: each such
//    series is watched (core/key_watch.h), and before it answers the index
//    hashes again the cells that read a series logged since it last looked;
//  - a new era of the log (it was emptied, or a collection renumbered
//    nodes) makes the index build itself again; so do slots left behind by
//    replaced or rehashed cells once they outnumber the block's cells.
// The index lives on the process heap, keyed by the table's node; the
// collector drops the index of a table it frees and follows a renumbered
// table node. The plain mode keeps no index and scans.
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "runtime/core/cycles.h"
#include "runtime/core/gc.h"
#include "runtime/core/halt.h"
#include "runtime/core/key_watch.h"
#include "runtime/core/murmur.h"
#include "runtime/core/plain_mode.h"
#include "runtime/core/series_access.h"
#include "runtime/datatypes/hash.h"
#include "runtime/datatypes/record_hash.h"
#include "runtime/datatypes/series.h"

namespace kel {

namespace {

struct RecordsIndex {
    uint32_t era = 0;   // of the key log it follows
    size_t seen = 0;    // key log entries read
    ContentIndex content;  // content hash -> cell
    ContentIndex readers;  // node_key(series) -> cell whose hash read that series
};

std::unordered_map<Off, RecordsIndex> g_indexes;  // by table node

// A key of the readers index: the finaliser is one to one, so equal keys
// are equal nodes.
uint32_t node_key(Off node) { return murmur3_fmix32(node); }

uint32_t cell_total(Off block) { return node_cell_count(block); }

// Indexes cell i of the block (of the block family) and watches what its
// hash read.
void index_cell(RecordsIndex& x, Off block, int32_t i) {
    static std::vector<Off> reads;
    reads.clear();
    x.content.add(record_content_hash(node_cells(block) + i, false, false, &reads), i);
    for (size_t r = 0; r < reads.size(); r++) {
        Off n = reads[r];
        if (std::find(reads.begin(), reads.begin() + ptrdiff_t(r), n) != reads.begin() + ptrdiff_t(r)) continue;
        key_watch(n);
        x.readers.add(node_key(n), i);
    }
}

void index_cells(RecordsIndex& x, Off block, uint32_t from, uint32_t to) {
    HaltMarks marks;  // a halt drops the index (see the callers)
    for (uint32_t i = from; i < to; i++) {
        marks.pass(i - from);
        if (type_block_family(node_cells(block)[i].type())) index_cell(x, block, int32_t(i));
    }
}

RecordsIndex& build(Off table, Off block) {
    g_indexes.erase(table);
    RecordsIndex x;
    x.era = key_log_era();
    x.seen = key_log_size();
    uint32_t total = cell_total(block);
    size_t records = 0;
    for (uint32_t i = 0; i < total; i++) records += type_block_family(node_cells(block)[i].type());
    x.content.reserve(records);
    x.readers.reserve(records);
    index_cells(x, block, 0, total);
    key_log_room(total);
    return g_indexes[table] = std::move(x);
}

// Whether the index holds so many slots of cells since replaced, cut or
// hashed again that building it anew costs less than keeping them: its
// slots stay within a few for each cell of the block, and the work of a
// build is paid by as many changes as the block has cells.
bool crowded(const RecordsIndex& x, uint32_t total) { return x.content.size() > 2 * size_t(total) + 64; }

// The hash!'s index, brought up to date.
RecordsIndex& current(Off table, Off block) {
    auto it = g_indexes.find(table);
    uint32_t total = cell_total(block);
    if (it == g_indexes.end() || it->second.era != key_log_era() || crowded(it->second, total))
        return build(table, block);
    RecordsIndex& x = it->second;
    std::vector<int32_t> cells;
    HaltMarks marks;
    for (size_t done = 0; x.seen < key_log_size(); x.seen++) {
        cells.clear();
        x.readers.any(node_key(key_log_at(x.seen)), [&](int32_t i) {
            cells.push_back(i);
            return false;
        });
        for (int32_t i : cells) {
            marks.pass(done++);
            if (uint32_t(i) < total && type_block_family(node_cells(block)[i].type())) index_cell(x, block, i);
        }
        if (crowded(x, total)) return build(table, block);
    }
    return x;
}

// Drops the index of tables the collection freed; follows renumbered ones.
void sweep() {
    if (g_indexes.empty()) return;
    std::unordered_map<Off, RecordsIndex> kept;
    for (auto& [node, x] : g_indexes) {
        Off table = node;
        if (gc_node_live(&table)) kept.emplace(table, std::move(x));
    }
    g_indexes.swap(kept);
}

}  // namespace

bool hash_record_candidates(const Cell* hash, const Cell* key, std::vector<int32_t>& out) {
    if (g_plain_mode || !hash->data3 || !type_block_family(key->type()) || cycles_depth() != 0) return false;
    if (!RecordKeys(key).quiet()) return false;
    RecordsIndex& x = current(hash->data3, hash->data2);
    x.content.any(record_content_hash(key, false, false), [&](int32_t i) {
        out.push_back(i);
        return false;
    });
    return true;
}

void hash_records_added(const Cell* hash, uint32_t at, uint32_t count) {
    auto it = g_indexes.find(hash->data3);
    if (it == g_indexes.end()) return;
    uint32_t total = cell_total(hash->data2);
    // Cells cut from the tail left their slots; a block emptied and filled
    // again would add slots without end while no lookup builds it anew.
    if (crowded(it->second, total)) {
        g_indexes.erase(it);
        return;
    }
    try {
        index_cells(it->second, hash->data2, std::min(at, total),
                    uint32_t(std::min<uint64_t>(uint64_t(at) + count, total)));
    } catch (...) {
        g_indexes.erase(hash->data3);  // halted with cells left out: built again when next asked
        throw;
    }
}

void hash_records_drop(const Cell* hash) { g_indexes.erase(hash->data3); }

void hash_records_init() {
    static bool added = false;
    if (!added) gc_add_weak_sweep(sweep);
    added = true;
}

}  // namespace kel
