// Paths of any length (see path_at.h).
#include "runtime/platform/path_at.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace kel {

namespace {

// Opens folder [name] in [dir] only to name things in it.
int open_folder(int dir, const char* name) {
    int fd;
    do fd = openat(dir, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

PathAt::PathAt(const std::string& path) : name_(path.c_str()) {
    size_t n = path.size(), at = 0;
    if (n < PATH_MAX) return;
    // A stretch never takes the last name (with the slashes after it), so
    // the rest always names something.
    size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) {
        name_ = path.c_str() + n - 1;  // slashes alone: the root
        return;
    }
    size_t last = path.rfind('/', end);
    while (n - at >= PATH_MAX) {
        // The last slash that leaves a stretch of at most PATH_MAX - 1 bytes.
        size_t cut = last == std::string::npos ? last : path.rfind('/', std::min<size_t>(at + PATH_MAX - 2, last));
        if (cut == std::string::npos || cut < at) {
            if (dir_ >= 0) close(dir_);
            dir_ = -1;
            errno = ENAMETOOLONG;
            return;
        }
        std::string stretch = path.substr(at, cut - at + 1);
        int next = open_folder(dir_, stretch.c_str());
        int why = errno;
        if (dir_ >= 0) close(dir_);
        dir_ = next;
        if (dir_ < 0) {
            errno = why;
            return;
        }
        // What follows a slash is relative to the folder reached.
        at = path.find_first_not_of('/', cut);
    }
    name_ = path.c_str() + at;
}

PathAt::~PathAt() {
    if (dir_ >= 0) close(dir_);
}

int path_open(const std::string& path, int flags, unsigned mode) {
    PathAt at(path);
    if (!at.ok()) return -1;
    int fd;
    do fd = openat(at.dir(), at.name(), flags, static_cast<mode_t>(mode));
    while (fd < 0 && errno == EINTR);
    return fd;
}

int path_stat(const std::string& path, struct stat* st, bool nofollow) {
    PathAt at(path);
    if (!at.ok()) return -1;
    return fstatat(at.dir(), at.name(), st, nofollow ? AT_SYMLINK_NOFOLLOW : 0);
}

}  // namespace kel
