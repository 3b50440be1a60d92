// Gaps: units a loop has cut out of a series and not yet closed up.
//
// A loop that edits a series as it walks it (remove-each, parse's remove,
// change and insert) would move everything after each edit, which makes the
// walk quadratic. Instead it leaves a gap: units [start, end) of the buffer
// (counted from its head) are no longer part of the series; the units after
// the gap are the series' later units, so the series a program sees is the
// buffer with the gap taken out. Further removals widen the gap, the kept
// units between two edits move down over it, and inserted units fill it, so
// each unit moves about once for the whole walk. The gap is closed (what
// follows it moved down, the tail set) when the walk ends.
//
// Nothing a program can do tells a gap apart from a series edited in place:
//  - every read of a buffer through node_buffer closes the buffer's gap
//    first (memory.h), so every reader and every writer (series_edit reads
//    through it) sees the series as it is. Only the walking code, and the
//    reads that need the series' length or one element of it, read past a
//    gap, through the functions below, which translate their positions;
//  - closing never allocates, never raises and never runs Kel code, so a
//    read may close a gap wherever it happens; a collection never closes one
//    (its marking reads buffers as they lie);
//  - positions stay those of the series as a program sees it: a walker's
//    cursor, saved positions and a program's series values all count units
//    without the gap, so closing changes none of them.
//
// Invariants:
//  - a buffer is flagged SERIES_GAP exactly while the table below holds a
//    gap for its node (a GapHidden scope lifts the flag for its lifetime);
//  - start < end <= the units between head and tail; a block's gap holds
//    valid cells (stale copies of cells, or none!), which the collector
//    marks like any other;
//  - the plain mode never opens a gap.
#pragma once
#include <cstdint>

#include "runtime/core/cell.h"
#include "runtime/core/gc.h"
#include "runtime/core/memory.h"

namespace kel {

// Whether `node`'s series has a gap open.
inline bool series_gap_open(Off node) { return (node_buffer_raw(node)->flags & SERIES_GAP) != 0; }

// Whether the gap road may edit the series `series`: one whose datatype
// keeps its elements in the buffer its node names (type_buffer_series: not
// an image!, whose node is its record), not in the plain mode, not a series
// whose owner hears of each edit (SERIES_OWNED), nor one that compiled code
// decoded or methods share (SERIES_GUARDED, whose guard hears of each
// write), nor a fixed buffer.
bool series_gap_allowed(const Cell* series);

// The width of `node`'s gap (0 without one), and where unit `i` of the
// series lies in its buffer.
uint32_t series_gap_width(Off node);
uint32_t series_gap_past(Off node, uint32_t i);

// Units of the series as programs see it (the gap left out), from the head.
inline uint32_t series_gap_units(Off node) {
    const SeriesBuf* b = node_buffer_raw(node);
    uint32_t units = b->used_bytes() >> unit_shift(b->unit());
    if (b->flags & SERIES_GAP) [[unlikely]] units -= series_gap_width(node);
    return units;
}

// The unit of `node`'s buffer (1, 2, 4, 8 or 16 bytes), read without
// closing its gap.
inline uint32_t series_gap_unit(Off node) { return node_buffer_raw(node)->unit(); }

// Makes the series' units from `at` on lie together after the gap (moving
// the gap down to `at` when it lies after it) and returns the gap's width:
// unit `at + i` is then at physical unit `at + i + width`. 0 without a gap.
// Inside a GapHidden scope too (the gap's width does not change, so
// positions already shifted stay right). Never allocates.
uint32_t series_gap_expose(Off node, uint32_t at);

// Unit `i` of `node`'s series (counted as programs see it), read past its
// gap without closing it: a read of one element leaves a walk's gap open.
// Stale after any allocation.
inline const uint8_t* series_gap_unit_at(Off node, uint32_t i) {
    const SeriesBuf* b = node_buffer_raw(node);
    if (b->flags & SERIES_GAP) [[unlikely]] i = series_gap_past(node, i);
    return b->head_ptr() + (size_t(i) << unit_shift(b->unit()));
}
// Cell `i` of a block-family series, likewise.
inline const Cell* series_gap_cell(Off node, uint32_t i) {
    const SeriesBuf* b = node_buffer_raw(node);
    if (b->flags & SERIES_GAP) [[unlikely]] i = series_gap_past(node, i);
    return arena_at<Cell>(b->head) + i;
}
// The same, or null when the series has no cell `i`: a walk's step.
const Cell* series_gap_cell_or_null_past(Off node, uint32_t i);
inline const Cell* series_gap_cell_or_null(Off node, uint32_t i) {
    const SeriesBuf* b = node_buffer_raw(node);
    if (b->flags & SERIES_GAP) [[unlikely]] return series_gap_cell_or_null_past(node, i);
    return i < (b->used_bytes() >> 4) ? arena_at<Cell>(b->head) + i : nullptr;
}

// Removes `count` units at `at` (clamped to the series): they join the gap,
// which moves to `at` first. Never allocates.
void series_gap_remove(Off node, uint32_t at, uint32_t count);

// Opens room for `count` units at `at` (clamped to the series) and returns
// the address of the first, for the caller to write now: the units are
// part of the series from then on. The buffer grows (by half its length at
// least) when the gap is too narrow, so this may allocate; the address is
// stale after the next allocation.
uint8_t* series_gap_insert(Off node, uint32_t at, uint32_t count);

// Closes the gap of `node`'s series, if any: what follows it moves down.
// Never allocates; does nothing while a collection runs.
void series_gap_close(Off node);

// For its lifetime, a reader going through node_buffer sees the buffer of
// `node` with its gap in place (positions past the gap shifted by its
// width): for code that reads the series from a position after the gap on,
// reads nothing else of it, and runs no Kel code. The gap stays open.
class GapHidden {
public:
    explicit GapHidden(Off node);
    ~GapHidden();
    GapHidden(const GapHidden&) = delete;
    GapHidden& operator=(const GapHidden&) = delete;

private:
    Off node_;
    GcRootNode keep_;  // a collection may move the node
    bool hid_;
};

}  // namespace kel
