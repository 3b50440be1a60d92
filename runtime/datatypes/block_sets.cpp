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
// comparison could raise an error keep the scan (KeyScan).
//
// Nothing here runs Kel code, so the blocks keep their cells for the whole
// operation; indexes into them stay good across a collection, addresses
// do not.
#include "runtime/datatypes/block.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "runtime/core/cycles.h"
#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/core/halt.h"
#include "runtime/core/hashtable.h"
#include "runtime/core/murmur.h"
#include "runtime/core/plain_mode.h"
#include "runtime/core/symbols.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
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

// ---- the hash of a record's content ----------------------------------------------------------
//
// Two blocks are equal (block_compare under equal-for-find, or strict-equal?
// with /case) when they are one value, or when they are as long and each
// pair of cells is of one class (one type, two words of any kind, two
// numbers) and compares equal. So the hash takes the type and the length,
// then per cell only what the comparisons of its class look at:
//  - integer!, char!: the value; float!, percent!: the value, with 0.0 and
//    -0.0 as one and every NaN as one (find's equality: exact, NaN finds NaN);
//  - words of every kind: the symbol's canonical spelling;
//  - texts: type, length and code points, folded unless /case (the fold of
//    comparison);
//  - logic!: its value;
//  - a block-family cell: its own content one level down (scalars only, as
//    above) when `deep`, else its type;
//  - every other type (objects, maps, dates, ...): its type alone.
// A block compared inside another consults the cycle stack first: a block
// met again inside its own comparison ends the walk there, equal to any
// other block met again. Keys are compared from an empty stack, and the
// blocks inside a key are hashed by content only while none of them is
// also a key's block (`deep`, decided by the caller): then none is ever on
// the stack when its turn comes. Long values are hashed by their first and
// last cells or characters, which costs a bounded time per record whatever
// the records hold.

constexpr uint32_t kEndCells = 8;   // hashed at each end of a block
constexpr uint32_t kEndChars = 128;  // hashed at each end of a text

// Positions [0, n) visited at both ends: the first `ends` and the last `ends`.
template <typename F> void each_end(uint32_t n, uint32_t ends, F&& visit) {
    for (uint32_t i = 0; i < n && i < ends; i++) visit(i);
    for (uint32_t i = std::max(ends, n > ends ? n - ends : 0); i < n; i++) visit(i);
}

uint32_t text_hash(const Cell* text, bool case_) {
    uint32_t h = murmur3_round(kHashSeed, text->type());
    if (!text->data2) return h;
    const SeriesBuf* b = node_buffer(text->data2);
    uint32_t unit = b->unit();
    uint32_t total = b->used_bytes() / unit;
    uint32_t head = uint32_t(std::clamp<int32_t>(series_index(text), 0, int32_t(total)));
    const uint8_t* p = b->head_ptr() + size_t(head) * unit;
    uint32_t n = total - head;
    each_end(n, kEndChars, [&](uint32_t i) {
        uint32_t c = string_unit_at(p, unit, i);
        h = murmur3_round(h, case_ ? c : string_fold_char(c));
    });
    return murmur3_finish(h, n);
}

uint32_t number_hash(double d) {
    if (d != d) return 0x7FF80000u;  // every NaN
    if (d == 0.0) d = 0.0;           // and -0.0 with 0.0
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return murmur3_fmix32(uint32_t(bits) ^ murmur3_fmix32(uint32_t(bits >> 32)));
}

uint32_t block_content_hash(const Cell* block, bool case_, bool deep);

uint32_t cell_hash(const Cell* c, bool case_, bool deep) {
    uint32_t t = c->type();
    switch (t) {
    case TYPE_INTEGER:
    case TYPE_CHAR: return murmur3_round(t, c->data2);
    case TYPE_FLOAT:
    case TYPE_PERCENT: return murmur3_round(t, number_hash(cell_get_float(c)));
    case TYPE_LOGIC: return murmur3_round(t, c->data1);
    default: break;
    }
    if (t >= TYPE_WORD && t <= TYPE_ISSUE) return murmur3_round(TYPE_WORD, symbol_resolve(c->data2));
    if (type_string_family(t)) return text_hash(c, case_);
    if (deep && type_block_family(t)) return block_content_hash(c, case_, false);
    return murmur3_fmix32(t);
}

uint32_t block_content_hash(const Cell* block, bool case_, bool deep) {
    Off node = block->data2;
    uint32_t head = uint32_t(head_of(block));
    uint32_t n = uint32_t(cell_count(node)) - head;
    uint32_t h = murmur3_round(kHashSeed, block->type());
    each_end(n, kEndCells, [&](uint32_t i) { h = murmur3_round(h, cell_hash(cell_ptr(node, head + i), case_, deep)); });
    return murmur3_finish(h, n);
}

// The keys of one operation, read once before it: whether the content road
// may take them, and whether the blocks inside them may be hashed by their
// content.
//
// The scan compares a key with record after record, so a comparison that
// raises an error (two vectors of different element types, met directly or
// inside an object, a map or a block) raises it there, where the content
// road, comparing fewer records, might not: keys from which a comparison can
// reach anything but quiet values (scalars whose comparison raises no
// error, texts, words, and blocks of them) keep the scan. A block reached
// from a key is read whole, each buffer once.
class KeyScan {
public:
    KeyScan(const Cell* const* blocks, int count, int32_t size) {
        HaltMarks marks;
        for (int k = 0; k < count && quiet_; k++) {
            const Cell* from = blocks[k];
            if (!from) continue;
            for (int64_t i = head_of(from); i < cell_count(from->data2) && quiet_; i += size) {
                marks.pass(uint64_t(i));
                const Cell* key = cell_ptr(from->data2, i);
                if (type_block_family(key->type())) read_key(key);
            }
        }
    }
    // Whether the content road may take the keys.
    bool quiet() const { return quiet_; }
    // Whether no block inside a key, among the cells the hash reads, is a
    // key's own block (then none is on the cycle stack when it is compared).
    bool nested_apart(const Cell* const* blocks, int count, int32_t size) {
        if (inner_.empty()) return true;
        std::sort(inner_.begin(), inner_.end());
        for (int k = 0; k < count; k++) {
            const Cell* from = blocks[k];
            if (!from) continue;
            for (int64_t i = head_of(from); i < cell_count(from->data2); i += size) {
                const Cell* key = cell_ptr(from->data2, i);
                if (type_block_family(key->type()) && std::binary_search(inner_.begin(), inner_.end(), key->data2))
                    return false;
            }
        }
        return true;
    }

private:
    // Texts, words and scalars whose comparison under find's equality and
    // strict-equal? neither raises an error nor reads another value.
    static bool quiet_type(uint32_t t) {
        switch (t) {
        case TYPE_UNSET: case TYPE_NONE: case TYPE_LOGIC: case TYPE_INTEGER: case TYPE_FLOAT: case TYPE_PERCENT:
        case TYPE_CHAR: case TYPE_BINARY: case TYPE_PAIR: case TYPE_TUPLE: case TYPE_TIME: case TYPE_DATE:
        case TYPE_MONEY: case TYPE_DATATYPE: case TYPE_TYPESET: case TYPE_BITSET: case TYPE_POINT2D:
        case TYPE_POINT3D: case TYPE_NATIVE: case TYPE_ACTION: case TYPE_OP: case TYPE_FUNCTION:
        case TYPE_ROUTINE: return true;
        default: return (t >= TYPE_WORD && t <= TYPE_ISSUE) || type_string_family(t);
        }
    }
    // Reads a key's buffer (once, when it is long) and the blocks within.
    void read_key(const Cell* key) {
        uint32_t head = uint32_t(head_of(key));
        uint32_t n = uint32_t(cell_count(key->data2)) - head;
        each_end(n, kEndCells, [&](uint32_t j) {
            const Cell* c = cell_ptr(key->data2, head + j);
            if (type_block_family(c->type())) inner_.push_back(c->data2);
        });
        if (cell_count(key->data2) <= kShortKey) read_cells(key->data2);
        else visit(key->data2);
        while (!pending_.empty() && quiet_) {
            Off node = pending_.back();
            pending_.pop_back();
            read_cells(node);
        }
    }
    void visit(Off node) {
        if (seen_.insert(node).second) pending_.push_back(node);
    }
    void read_cells(Off node) {
        int32_t n = cell_count(node);
        for (int32_t i = 0; i < n && quiet_; i++) {
            const Cell* c = cell_ptr(node, i);
            if (type_block_family(c->type())) visit(c->data2);
            else quiet_ = quiet_type(c->type());
        }
    }
    static constexpr int32_t kShortKey = 64;  // cells read again at each meeting, not remembered
    bool quiet_ = true;
    std::vector<Off> inner_, pending_;
    std::unordered_set<Off> seen_;
};

// How the keys of one operation hash: case-sensitively with /case, and with
// the blocks inside keys by content or by type (see above).
struct RecordHash {
    bool case_;
    bool deep;
    uint32_t operator()(const Cell* key) const { return block_content_hash(key, case_, deep); }
};

// The block-family keys of a block by the hash of their content: an open
// table of (hash, cell index) slots, probed linearly and kept at most half
// full, so that a lookup in a big block costs one cache miss before the
// records it compares.
class ContentIndex {
public:
    void reserve(size_t keys) {
        if (2 * keys > slots_.size()) rebuild(std::max<size_t>(16, std::bit_ceil(2 * keys)));
    }
    void add(uint32_t hash, int32_t cell) {
        if (2 * (used_ + 1) > slots_.size()) rebuild(std::max<size_t>(16, 2 * slots_.size()));
        place(hash, cell);
    }
    // Starts fetching the slot a lookup of `hash` reads first.
    void prefetch(uint32_t hash) const {
        if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
    }
    // Whether a key of this hash is a cell for which `equal` holds.
    template <typename F> bool any(uint32_t hash, F&& equal) const {
        if (slots_.empty()) return false;
        size_t mask = slots_.size() - 1;
        for (size_t b = hash & mask; slots_[b].cell >= 0; b = (b + 1) & mask)
            if (slots_[b].hash == hash && equal(slots_[b].cell)) return true;
        return false;
    }

private:
    struct Slot {
        uint32_t hash;
        int32_t cell;  // -1: empty
    };
    void place(uint32_t hash, int32_t cell) {
        size_t mask = slots_.size() - 1, b = hash & mask;
        while (slots_[b].cell >= 0) b = (b + 1) & mask;
        slots_[b] = {hash, cell};
        used_++;
    }
    void rebuild(size_t n) {
        std::vector<Slot> old(n, Slot{0, -1});
        old.swap(slots_);
        used_ = 0;
        for (const Slot& slot : old)
            if (slot.cell >= 0) place(slot.hash, slot.cell);
    }
    std::vector<Slot> slots_;
    size_t used_ = 0;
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
        KeyScan keys(inputs, 2, size);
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
