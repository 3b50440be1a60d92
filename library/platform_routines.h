// The library's routines that reach the platform layer: the current
// directory, making directories (private ones too), whether a file exists,
// the user's number, what the system says of itself, and writing to
// standard output. Each has the calling
// protocol of routines that take cells (datatypes/function.h): arguments as
// cells, the result as a cell the caller copies.
#pragma once
#include <cstdint>

#include "runtime/core/cell.h"

namespace kel {

// set-current-dir path [file!]: makes it the current directory; access
// error cannot-open with the path when it cannot be.
const Cell* lib_set_current_dir(Cell* const* args, uint32_t count);
// create-dir path [file!]: makes one directory; access error no-create with
// the path when it cannot be made (it exists, or its parent does not).
const Cell* lib_create_dir(Cell* const* args, uint32_t count);
// make-private path [file!]: makes the directory (a path ending in '/')
// or the file private to the user, or accepts one that is (private_paths.h);
// access error no-create with the path when it cannot be made, not-private
// when another user owns it or may write in it.
const Cell* lib_make_private(Cell* const* args, uint32_t count);
// read-regular path [file!] limit [integer! none!] text? [logic!]: what the
// file holds, as read gives it (a string!, or with text? false a binary!),
// when path names a regular file (links followed) of at most limit bytes
// (none: as many as a value holds); none when nothing has that name; false
// for anything else there, which is left as it is: a FIFO, a device, a
// directory, a larger file, one that cannot be read. It never waits.
const Cell* lib_read_regular(Cell* const* args, uint32_t count);
// regular-file? path [file!] limit [integer! none!]: what read-regular
// would find, without reading: true, none or false.
const Cell* lib_regular_file_q(Cell* const* args, uint32_t count);
// user-id: the effective user's number (integer!).
const Cell* lib_user_id(Cell* const* args, uint32_t count);
// exists? path [file!]: true when a file or directory of that name exists.
const Cell* lib_exists_q(Cell* const* args, uint32_t count);
// os-info: an object! of name (string!, the kernel's name), arch (word!:
// x86-64, x86-32, ARM64, ARM, IA-64, RISC-V-64 or Unknown), version (tuple!
// of the release's numbers) and build (integer!, the number after the
// release's dash).
const Cell* lib_os_info(Cell* const* args, uint32_t count);
// write-stdout data: the value on standard output as write puts it in a
// file (a string as UTF-8, a binary's bytes, anything else molded).
const Cell* lib_write_stdout(Cell* const* args, uint32_t count);

}  // namespace kel
