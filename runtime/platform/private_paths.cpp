// Folders and files of this user alone (see private_paths.h).
#include "runtime/platform/private_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "runtime/platform/path_at.h"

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

// The folder [holder] opened only to name things in it, every missing
// folder on the way made first.
int open_holder(const std::string& holder) {
    int at = path_open(holder, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (at >= 0 || errno != ENOENT || !make_dirs(holder)) return at;
    return path_open(holder, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Whether [st] is the user's and no one else may write in it.
bool owned_alone(const struct stat& st) { return st.st_uid == geteuid() && (st.st_mode & 022) == 0; }

// Whether the folder [st] keeps what is named in it: only the user or the
// system may rename there, or others only their own names (sticky bit).
bool holds_names(const struct stat& st) {
    bool owner = st.st_uid == geteuid() || st.st_uid == 0;
    return owner && ((st.st_mode & 022) == 0 || (st.st_mode & S_ISVTX));
}

int open_at(int dir, const char* name, int flags) {
    int fd;
    do fd = openat(dir, name, flags | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Whether the folder open as [fd] is private, as PrivateFolder::open says,
// checked on the descriptor: the folder itself, and the folder it lies in
// now (its "..", the one a link led to too). It then loses the
// permissions of the group and others.
PrivateResult check_private(int fd) {
    struct stat st, up;
    int parent = open_at(fd, "..", O_PATH | O_DIRECTORY);
    bool seen = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && parent >= 0 && fstat(parent, &up) == 0;
    if (parent >= 0) close(parent);
    if (!seen) return PrivateResult::CannotMake;
    if (!owned_alone(st) || !holds_names(up)) return PrivateResult::NotPrivate;
    if ((st.st_mode & 077) && fchmod(fd, st.st_mode & 07700) != 0) return PrivateResult::NotPrivate;
    return PrivateResult::Private;
}

// Opens the private folder [name] in [dir] (made 0700 when missing) into
// [*out]. Nothing is made or followed in a folder that does not keep its
// names: another user could put anything under the name at any time.
PrivateResult open_private(int dir, const char* name, int* out) {
    struct stat st;
    if (fstat(dir, &st) != 0) return PrivateResult::CannotMake;
    if (!holds_names(st)) return PrivateResult::NotPrivate;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT || (mkdirat(dir, name, 0700) != 0 && errno != EEXIST)) return PrivateResult::CannotMake;
        if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return PrivateResult::CannotMake;
    }
    bool link = S_ISLNK(st.st_mode);
    if (link && st.st_uid != geteuid()) return PrivateResult::NotPrivate;
    int fd = open_at(dir, name, O_RDONLY | O_DIRECTORY | (link ? 0 : O_NOFOLLOW));
    if (fd < 0) return PrivateResult::CannotMake;
    PrivateResult result = check_private(fd);
    if (result == PrivateResult::Private) *out = fd;
    else close(fd);
    return result;
}

// The folder that holds [dir] (no trailing slash) and its name there, by
// which it is opened: the root as "." in itself.
struct Placed {
    std::string holder, name;
};
Placed split_last(const std::string& dir) {
    if (dir == "/") return {"/", "."};
    size_t slash = dir.rfind('/');
    if (slash == std::string::npos) return {".", dir};
    return {slash == 0 ? std::string("/") : dir.substr(0, slash), dir.substr(slash + 1)};
}

}  // namespace

PrivateFolder::~PrivateFolder() {
    if (fd_ >= 0) close(fd_);
}

PrivateResult PrivateFolder::open(const std::string& root, const std::string& below) {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    std::string dir = root;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    reached_ = dir == "/" ? dir : dir + "/";
    if (dir.empty()) return PrivateResult::CannotMake;
    Placed placed = split_last(dir);
    int at = open_holder(placed.holder);
    if (at < 0) return PrivateResult::CannotMake;
    PrivateResult result = open_private(at, placed.name.c_str(), &fd_);
    close(at);
    std::string_view rest = below;
    while (result == PrivateResult::Private && !rest.empty()) {
        size_t end = rest.find('/');
        std::string part(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (part.empty() || part == ".") continue;
        reached_ += part + "/";
        if (part == "..") result = PrivateResult::CannotMake;
        int next = -1;
        if (result == PrivateResult::Private) result = open_private(fd_, part.c_str(), &next);
        close(fd_);
        fd_ = next;
    }
    return result;
}

RegularRead private_read(const PrivateFolder& folder, const std::string& name, size_t max, FileBytes* out) {
    struct stat st;
    if (fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? RegularRead::Missing : RegularRead::Refused;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) return RegularRead::Refused;
    // Non-blocking and never through a link, should anything else take the
    // name between the look and the open; what was opened is looked at
    // again.
    int fd = open_at(folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return RegularRead::Refused;
    RegularRead found = RegularRead::Refused;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
        if ((st.st_mode & 077) != 0) (void)!fchmod(fd, st.st_mode & 07700);
        found = files_read_regular_fd(fd, max, out);
    }
    close(fd);
    return found;
}

bool private_exists(const PrivateFolder& folder, const std::string& name) {
    struct stat st;
    return fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool private_write(const PrivateFolder& folder, const std::string& name, const uint8_t* data, size_t n,
                   int* error) {
    struct stat st;
    if (fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
        *error = EEXIST;
        return false;
    }
    FileWriter writer;
    bool ok = writer.open_at(folder.fd(), name) && writer.write(data, n) && writer.commit();
    *error = writer.error();
    return ok;
}

}  // namespace kel
