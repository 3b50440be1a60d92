// Symbolic links in shared directories. In a sticky directory that every
// user may write (/tmp), anyone can leave a link under a name another user
// is about to write: followed, it would make that user write wherever the
// link points (a root-only file, a file it then creates). Such a link is
// followed only when it is this user's or the directory owner's, the rule
// the kernel itself applies where fs.protected_symlinks is set.
#pragma once
#include <string>

namespace kel {

struct LinkCheck {
    // The name [path] ends with is no link and lies in such a directory:
    // whoever opens it passes O_NOFOLLOW, so that a link put in its place
    // after the check is not followed either.
    bool pin_last = false;
};

// Whether naming [path] follows only links that may be followed, every link
// on the way and those its targets go through checked. False with errno
// EACCES when a link may not be followed, ELOOP past 40 links. A part that
// is missing or cannot be searched ends the check: opening fails there in
// any case, or makes the file.
bool shared_links_followable(const std::string& path, LinkCheck& check);

}  // namespace kel
