// Local files and directories (see files.h).
#include "runtime/platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <new>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "runtime/platform/ending_signals.h"
#include "runtime/platform/path_at.h"
#include "runtime/platform/shared_links.h"
#include "runtime/platform/temp_files.h"
#include "runtime/platform/terminal.h"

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
    int fd = path_open(path, flags | O_CLOEXEC | O_NOCTTY, mode);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Removes the file (not a directory) [path] names; false, errno set, when
// it cannot.
bool remove_file(const std::string& path) {
    PathAt at(path);
    return at.ok() && unlinkat(at.dir(), at.name(), 0) == 0;
}

// Whether long work should stop for Ctrl-C, or for a signal that ends the
// process once the writes in place have backed out: errno EINTR when it
// should.
bool halting() {
    if (!terminal_halt_due() && !ending_signal_noted()) return false;
    errno = EINTR;
    return true;
}

// terminal_poll, which Ctrl-C ends at once, for at most [timeout] (null: no
// limit). A Ctrl-C that no halt can serve yet would end every such wait at
// once: then a plain wait of at most a tenth of a second, so that no caller
// spins.
int poll_hearing_ctrl_c(struct pollfd* fds, unsigned long n, const struct timespec* timeout) {
    if (!g_terminal_interrupt) return terminal_poll(fds, n, timeout);
    struct timespec tenth = {0, 100000000};
    bool shorter = !timeout || timeout->tv_sec > 0 || timeout->tv_nsec > tenth.tv_nsec;
    return ppoll(fds, static_cast<nfds_t>(n), shorter ? &tenth : timeout, nullptr);
}

// Waits until [fd] (a pipe, FIFO, socket or device, opened non-blocking) is
// ready for [events]; false, with errno set, when a halt is due first (EINTR)
// or the wait fails.
bool wait_ready(int fd, short events) {
    for (;;) {
        if (halting()) return false;
        struct pollfd p = {fd, events, 0};
        int r = poll_hearing_ctrl_c(&p, 1, nullptr);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

// Writes [n] bytes a slice at a time, waiting on a non-blocking descriptor
// that takes no more for now. With [halts], Ctrl-C ends it between slices
// (false, errno EINTR); putting back what a failed write changed never halts.
bool write_all(int fd, const uint8_t* p, size_t n, bool halts) {
    while (n > 0) {
        if (halts && halting()) return false;
        ssize_t w = write(fd, p, std::min(n, kTerminalHaltSlice));
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN && wait_ready(fd, POLLOUT)) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// As write_all, at [offset] of a file; [written] (when given) counts the
// bytes that reached the file, a failed write's too.
bool write_all_at(int fd, const uint8_t* p, size_t n, int64_t offset, bool halts, size_t* written = nullptr) {
    while (n > 0) {
        if (halts && halting()) return false;
        ssize_t w = pwrite(fd, p, std::min(n, kTerminalHaltSlice), static_cast<off_t>(offset));
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
        offset += w;
        if (written) *written += static_cast<size_t>(w);
    }
    return true;
}

// Reads exactly [n] bytes at [offset], a slice at a time; a file that ends
// before is EIO, a halt due EINTR.
bool read_all_at(int fd, uint8_t* p, size_t n, int64_t offset) {
    while (n > 0) {
        if (halting()) return false;
        ssize_t r = pread(fd, p, std::min(n, kTerminalHaltSlice), static_cast<off_t>(offset));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) errno = EIO;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
        offset += r;
    }
    return true;
}

// Takes the room for bytes [offset, end) of regular file [fd], [size]
// bytes long, before any of them is written, so that a full disk fails
// here while the file is as it was. The room past the end is taken without
// moving the end. Where the file system cannot reserve, the bytes past the
// end are written as zeros, which the caller cuts off again on failure.
// 0 or the errno.
int reserve_room(int fd, int64_t size, int64_t offset, int64_t end) {
    if (end <= offset) return 0;
    int rc;
    do rc = fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(end - offset));
    while (rc != 0 && errno == EINTR);
    if (rc == 0) return 0;
    if (errno != EOPNOTSUPP && errno != ENOSYS) return errno;
    static const uint8_t kZeros[65536] = {};
    for (int64_t at = size; at < end; at += static_cast<int64_t>(sizeof kZeros)) {
        size_t n = static_cast<size_t>(std::min<int64_t>(end - at, sizeof kZeros));
        if (!write_all_at(fd, kZeros, n, at, true)) return errno;
    }
    return 0;
}

// Whether a file of [end] bytes passes the process's file size limit.
bool beyond_size_limit(int64_t end) {
    struct rlimit lim;
    return getrlimit(RLIMIT_FSIZE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY &&
           static_cast<uint64_t>(end) > static_cast<uint64_t>(lim.rlim_cur);
}

// Writes [n] bytes at [offset] of the regular file [fd] (which can be read
// back through when [readable]); with [cut], the file then ends after them.
// A failure leaves the file as it was: the room is reserved before any byte
// changes, and the bytes written over are kept to be put back should a
// write fail all the same (putting them back takes no new room; only those
// written over yet go back, so that a write stopped early is undone as
// soon). A file that cannot be read back is not written past the size
// limit, where nothing could be put back. The caller holds an EndingHold:
// a signal that would end the process stops the write like a halt. 0 or
// the errno.
int overwrite_regular(int fd, bool readable, int64_t offset, const uint8_t* data, size_t n, bool cut) {
    struct stat st;
    if (fstat(fd, &st) != 0) return errno;
    int64_t size = st.st_size, end = offset + static_cast<int64_t>(n);
    std::vector<uint8_t> old;
    if (readable && offset < size) {
        try {
            old.resize(static_cast<size_t>(std::min(end, size) - offset));
        } catch (const std::bad_alloc&) {
            return ENOMEM;
        }
        if (!read_all_at(fd, old.data(), old.size(), offset)) return errno;
    }
    int error = reserve_room(fd, size, offset, end);
    if (!error && !readable && beyond_size_limit(end)) error = EFBIG;
    size_t written = 0;
    if (!error && !write_all_at(fd, data, n, offset, true, &written)) {
        error = errno;
        (void)!write_all_at(fd, old.data(), std::min(old.size(), written), offset, false);
    }
    if (!error && cut && end < size && ftruncate(fd, static_cast<off_t>(end)) != 0) {
        error = errno;
        (void)!write_all_at(fd, old.data(), old.size(), offset, false);
    }
    if (error) (void)!ftruncate(fd, static_cast<off_t>(size));  // cutting takes no new room
    return error;
}

// Opens [path] for writing without waiting: a FIFO that no one reads yet is
// tried again every tenth of a second until a reader comes, or until a halt
// is due (-1, errno EINTR). The descriptor stays non-blocking (write_all
// waits for room).
int open_writable(const std::string& path, int flags, mode_t mode = 0) {
    for (;;) {
        int fd = open_regular(path, flags | O_NONBLOCK, mode);
        if (fd >= 0 || errno != ENXIO) return fd;
        struct stat st;
        if (path_stat(path, &st) != 0 || !S_ISFIFO(st.st_mode)) {
            errno = ENXIO;
            return -1;
        }
        if (halting()) return -1;
        struct timespec tenth = {0, 100000000};
        poll_hearing_ctrl_c(nullptr, 0, &tenth);
    }
}

// The directory that holds [path], opened only to name files in it (no
// permission to list it is needed), and the name [path] has there. Naming
// files through it keeps a path near the length limit within it. -1 with
// errno set.
int open_parent(const std::string& path, std::string& name) {
    size_t slash = path.rfind('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) {
        errno = ENOENT;
        return -1;
    }
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return path_open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Whether the file [name] in [dir_fd] may be replaced: only one the process
// may write, as opening it for writing would tell (its mode, ACLs, a
// read-only file system); errno set when not.
bool may_replace(int dir_fd, const std::string& name) {
    return faccessat(dir_fd, name.c_str(), W_OK, AT_EACCESS) == 0;
}

// A fresh file in [dir_fd] beside the file [base], made with [mode]: ".#"
// base "." and 12 hex digits, or ".#" and the digits alone where that name
// would pass the file system's limit; the name goes to [name] once the file
// is made. -1 with errno set.
int open_temporary(int dir_fd, const std::string& base, std::string& name, mode_t mode) {
    static uint64_t counter = 0;
    bool whole = true;
    for (int attempt = 0; attempt < 100; attempt++) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        uint64_t tag = (static_cast<uint64_t>(getpid()) << 32) ^ (++counter * 0x9E3779B97F4A7C15ull) ^
                       static_cast<uint64_t>(now.tv_nsec);
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%012llx", static_cast<unsigned long long>(tag & 0xFFFFFFFFFFFFull));
        std::string candidate = ".#" + (whole ? base + suffix : std::string(suffix + 1));
        int fd;
        do fd = openat(dir_fd, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            name = std::move(candidate);
            return fd;
        }
        if (errno == ENAMETOOLONG && whole) whole = false;
        else if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

bool files_error_is_no_space(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

FileWriter::~FileWriter() { abandon(); }

void FileWriter::drop_temporary(bool remove) {
    if (dir_fd_ < 0) return;
    if (remove && !temp_.empty()) unlinkat(dir_fd_, temp_.c_str(), 0);
    // A slot the signal path has taken still needs the directory.
    if (temp_files_drop(temp_slot_)) close(dir_fd_);
    temp_slot_ = -1;
    dir_fd_ = -1;
    temp_.clear();
}

void FileWriter::abandon() {
    drop_temporary(true);
    if (fd_ < 0) {
        hold_.reset();
        return;
    }
    if (!created_.empty()) {
        remove_file(created_);  // an append that made the file takes it away again
    } else if (old_size_ >= 0) {
        (void)!ftruncate(fd_, old_size_);  // needs no new blocks, so it works on a full disk
    }
    close(fd_);
    fd_ = -1;
    pending_.release();
    hold_.reset();  // the process ends here when a signal waits
}

bool FileWriter::fail(int error) {
    if (!error_) error_ = error ? error : EIO;
    failed_ = true;
    return false;
}

// Opens the file to be written over at commit: for reading too where
// allowed, so that what a failed write changed can be put back.
bool FileWriter::open_in_place(const std::string& path) {
    mode_ = Mode::InPlace;
    readable_ = true;
    fd_ = open_regular(path, O_RDWR | O_CREAT | pin_, 0666);
    if (fd_ < 0 && errno == EACCES) {
        readable_ = false;
        fd_ = open_regular(path, O_WRONLY | O_CREAT | pin_, 0666);
    }
    if (fd_ < 0) return fail(errno);
    struct stat st;
    if (fstat(fd_, &st) == 0 && !S_ISREG(st.st_mode)) mode_ = Mode::Stream;
    return true;
}

bool FileWriter::open(const std::string& path, bool append) {
    abandon();
    temp_.clear();
    created_.clear();
    old_size_ = -1;
    failed_ = false;
    error_ = 0;
    if (path.empty()) return fail(ENOENT);
    pin_ = shared_links_open_flag(path);
    if (pin_ < 0) return fail(errno);
    if (append) {
        mode_ = Mode::Append;
        // What an append adds is taken away again should a signal end the
        // process meanwhile; a device or FIFO keeps what it was given.
        hold_.emplace();
        struct stat before;
        bool existed = path_stat(path, &before) == 0;
        fd_ = open_writable(path, O_WRONLY | O_CREAT | O_APPEND | pin_, 0666);
        if (fd_ < 0) {
            int why = errno;
            hold_.reset();
            return fail(why);
        }
        struct stat st;
        if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) old_size_ = st.st_size;
        if (!existed) created_ = path;
        if (old_size_ < 0 && existed) hold_.reset();
        return true;
    }
    struct stat st;
    bool exists = path_stat(path, &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return fail(EISDIR);
    // Where a rename would change what the name means, the file is
    // written in place: a device or FIFO as the bytes come, a file with
    // several names at commit.
    if (exists && !S_ISREG(st.st_mode)) {
        mode_ = Mode::Stream;
        fd_ = open_writable(path, O_WRONLY | pin_);
        return fd_ >= 0 || fail(errno);
    }
    if (exists && st.st_nlink > 1) return open_in_place(path);
    std::string target = path;
    struct stat link;
    if (path_stat(path, &link, true) == 0 && S_ISLNK(link.st_mode)) {
        if (pin_) return fail(ELOOP);  // a link put there since the check
        // The link keeps naming the file; a dangling one is created as it says.
        char* real = realpath(path.c_str(), nullptr);
        if (!real) return open_in_place(path);
        target = real;
        std::free(real);
    }
    mode_ = Mode::Replace;
    dir_fd_ = open_parent(target, target_);
    if (dir_fd_ < 0) return fail(errno);
    // A file that could not be opened for writing is not replaced either.
    if (exists && !may_replace(dir_fd_, target_)) {
        int why = errno;
        abandon();
        return fail(why);
    }
    // A copy of a file only this user may open until it is given the file's
    // owner and mode; a new file as every file made here is (the umask and
    // the directory's default ACL decide), which shows no more than the
    // file will.
    fd_ = open_temporary(dir_fd_, target_, temp_, exists ? 0600 : 0666);
    if (fd_ < 0) {
        int why = errno;
        abandon();
        // A directory that takes no new file (no permission, no room for
        // one more name) may still hold a writable file with room enough.
        bool refused = why == EACCES || why == EPERM || files_error_is_no_space(why);
        return exists && refused ? open_in_place(path) : fail(why);
    }
    temp_slot_ = temp_files_add(dir_fd_, temp_);
    if (!exists) return true;
    // The owner first, while only this user may open the copy; then the
    // mode, which a change of owner clears of its set-id bits.
    bool same = (st.st_uid == geteuid() && st.st_gid == getegid()) || fchown(fd_, st.st_uid, st.st_gid) == 0;
    if (same) same = fchmod(fd_, st.st_mode & 07777) == 0;
    if (!same) {
        // The copy could not be made like the file: write the file itself.
        abandon();
        return open_in_place(path);
    }
    return true;
}

bool FileWriter::open_at(int dir_fd, const std::string& name) {
    abandon();
    temp_.clear();
    created_.clear();
    old_size_ = -1;
    failed_ = false;
    error_ = 0;
    mode_ = Mode::Replace;
    if (name.empty() || name.find('/') != std::string::npos) return fail(ENOENT);
    dir_fd_ = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (dir_fd_ < 0) return fail(errno);
    target_ = name;
    fd_ = open_temporary(dir_fd_, target_, temp_, 0600);
    if (fd_ < 0) {
        int why = errno;
        abandon();
        return fail(why);
    }
    temp_slot_ = temp_files_add(dir_fd_, temp_);
    return true;
}

bool FileWriter::write(const void* data, size_t n) {
    if (fd_ < 0 || failed_) return false;
    if (mode_ != Mode::InPlace) {
        if (write_all(fd_, static_cast<const uint8_t*>(data), n, true)) return true;
        fail(errno);
        if (ending_signal_noted()) abandon();  // and the process ends
        return false;
    }
    try {
        std::memcpy(pending_.grow(n), data, n);
    } catch (const std::bad_alloc&) {
        return fail(ENOMEM);
    }
    pending_.commit(n);
    return true;
}

bool FileWriter::commit() {
    if (fd_ < 0 || failed_) {
        abandon();
        return false;
    }
    if (mode_ == Mode::InPlace) {
        EndingHold hold;
        int why = overwrite_regular(fd_, readable_, 0, pending_.data(), pending_.size(), true);
        pending_.release();
        if (why) {
            fail(why);
            abandon();
            return false;
        }
    }
    bool ok = close(fd_) == 0 || fail(errno);
    fd_ = -1;
    if (mode_ == Mode::Replace) {
        if (ok) ok = renameat(dir_fd_, temp_.c_str(), dir_fd_, target_.c_str()) == 0 || fail(errno);
        drop_temporary(!ok);
    }
    hold_.reset();
    return ok;
}

bool files_path_is_dir(const std::string& path) {
    if (path.empty()) return false;
    if (path.back() == '/') return true;
    size_t slash = path.rfind('/');
    std::string_view segment = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    return segment == "." || segment == "..";
}

FileInfo files_query(const std::string& path) {
    FileInfo info;
    struct stat st;
    if (path.empty() || path_stat(path, &st) != 0) return info;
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

namespace {

// Reads at most [room] bytes into [at]: a regular file at once, anything
// else once it has bytes or has ended (a FIFO that no one writes yet waits
// for a writer), a wait that a halt due ends (-1, errno EINTR).
ssize_t read_some(int fd, bool stream, uint8_t* at, size_t room) {
    for (;;) {
        if (stream && !wait_ready(fd, POLLIN)) return -1;
        ssize_t n = read(fd, at, room);
        if (n >= 0 || (errno != EINTR && errno != EAGAIN)) return n;
    }
}

}  // namespace

bool files_read(const std::string& path, FileBytes& out, int64_t offset, int64_t limit) {
    // Non-blocking: opening a FIFO for reading would wait for a writer
    // where Ctrl-C cannot end the wait; read_some waits instead.
    Fd f(open_regular(path, O_RDONLY | O_NONBLOCK));
    if (f.fd < 0) return false;
    struct stat st;
    if (fstat(f.fd, &st) != 0) return false;
    bool stream = !S_ISREG(st.st_mode);
    if (offset > 0 && lseek(f.fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        // Not seekable (a pipe): skip by reading.
        uint8_t skip[65536];
        int64_t left = offset;
        while (left > 0) {
            ssize_t n = read_some(f.fd, stream, skip, static_cast<size_t>(std::min<int64_t>(left, sizeof skip)));
            if (n <= 0) return n == 0;
            left -= n;
        }
    }
    // A regular file is read into a block of its size (plus one byte, to
    // see its end at once), a slice at a time so that Ctrl-C is heard; one
    // of unknown size grows as it comes.
    int64_t hint = stream ? 0 : std::max<int64_t>(st.st_size - offset, 0);
    int64_t left = limit < 0 ? INT64_MAX : limit;
    size_t room = static_cast<size_t>(std::min<int64_t>(left, hint > 0 ? hint + 1 : 65536));
    while (left > 0) {
        if (room == 0) room = static_cast<size_t>(std::min<int64_t>(left, std::max<size_t>(65536, out.size())));
        uint8_t* at = out.grow(room);
        if (halting()) return false;
        ssize_t n = read_some(f.fd, stream, at, std::min(room, kTerminalHaltSlice));
        if (n < 0) return false;
        if (n == 0) break;
        out.commit(static_cast<size_t>(n));
        left -= n;
        room -= static_cast<size_t>(n);
    }
    return true;
}

RegularRead files_read_regular_fd(int fd, size_t max, FileBytes* out) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > max) return RegularRead::Refused;
    // One byte past the bound shows a file that grew beyond it meanwhile.
    size_t room = static_cast<size_t>(st.st_size) + 1;
    for (;;) {
        if (out->size() > max || halting()) return RegularRead::Refused;
        size_t want = std::min<size_t>(std::min<size_t>(room, max + 1 - out->size()), kTerminalHaltSlice);
        ssize_t n = read(fd, out->grow(want), want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return RegularRead::Refused;
        if (n == 0) return RegularRead::Read;
        out->commit(static_cast<size_t>(n));
        room = 65536;
    }
}

bool files_write(const std::string& path, const uint8_t* data, size_t n, bool append, int64_t offset, int* error) {
    int why = 0;
    if (!error) error = &why;
    *error = 0;
    if (append || offset < 0) {
        FileWriter w;
        bool ok = w.open(path, append) && w.write(data, n) && w.commit();
        *error = w.error();
        return ok;
    }
    // A file we may write but not read is written without the copy of what
    // the write replaces. One the write makes is taken away again should
    // it fail, as an append does. A signal that would end the process
    // meanwhile waits for the file to be as it was.
    EndingHold hold;
    int pin = shared_links_open_flag(path);
    if (pin < 0) return (*error = errno), false;
    struct stat before;
    bool existed = path_stat(path, &before, true) == 0;
    bool readable = true;
    Fd f(open_regular(path, O_RDWR | O_CREAT | pin, 0666));
    if (f.fd < 0 && errno == EACCES) {
        readable = false;
        f.fd = open_regular(path, O_WRONLY | O_CREAT | pin, 0666);
    }
    struct stat st;
    if (f.fd < 0 || fstat(f.fd, &st) != 0) return (*error = errno), false;
    if (S_ISREG(st.st_mode)) {
        *error = overwrite_regular(f.fd, readable, offset, data, n, false);
    } else if (lseek(f.fd, static_cast<off_t>(offset), SEEK_SET) < 0 || !write_all(f.fd, data, n, true)) {
        *error = errno;
    }
    if (close(f.fd) != 0 && !*error) *error = errno;
    f.fd = -1;
    if (*error && !existed) remove_file(path);
    return *error == 0;
}

bool files_list_dir(const std::string& path, std::vector<std::string>& names) {
    int fd = path_open(path.empty() ? "." : path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fd < 0 ? nullptr : fdopendir(fd);
    if (!d) {
        if (fd >= 0) close(fd);
        return false;
    }
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        bool dir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            struct stat st;
            dir = fstatat(dirfd(d), name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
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
    PathAt at(path);
    if (!at.ok()) return false;
    if (files_path_is_dir(path)) return unlinkat(at.dir(), at.name(), AT_REMOVEDIR) == 0;
    struct stat st;
    // Only a file goes by its plain name (a link itself, not what it names).
    if (fstatat(at.dir(), at.name(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) return false;
    return unlinkat(at.dir(), at.name(), 0) == 0;
}

// Never replaces an existing file or directory: a rename onto a taken name
// fails and both stay as they were. Where the file system cannot refuse the
// replacement itself, the name is checked first.
bool files_rename(const std::string& from, const std::string& to) {
    if (from.empty() || to.empty()) return false;
    PathAt a(from), b(to);
    if (!a.ok() || !b.ok()) return false;
    if (renameat2(a.dir(), a.name(), b.dir(), b.name(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    struct stat st;
    if (fstatat(b.dir(), b.name(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) return false;
    return renameat(a.dir(), a.name(), b.dir(), b.name()) == 0;
}

bool files_make_dir(const std::string& path) {
    if (path.empty()) return false;
    PathAt at(path);
    return at.ok() && mkdirat(at.dir(), at.name(), 0777) == 0;
}

std::string files_current_dir() {
    std::vector<char> buf(PATH_MAX);
    while (!getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE || buf.size() > (1u << 20)) return "";
        buf.resize(buf.size() * 2);
    }
    std::string dir = buf.data();
    // Only an absolute path names it: an older kernel gives "(unreachable)"
    // and more for a directory outside the root.
    if (dir.empty() || dir[0] != '/') {
        errno = ENOENT;
        return "";
    }
    if (dir.back() != '/') dir += '/';
    return dir;
}

bool files_change_dir(const std::string& path) {
    if (path.empty()) return false;
    PathAt at(path);
    if (!at.ok()) return false;
    if (at.dir() == AT_FDCWD) return chdir(at.name()) == 0;
    int fd = openat(at.dir(), at.name(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    bool changed = fd >= 0 && fchdir(fd) == 0;
    if (fd >= 0) close(fd);
    return changed;
}

}  // namespace kel
