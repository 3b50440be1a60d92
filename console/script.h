// Script texts for `do`: the header search and the evaluation of what
// follows the header.
#pragma once
#include <string>

#include "runtime/core/cell.h"

namespace kel {

// Offset of the header ("Kel", optionally "/System", blanks, "[") in the
// text, or -1 when there is none. Letter case is significant.
long script_find_header(const std::string& text);

// Loads a whole script text (from its header on) and evaluates it; the
// value of the last expression goes to `out`. Errors propagate as KelThrow.
void script_do_text(const std::string& text, const std::string& name, Cell* out);

// `_print-report`: prints a string! (args[0]) and a line end as print does:
// the report of how a script or an evaluation ended, which standard output
// failing does not lose (ConsoleReport, platform/console.h). The run then
// ends with 130 after Ctrl-C halted it, else with 1.
const Cell* lib_print_report(Cell* const* args, uint32_t count);

// `_print-headline`: the first line of the report of an error! (args[0])
// that could not be printed whole for lack of memory, a report as above.
const Cell* lib_print_headline(Cell* const* args, uint32_t count);

// `_print-error-line`: a string! (args[0]) and a line feed to standard
// error, as UTF-8: the one note a script's run may give of the console's
// own affairs, which its standard output must not carry.
const Cell* lib_print_error_line(Cell* const* args, uint32_t count);

}  // namespace kel
