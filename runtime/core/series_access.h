// How code reaches what a series holds.
//
// - To read: node_buffer, node_cells and the const pointers they give.
// - To change a series' units, length or word bindings: series_edit (the one
//   funnel, memory.h) or node_cells_edit, which goes through it. The guards
//   of compiled code and shared method bodies hang on that funnel, so a
//   writer that reaches a buffer any other way could change code that runs
//   compiled, or a body that several methods share, behind their backs.
// - Internal records that no program reaches as a series value (a context's
//   record and value slots, words tables, a function's five-cell block, the
//   stacks) are written through record_cells: such a series is never code
//   and never flagged, which debug builds check. They are read through
//   record_buffer and record_cells_read, which skip node_buffer's look for a
//   gap (series_gap.h): no walk ever edits a record.
// Outside runtime/core, no code takes a buffer's head or tail to arena_at or
// arena_ptr, nor calls node_buffer_raw: tests/lint/series_access.py checks.
#pragma once
#include <cassert>

#include "runtime/core/cell.h"
#include "runtime/core/memory.h"

namespace kel {

// The cells of a block-family buffer named by its node, and how many there
// are from the head to the tail (a pointer is stale after any allocation).
inline const Cell* node_cells(Off node) { return arena_at<Cell>(node_buffer(node)->head); }
inline uint32_t node_cell_count(Off node) {
    const SeriesBuf* b = node_buffer(node);
    return (b->tail - b->head) >> 4;
}
// The same cells about to change.
inline Cell* node_cells_edit(Off node) { return arena_at<Cell>(series_edit(node)->head); }
// The cells of an internal record (see above).
inline Cell* record_cells(Off node) {
    assert(!(node_buffer(node)->flags & SERIES_GUARDED));
    return arena_at<Cell>(node_buffer_raw(node)->head);
}
// An internal record's buffer and cells, to read. No walk ever leaves a gap
// in a record (series_gap.h: walks edit series a program holds), so these
// skip node_buffer's look for one; calls and word lookups read contexts,
// frames and function blocks through them.
inline const SeriesBuf* record_buffer(Off node) { return node_buffer_raw(node); }
inline const Cell* record_cells_read(Off node) { return arena_at<Cell>(node_buffer_raw(node)->head); }
// A series' buffer read by code that has dealt with the series' gap itself:
// it closed the gap when it began to read (no other gap opens under it: a
// walk opens one only while its native runs and closes it before returning),
// or it reads past it on purpose. The parse engine reads its rule blocks and
// its input through it.
inline const SeriesBuf* node_buffer_as_is(Off node) { return node_buffer_raw(node); }
// A series' flags, which a gap does not change.
inline uint32_t series_flags(Off node) { return node_buffer_raw(node)->flags; }
// The cells of a buffer in hand: changeable only through one series_edit gave.
inline Cell* buf_cells(SeriesBuf* b) { return arena_at<Cell>(b->head); }
inline const Cell* buf_cells(const SeriesBuf* b) { return arena_at<Cell>(b->head); }
// The units of any series from its first one, to read.
inline const uint8_t* node_units(Off node) { return node_buffer(node)->head_ptr(); }

}  // namespace kel
