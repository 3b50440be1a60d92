// The writes that object change handlers make without setting themselves
// off again. Calling protocol of library/routines.h.
#pragma once
#include "runtime/core/cell.h"

namespace kel {

// set-quiet word value: sets the word in its own context without calling the
// owner's on-change*; the value is the result. A word that is not a word!,
// set-word!, get-word! or lit-word! raises expect-arg.
const Cell* lib_set_quiet(Cell* const* args, uint32_t count);
// set-slot-quiet series value: writes the value into the series' current
// slot without calling the owner's on-deep-change*; nothing at the tail. The
// series must be a block!, paren! or path, else expect-arg naming block!.
const Cell* lib_set_slot_quiet(Cell* const* args, uint32_t count);

}  // namespace kel
