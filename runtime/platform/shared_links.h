// Symbolic links in shared directories. In a sticky directory that every
// user may write (/tmp), anyone can leave a link under a name another user
// is about to write: followed, it would make that user write wherever the
// link points (a root-only file, a file it then creates). Such a link is
// followed only when it is this user's or the directory owner's, the rule
// the kernel itself applies where fs.protected_symlinks is set.
#pragma once
#include <string>

namespace kel {

// The flag to open [path] with, after checking that naming it follows only
// links that may be followed, every link on the way and those its targets
// go through checked: O_NOFOLLOW when the name [path] ends with is no link
// (or not there yet) and lies in such a directory, so that a link put in
// its place after the check is not followed either; else 0. -1 with errno
// EACCES when a link may not be followed, ELOOP past 40 links. Another part
// that is missing or cannot be searched ends the check: opening fails there
// in any case.
int shared_links_open_flag(const std::string& path);

}  // namespace kel
