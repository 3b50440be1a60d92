// The JSON codec's routines: the escapes of a string literal's body decoded
// in place, and a float written as a JSON number. Calling protocol of
// library/routines.h.
#pragma once
#include "runtime/core/cell.h"

namespace kel {

// Rewrites the string! [args[0]] from its index to its tail with each JSON
// escape (\" \\ \/ \b \f \n \r \t \uXXXX, a \uXXXX pair for a character above
// U+FFFF) replaced by its character, and returns it. A cut-off or malformed
// escape or a broken surrogate pair raises invalid-data with the string,
// which is then left as it was.
const Cell* lib_unescape(Cell* const* args, uint32_t count);

// Appends to the string! [args[0]] the float! [args[1]] as the shortest text
// that reads back as the same float (its molded digits, which JSON's number
// syntax takes as they stand), and returns the string. Infinity and NaN,
// which no JSON number spells, raise out-of-range with the value.
const Cell* lib_json_emit_float(Cell* const* args, uint32_t count);

}  // namespace kel
