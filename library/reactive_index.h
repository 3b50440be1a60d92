// Routines of the reactive framework's index: where the relations of a
// source field lie in the relation table (`system/reactivity/relations`, a
// flat block of four cells a relation), kept beside the table so that
// adding a relation and checking a changed field need not walk it. The
// table stays the meaning: each routine answers what the walk of the table
// would, or answers false for the caller to walk it itself (the plain mode
// never calls them). Calling protocol of library/routines.h.
#pragma once
#include <cstdint>

#include "runtime/core/cell.h"

namespace kel {

// relation-next pos obj field: the first relation at or after `pos` (a
// relation boundary of the table) whose source is `obj` (same?) and, when
// `field` is a word! or set-word!, whose field equals it; none when there is
// none; false when the index cannot tell (the caller walks).
const Cell* lib_relation_next(Cell* const* args, uint32_t count);
// relation-find pos value: what `find/same/only pos value` finds in the
// table, for a block! or function! value; false when the index cannot tell.
const Cell* lib_relation_find(Cell* const* args, uint32_t count);
// relation-add table obj word reaction target: appends the relation unless
// one of the same four values (same?) stands at a relation boundary; true
// when done so, false when the caller must do it.
const Cell* lib_relation_add(Cell* const* args, uint32_t count);
// relation-remove pos: removes the four cells at `pos`; true when done so,
// false when the caller must do it.
const Cell* lib_relation_remove(Cell* const* args, uint32_t count);

}  // namespace kel
