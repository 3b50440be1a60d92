// The library's routines: C++ code that Kel sources bind to words by name.
//
// A boot source defines a routine as
//     get-current-dir: routine ["doc" return: [string!]] [#get-current-dir]
// The start-up binds `routine` in boot sources to its binder, which looks the
// issue opening the body up in this registry and makes the routine! value
// from the given spec, so the spec and doc strings live in the Kel source and
// the code here. Every routine takes its arguments as cells.
#pragma once
#include <string_view>

#include "runtime/datatypes/function.h"

namespace kel {

struct LibraryRoutine {
    const char* name;  // the key a body names: "get-current-dir"
    RoutineCellsFn code;
};

// The entry of `name`, or null.
const LibraryRoutine* library_routine_find(std::string_view name);

// A routine's result: one cell that the caller copies into the frame as soon
// as the routine returns, before anything allocates.
const Cell* routine_return(const Cell& value);
const Cell* routine_return_logic(bool value);
const Cell* routine_return_integer(int32_t value);
const Cell* routine_return_unset();

}  // namespace kel
