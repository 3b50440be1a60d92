// The library's routines over the folders of this user alone, the settings
// and the download cache (runtime/platform/private_paths.h): each names a
// checked folder [root] and a relative [name] below it, and works only in
// what was checked, each folder of the way opened and checked anew. A folder
// that cannot be made raises the access error no-create, one that another
// user owns or may write in (or whose own folder another user may rename
// in) not-private, each with the folder's path. Each has the calling
// protocol of routines that take cells (datatypes/function.h).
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
// private-write root [file!] name [file!] data [binary!]: makes data the
// file name, of mode 0600, whole or not at all; anything but a regular file
// there is left as it is. A failure raises what write raises for it.
const Cell* lib_private_write(Cell* const* args, uint32_t count);
// private-exists? root [file!] name [file!]: whether anything has the name.
const Cell* lib_private_exists_q(Cell* const* args, uint32_t count);

}  // namespace kel
