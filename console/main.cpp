// The kel program: `kel [--catch] FILE [ARGS...]` runs a script; without a
// file it reads expressions from standard input and prints their results.
// With --catch the loop follows the script, whatever became of it.
#include "console/script.h"
#include "runtime/boot/entry.h"

int main(int argc, char** argv) { kel::startup_main(argc, argv, kel::console_launch); }
