// Paths of any length. The kernel takes a path whole only when it is
// shorter than PATH_MAX (4,096) bytes, yet a tree may grow deeper than that:
// a file is made relative to its folder, a folder relative to its parent.
// So that every path that can be made can also be read, listed, changed to
// and removed, a longer path is reached as the folders on its way are: a
// stretch shorter than the limit at a time, each opened relative to the
// last, the kernel resolving each stretch as it would resolve the whole
// path (links followed, ".." the physical parent). The last stretch is
// then named in the folder reached, through the *at calls.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>

#include <string>

namespace kel {

class PathAt {
public:
    // Walks to the folder [path]'s last stretch is named in. [path] must
    // outlive this object: name() points into it.
    explicit PathAt(const std::string& path);
    ~PathAt();
    PathAt(const PathAt&) = delete;
    PathAt& operator=(const PathAt&) = delete;

    // False, with errno set, when a folder on the way cannot be opened (or
    // a name on it passes the limit alone).
    bool ok() const { return dir_ != -1; }
    // AT_FDCWD for a path shorter than the limit, else the folder reached.
    int dir() const { return dir_; }
    // The rest of the path, shorter than the limit: the whole path when it
    // is short, so short paths go exactly as they always went.
    const char* name() const { return name_; }

private:
    int dir_ = AT_FDCWD;
    const char* name_;
};

// open(2) of [path] of any length (EINTR retried); -1 with errno set.
int path_open(const std::string& path, int flags, unsigned mode = 0);
// stat(2), or lstat(2) with [nofollow], of [path] of any length.
int path_stat(const std::string& path, struct stat* st, bool nofollow = false);

}  // namespace kel
