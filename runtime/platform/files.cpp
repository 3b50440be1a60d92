// Local files and directories (see files.h).
#include "runtime/platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <new>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>

namespace kel {

namespace {

// Closes a descriptor on every exit.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// Opening a directory with O_RDONLY succeeds; refuse it where a file is meant.
// A terminal named here never becomes the process's controlling terminal.
int open_regular(const std::string& path, int flags, mode_t mode = 0) {
    int fd;
    do fd = open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool write_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Reads exactly [n] bytes at [offset].
bool read_all_at(int fd, uint8_t* p, size_t n, int64_t offset) {
    while (n > 0) {
        ssize_t r = pread(fd, p, n, static_cast<off_t>(offset));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
        offset += r;
    }
    return true;
}

// A fresh file beside [target] (same directory, hidden name), created with
// the process's usual mode; its name goes to [name]. -1 with errno set.
int open_temporary(const std::string& target, std::string& name) {
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    static uint64_t counter = 0;
    for (int attempt = 0; attempt < 100; attempt++) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        uint64_t tag = (static_cast<uint64_t>(getpid()) << 32) ^ (++counter * 0x9E3779B97F4A7C15ull) ^
                       static_cast<uint64_t>(now.tv_nsec);
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%012llx", static_cast<unsigned long long>(tag & 0xFFFFFFFFFFFFull));
        name = dir + ".#" + base + suffix;
        int fd;
        do fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        while (fd < 0 && errno == EINTR);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

FileWriter::~FileWriter() { abandon(); }

void FileWriter::abandon() {
    if (fd_ < 0) return;
    if (!temp_.empty()) {
        unlink(temp_.c_str());
    } else if (!created_.empty()) {
        unlink(created_.c_str());  // an append that made the file takes it away again
    } else if (old_size_ >= 0) {
        (void)!ftruncate(fd_, old_size_);  // needs no new blocks, so it works on a full disk
    }
    close(fd_);
    fd_ = -1;
}

bool FileWriter::open_in_place(const std::string& path, int flags) {
    fd_ = open_regular(path, O_WRONLY | O_CREAT | flags, 0666);
    return fd_ >= 0;
}

bool FileWriter::open(const std::string& path, bool append) {
    abandon();
    temp_.clear();
    created_.clear();
    old_size_ = -1;
    failed_ = false;
    if (path.empty()) return false;
    if (append) {
        struct stat before;
        bool existed = stat(path.c_str(), &before) == 0;
        if (!open_in_place(path, O_APPEND)) return false;
        struct stat st;
        if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) old_size_ = st.st_size;
        if (!existed) created_ = path;
        return true;
    }
    struct stat st;
    bool exists = stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return false;
    // Where a rename would change what the name means, the file is
    // written in place: a device or FIFO, a file with several names.
    if (exists && (!S_ISREG(st.st_mode) || st.st_nlink > 1)) return open_in_place(path, O_TRUNC);
    target_ = path;
    struct stat link;
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        // The link keeps naming the file; a dangling one is created as it says.
        char* real = realpath(path.c_str(), nullptr);
        if (!real) return open_in_place(path, O_TRUNC);
        target_ = real;
        std::free(real);
    }
    fd_ = open_temporary(target_, temp_);
    if (fd_ < 0) {
        temp_.clear();
        // A directory that takes no new file may still hold a writable one.
        return exists && (errno == EACCES || errno == EPERM) && open_in_place(path, O_TRUNC);
    }
    if (exists) {
        bool same = fchmod(fd_, st.st_mode & 07777) == 0;
        if (same && (st.st_uid != geteuid() || st.st_gid != getegid())) same = fchown(fd_, st.st_uid, st.st_gid) == 0;
        if (!same) {
            // The copy could not be made like the file: write the file itself.
            abandon();
            temp_.clear();
            return open_in_place(path, O_TRUNC);
        }
    }
    return true;
}

bool FileWriter::write(const void* data, size_t n) {
    if (fd_ < 0 || failed_) return false;
    failed_ = !write_all(fd_, static_cast<const uint8_t*>(data), n);
    return !failed_;
}

bool FileWriter::commit() {
    if (fd_ < 0 || failed_) {
        abandon();
        return false;
    }
    bool ok = close(fd_) == 0;
    fd_ = -1;
    if (!temp_.empty()) {
        if (ok) ok = rename(temp_.c_str(), target_.c_str()) == 0;
        if (!ok) unlink(temp_.c_str());
    }
    return ok;
}

bool files_path_is_dir(const std::string& path) {
    if (path.empty()) return false;
    char last = path.back();
    if (last == '/' || last == '\\') return true;
    size_t slash = path.find_last_of("/\\");
    std::string_view segment = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    return segment == "." || segment == "..";
}

FileInfo files_query(const std::string& path) {
    FileInfo info;
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0) return info;
    info.kind = S_ISREG(st.st_mode) ? FileKind::File : S_ISDIR(st.st_mode) ? FileKind::Directory : FileKind::Other;
    info.size = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
    info.modified_sec = static_cast<int64_t>(st.st_mtim.tv_sec);
    info.modified_nsec = static_cast<int32_t>(st.st_mtim.tv_nsec);
    return info;
}

int64_t files_size(const std::string& path) {
    // Non-blocking: opening a FIFO for reading would otherwise wait for a
    // writer, and asking for a size must not hang. Regular files ignore it.
    Fd f(open_regular(path, O_RDONLY | O_NONBLOCK));
    if (f.fd < 0) return -1;
    struct stat st;
    if (fstat(f.fd, &st) != 0 || st.st_size < 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

FileBytes::~FileBytes() { release(); }

void FileBytes::release() {
    std::free(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
}

uint8_t* FileBytes::grow(size_t n) {
    if (capacity_ - size_ < n) {
        size_t want = std::max(size_ + n, capacity_ + capacity_ / 2);
        auto* grown = static_cast<uint8_t*>(std::realloc(data_, want));
        if (!grown) throw std::bad_alloc();
        data_ = grown;
        capacity_ = want;
    }
    return data_ + size_;
}

bool files_read(const std::string& path, FileBytes& out, int64_t offset, int64_t limit) {
    Fd f(open_regular(path, O_RDONLY));
    if (f.fd < 0) return false;
    if (offset > 0 && lseek(f.fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        // Not seekable (a pipe): skip by reading.
        uint8_t skip[65536];
        int64_t left = offset;
        while (left > 0) {
            ssize_t n = read(f.fd, skip, static_cast<size_t>(std::min<int64_t>(left, sizeof skip)));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return n == 0;
            left -= n;
        }
    }
    // A regular file is read in one call into a block of its size (plus one
    // byte, to see its end at once); one of unknown size grows as it comes.
    struct stat st;
    int64_t hint = fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode) ? std::max<int64_t>(st.st_size - offset, 0) : 0;
    int64_t left = limit < 0 ? INT64_MAX : limit;
    size_t room = static_cast<size_t>(std::min<int64_t>(left, hint > 0 ? hint + 1 : 65536));
    while (left > 0) {
        if (room == 0) room = static_cast<size_t>(std::min<int64_t>(left, std::max<size_t>(65536, out.size())));
        uint8_t* at = out.grow(room);
        ssize_t n = read(f.fd, at, room);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        out.commit(static_cast<size_t>(n));
        left -= n;
        room -= static_cast<size_t>(n);
    }
    return true;
}

bool files_write(const std::string& path, const uint8_t* data, size_t n, bool append, int64_t offset) {
    if (append || offset < 0) {
        FileWriter w;
        return w.open(path, append) && w.write(data, n) && w.commit();
    }
    // The bytes written over are read first.
    Fd f(open_regular(path, O_RDWR | O_CREAT, 0666));
    bool readable = f.fd >= 0;
    // A file we may write but not read is written without that safeguard.
    if (f.fd < 0 && errno == EACCES) f.fd = open_regular(path, O_WRONLY | O_CREAT, 0666);
    if (f.fd < 0) return false;
    struct stat st;
    if (fstat(f.fd, &st) != 0) return false;
    bool regular = S_ISREG(st.st_mode);
    // The bytes an overwrite replaces, to put back should it fail.
    std::vector<uint8_t> old;
    if (readable && regular && offset < st.st_size) {
        old.resize(static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), st.st_size - offset)));
        if (!read_all_at(f.fd, old.data(), old.size(), offset)) return false;
    }
    if (lseek(f.fd, static_cast<off_t>(offset), SEEK_SET) < 0) return false;
    bool ok = write_all(f.fd, data, n);
    if (!ok && regular) {
        // Never a torn file: what the write added is cut off again and what
        // it overwrote is restored. (Taking back needs no new blocks.)
        if (!old.empty()) (void)!pwrite(f.fd, old.data(), old.size(), static_cast<off_t>(offset));
        (void)!ftruncate(f.fd, st.st_size);
    }
    int rc = close(f.fd);
    f.fd = -1;
    return ok && rc == 0;
}

bool files_list_dir(const std::string& path, std::vector<std::string>& names) {
    DIR* d = opendir(path.empty() ? "." : path.c_str());
    if (!d) return false;
    std::string base = path.empty() ? "./" : path.back() == '/' ? path : path + "/";
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        bool dir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            struct stat st;
            dir = stat((base + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (dir) name += '/';
        names.push_back(std::move(name));
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return true;
}

bool files_delete(const std::string& path) {
    if (path.empty()) return false;
    if (files_path_is_dir(path)) return rmdir(path.c_str()) == 0;
    struct stat st;
    // Only a file goes by its plain name (a link itself, not what it names).
    if (lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    return unlink(path.c_str()) == 0;
}

// Never replaces an existing file or directory: a rename onto a taken name
// fails and both stay as they were. Where the file system cannot refuse the
// replacement itself, the name is checked first.
bool files_rename(const std::string& from, const std::string& to) {
    if (from.empty() || to.empty()) return false;
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    struct stat st;
    if (lstat(to.c_str(), &st) == 0 || errno != ENOENT) return false;
    return rename(from.c_str(), to.c_str()) == 0;
}

bool files_make_dir(const std::string& path) { return !path.empty() && mkdir(path.c_str(), 0777) == 0; }

std::string files_current_dir() {
    std::vector<char> buf(PATH_MAX);
    while (!getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE || buf.size() > (1u << 20)) return "";
        buf.resize(buf.size() * 2);
    }
    std::string dir = buf.data();
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

bool files_change_dir(const std::string& path) { return !path.empty() && chdir(path.c_str()) == 0; }

}  // namespace kel
