// The plain mode: the oracle every speed mechanism is checked against.
//
// With KEL_PLAIN set in the environment (to anything but "" or "0"), read
// once at start-up as KEL_GC_STRESS is, every mechanism that exists only for
// speed and has a plainer road beside it takes the plainer road: user code
// runs on the general path, objects copy and rebind their methods' bodies
// when they are made, and the library's and datatypes' short roads give way
// to the step-by-step ones (library code reads the switch through the
// routine `plain-mode?`). A program must give the same answer either way;
// the differential fuzzers compare the two. What defines an answer is no
// speed mechanism and stays: the hash tables of hash!, map! and the set
// operations are asked in both modes (runtime/eval/interpreter_notes.md).
#pragma once

namespace kel {

extern bool g_plain_mode;
// Reads the switch from the environment (memory_init calls it).
void plain_mode_init();

}  // namespace kel
