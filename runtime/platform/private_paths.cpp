// Folders and files of this user alone (see private_paths.h).
#include "runtime/platform/private_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/platform/files.h"

namespace kel {

namespace {

// Makes every missing directory of [dir] (no trailing slash), each 0700.
bool make_dirs(const std::string& dir) {
    for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        std::string part = dir.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

// Whether [st] is the user's and no one else may write in it.
bool owned_alone(const struct stat& st) { return st.st_uid == geteuid() && (st.st_mode & 022) == 0; }

// A link that names the thing must be the user's: another user could point
// it elsewhere later. Nothing there yet is trusted: it is made by the user.
bool link_trusted(const std::string& path) {
    struct stat link;
    if (lstat(path.c_str(), &link) != 0) return errno == ENOENT;
    return !S_ISLNK(link.st_mode) || link.st_uid == geteuid();
}

PrivateResult private_dir(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (!make_dirs(dir)) return PrivateResult::CannotMake;
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) return PrivateResult::CannotMake;
    if (!S_ISDIR(st.st_mode)) return PrivateResult::CannotMake;
    if (!link_trusted(dir) || !owned_alone(st)) return PrivateResult::NotPrivate;
    if ((st.st_mode & 077) && chmod(dir.c_str(), st.st_mode & 07700) != 0) return PrivateResult::NotPrivate;
    return PrivateResult::Private;
}

// The file lies in a private directory, where no other user can reach it:
// it must be the user's, and loses any permissions of others.
PrivateResult private_file(const std::string& path) {
    if (!link_trusted(path)) return PrivateResult::NotPrivate;
    int fd;
    do fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    struct stat st;
    if (fd < 0) return stat(path.c_str(), &st) == 0 && st.st_uid != geteuid() ? PrivateResult::NotPrivate
                                                                               : PrivateResult::CannotMake;
    PrivateResult result = PrivateResult::Private;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) result = PrivateResult::CannotMake;
    else if (st.st_uid != geteuid()) result = PrivateResult::NotPrivate;
    else if ((st.st_mode & 077) && fchmod(fd, st.st_mode & 07700) != 0) result = PrivateResult::CannotMake;
    close(fd);
    return result;
}

}  // namespace

PrivateResult files_make_private(const std::string& path) {
    if (path.empty()) return PrivateResult::CannotMake;
    return files_path_is_dir(path) ? private_dir(path) : private_file(path);
}

}  // namespace kel
