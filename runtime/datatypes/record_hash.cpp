// Records known by their content (see record_hash.h).
#include "runtime/datatypes/record_hash.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "runtime/core/halt.h"
#include "runtime/core/hashtable.h"
#include "runtime/core/murmur.h"
#include "runtime/core/series_access.h"
#include "runtime/core/symbols.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"

namespace kel {

namespace {

// Shifting the byte count right by 4 divides it by 16, the size of one cell (a header and three
// 32-bit data words), giving the count of cells in use.
inline int32_t cell_count(Off node) { return static_cast<int32_t>(node_buffer(node)->used_bytes() >> 4); }
inline const Cell* cell_ptr(Off node, int64_t i) { return node_cells(node) + i; }

// Clamps the series index into [0, total]. For example, index 12 on a 10-cell buffer gives 10, so
// callers see zero cells after the head.
int32_t head_of(const Cell* b) {
    int32_t total = cell_count(b->data2);
    int32_t i = series_index(b);
    return i < 0 ? 0 : i > total ? total : i;
}

constexpr uint32_t kEndCells = 8;    // hashed at each end of a block
constexpr uint32_t kEndChars = 128;  // hashed at each end of a text

// Positions [0, n) visited at both ends: the first `ends` and the last `ends`.
template <typename F> void each_end(uint32_t n, uint32_t ends, F&& visit) {
    for (uint32_t i = 0; i < n && i < ends; i++) visit(i);
    for (uint32_t i = std::max(ends, n > ends ? n - ends : 0); i < n; i++) visit(i);
}

// Only the first and last 128 units past the head feed the hash. Finishing with the full length n
// keeps texts that share both ends but differ in length apart. When case_ is false, characters are
// folded, so texts differing only in case hash equal.
uint32_t text_hash(const Cell* text, bool case_) {
    uint32_t h = murmur3_round(kHashSeed, text->type());
    // A text with no buffer hashes by its type alone.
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
    // Both 32-bit halves of the double's bits go into the result, so values differing only in the
    // high or low half still differ.
    return murmur3_fmix32(uint32_t(bits) ^ murmur3_fmix32(uint32_t(bits >> 32)));
}

// Cells hash by type plus payload. Every word type from TYPE_WORD to TYPE_ISSUE hashes under
// TYPE_WORD with its resolved symbol, so those kinds collide on purpose. Types not handled here
// hash by type alone. reads collects every buffer whose content was hashed.
uint32_t cell_hash(const Cell* c, bool case_, bool deep, std::vector<Off>* reads) {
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
    if (type_string_family(t)) {
        if (reads && c->data2) reads->push_back(c->data2);
        return text_hash(c, case_);
    }
    // The nested block is hashed with deep false, so only one level of nesting contributes its
    // content.
    if (deep && type_block_family(t)) return record_content_hash(c, case_, false, reads);
    return murmur3_fmix32(t);
}

}  // namespace

// The block's own buffer is recorded in reads before any nested text or block buffer.
uint32_t record_content_hash(const Cell* block, bool case_, bool deep, std::vector<Off>* reads) {
    Off node = block->data2;
    if (reads) reads->push_back(node);
    uint32_t head = uint32_t(head_of(block));
    uint32_t n = uint32_t(cell_count(node)) - head;
    uint32_t h = murmur3_round(kHashSeed, block->type());
    each_end(n, kEndCells,
             [&](uint32_t i) { h = murmur3_round(h, cell_hash(cell_ptr(node, head + i), case_, deep, reads)); });
    return murmur3_finish(h, n);
}

// ---- which keys the content road may take ----------------------------------------------------

namespace {

// Texts, words and scalars whose comparison under find's equality and
// strict-equal? neither raises an error nor reads another value.
bool quiet_type(uint32_t t) {
    switch (t) {
    case TYPE_UNSET: case TYPE_NONE: case TYPE_LOGIC: case TYPE_INTEGER: case TYPE_FLOAT: case TYPE_PERCENT:
    case TYPE_CHAR: case TYPE_BINARY: case TYPE_PAIR: case TYPE_TUPLE: case TYPE_TIME: case TYPE_DATE:
    case TYPE_MONEY: case TYPE_DATATYPE: case TYPE_TYPESET: case TYPE_BITSET: case TYPE_POINT2D:
    case TYPE_POINT3D: case TYPE_NATIVE: case TYPE_ACTION: case TYPE_OP: case TYPE_FUNCTION:
    case TYPE_ROUTINE: return true;
    default: return (t >= TYPE_WORD && t <= TYPE_ISSUE) || type_string_family(t);
    }
}

constexpr int32_t kShortKey = 64;  // cells read again at each meeting, not remembered

}  // namespace

// Visits every size-th cell from each block's head, that is, the key cell of each record. It reads
// only keys that are blocks, and stops all loops as soon as quiet_ turns false.
RecordKeys::RecordKeys(const Cell* const* blocks, int count, int32_t size) {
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

RecordKeys::RecordKeys(const Cell* key) { read_key(key); }

// Returns false when a key of the given blocks is itself a block whose buffer appears among the
// inner buffers gathered from the keys' hashed ends. It sorts inner_ so binary_search can be used.
bool RecordKeys::nested_apart(const Cell* const* blocks, int count, int32_t size) {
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

// Reads a key's buffer (once, when it is long) and the blocks within.
void RecordKeys::read_key(const Cell* key) {
    // inner_ gathers the buffers of blocks sitting in the end cells that record_content_hash
    // hashes for this key.
    uint32_t head = uint32_t(head_of(key));
    uint32_t n = uint32_t(cell_count(key->data2)) - head;
    each_end(n, kEndCells, [&](uint32_t j) {
        const Cell* c = cell_ptr(key->data2, head + j);
        if (type_block_family(c->type())) inner_.push_back(c->data2);
    });
    // Keys of at most 64 cells are read directly without entering seen_, so they are read again
    // each time they are met. Longer ones go through visit and are read once.
    if (cell_count(key->data2) <= kShortKey) read_cells(key->data2);
    else visit(key->data2);
    // Pending buffers come off the back, so nested blocks are read depth-first until none remain
    // or a non-quiet cell is found.
    while (!pending_.empty() && quiet_) {
        Off node = pending_.back();
        pending_.pop_back();
        read_cells(node);
    }
}

void RecordKeys::visit(Off node) {
    // insert reports second as true only the first time a node is seen, so each buffer is queued
    // once.
    if (seen_.insert(node).second) pending_.push_back(node);
}

void RecordKeys::read_cells(Off node) {
    int32_t n = cell_count(node);
    for (int32_t i = 0; i < n && quiet_; i++) {
        const Cell* c = cell_ptr(node, i);
        if (type_block_family(c->type())) visit(c->data2);
        else quiet_ = quiet_type(c->type());
    }
}

// ---- the index -------------------------------------------------------------------------------

void ContentIndex::reserve(size_t keys) {
    // Keeps the table at most half full, with a power-of-two size of at least 16. For example, 20
    // keys gives bit_ceil(40) = 64 slots.
    if (2 * keys > slots_.size()) rebuild(std::max<size_t>(16, std::bit_ceil(2 * keys)));
}

void ContentIndex::add(uint32_t hash, int32_t cell) {
    // Doubles the table when one more entry would pass half full. With 16 slots and 8 used,
    // 2*9=18>16 gives 32 slots.
    if (2 * (used_ + 1) > slots_.size()) rebuild(std::max<size_t>(16, 2 * slots_.size()));
    place(hash, cell);
}

void ContentIndex::place(uint32_t hash, int32_t cell) {
    // The mask works because the size is always a power of two. Linear probing skips taken slots
    // (cell >= 0), and staying at most half full means an empty slot is always found.
    size_t mask = slots_.size() - 1, b = hash & mask;
    while (slots_[b].cell >= 0) b = (b + 1) & mask;
    slots_[b] = {hash, cell};
    used_++;
}

void ContentIndex::rebuild(size_t n) {
    // A fresh vector of empty slots is swapped in, and each old entry is placed again, which
    // recounts used_.
    std::vector<Slot> old(n, Slot{0, -1});
    old.swap(slots_);
    used_ = 0;
    for (const Slot& slot : old)
        if (slot.cell >= 0) place(slot.hash, slot.cell);
}

}  // namespace kel
