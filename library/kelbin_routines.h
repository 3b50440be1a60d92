// The Kelbin codec object's routines (system/codecs/kelbin): encode* and
// decode. Calling protocol of library/routines.h.
#pragma once
#include "runtime/core/cell.h"

namespace kel {

// encode* data compact?: a new binary! in the compact form when compact?
// is true, else in the fixed form.
const Cell* lib_kelbin_encode_star(Cell* const* args, uint32_t count);
// decode payload: the value a binary!, file! or url! holds (a block when it
// holds other than one root).
const Cell* lib_kelbin_decode(Cell* const* args, uint32_t count);

}  // namespace kel
