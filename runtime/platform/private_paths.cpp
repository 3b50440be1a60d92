// Folders and files of this user alone (see private_paths.h).
#include "runtime/platform/private_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "runtime/platform/path_at.h"

namespace kel {

namespace {

// Makes every missing directory of [dir] (no trailing slash), each 0700:
// 0, or the errno with the one that could not be made in [*failed].
int make_dirs(const std::string& dir, std::string* failed) {
    for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        std::string part = dir.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            int error = errno;
            *failed = part;
            return error;
        }
        if (slash == std::string::npos) return 0;
    }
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

// How a folder's opening ended: its result, the errno of a failure, and
// whether the fault is the folder that holds it.
struct Opened {
    PrivateResult result;
    int error = 0;
    bool holder = false;
};
Opened failed(PrivateResult result) { return {result, errno, false}; }

// Whether the folder open as [fd] is private, as PrivateFolder::open says,
// checked on the descriptor: the folder itself, and the folder it lies in
// now (its "..", the one a link led to too). It then loses the
// permissions of the group and others.
Opened check_private(int fd) {
    struct stat st, up;
    if (fstat(fd, &st) != 0) return failed(PrivateResult::CannotOpen);
    int parent = open_at(fd, "..", O_PATH | O_DIRECTORY);
    if (parent < 0) return failed(PrivateResult::CannotOpen);
    bool seen = fstat(parent, &up) == 0;
    int error = errno;
    close(parent);
    if (!seen) return {PrivateResult::CannotOpen, error};
    if (!owned_alone(st) || !holds_names(up)) return {PrivateResult::NotPrivate};
    // On a read-only file system no one may write in it, nor take the
    // permissions away: it is taken as it is.
    if ((st.st_mode & 077) && fchmod(fd, st.st_mode & 07700) != 0 && errno != EROFS) {
        return failed(PrivateResult::CannotOpen);
    }
    return {PrivateResult::Private};
}

// Opens the private folder [name] in [dir] (made 0700 when missing) into
// [*out]. Nothing is made or followed in a folder that does not keep its
// names: another user could put anything under the name at any time.
Opened open_private(int dir, const char* name, int* out) {
    struct stat st;
    if (fstat(dir, &st) != 0) return {PrivateResult::CannotOpen, errno, true};
    if (!holds_names(st)) return {PrivateResult::NotPrivate, 0, true};
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return failed(PrivateResult::CannotOpen);
        if (mkdirat(dir, name, 0700) != 0 && errno != EEXIST) return failed(PrivateResult::CannotMake);
        if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return failed(PrivateResult::CannotOpen);
    }
    bool link = S_ISLNK(st.st_mode);
    if (link && st.st_uid != geteuid()) return {PrivateResult::NotPrivate};
    int fd = open_at(dir, name, O_RDONLY | O_DIRECTORY | (link ? 0 : O_NOFOLLOW));
    if (fd < 0) return failed(PrivateResult::CannotOpen);
    Opened opened = check_private(fd);
    if (opened.result == PrivateResult::Private) *out = fd;
    else close(fd);
    return opened;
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

std::string as_folder(const std::string& path) { return path.empty() || path.back() == '/' ? path : path + "/"; }

// ---- files ---------------------------------------------------------------------------

// A file's place: the folder that holds it (a descriptor of ours) and its
// name there.
struct FilePlace {
    int dir = -1;
    std::string name;
    ~FilePlace() {
        if (dir >= 0) close(dir);
    }
};

bool refuse(PrivateRefusal* why, PrivateRefusal::Kind kind, int error = 0) {
    why->kind = kind;
    why->error = error;
    return false;
}

// A link's text, read in [dir].
bool link_text(int dir, const std::string& name, std::string* text) {
    std::vector<char> buf(256);
    for (;;) {
        ssize_t n = readlinkat(dir, name.c_str(), buf.data(), buf.size());
        if (n < 0) return false;
        if (size_t(n) < buf.size()) {
            text->assign(buf.data(), size_t(n));
            return true;
        }
        buf.resize(buf.size() * 2);
    }
}

// As many links as the kernel follows on one path.
constexpr int kMaxLinks = 40;

// Where the file [name] in [dir] is, into [*at] with what stands there
// into [*st] (false [*exists] when nothing does): the name itself, or the
// end of the user's link there, followed link by link. False, with
// [why], when it cannot be known, when the link is another user's, or
// when a link leads nowhere.
bool place_file(int dir, const std::string& name, FilePlace* at, struct stat* st, bool* exists,
                PrivateRefusal* why) {
    at->dir = fcntl(dir, F_DUPFD_CLOEXEC, 0);
    at->name = name;
    if (at->dir < 0) return refuse(why, PrivateRefusal::Failed, errno);
    for (int hops = 0;; hops++) {
        if (fstatat(at->dir, at->name.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Only the name itself may be missing: a link to nothing leads nowhere.
            if (errno == ENOENT && hops == 0) {
                *exists = false;
                return true;
            }
            return refuse(why, PrivateRefusal::Failed, errno);
        }
        *exists = true;
        if (!S_ISLNK(st->st_mode)) return true;
        if (hops == 0 && st->st_uid != geteuid()) return refuse(why, PrivateRefusal::LinkNotOwned);
        if (hops == kMaxLinks) return refuse(why, PrivateRefusal::Failed, ELOOP);
        std::string text;
        if (!link_text(at->dir, at->name, &text)) return refuse(why, PrivateRefusal::Failed, errno);
        size_t slash = text.rfind('/');
        std::string folder = slash == std::string::npos ? "." : text.substr(0, slash + 1);
        std::string leaf = slash == std::string::npos ? text : text.substr(slash + 1);
        if (leaf.empty() || leaf == "." || leaf == "..") return refuse(why, PrivateRefusal::NotRegular);
        int next = text[0] == '/' ? path_open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC)
                                  : open_at(at->dir, folder.c_str(), O_PATH | O_DIRECTORY);
        if (next < 0) return refuse(why, PrivateRefusal::Failed, errno);
        close(at->dir);
        at->dir = next;
        at->name = leaf;
    }
}

// Whether what [st] tells of is a regular file of the user's.
bool usable_file(const struct stat& st, PrivateRefusal* why) {
    if (!S_ISREG(st.st_mode)) return refuse(why, PrivateRefusal::NotRegular);
    if (st.st_uid != geteuid()) return refuse(why, PrivateRefusal::NotOwned);
    return true;
}

}  // namespace

PrivateFolder::~PrivateFolder() {
    if (fd_ >= 0) close(fd_);
}

PrivateResult PrivateFolder::open(const std::string& root, const std::string& below) {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    error_ = 0;
    std::string dir = root;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    reached_ = as_folder(dir);
    if (dir.empty()) {
        error_ = ENOENT;
        return PrivateResult::CannotOpen;
    }
    Placed placed = split_last(dir);
    // The folder that holds the root, every missing folder on the way made.
    int at = path_open(placed.holder, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (at < 0 && errno == ENOENT) {
        std::string failed;
        error_ = make_dirs(placed.holder, &failed);
        if (error_) {
            reached_ = as_folder(failed);
            return PrivateResult::CannotMake;
        }
        at = path_open(placed.holder, O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (at < 0) {
        error_ = errno;
        reached_ = as_folder(placed.holder);
        return PrivateResult::CannotOpen;
    }
    std::string holder = as_folder(placed.holder);
    Opened opened = open_private(at, placed.name.c_str(), &fd_);
    close(at);
    std::string_view rest = below;
    while (opened.result == PrivateResult::Private && !rest.empty()) {
        size_t end = rest.find('/');
        std::string part(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (part.empty() || part == ".") continue;
        holder = reached_;
        reached_ += part + "/";
        int next = -1;
        if (part == "..") opened = {PrivateResult::CannotMake, EINVAL};
        else opened = open_private(fd_, part.c_str(), &next);
        close(fd_);
        fd_ = next;
    }
    error_ = opened.error;
    if (opened.holder) reached_ = holder;
    return opened.result;
}

RegularRead private_read(const PrivateFolder& folder, const std::string& name, size_t max, FileBytes* out,
                         PrivateRefusal* why) {
    FilePlace at;
    struct stat st;
    bool exists = false;
    if (!place_file(folder.fd(), name, &at, &st, &exists, why)) return RegularRead::Refused;
    if (!exists) return RegularRead::Missing;
    if (!usable_file(st, why)) return RegularRead::Refused;
    // Non-blocking and never through a link, should anything else take the
    // name between the look and the open; what was opened is looked at
    // again.
    int fd = open_at(at.dir, at.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        refuse(why, PrivateRefusal::Failed, errno);
        return RegularRead::Refused;
    }
    RegularRead found = RegularRead::Refused;
    if (fstat(fd, &st) != 0) {
        refuse(why, PrivateRefusal::Failed, errno);
    } else if (usable_file(st, why)) {
        if (uint64_t(st.st_size) > max) {
            refuse(why, PrivateRefusal::TooLarge);
        } else {
            if ((st.st_mode & 077) != 0) (void)!fchmod(fd, st.st_mode & 07700);
            errno = 0;
            found = files_read_regular_fd(fd, max, out);
            // Refused now: it grew past the bound, or the read failed.
            if (found != RegularRead::Read && out->size() > max) refuse(why, PrivateRefusal::TooLarge);
            else if (found != RegularRead::Read) refuse(why, PrivateRefusal::Failed, errno);
        }
    }
    close(fd);
    return found;
}

bool private_exists(const PrivateFolder& folder, const std::string& name) {
    struct stat st;
    return fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool private_write(const PrivateFolder& folder, const std::string& name, const uint8_t* data, size_t n,
                   PrivateRefusal* why) {
    FilePlace at;
    struct stat st;
    bool exists = false;
    if (!place_file(folder.fd(), name, &at, &st, &exists, why)) return false;
    if (exists && !usable_file(st, why)) return false;
    FileWriter writer;
    if (writer.open_at(at.dir, at.name) && writer.write(data, n) && writer.commit()) return true;
    return refuse(why, PrivateRefusal::Failed, writer.error());
}

}  // namespace kel
