// Folders and files of this user alone: the settings, the line history and
// the download cache. Another local user must neither read them nor plant
// anything in them, so they are made private from the start, and one found
// that another user owns or may write in is refused, never used.
//
// What is checked is what is used: a folder is checked on the descriptor
// it was opened as, and every later step names its files relative to that
// descriptor, never by the path again. Another user who can rename the
// folders on the way (a home others may write in) can then put a folder of
// their own under the name at any time without being heard: what was
// opened stays the folder that was checked. Such a folder is refused all
// the same, since its name is not the user's to keep.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/platform/files.h"

namespace kel {

enum class PrivateResult { Private, CannotMake, NotPrivate };

// A private folder, held open.
class PrivateFolder {
public:
    PrivateFolder() = default;
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    // Opens the folder [root] names (every missing folder on the way made
    // 0700), then each folder of the relative path [below] ("" for none)
    // within the one before, each missing one made 0700. Each must be a
    // directory the user owns that no other user may write in, lying in a
    // folder that only the user or the system owns and that no other user
    // may write in, or only under the sticky bit, which keeps each name to
    // its owner: else NotPrivate. Each then loses the permissions of the
    // group and others. A link on the way is followed only when the user
    // owns it. CannotMake when a folder cannot be made or opened (a file
    // of that name, no permission, a name ".." in [below]).
    PrivateResult open(const std::string& root, const std::string& below);
    int fd() const { return fd_; }
    // The path of the folder reached last, ending in '/': the one refused
    // or not made when open failed.
    const std::string& reached() const { return reached_; }

private:
    int fd_ = -1;
    std::string reached_;
};

// Reads the file [name] in [folder] as files_read_regular does, but never
// through a link at that name (a link is Refused, and left as it is), and
// only a file the user owns, which loses the permissions of others.
RegularRead private_read(const PrivateFolder& folder, const std::string& name, size_t max, FileBytes* out);

// Whether anything has the name [name] in [folder] (a link counts itself).
bool private_exists(const PrivateFolder& folder, const std::string& name);

// Makes [n] bytes the file [name] in [folder], of mode 0600: written to a
// temporary there and renamed over the name (FileWriter::open_at), so that
// the file is whole or as it was. Anything but a regular file at the name
// (a link, a FIFO, a folder) is left as it is, never written through:
// false with EEXIST. False, with the errno in [error], on any failure.
bool private_write(const PrivateFolder& folder, const std::string& name, const uint8_t* data, size_t n,
                   int* error);

}  // namespace kel
