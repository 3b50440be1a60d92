// Routines of the series functions (see series_routines.h).
//
// replace/all with a function as the new value changes the series match by
// match, calling the function before each change, so the function sees the
// series as changed so far. Changed in place, the rest of the series would
// move at every match. Here the matched units join a gap (runtime/core/
// series_gap.h) and the new ones fill it, so the units between two matches
// move once; the next search reads past the gap without closing it. Any
// read of the series (the function's, say) closes the gap first, so no one
// sees it.
#include "library/series_routines.h"


#include "library/routines.h"
#include "runtime/core/gc.h"
#include "runtime/core/series_gap.h"
#include "runtime/datatypes/series.h"
#include "runtime/eval/actions.h"

namespace kel {

namespace {

constexpr Cell kNone = {TYPE_NONE, 0, 0, 0};

// Whether `value` forms into the text of a `series_type` series without
// fail (what else change/part takes is left to it).
bool forms_safely(uint32_t series_type, const Cell* value) {
    uint32_t t = value->type();
    if (series_type == TYPE_BINARY) return t == TYPE_BINARY || type_string_family(t);
    return type_string_family(t) || t == TYPE_CHAR || t == TYPE_INTEGER || t == TYPE_FLOAT || t == TYPE_WORD ||
           t == TYPE_NONE || t == TYPE_LOGIC;
}

}  // namespace

const Cell* lib_gap_find(Cell* const* args, uint32_t) {
    RootedCell mark(args[0]), pattern(args[1]);
    FindArgs find;
    find.case_ = args[2]->data1 != 0;
    Off node = mark->data2;
    GcRootNode keep(&node);  // a collection may move the node
    // A pattern that reads the series itself sees it without the gap.
    if (type_series(pattern->type()) && pattern->data2 == node) series_gap_close(node);
    uint32_t width = series_gap_expose(node, mark->data1);
    Cell found;
    {
        GapHidden hidden(node);  // the search reads from the gap on, and runs no Kel code
        mark->data1 += width;
        found = *action_fn<ACT_FIND>(mark->type())(mark.get(), pattern.get(), find);
    }
    if (found.is(TYPE_NONE)) {
        series_gap_close(node);
        return routine_return(kNone);
    }
    found.data1 -= width;
    return routine_return(found);
}

const Cell* lib_gap_change(Cell* const* args, uint32_t) {
    RootedCell pos(args[0]), value(args[1]);
    int32_t size = static_cast<int32_t>(args[2]->data2);
    uint32_t type = pos->type();
    bool text = type_string_family(type) || type == TYPE_BINARY;
    bool plain_value = value->is(TYPE_UNSET) || forms_safely(type, value.get());
    if (!text || !plain_value || !series_gap_allowed(pos.get()) || size < 0) return routine_return(kNone);
    if (type_series(value->type()) && value->data2 == pos->data2) return routine_return(kNone);
    uint32_t at = pos->data1;
    if (at > series_gap_units(pos->data2)) return routine_return(kNone);
    uint32_t n;
    Cell* put = value->is(TYPE_UNSET) ? nullptr : value.get();
    if (!series_gap_replace(pos.get(), at, uint32_t(size), put, false, true, &n)) return routine_return(kNone);
    pos->data1 = at + n;
    return routine_return(*pos);
}

}  // namespace kel
