// Folders and files of this user alone: the settings, the line history and
// the download cache. Another local user must neither read them nor plant
// anything in them, so they are made private from the start, and one found
// that another user owns or may write in is refused, never used.
#pragma once
#include <string>

namespace kel {

enum class PrivateResult { Private, CannotMake, NotPrivate };

// Makes [path] private to the effective user: a directory when its
// spelling says so (files_path_is_dir), with every missing directory on the
// way made 0700; otherwise an empty file made 0600 where none exists. A
// directory found is accepted when it is the user's and no other user may
// write in it; a file (which lies in such a directory) when it is the
// user's. Either then loses the permissions of the group and others. A
// link is followed only when the user owns it.
PrivateResult files_make_private(const std::string& path);

}  // namespace kel
