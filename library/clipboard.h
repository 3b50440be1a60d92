// The clipboard routines read-clipboard and write-clipboard.
//
// read-clipboard gives a block of file! values when the clipboard holds a
// list of files, else a string! when it holds text, else an image! when it
// holds one, else none; false when the clipboard cannot be read.
// write-clipboard takes a string!, a block of files (any string names one),
// an image! or none (which empties the clipboard, as an empty image does),
// gives true when the clipboard took it, false otherwise; another value
// raises invalid-arg.
#pragma once
#include <cstdint>

#include "runtime/core/cell.h"

namespace kel {

const Cell* lib_read_clipboard(Cell* const* args, uint32_t count);
const Cell* lib_write_clipboard(Cell* const* args, uint32_t count);

}  // namespace kel
