// The address checker's defaults for the program, the unit tests and the
// fuzz targets (unused in a build without it).
//
// Each throw, and each cleanup the unwinding passes through, clears the
// checker's marks for the whole used part of the machine stack. Past 64 KB of
// marks (512 KB of stack, common in the interpreter's recursion) the checker
// does it by mapping fresh pages, a system call whose flush of the other
// threads' address caches costs more than the program; writing zeros instead
// halves the time of a typical interpreter input or test.
extern "C" const char* __asan_default_options() { return "clear_shadow_mmap_threshold=1073741824"; }
