// The library's routines over the folders of this user alone, the settings
// and the download cache (runtime/platform/private_paths.h): each names a
// checked folder [root] and a relative [name] below it, and works only in
// what was checked, each folder of the way opened and checked anew. A folder
// that cannot be made raises the access error no-create, one that cannot be
// opened cannot-open, each with the folder's path and the cause in words as
// its second argument; one that another user owns or may write in
// not-private with its path (or, when another user may rename in the
// folder that holds it, that folder's). A link at a file's name is
// followed only as private_paths.h says. Each has the calling protocol of
// routines that take cells (datatypes/function.h).
#pragma once
#include <cstdint>

#include "runtime/core/cell.h"

namespace kel {

// make-private root [file!] below [file!]: makes the folder root and each
// folder of the relative path below it private to the user, or accepts
// them as they are.
const Cell* lib_make_private(Cell* const* args, uint32_t count);
// private-read root [file!] name [file!] limit [integer! none!] text?
// [logic!]: what the file name holds, as read gives it (a string!, or with
// text? false a binary!), when it is a regular file of the user's of at
// most limit bytes (none: as many as a value holds); none when nothing has
// that name; false for anything else there, which is left as it is: a
// link, a FIFO, a device, a folder, a larger file, one that cannot be read.
// It never waits.
const Cell* lib_private_read(Cell* const* args, uint32_t count);
// private-load root [file!] name [file!] limit [integer! none!]: as
// private-read with text? false, except that anything there that is not
// read raises the access error cannot-open naming the file, with the cause
// in words as its second argument.
const Cell* lib_private_load(Cell* const* args, uint32_t count);
// private-write root [file!] name [file!] data [binary!]: makes data the
// file name, of mode 0600, whole or not at all; anything but a regular file
// there is left as it is. A failure raises what write raises for a lack of
// room or memory and for Ctrl-C, else no-create naming the file, with the
// cause in words as its second argument.
const Cell* lib_private_write(Cell* const* args, uint32_t count);
// private-exists? root [file!] name [file!]: whether anything has the name.
const Cell* lib_private_exists_q(Cell* const* args, uint32_t count);

}  // namespace kel
