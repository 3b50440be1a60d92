// block!'s set operations: unique, union, intersect, exclude and difference
// over records of /skip cells, each known by its first cell.
//
// A record's first cell is looked up among the first cells of the other
// block's records and among those the result has taken so far. A hash!
// answers through its own table, another block through a temporary table
// over it, except for keys of the block family in either: a table hashes a
// block by its node and finds it by content only by scanning its block, and
// a block is found as find/only finds it, by its content. The plain mode
// scans for such keys. The default road keeps beside the table an index of
// the block-family keys by a hash of their content (RecordHash), built so
// that two records the comparison calls equal always hash alike: comparing
// the candidates of one hash finds what the scan finds. Keys from which a
// comparison could raise an error keep the scan (RecordKeys).
//
// Nothing here runs Kel code, so the blocks keep their cells for the whole
// operation; indexes into them stay good across a collection, addresses
// do not.
#include "runtime/datatypes/block.h"

#include <algorithm>
#include <vector>

#include "runtime/core/cycles.h"
#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/core/halt.h"
#include "runtime/core/hashtable.h"
#include "runtime/core/plain_mode.h"
#include "runtime/core/symbols.h"
#include "runtime/datatypes/record_hash.h"
#include "runtime/datatypes/series.h"
#include "runtime/eval/stack.h"

namespace kel {

namespace {

constexpr Cell kNoneCell = {TYPE_NONE, 0, 0, 0};

inline int32_t cell_count(Off node) { return static_cast<int32_t>(node_buffer(node)->used_bytes() >> 4); }
inline const Cell* cell_ptr(Off node, int64_t i) { return buf_cells(node_buffer(node)) + i; }

int32_t head_of(const Cell* b) {
    int32_t total = cell_count(b->data2);
    int32_t i = series_index(b);
    return i < 0 ? 0 : i > total ? total : i;
}

// Hash tables a set operation holds while it runs: a table is several
// series (record, flags, keys, ...), so rooting its node alone is not enough.
std::vector<Off*> g_live_tables;
void mark_live_tables() {
    for (Off* slot : g_live_tables)
        if (*slot) hashtable_mark(slot);
}

// Keeps the table named in *slot marked for the life of the scope.
class TableRoot {
public:
    explicit TableRoot(Off* slot) { g_live_tables.push_back(slot); }
    ~TableRoot() { g_live_tables.pop_back(); }
    TableRoot(const TableRoot&) = delete;
    TableRoot& operator=(const TableRoot&) = delete;
};

// Whether `cell` equals the first cell of a record of `block` (records of
// `size` cells from its head), by scanning.
bool record_member(const Cell* block, const Cell* cell, int32_t size, int32_t op) {
    Off node = block->data2;
    int32_t total = cell_count(node);
    // 64-bit steps: a record size near 2^31 must not wrap past the tail.
    for (int64_t i = head_of(block); i < total; i += size)
        if (compare_cells(cell, cell_ptr(node, i), op) == 0) return true;
    return false;
}

// A table over the rooted `block` with room for `keys` keys (at least its
// length): a block-kind table does not grow as keys are put. A hash! gives
// its own.
Off table_over(const Cell* block, int64_t keys) {
    if (block->is(TYPE_HASH) && block->data3) {
        hash_settle(block);
        return block->data3;
    }
    int64_t size = std::max<int64_t>({keys, series_length(block), 1});
    return hashtable_make(uint32_t(std::min<int64_t>(size, INT32_MAX / 16)), block, HASH_KIND_BLOCK, 0);
}

// A block whose records' first cells are looked up: a hash! through its own
// table, as its find does; another block through a temporary one, except
// for block-family keys, which are looked for in either as find/only looks
// for them in a block: by their content, through `index_` with a `hash`
// (the default road), else by a scan. The table is made when a key first needs it (the
// table of a block indexes the block as it is then) and rooted for the life
// of the object; `room` is the keys it is made for.
class Members {
public:
    Members(const Cell* block, int64_t room, int32_t size, bool case_, const RecordHash* hash)
        : block_(*block), room_(room), size_(size), case_(case_), keep_block_(&block_), keep_table_(&table_) {
        if (!hash) return;
        hash_ = hash;
        int64_t head = head_of(&block_), total = cell_count(block_.data2);
        expected_ = size_t(std::max<int64_t>(room, (total - head) / size_ + 1));
        HaltMarks marks;
        for (int64_t i = head; i < total; i += size_) {
            marks.pass(uint64_t(i));
            const Cell* key = cell_ptr(block_.data2, i);
            if (type_block_family(key->type())) index_add((*hash_)(key), int32_t(i));
        }
    }
    // `hash` is the key's RecordHash when it is of the block family.
    bool contains(const Cell* key, uint32_t hash) {
        if (type_block_family(key->type())) {
            int32_t op = case_ ? COMP_STRICT_EQUAL : COMP_FIND;
            if (!hash_) return record_member(&block_, key, size_, op);
            return index_.any(hash, [&](int32_t i) { return compare_cells(key, cell_ptr(block_.data2, i), op) == 0; });
        }
        return hashtable_get(table(), key, head_of(&block_), size_, case_ ? HASH_STRICT : HASH_FIND) != nullptr;
    }
    void prefetch(uint32_t hash) const { index_.prefetch(hash); }
    // Appends a key (the block grows as records join the result).
    void add(const Cell* key, uint32_t hash) {
        int32_t at = cell_count(block_.data2);
        block_append_value(&block_, key);
        if (table_) hashtable_put(table_, cell_ptr(block_.data2, at));
        if (hash_ && type_block_family(key->type())) index_add(hash, at);
    }

private:
    // The index is made at its full size when its first key comes.
    void index_add(uint32_t hash, int32_t cell) {
        if (!indexed_) index_.reserve(expected_);
        indexed_ = true;
        index_.add(hash, cell);
    }
    Off table() {
        if (!table_) table_ = table_over(&block_, room_);
        return table_;
    }
    Cell block_;
    Off table_ = 0;
    int64_t room_;
    int32_t size_;
    bool case_;
    const RecordHash* hash_ = nullptr;
    ContentIndex index_;
    size_t expected_ = 0;  // keys the index is made for
    bool indexed_ = false;
    GcRootCell keep_block_;
    TableRoot keep_table_;
};

// Appends to `out` the records of `from` that pass the membership test
// against `other` (kept when present with `keep_present`, when absent
// otherwise; no test without `other`) and whose first cell is not yet among
// the `taken` keys. The keys are a block of their own: the last record of a
// block may be short, so the records of the result need not start at
// multiples of the record size. `from` and `out` are rooted.
//
// In a big block each lookup waits for its index slot to come from memory;
// the hashes of the next kAhead records are taken early and their slots
// fetched, so that those waits overlap.
void collect_records(Members& taken, Cell* out, const Cell* from, Members* other, bool keep_present,
                     int32_t size, const RecordHash* hash) {
    constexpr int64_t kAhead = 8;
    uint32_t ahead[kAhead] = {};
    int64_t head = head_of(from), total = cell_count(from->data2);
    auto look_ahead = [&](int64_t i) {
        if (!hash || i >= total) return;
        const Cell* key = cell_ptr(from->data2, i);
        if (!type_block_family(key->type())) return;
        uint32_t h = (*hash)(key);
        ahead[(i - head) / size % kAhead] = h;
        taken.prefetch(h);
        if (other) other->prefetch(h);
    };
    for (int64_t k = 0; k < kAhead; k++) look_ahead(head + k * size);
    for (int64_t i = head; i < total; i += size) {
        halt_poll();  // the result is not yet seen: Ctrl-C drops it
        RootedCell first(cell_ptr(from->data2, i));
        uint32_t h = ahead[(i - head) / size % kAhead];
        look_ahead(i + kAhead * size);
        if (other && other->contains(first.get(), h) != keep_present) continue;
        if (taken.contains(first.get(), h)) continue;
        taken.add(first.get(), h);
        for (int64_t j = 0; j < size && i + j < total; j++) block_append_value(out, cell_ptr(from->data2, i + j));
    }
}

}  // namespace

void block_sets_init() { gc_add_root_callback(mark_live_tables); }

Cell* block_set_op(const Cell* block1, const Cell* block2, bool case_, const Cell* skip, int32_t op) {
    int32_t size = 1;
    if (skip) {
        size = skip->is(TYPE_INTEGER) ? static_cast<int32_t>(skip->data2) : 0;
        if (size < 1) raise_invalid_refine(g_refinements.skip, skip);
    }
    RootedCell held1(block1), held2(block2 ? block2 : &kNoneCell);
    Cell &b1 = *held1, &b2 = *held2;
    // The content road compares keys from an empty cycle stack (see RecordHash).
    const Cell* const inputs[2] = {&b1, block2 ? &b2 : nullptr};
    RecordHash record_hash{case_, true};
    const RecordHash* hash = nullptr;
    if (!g_plain_mode && cycles_depth() == 0) {
        RecordKeys keys(inputs, 2, size);
        record_hash.deep = keys.nested_apart(inputs, 2, size);
        if (keys.quiet()) hash = &record_hash;
    }
    int64_t room = series_length(&b1);
    if (op == OP_UNION && block2) room += series_length(&b2);
    room = std::min<int64_t>(std::max<int64_t>(room, 1), INT32_MAX / 16);
    Cell* out = block_push_only(static_cast<int32_t>(room));
    Cell* keys = block_push_only(16);
    Members taken(keys, room / size + 1, 1, case_, hash);
    switch (op) {
    case OP_UNIQUE: collect_records(taken, out, &b1, nullptr, false, size, hash); break;
    case OP_UNION:
        collect_records(taken, out, &b1, nullptr, false, size, hash);
        if (block2) collect_records(taken, out, &b2, nullptr, false, size, hash);
        break;
    case OP_INTERSECT:
    case OP_EXCLUDE: {
        Members other(&b2, 0, size, case_, hash);
        collect_records(taken, out, &b1, &other, op == OP_INTERSECT, size, hash);
        break;
    }
    case OP_DIFFERENCE: {
        Members second(&b2, 0, size, case_, hash);
        collect_records(taken, out, &b1, &second, false, size, hash);
        Members first(&b1, 0, size, case_, hash);
        collect_records(taken, out, &b2, &first, false, size, hash);
        break;
    }
    default: fatal_runtime_error(101);
    }
    stack_pop(1);  // the keys
    return out;
}

}  // namespace kel
