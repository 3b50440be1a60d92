// What the console shows of data (a file name, a doc string, a value's
// mold) with its control characters escaped, so that the data cannot drive
// the terminal: retitle the window, switch screens, colour what follows.
// A program's own output (print, probe) keeps its text.
#pragma once
#include <cstdint>

#include "runtime/core/cell.h"

namespace kel {

// `_escape-controls text [string!] all? [logic!]`: a new string! with the
// characters of text from its head, its control characters written as a
// string's mold writes them ("^[", "^(9B)"); tab and line feed too when
// all? is true (a name shown in a column), else they stay (lines of help).
const Cell* lib_escape_controls(Cell* const* args, uint32_t count);

}  // namespace kel
