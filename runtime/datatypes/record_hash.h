// Records known by their content: the hash the set operations and a hash!'s
// find of a block take of a block-family value, the test of which keys it
// may stand for, and an open index of (hash, cell) slots.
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
#pragma once
#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "runtime/core/cell.h"

namespace kel {

// The content hash of a block-family value (see above). With `reads`, the
// nodes of the series whose units the hash read are appended to it: the
// block's own, each text's and, when `deep`, each inner block's; a change
// of any other series leaves the hash as it is.
uint32_t record_content_hash(const Cell* block, bool case_, bool deep, std::vector<Off>* reads = nullptr);

// How the keys of one operation hash: case-sensitively with /case, and with
// the blocks inside keys by content or by type (see above).
struct RecordHash {
    bool case_;
    bool deep;
    uint32_t operator()(const Cell* key) const { return record_content_hash(key, case_, deep); }
};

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
class RecordKeys {
public:
    // The block-family first cells of the records of `size` cells from the
    // head of each of the `count` blocks (a null block is passed over).
    RecordKeys(const Cell* const* blocks, int count, int32_t size);
    // One key alone.
    explicit RecordKeys(const Cell* key);
    // Whether the content road may take the keys.
    bool quiet() const { return quiet_; }
    // Whether no block inside a key, among the cells the hash reads, is a
    // key's own block (then none is on the cycle stack when it is compared).
    bool nested_apart(const Cell* const* blocks, int count, int32_t size);

private:
    void read_key(const Cell* key);
    void visit(Off node);
    void read_cells(Off node);
    bool quiet_ = true;
    std::vector<Off> inner_, pending_;
    std::unordered_set<Off> seen_;
};

// Block-family keys by the hash of their content: an open table of (hash,
// cell index) slots, probed linearly and kept at most half full, so that a
// lookup in a big block costs one cache miss before the records it
// compares. A hash may have several slots, and one cell several hashes.
class ContentIndex {
public:
    void reserve(size_t keys);
    void add(uint32_t hash, int32_t cell);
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
    size_t size() const { return used_; }

private:
    struct Slot {
        uint32_t hash;
        int32_t cell;  // -1: empty
    };
    void place(uint32_t hash, int32_t cell);
    void rebuild(size_t n);
    std::vector<Slot> slots_;
    size_t used_ = 0;
};

}  // namespace kel
