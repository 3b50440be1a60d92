// Routines over values: the three bit shifts, tuples from numbers, and
// counting UTF-8 characters. Calling protocol of library/routines.h.
#pragma once
#include <cstdint>

#include "runtime/core/cell.h"

namespace kel {

// shift-right, shift-left, shift-logical data bits: the shift native
// arithmetic right, left, or unsigned right.
const Cell* lib_shift_right(Cell* const* args, uint32_t count);
const Cell* lib_shift_left(Cell* const* args, uint32_t count);
const Cell* lib_shift_logical(Cell* const* args, uint32_t count);
// as-color r g b: the tuple r.g.b, each modulo 256.
const Cell* lib_as_color(Cell* const* args, uint32_t count);
// as-ipv4 a b c d (and as-rgba): the four bytes of a + b*256 + c*65536 +
// d*16777216.
const Cell* lib_as_ipv4(Cell* const* args, uint32_t count);
// count-chars start pos: the UTF-8 characters of start's binary from
// start's index to pos's index.
const Cell* lib_count_chars(Cell* const* args, uint32_t count);

}  // namespace kel
