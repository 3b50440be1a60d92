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

// CannotMake: a missing folder could not be made; CannotOpen: one that is
// there could not be opened or looked at (error() says why); NotPrivate:
// a folder another user owns or may write in, or one that lies where
// another user may rename it.
enum class PrivateResult { Private, CannotMake, CannotOpen, NotPrivate };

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
    // group and others (one on a read-only file system, where no one may
    // write, is taken as it is). A link on the way is followed only when
    // the user owns it. A name ".." in [below] cannot be made.
    PrivateResult open(const std::string& root, const std::string& below);
    int fd() const { return fd_; }
    // The path of the folder reached last, ending in '/'; when open failed,
    // the folder at fault: the one not made or not opened, or the one not
    // private (the folder holding the one reached, when that is where
    // another user may rename).
    const std::string& reached() const { return reached_; }
    // The errno of CannotMake and CannotOpen.
    int error() const { return error_; }

private:
    int fd_ = -1;
    int error_ = 0;
    std::string reached_;
};

// Why a file in a private folder was left as it is: a call that failed
// (its errno: a passing cause such as EMFILE, EIO or ENOMEM, or a link
// that leads nowhere), something other than a regular file at the name or
// where its link leads, a file or link of another user's, or a file larger
// than the bound.
struct PrivateRefusal {
    enum Kind { None, Failed, NotRegular, NotOwned, LinkNotOwned, TooLarge } kind = None;
    int error = 0;  // Failed: the errno
};

// The file [name] in [folder]: a link there that the user owns is
// followed (link by link, as the kernel follows them) to the file it
// names, which must be a regular file the user owns; the folder is the
// user's alone, so such a link is the user's own choice, as dotfile
// managers make them. Any other link is refused and left as it is.

// Reads the file [name] in [folder] (a link followed as above) into the
// empty [out] when it is a regular file the user owns of at most [max]
// bytes, which then loses the permissions of others: Read. Missing when
// nothing has the name; Refused, with [why], for anything else, which is
// left as it is. It never waits (a FIFO is not opened to wait for a
// writer).
RegularRead private_read(const PrivateFolder& folder, const std::string& name, size_t max, FileBytes* out,
                         PrivateRefusal* why);

// Whether anything has the name [name] in [folder] (a link counts itself).
bool private_exists(const PrivateFolder& folder, const std::string& name);

// Makes [n] bytes the file [name] in [folder] (the file a link there leads
// to, followed as above), of mode 0600: written to a temporary beside it
// and renamed over its name (FileWriter::open_at), so that the file is
// whole or as it was. Anything but a regular file there (a FIFO, a folder,
// a link of another user's) is left as it is, never written through:
// false, with [why], on any refusal or failure.
bool private_write(const PrivateFolder& folder, const std::string& name, const uint8_t* data, size_t n,
                   PrivateRefusal* why);

}  // namespace kel
