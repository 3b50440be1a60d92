// Symbolic links in shared directories (see shared_links.h).
#include "runtime/platform/shared_links.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string_view>

namespace kel {

namespace {

constexpr int kMaxLinks = 40;  // as the kernel allows in one lookup

// Pushes the parts of [text] in front of [rest], in order.
void push_parts(std::string_view text, std::deque<std::string>& rest) {
    std::deque<std::string> parts;
    while (!text.empty()) {
        size_t slash = text.find('/');
        std::string_view part = text.substr(0, slash);
        if (!part.empty() && part != ".") parts.emplace_back(part);
        if (slash == std::string_view::npos) break;
        text.remove_prefix(slash + 1);
    }
    rest.insert(rest.begin(), parts.begin(), parts.end());
}

bool shared(const struct stat& dir) { return (dir.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH); }

int open_dir(int at, const char* name) {
    int fd;
    do fd = openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// The directory being walked, closed whenever it moves on.
struct DirFd {
    int fd;
    ~DirFd() {
        if (fd >= 0) close(fd);
    }
    bool move(int next) {
        if (fd >= 0) close(fd);
        fd = next;
        return fd >= 0;
    }
};

}  // namespace

int shared_links_open_flag(const std::string& path) {
    std::deque<std::string> rest;
    push_parts(path, rest);
    DirFd dir{open_dir(AT_FDCWD, !path.empty() && path[0] == '/' ? "/" : ".")};
    bool last_is_named = true;  // the last part is still the name [path] ends with
    for (int links = 0; dir.fd >= 0 && !rest.empty();) {
        std::string name = std::move(rest.front());
        rest.pop_front();
        struct stat st, here;
        if (fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // The name is not there yet: the open makes it, and must not
            // follow a link planted there meanwhile.
            bool made = errno == ENOENT && rest.empty() && last_is_named;
            return made && fstat(dir.fd, &here) == 0 && shared(here) ? O_NOFOLLOW : 0;
        }
        if (!S_ISLNK(st.st_mode) && !rest.empty()) {
            if (!dir.move(open_dir(dir.fd, name.c_str()))) return 0;
            continue;
        }
        if (fstat(dir.fd, &here) != 0) return 0;
        if (!S_ISLNK(st.st_mode)) return last_is_named && shared(here) ? O_NOFOLLOW : 0;
        if (shared(here) && st.st_uid != geteuid() && st.st_uid != here.st_uid) {
            errno = EACCES;
            return -1;
        }
        if (++links > kMaxLinks) {
            errno = ELOOP;
            return -1;
        }
        char target[4096];
        ssize_t n = readlinkat(dir.fd, name.c_str(), target, sizeof target);
        if (n < 0 || n == static_cast<ssize_t>(sizeof target)) return 0;
        if (rest.empty()) last_is_named = false;
        std::string_view text(target, static_cast<size_t>(n));
        if (text.starts_with('/') && !dir.move(open_dir(AT_FDCWD, "/"))) return 0;
        push_parts(text, rest);
    }
    return 0;
}

}  // namespace kel
