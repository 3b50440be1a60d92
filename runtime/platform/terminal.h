// The terminal's modes: saved once at start, put back when the process ends
// abnormally, so that a raw-mode line editor or a full-screen backend never
// leaves the user's shell in its modes.
#pragma once

namespace kel {

// Whether standard input is a terminal (else a pipe, a file or nothing).
bool terminal_input_is_console();
// Saves the modes of standard input when it is a terminal.
void terminal_save();
// Puts the saved modes back; with [attributes], also plain text attributes
// and a visible cursor (after a fault, whatever was drawing is gone). Does
// nothing when nothing was saved. Async-signal-safe: the fatal-signal
// handler calls it.
void terminal_restore(bool attributes);

}  // namespace kel
