// The runtime's side of the `system` object: the facts the boot sources
// build it from, and the hooks through which the runtime reads it back.
//
// The object itself is written in Kel (library/system.kel); what only the
// build or the runtime knows comes through `boot-fact name`, a routine of
// the start-up's own context:
//   version      the version as text ("0.1.0"), loaded by the library
//   build-date   when the program was built, a date! in the local zone
//   git-branch git-tag git-ahead git-date git-commit git-message
//                the commit the build was made from (string!, issue!,
//                integer!, date!, issue! of 40 digits, string!)
//   build-basename  the executable's file name, a file!
//   words        the global context as an object! (the context's owner)
//   errors       the error catalogue object the runtime raises from
//   currencies   the block of money!'s currency words
//   exit-states  what the lexer's callback gets for each token kind
//   command-line the command line's items as the kernel gave them, the
//                program's path first, as a block! of string! values
//                (extract-boot-args puts them into system/options)
#pragma once
#include <cstdint>

#include "runtime/core/cell.h"

namespace kel {

// The `boot-fact` routine (library/routines.h calling protocol).
const Cell* boot_fact(Cell* const* args, uint32_t count);

// After the boot: keeps the value of the global word `system` and points
// the runtime's hooks at it (the lexer's exit states, money!'s digits, the
// error catalogue). The runtime keeps reading this object even when the
// word is set to something else.
void system_object_attach();

// The system object (none! before system_object_attach).
const Cell* system_object();

// Sets system/options/<field> as a script's assignment does (the options'
// change handler sees it); nothing when there is no such field.
void system_option_set(const char* field, const Cell* value);

}  // namespace kel
