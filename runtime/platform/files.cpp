// Local files and directories (see files.h).
#include "runtime/platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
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
#include <utility>

#include "runtime/platform/ending_signals.h"
#include "runtime/platform/in_place.h"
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

// Whether long work should stop for Ctrl-C, or for a signal that ends the
// process once the writes in place have backed out: errno EINTR when it
// should.
bool halting() { return write_halt_due(); }

// Looks at what [path] names (links followed unless [nofollow]) into [st]:
// 1 when something, 0 when nothing has the name, -1 (errno set) when the
// look failed otherwise. Only "no such file" means that there is none: a
// name that cannot be looked at is never taken for a free one.
int look_at(const std::string& path, struct stat* st, bool nofollow = false) {
    if (path_stat(path, st, nofollow) == 0) return 1;
    return errno == ENOENT ? 0 : -1;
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

// Makes the file [name] in [dir_fd] with [mode] and registers it with
// temp_files, its slot in [slot]. A signal that would end the process is
// held from before the file is made until it is registered, so that the
// end always finds it to remove. -1 with errno set.
int make_registered(int dir_fd, const std::string& name, mode_t mode, int* slot) {
    EndingHold hold;
    int fd;
    do fd = openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) *slot = temp_files_add(dir_fd, name);
    int why = errno;
    hold.release();  // ends the process here when a signal came: the file goes with it
    errno = why;
    return fd;
}

// A fresh file in [dir_fd] beside the file [base], made with [mode] and
// registered with temp_files (its slot in [slot]): ".#" base "." and 12
// hex digits, or ".#" and the digits alone where that name would pass the
// file system's limit; the name goes to [name] once the file is made. -1
// with errno set.
int open_temporary(int dir_fd, const std::string& base, std::string& name, mode_t mode, int* slot) {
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
        int fd = make_registered(dir_fd, candidate, mode, slot);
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

// Makes sure that the names in the folder [dir_fd] (held only to name files
// in it) are on the disk. Done after a rename, which no failure here can
// undo: the file has its new content by then, and a write that said it
// failed would say what is not, so a folder that cannot be synced (one
// this user may not read) is left to the system.
void sync_folder(int dir_fd) {
    int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)!in_place_sync(fd, true);
    close(fd);
}

// Removes the file [name] in [dir_fd] only while that name is [file] (not
// a link to it, nor another file given the name since); whether it did.
bool remove_if_same(int dir_fd, const char* name, const struct stat& file) {
    struct stat named;
    if (fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (named.st_dev != file.st_dev || named.st_ino != file.st_ino) return false;
    return unlinkat(dir_fd, name, 0) == 0;
}

// Takes away the file that a failed write made at [path]: only while the
// name is still that file ([made], when known); whether it did.
bool take_back(const std::string& path, const struct stat* made) {
    PathAt at(path);
    if (!at.ok()) return false;
    return made ? remove_if_same(at.dir(), at.name(), *made) : unlinkat(at.dir(), at.name(), 0) == 0;
}

}  // namespace

bool files_error_is_no_space(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

FileWriter::~FileWriter() { abandon(); }

bool FileWriter::drop_temporary(bool remove) {
    if (dir_fd_ < 0) return true;
    bool removed = !remove || temp_.empty() || unlinkat(dir_fd_, temp_.c_str(), 0) == 0;
    int why = errno;
    // A slot the signal path has taken still needs the directory.
    if (temp_files_drop(temp_slot_)) close(dir_fd_);
    temp_slot_ = -1;
    dir_fd_ = -1;
    temp_.clear();
    errno = why;
    return removed;
}

void FileWriter::cut_back(int fd) {
    if (old_size_ < 0) return;  // a device or FIFO keeps what it was given
    if (!created_.empty()) {
        // An append that made the file takes it away again.
        struct stat made;
        if (take_back(created_, fstat(fd, &made) == 0 ? &made : nullptr)) return;
    }
    (void)!ftruncate(fd, old_size_);  // needs no new blocks, so it works on a full disk
    (void)!in_place_sync(fd);
}

void FileWriter::abandon() {
    drop_temporary(true);
    if (fd_ >= 0) {
        if (mode_ == Mode::Append) cut_back(fd_);
        close(fd_);
        fd_ = -1;
    }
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

void FileWriter::begin() {
    abandon();
    temp_.clear();
    created_.clear();
    old_size_ = -1;
    failed_ = false;
    error_ = 0;
}

bool FileWriter::open(const std::string& path, bool append) {
    begin();
    if (path.empty()) return fail(ENOENT);
    pin_ = shared_links_open_flag(path);
    if (pin_ < 0) return fail(errno);
    if (append) return open_append(path);
    struct stat st;
    int exists = look_at(path, &st);
    if (exists < 0) return fail(errno);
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
    int linked = look_at(path, &link, true);
    if (linked < 0) return fail(errno);
    if (linked && S_ISLNK(link.st_mode)) {
        if (pin_) return fail(ELOOP);  // a link put there since the check
        // The link keeps naming the file; a dangling one is created as it
        // says, and one that no path the kernel takes whole can name is
        // written through the folders on its way.
        char* real = realpath(path.c_str(), nullptr);
        if (!real) return errno == ENOENT || errno == ENAMETOOLONG ? open_in_place(path) : fail(errno);
        target = real;
        std::free(real);
    }
    mode_ = Mode::Replace;
    dir_fd_ = open_parent(target, target_);
    if (dir_fd_ < 0) return fail(errno);
    return open_replacement(path, exists ? &st : nullptr);
}

bool FileWriter::open_replacement(const std::string& path, const struct stat* old) {
    // A file that could not be opened for writing is not replaced either.
    if (old && !may_replace(dir_fd_, target_)) {
        int why = errno;
        abandon();
        return fail(why);
    }
    // A copy of a file only this user may open until it is given the file's
    // owner and mode; a new file as every file made here is (the umask and
    // the directory's default ACL decide), which shows no more than the
    // file will.
    fd_ = open_temporary(dir_fd_, target_, temp_, old ? 0600 : 0666, &temp_slot_);
    if (fd_ < 0) {
        int why = errno;
        abandon();
        // A directory that takes no new file (no permission, no room for
        // one more name) may still hold a writable file with room enough.
        bool refused = why == EACCES || why == EPERM || files_error_is_no_space(why);
        return old && refused ? open_in_place(path) : fail(why);
    }
    if (!old) return true;
    // The owner first, while only this user may open the copy; then the
    // mode, which a change of owner clears of its set-id bits.
    bool same = (old->st_uid == geteuid() && old->st_gid == getegid()) || fchown(fd_, old->st_uid, old->st_gid) == 0;
    if (same) same = fchmod(fd_, old->st_mode & 07777) == 0;
    if (same) return true;
    // The copy could not be made like the file: the file itself is written,
    // once the copy is gone. One that cannot be removed is said, and
    // nothing is written.
    close(fd_);
    fd_ = -1;
    if (!drop_temporary(true)) return fail(errno);
    return open_in_place(path);
}

bool FileWriter::open_append(const std::string& path) {
    mode_ = Mode::Append;
    // What an append adds is taken away again should a signal end the
    // process meanwhile; a device or FIFO keeps what it was given.
    hold_.emplace();
    struct stat st;
    for (;;) {
        int existed = look_at(path, &st);
        if (existed < 0) break;
        // Made here only when made new: a file another made meanwhile is
        // theirs.
        if (!existed) {
            fd_ = path_open(path, O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOCTTY | pin_, 0666);
            if (fd_ < 0 && errno != EEXIST) break;
            if (fd_ >= 0) {
                created_ = path;
                old_size_ = 0;
            }
        }
        if (fd_ < 0) fd_ = open_writable(path, O_WRONLY | O_CREAT | O_APPEND | pin_, 0666);
        if (fd_ < 0 || fstat(fd_, &st) != 0) break;
        if (!S_ISREG(st.st_mode)) {
            if (existed) hold_.reset();
            return true;
        }
        // One appender at a time: the old end stays this one's to cut back
        // to, and no other append comes between its bytes. Once another
        // writer had the file first, it is no longer this one's to undo.
        bool waited = false;
        if (int why = in_place_lock(fd_, &waited)) {
            if (waited) old_size_ = -1;
            errno = why;
            break;
        }
        if (fstat(fd_, &st) != 0) break;
        if (st.st_nlink > 0) {
            // A file made here that another writer wrote to first holds
            // their bytes: a failure cuts back to them, never takes it away.
            if (waited || st.st_size > 0) created_.clear();
            old_size_ = st.st_size;
            return true;
        }
        // An append that made the file failed and took it away while this
        // one waited: the name is looked up again.
        close(fd_);
        fd_ = -1;
        created_.clear();
        old_size_ = -1;
    }
    int why = errno;
    abandon();
    return fail(why);
}

bool FileWriter::open_at(int dir_fd, const std::string& name) {
    begin();
    mode_ = Mode::Replace;
    if (name.empty() || name.find('/') != std::string::npos) return fail(ENOENT);
    dir_fd_ = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (dir_fd_ < 0) return fail(errno);
    target_ = name;
    fd_ = open_temporary(dir_fd_, target_, temp_, 0600, &temp_slot_);
    if (fd_ < 0) {
        int why = errno;
        abandon();
        return fail(why);
    }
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
    int fd = fd_, why = 0;
    fd_ = -1;
    switch (mode_) {
    case Mode::Replace: why = commit_replacement(fd); break;
    case Mode::InPlace: why = commit_in_place(fd); break;
    case Mode::Append: why = commit_append(fd); break;
    case Mode::Stream: why = close(fd) == 0 ? 0 : errno; break;
    }
    if (why) fail(why);
    hold_.reset();  // the process ends here when a signal waits
    return why == 0;
}

// A replacement reaches the disk before it takes the name, and the name
// reaches it after: otherwise a power cut can find the rename written and
// the bytes not, and the file empty, its old content and its new both
// lost. A new file has no old content to lose and is left to the system's
// own pace, so that work making many files pays nothing for this.
int FileWriter::commit_replacement(int fd) {
    struct stat st;
    bool replaces = fstatat(dir_fd_, target_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
    // The owner and mode too: the replacement's are set to the old file's.
    int why = replaces ? in_place_sync(fd, true) : 0;
    if (close(fd) != 0 && !why) why = errno;
    if (!why && renameat(dir_fd_, temp_.c_str(), dir_fd_, target_.c_str()) != 0) why = errno;
    if (!why && replaces) sync_folder(dir_fd_);
    drop_temporary(why != 0);
    return why;
}

int FileWriter::commit_in_place(int fd) {
    EndingHold hold;
    Overwrite over;
    int why = in_place_lock(fd);
    if (!why) why = over.write(fd, readable_, 0, pending_.data(), pending_.size(), true);
    pending_.release();
    if (!why) return over.close(fd);
    close(fd);
    return why;
}

// An append writes over none of the old bytes, so nothing of the old
// content waits on a sync: one would cost milliseconds a call for a log
// written a line at a time. A failure the close reports (a network file
// system or a quota telling of a write it refused) still cuts it back.
int FileWriter::commit_append(int fd) {
    return in_place_close(fd, [this](int second) { cut_back(second); });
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

int files_open_for_child(const std::string& path, int flags, mode_t mode) {
    bool reading = (flags & O_ACCMODE) == O_RDONLY;
    Fd f(reading ? open_regular(path, flags | O_NONBLOCK, mode) : open_writable(path, flags, mode));
    if (f.fd < 0) return -1;
    struct stat st;
    if (fstat(f.fd, &st) != 0) return -1;
    if (reading && S_ISFIFO(st.st_mode) && !wait_ready(f.fd, POLLIN)) return -1;
    if (fcntl(f.fd, F_SETFL, fcntl(f.fd, F_GETFL) & ~O_NONBLOCK) != 0) return -1;
    int fd = f.fd;
    f.fd = -1;
    return fd;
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

namespace {

// Writes [n] bytes at [offset] of the file [path] names (with [pin] where a
// link at the name is not to be followed), in place. A file we may write
// but not read is written without the copy of what the write replaces.
// One the write makes is taken away again should it fail, as an append
// does, unless another writer had it first. 0 or the errno.
int write_at(const std::string& path, int pin, const uint8_t* data, size_t n, int64_t offset) {
    for (;;) {
        struct stat st;
        int existed = look_at(path, &st, true);
        if (existed < 0) return errno;
        Fd f(-1);
        bool readable = true, made = false;
        if (!existed) {
            f.fd = path_open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | pin, 0666);
            if (f.fd < 0 && errno != EEXIST) return errno;
            made = f.fd >= 0;
        }
        struct stat mine;
        bool known = made && fstat(f.fd, &mine) == 0;
        if (f.fd < 0) f.fd = open_regular(path, O_RDWR | O_CREAT | pin, 0666);
        if (f.fd < 0 && errno == EACCES) {
            readable = false;
            f.fd = open_regular(path, O_WRONLY | O_CREAT | pin, 0666);
        }
        if (f.fd < 0) return errno;
        int why = fstat(f.fd, &st) != 0 ? errno : 0;
        if (!why && !S_ISREG(st.st_mode)) {
            why = lseek(f.fd, static_cast<off_t>(offset), SEEK_SET) < 0 || !write_all(f.fd, data, n, true) ? errno : 0;
            if (close(std::exchange(f.fd, -1)) != 0 && !why) why = errno;
            return why;
        }
        bool waited = false;
        if (!why) why = in_place_lock(f.fd, &waited);
        if (!why && fstat(f.fd, &st) != 0) why = errno;
        // A write that made the file failed and took it away while this one
        // waited: the name is looked up again.
        if (!why && st.st_nlink == 0) continue;
        // Taken away again on failure only while no other writer wrote to
        // it first, and while the lock is held, so that none writes to it
        // before it goes.
        bool ours = made && !waited && st.st_size == 0;
        auto take_back_ours = [&] {
            if (ours) take_back(path, known ? &mine : nullptr);
        };
        Overwrite over;
        if (!why) why = over.write(f.fd, readable, offset, data, n, false);
        if (!why) return over.close(std::exchange(f.fd, -1), take_back_ours);
        take_back_ours();
        return why;
    }
}

}  // namespace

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
    // A signal that would end the process meanwhile waits for the file to
    // be as it was.
    EndingHold hold;
    int pin = shared_links_open_flag(path);
    *error = pin < 0 ? errno : write_at(path, pin, data, n, offset);
    return *error == 0;
}

bool files_list_dir(const std::string& path, std::vector<std::string>& names) {
    int fd = path_open(path.empty() ? "." : path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fd < 0 ? nullptr : fdopendir(fd);
    if (!d) {
        int failure = errno;
        if (fd >= 0) close(fd);
        errno = failure;
        return false;
    }
    for (;;) {
        // readdir ends the walk and fails alike, with a null entry: only
        // errno tells a failure midway (a failing disk, a network file
        // system), which must never pass for the whole folder.
        errno = 0;
        struct dirent* e = readdir(d);
        if (!e) {
            int failure = errno;
            closedir(d);
            errno = failure;
            if (failure) return false;
            break;
        }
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

int files_hold_current_dir() { return open(".", O_PATH | O_DIRECTORY | O_CLOEXEC); }

bool files_return_to_dir(int held) {
    bool back = fchdir(held) == 0;
    int failure = errno;
    close(held);
    errno = failure;
    return back;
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
