// Start-up: brings the runtime up in its fixed order, makes the predefined
// words and runs the boot sources.
//
// runtime_init registers every datatype built so far (parents before their
// children), makes the symbol table, the global context and the fixed words,
// fills the action and natives tables and loads the boot data into its boot
// cells (runtime/boot/boot.h). runtime_boot then gives the natives, actions,
// operators, datatypes and logic words their values, makes the predefined
// words, switches the collector on, evaluates the boot sources in their
// order (the library, which builds `system`, ...) and attaches the runtime
// to the system object. Both run once per process; the entry point of the
// program is startup_main (runtime/boot/entry.h).
#pragma once

namespace kel {

void runtime_init();
void runtime_boot();
bool runtime_ready();

}  // namespace kel
