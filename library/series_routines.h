// Routines of the series functions: replace's road through a gap, for
// /all with a function as the new value. Calling protocol of
// library/routines.h.
#pragma once
#include <cstdint>

#include "runtime/core/cell.h"

namespace kel {

// gap-find series pattern case?: find (find/case with case?) of the pattern
// from the series' position, reading past a gap the series has open (and
// keeping it open): the position of the match, or none (the gap closed).
const Cell* lib_gap_find(Cell* const* args, uint32_t count);
// gap-change position value size: change/part position value size through
// the series' gap, for text and binaries whose gap road is open and values
// whose text cannot fail to form: the position after the new content, or
// none when the change is left to change/part.
const Cell* lib_gap_change(Cell* const* args, uint32_t count);

}  // namespace kel
