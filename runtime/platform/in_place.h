// Files written over in place: a file with several names, one whose folder
// takes no new file, an append, a write at a position. No copy stands
// beside such a file, so the write itself must be able to go back:
//
// - One writer at a time: the writer takes an exclusive lock on the whole
//   file (a lock of its open file description, or flock where the kernel
//   has none) and keeps it until the file is closed, so that the file ends
//   as one writer's whole content and two appends never interleave. Every
//   writer of this program takes it; readers take none and never wait.
// - Nothing old is let go before the new bytes are known to be in the
//   file: the room is reserved first, the bytes written over are kept (in
//   a private file that has no name, so that a big file needs no memory
//   for its old content: KeptBytes), and
//   the bytes are synced (fdatasync) and the file closed before the write
//   counts as done. A failure at any of these steps, the close included
//   (where network file systems and quotas report a failed write), puts
//   the old bytes back and is reported.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace kel {

// Whether a write should stop: Ctrl-C asks for a halt, or a signal that
// ends the process waits for the writes in place to back out. errno EINTR
// when it should.
bool write_halt_due();

// Takes the exclusive lock of the whole file open (for writing) as [fd],
// waiting while another writer holds it ([waited] set when it did); the
// lock goes with the last descriptor of that opening. A file system that
// keeps no locks is written unlocked. 0, or the errno: EINTR when a halt
// came first.
int in_place_lock(int fd, bool* waited = nullptr);

// Makes sure the bytes written through [fd] have reached the file, with
// [metadata] also its owner, mode and times: 0 or the errno. A file that
// cannot be synced (not a file system's) counts as synced.
int in_place_sync(int fd, bool metadata = false);

// Closes [fd], whose write is done and synced. Where the close fails,
// [undo] gets a second descriptor of the file to put the old content back
// through before that one is closed too. A file that cannot be given a
// second descriptor is put back and closed as failed. 0 or the errno.
template <class Undo>
int in_place_close(int fd, Undo undo) {
    int second = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    int why = second < 0 ? errno : 0;
    if (second < 0) undo(fd);
    if (close(fd) != 0 && !why) why = errno;
    if (second < 0) return why;
    if (why) undo(second);
    close(second);  // the bytes are in the file, or put back: nothing to say
    return why;
}

// The old bytes a write in place may have to put back. They go to a file
// of the temporary folder ($TMPDIR, else /tmp) made without a name
// (O_TMPFILE), which only this process can reach and which nothing leaves
// behind, however the process ends; through a buffer of one slice, so that
// the memory they take is bounded whatever the file's size. Where no such
// file can be had or take them (a file system without unnamed files, a
// full one, a size limit), they are held in memory.
class KeptBytes {
public:
    KeptBytes() = default;
    KeptBytes(const KeptBytes&) = delete;
    KeptBytes& operator=(const KeptBytes&) = delete;
    ~KeptBytes();
    // Keeps the [n] bytes at [offset] of [fd]: 0 or the errno (EINTR when
    // a halt came first, ENOMEM when no memory held them).
    int keep(int fd, int64_t offset, size_t n);
    // Writes the first [n] bytes kept back at [offset] of [fd]. Never
    // halts; what cannot be written back is left (the caller syncs).
    void put_back(int fd, int64_t offset, size_t n);

private:
    int keep_in_file(int fd, int64_t offset, size_t n);

    int file_ = -1;                       // the unnamed file, or -1
    std::unique_ptr<uint8_t[]> memory_;   // or the bytes themselves
    std::unique_ptr<uint8_t[]> slice_;    // the buffer between the two files
    size_t slice_size_ = 0;
};

// A write over the regular file open as [fd] (for reading too where
// [readable], so that what it changes can be put back), kept until the
// file is closed.
class Overwrite {
public:
    // Writes [n] bytes at [offset]; with [cut], the file then ends after
    // them; then syncs. The room is reserved before any byte changes. A
    // failure puts the file back as it was (only what was written over
    // yet, so that a stopped write is undone as soon); a file that cannot
    // be read back is not written past the size limit, where nothing could
    // be put back. The caller holds the lock and an EndingHold, whose
    // signal stops the write like a halt. 0 or the errno.
    int write(int fd, bool readable, int64_t offset, const uint8_t* data, size_t n, bool cut);
    // Closes [fd] once the write succeeded; a close that fails puts the
    // old bytes back (in_place_close), then runs [also] while the file is
    // still open, and so locked. 0 or the errno.
    template <class Also>
    int close(int fd, Also also) {
        return in_place_close(fd, [this, &also](int second) {
            put_back(second);
            also();
        });
    }
    int close(int fd) {
        return close(fd, [] {});
    }

private:
    // The old bytes back through [fd] and the old end, synced. Takes no
    // new room, so it works on a full disk.
    void put_back(int fd);

    KeptBytes old_;                   // the bytes at [offset_] that the write covers or cuts off
    size_t kept_ = 0;                 // ... how many
    int64_t offset_ = 0;
    int64_t size_ = 0;                // the file's size before
    size_t changed_ = 0;              // bytes of old_ written over so far
};

}  // namespace kel
