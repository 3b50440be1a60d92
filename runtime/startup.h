// Start-up: brings the runtime up in its fixed order, makes the predefined
// words and runs the boot sources.
//
// runtime_init registers every datatype built so far (parents before their
// children), makes the symbol table, the global context and the fixed words,
// fills the action and natives tables and decodes the boot data
// (runtime/boot/boot.h), whose word records give the datatype, native and
// action words their values. runtime_boot then gives the operators and
// logic words theirs, makes the predefined words, switches the collector
// on, evaluates the boot sources in their order (the library, which builds
// `system`, ...) and attaches the runtime to the system object. Both run
// once per process; the entry point of the program is startup_main
// (runtime/boot/entry.h).
#pragma once
#include <functional>

#include "runtime/core/cell.h"

namespace kel {

void runtime_init();
void runtime_boot();
bool runtime_ready();

// Calls `each` with every word the boot data sets before any library code
// and its value: the datatypes, then the natives and the actions. The boot
// tool writes them; a program without boot data sets them from here.
void boot_word_values(const std::function<void(const char* name, const Cell* value)>& each);

}  // namespace kel
