// Temporary files that a signal ending the process must not leave behind.
//
// A file being replaced is written to a temporary beside it first; while
// that temporary exists its directory (held open) and name sit in a small
// registry of fixed slots.
// Every path that ends the process on a signal (an ending signal, a fatal
// fault) calls `temp_files_remove_all` before it dies, which unlinks
// whatever is registered. The registry is lock-free: a slot is claimed with
// a compare-and-swap and its name is never rewritten while the signal path
// may read it, so the removal is async-signal-safe and safe against a
// signal taken on another thread.
#pragma once
#include <string>

namespace kel {

// Registers the file [name] in the directory open as [dir_fd] for removal;
// the slot to give back, or -1 when the registry is full or the name too
// long (the write goes on unguarded). [dir_fd] stays open while registered.
int temp_files_add(int dir_fd, const std::string& name);
// Gives the slot back once the file was renamed or removed; -1 does nothing.
// False when the signal path has taken the slot: the process is ending and
// [dir_fd] must stay open for it.
bool temp_files_drop(int slot);
// Unlinks every registered file. Async-signal-safe; for paths that end the
// process only (a slot it took is never given back).
void temp_files_remove_all();

}  // namespace kel
