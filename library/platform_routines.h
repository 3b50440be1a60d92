// The library's routines that reach the platform layer: the current
// directory (and one held to come back to), making directories, whether a
// file exists, the user's number, what the system says of itself, and writing to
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
// hold-folder: a descriptor (integer!) of the current directory, for a
// `do` to come back to one that cannot be named; access error cannot-open
// naming the cause when none can be had.
const Cell* lib_hold_folder(Cell* const* args, uint32_t count);
// return-to-folder held [integer!]: makes that directory current again and
// lets the descriptor go; cannot-open naming the cause when it cannot.
const Cell* lib_return_to_folder(Cell* const* args, uint32_t count);
// create-dir path [file!]: makes one directory; access error no-create with
// the path when it cannot be made (it exists, or its parent does not).
const Cell* lib_create_dir(Cell* const* args, uint32_t count);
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
