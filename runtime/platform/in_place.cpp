// Files written over in place (see in_place.h).
#include "runtime/platform/in_place.h"

#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <new>

#include "runtime/platform/ending_signals.h"
#include "runtime/platform/terminal.h"

namespace kel {

bool write_halt_due() {
    if (!terminal_halt_due() && !ending_signal_noted()) return false;
    errno = EINTR;
    return true;
}

namespace {

// Writes [n] bytes at [offset] of a file, a slice at a time; [written]
// counts the bytes that reached the file, a failed write's too. With
// [halts], a halt due ends it between slices (false, errno EINTR);
// putting back what a failed write changed never halts.
bool write_all_at(int fd, const uint8_t* p, size_t n, int64_t offset, bool halts, size_t* written) {
    while (n > 0) {
        if (halts && write_halt_due()) return false;
        ssize_t w = pwrite(fd, p, std::min(n, kTerminalHaltSlice), static_cast<off_t>(offset));
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
        offset += w;
        *written += static_cast<size_t>(w);
    }
    return true;
}

// Reads exactly [n] bytes at [offset], a slice at a time; a file that ends
// before is EIO, a halt due EINTR.
bool read_all_at(int fd, uint8_t* p, size_t n, int64_t offset) {
    while (n > 0) {
        if (write_halt_due()) return false;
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
        size_t n = static_cast<size_t>(std::min<int64_t>(end - at, sizeof kZeros)), written = 0;
        if (!write_all_at(fd, kZeros, n, at, true, &written)) return errno;
    }
    return 0;
}

// Whether a file of [end] bytes passes the process's file size limit.
bool beyond_size_limit(int64_t end) {
    struct rlimit lim;
    return getrlimit(RLIMIT_FSIZE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY &&
           static_cast<uint64_t>(end) > static_cast<uint64_t>(lim.rlim_cur);
}

// Tries the lock once: 0 when taken (or when the file system keeps none),
// EAGAIN while another writer holds it, else the errno.
int try_lock(int fd, bool& by_description) {
    for (;;) {
        int rc;
        if (by_description) {
            struct flock whole = {};
            whole.l_type = F_WRLCK;
            whole.l_whence = SEEK_SET;  // from 0 with length 0: the whole file, however it grows
            rc = fcntl(fd, F_OFD_SETLK, &whole);
        } else {
            rc = flock(fd, LOCK_EX | LOCK_NB);
        }
        if (rc == 0) return 0;
        int why = errno;
        if (why == EINTR) continue;
        if (by_description && why == EINVAL) {
            by_description = false;  // a kernel without locks of open file descriptions
            continue;
        }
        if (why == EAGAIN || why == EACCES || why == EWOULDBLOCK) return EAGAIN;
        return why == ENOLCK || why == EOPNOTSUPP || why == ENOSYS || why == EINVAL ? 0 : why;
    }
}

}  // namespace

int in_place_lock(int fd, bool* waited) {
    bool by_description = true;
    // A wait that Ctrl-C or an ending signal cuts short (the handlers
    // interrupt it), looked at again after a pause that grows to 10 ms:
    // a blocking wait could start just after a signal and miss it.
    long pause_ns = 1000000;
    for (;;) {
        if (write_halt_due()) return EINTR;
        int why = try_lock(fd, by_description);
        if (why != EAGAIN) return why;
        if (waited) *waited = true;
        struct timespec pause = {0, pause_ns};
        ppoll(nullptr, 0, &pause, nullptr);
        pause_ns = std::min(pause_ns * 2, 10000000L);
    }
}

int in_place_sync(int fd, bool metadata) {
    int rc;
    do rc = metadata ? fsync(fd) : fdatasync(fd);
    while (rc != 0 && errno == EINTR);
    return rc == 0 || errno == EINVAL || errno == EROFS ? 0 : errno;
}

KeptBytes::~KeptBytes() {
    if (file_ >= 0) ::close(file_);
}

int KeptBytes::keep(int fd, int64_t offset, size_t n) {
    if (n == 0) return 0;
    int why = keep_in_file(fd, offset, n);
    if (why != ENOSPC) return why;
    slice_.reset();
    memory_.reset(new (std::nothrow) uint8_t[n]);
    if (!memory_) return ENOMEM;
    return read_all_at(fd, memory_.get(), n, offset) ? 0 : errno;
}

// 0 once the bytes are in the unnamed file; ENOSPC where that file could
// not be made or take them (and memory is to hold them), else the errno
// of the read of [fd] or the halt.
int KeptBytes::keep_in_file(int fd, int64_t offset, size_t n) {
    slice_size_ = std::min(n, kTerminalHaltSlice);
    slice_.reset(new (std::nothrow) uint8_t[slice_size_]);
    if (!slice_) return ENOSPC;
    const char* dir = std::getenv("TMPDIR");
    if (!dir || dir[0] != '/') dir = "/tmp";
    // O_EXCL: the file can never be given a name.
    do file_ = open(dir, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    while (file_ < 0 && errno == EINTR);
    if (file_ < 0) return ENOSPC;
    for (size_t at = 0; at < n;) {
        size_t part = std::min(n - at, slice_size_), written = 0;
        if (!read_all_at(fd, slice_.get(), part, offset + static_cast<int64_t>(at))) return errno;
        if (!write_all_at(file_, slice_.get(), part, static_cast<int64_t>(at), true, &written)) {
            int why = errno;
            ::close(file_);
            file_ = -1;
            return why == EINTR ? EINTR : ENOSPC;
        }
        at += part;
    }
    return 0;
}

void KeptBytes::put_back(int fd, int64_t offset, size_t n) {
    size_t written = 0;
    if (file_ < 0) {
        (void)!write_all_at(fd, memory_.get(), n, offset, false, &written);
        return;
    }
    for (size_t at = 0; at < n;) {
        size_t part = std::min(n - at, slice_size_);
        ssize_t r = pread(file_, slice_.get(), part, static_cast<off_t>(at));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return;
        if (!write_all_at(fd, slice_.get(), static_cast<size_t>(r), offset + static_cast<int64_t>(at), false, &written))
            return;
        at += static_cast<size_t>(r);
    }
}

int Overwrite::write(int fd, bool readable, int64_t offset, const uint8_t* data, size_t n, bool cut) {
    struct stat st;
    if (fstat(fd, &st) != 0) return errno;
    offset_ = offset;
    size_ = st.st_size;
    changed_ = kept_ = 0;
    int64_t end = offset + static_cast<int64_t>(n);
    // What the write covers, and with [cut] all that follows, which the
    // cut lets go of before the sync and the close have said yes. Read
    // over at once, so left uncleared.
    int64_t kept = cut ? size_ : std::min(end, size_);
    if (readable && offset < kept) {
        kept_ = static_cast<size_t>(kept - offset);
        if (int why = old_.keep(fd, offset, kept_)) return kept_ = 0, why;
    }
    int error = reserve_room(fd, size_, offset, end);
    if (!error && !readable && beyond_size_limit(end)) error = EFBIG;
    size_t written = 0;
    if (!error && !write_all_at(fd, data, n, offset, true, &written)) error = errno;
    changed_ = std::min(kept_, error ? written : n);
    if (!error && cut && end < size_) {
        if (ftruncate(fd, static_cast<off_t>(end)) != 0) error = errno;
        else changed_ = kept_;
    }
    if (!error) error = in_place_sync(fd);
    if (error) put_back(fd);
    return error;
}

void Overwrite::put_back(int fd) {
    old_.put_back(fd, offset_, changed_);
    (void)!ftruncate(fd, static_cast<off_t>(size_));
    (void)!in_place_sync(fd);
}

}  // namespace kel
