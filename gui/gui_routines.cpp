// event?, send-event-os and find-flag? (see gui_routines.h).
#include "gui/gui_routines.h"

#include "library/routines.h"
#include "runtime/core/symbols.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/series.h"

namespace kel {

bool (*g_gui_os_send_event)(const Cell* event, bool queued) = nullptr;

namespace {

bool same_word(const Cell* a, uint32_t canonical) { return symbol_resolve(a->data2) == canonical; }

// Walks the block from its head and stops at the first word! or lit-word!
// that is the flag.
bool block_has_flag(const Cell* block, uint32_t canonical) {
    int32_t n = series_length(block);
    for (int32_t i = 0; i < n; i++) {
        // The block's own position (data1) is added to i, so the walk starts at the block's head:
        // a block positioned at 2 with length 3 reads cells 2, 3 and 4.
        const Cell* c = block_cell_at(block, block->data1 + static_cast<uint32_t>(i));
        if ((c->is(TYPE_WORD) || c->is(TYPE_LIT_WORD)) && same_word(c, canonical)) return true;
    }
    return false;
}

}  // namespace

const Cell* lib_event_q(Cell* const* args, uint32_t) { return routine_return_logic(args[0]->is(TYPE_EVENT)); }

const Cell* lib_send_event_os(Cell* const* args, uint32_t) {
    // Any nonzero data1 counts as queued.
    bool queued = args[1]->data1 != 0;
    // The && short-circuits, so with no backend sender the answer is false and nothing is called.
    return routine_return_logic(g_gui_os_send_event && g_gui_os_send_event(args[0], queued));
}

const Cell* lib_find_flag_q(Cell* const* args, uint32_t) {
    const Cell* facet = args[0];
    // The flag is resolved once, then compared against each candidate word.
    uint32_t flag = symbol_resolve(args[1]->data2);
    if (facet->is(TYPE_WORD)) return routine_return_logic(same_word(facet, flag));
    // A facet that is neither a word nor a block answers false.
    return routine_return_logic(facet->is(TYPE_BLOCK) && block_has_flag(facet, flag));
}

}  // namespace kel
