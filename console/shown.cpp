// The console's escaping of what it shows of data.
#include "console/shown.h"

#include "library/routines.h"
#include "runtime/core/gc.h"
#include "runtime/datatypes/string.h"

namespace kel {

const Cell* lib_escape_controls(Cell* const* args, uint32_t) {
    Cell shown = {TYPE_NONE, 0, 0, 0};
    GcRootCell keep(&shown);
    string_make(&shown, 16);
    string_append_escaped_controls(&shown, args[0], args[1]->is(TYPE_LOGIC) && args[1]->data1);
    return routine_return(shown);
}

}  // namespace kel
