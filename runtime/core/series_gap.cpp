// Gaps in series (see series_gap.h): the table of open gaps, and the moves
// that open, shift, widen, fill and close them.
#include "runtime/core/series_gap.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime/core/cell.h"
#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/core/plain_mode.h"

namespace kel {

namespace {

// An open gap: units [start, end) from the head of its node's buffer.
struct Gap {
    Off node;
    uint32_t start, end;
    uint32_t width() const { return end - start; }
};

// Few at a time: one per walk in progress.
std::vector<Gap> g_gaps;
bool g_marked = false;

// The table keeps its series alive and follows evacuated nodes.
void mark_gaps() {
    for (Gap& g : g_gaps) gc_mark_node(&g.node);
}

Gap* find(Off node) {
    for (auto it = g_gaps.rbegin(); it != g_gaps.rend(); ++it)
        if (it->node == node) return &*it;
    return nullptr;
}

uint32_t shift_of(const SeriesBuf* b) { return unit_shift(b->unit()); }
uint32_t units_of(const SeriesBuf* b) { return b->used_bytes() >> shift_of(b); }
uint8_t* unit_at(SeriesBuf* b, uint32_t i) { return b->head_ptr() + (size_t(i) << shift_of(b)); }

// Moves units [from, from + n) to `to` within the buffer.
void move_units(SeriesBuf* b, uint32_t to, uint32_t from, uint32_t n) {
    if (n && to != from) std::memmove(unit_at(b, to), unit_at(b, from), size_t(n) << shift_of(b));
}

void forget(Off node) {
    node_buffer_raw(node)->flags &= ~SERIES_GAP;
    for (size_t i = g_gaps.size(); i-- > 0;)
        if (g_gaps[i].node == node) {
            g_gaps.erase(g_gaps.begin() + static_cast<long>(i));
            return;
        }
}

// Opens an empty gap at `at` (the buffer has none).
Gap* open_at(Off node, uint32_t at) {
    if (!g_marked) {
        if (gc_add_root_callback(mark_gaps) < 0) error_raise(ErrCat::Internal, "no-memory");
        g_marked = true;
    }
    g_gaps.push_back(Gap{node, at, at});
    node_buffer_raw(node)->flags |= SERIES_GAP;
    return &g_gaps.back();
}

// Moves the gap so that it starts at `at` (a position of the series as
// programs see it): the units between its old and new place cross it.
void move_to(SeriesBuf* b, Gap* g, uint32_t at) {
    uint32_t w = g->width();
    if (at < g->start) move_units(b, at + w, at, g->start - at);
    else if (at > g->start) move_units(b, g->start, g->end, at - g->start);
    g->start = at;
    g->end = at + w;
}

// A gap that reached the tail is no gap: the series just ends there.
void settle_tail(Off node, SeriesBuf* b, Gap* g) {
    if (g->end != units_of(b)) return;
    b->tail = b->head + (g->start << shift_of(b));
    forget(node);
}

// Widens the gap of `node` (opening one at `at` when there is none) by at
// least `need` units, growing the buffer by half the series at least. The
// new room of a block holds none! cells.
void widen(Off node, uint32_t at, uint32_t need) {
    GcRootNode keep(&node);
    SeriesBuf* b = node_buffer_raw(node);
    uint32_t s = shift_of(b);
    uint32_t physical = units_of(b);
    uint32_t seen = physical - (find(node) ? find(node)->width() : 0);
    uint64_t extra = std::max<uint64_t>(need, std::max<uint64_t>(seen / 2, 16));
    uint64_t room = (uint64_t(b->data_end() - b->head) >> s) - physical;
    if (room < extra) {
        uint64_t bytes = (uint64_t(physical) + extra) << s;
        if (bytes > 0x7FFFFFF0) {
            extra = need;
            bytes = (uint64_t(physical) + extra) << s;
            if (bytes > 0x7FFFFFF0) error_raise(ErrCat::Internal, "no-memory");
        }
        // Keeps the units from the head: the gap's positions stay as they were.
        b = series_expand(b, int64_t(bytes));
    }
    Gap* g = find(node);
    if (!g) g = open_at(node, at);
    uint32_t tail_units = physical - g->end;
    b->tail += uint32_t(extra << s);
    move_units(b, g->end + uint32_t(extra), g->end, tail_units);
    g->end += uint32_t(extra);
    if (b->unit() == 16) {
        Cell* c = reinterpret_cast<Cell*>(unit_at(b, g->start));
        for (uint32_t i = 0; i < g->width(); i++) c[i] = Cell{TYPE_NONE, 0, 0, 0};
    }
}

}  // namespace

bool series_gap_allowed(const Cell* series) {
    if (g_plain_mode || !type_buffer_series(series->type())) return false;
    const SeriesBuf* b = node_buffer_raw(series->data2);
    return b->unit() != 0 && !(b->flags & (SERIES_OWNED | SERIES_GUARDED | SERIES_FIXED));
}

uint32_t series_gap_width(Off node) {
    const Gap* g = find(node);
    return g ? g->width() : 0;
}


uint32_t series_gap_expose(Off node, uint32_t at) {
    Gap* g = find(node);  // the table, not the flag: a GapHidden scope lifts the flag
    if (!g) return 0;
    if (at < g->start) move_to(node_buffer_raw(node), g, at);
    return g->width();
}

uint32_t series_gap_past(Off node, uint32_t i) {
    const Gap* g = find(node);
    return g && i >= g->start ? i + g->width() : i;
}

const Cell* series_gap_cell_or_null_past(Off node, uint32_t i) {
    return i < series_gap_units(node) ? series_gap_cell(node, i) : nullptr;
}

void series_gap_remove(Off node, uint32_t at, uint32_t count) {
    SeriesBuf* b = node_buffer_raw(node);
    Gap* g = (b->flags & SERIES_GAP) ? find(node) : nullptr;
    uint32_t seen = units_of(b) - (g ? g->width() : 0);
    if (at >= seen) return;
    count = std::min(count, seen - at);
    if (count == 0) return;
    if (!g) {
        if (at + count == seen) {  // cut from the tail: nothing moves
            b->tail -= count << shift_of(b);
            return;
        }
        g = open_at(node, at);
    }
    move_to(b, g, at);
    g->end += count;
    settle_tail(node, b, g);
}

uint8_t* series_gap_insert(Off node, uint32_t at, uint32_t count) {
    at = std::min(at, series_gap_units(node));
    const SeriesBuf* b0 = node_buffer_raw(node);
    Gap* g = (b0->flags & SERIES_GAP) ? find(node) : nullptr;
    if (!g || g->width() < count) {
        GcRootNode keep(&node);
        widen(node, at, count - (g ? g->width() : 0));
    }
    SeriesBuf* b = node_buffer_raw(node);
    g = find(node);
    move_to(b, g, at);
    g->start += count;
    uint8_t* first = unit_at(b, at);
    if (g->start == g->end) forget(node);
    else settle_tail(node, b, g);
    return first;
}

void series_gap_close(Off node) {
    if (gc_is_collecting()) return;
    SeriesBuf* b = node_buffer_raw(node);
    if (!(b->flags & SERIES_GAP)) return;
    if (Gap* g = find(node)) {
        uint32_t physical = units_of(b);
        move_units(b, g->start, g->end, physical - g->end);
        b->tail -= g->width() << shift_of(b);
    }
    forget(node);
}

void series_edit_flagged(Off node) {
    series_gap_close(node);
    if (node_buffer_raw(node)->flags & SERIES_GUARDED) g_series_guard(node);
}

GapHidden::GapHidden(Off node) : node_(node), keep_(&node_), hid_(false) {
    SeriesBuf* b = node_buffer_raw(node);
    if (b->flags & SERIES_GAP) {
        b->flags &= ~SERIES_GAP;
        hid_ = true;
    }
}

GapHidden::~GapHidden() {
    if (!hid_) return;
    // The gap may have been closed meanwhile (the walk ended under a
    // throw); the table says whether it is still open.
    if (find(node_)) node_buffer_raw(node_)->flags |= SERIES_GAP;
}

}  // namespace kel
