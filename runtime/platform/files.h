// Local files and directories: POSIX paths given as bytes. '/' is the only
// separator; every other byte but NUL (':' and '\' among them) may stand in
// a name. A path may be of any length: one the kernel does not take whole
// is reached through the folders on its way (path_at.h), so whatever a
// write makes can be read, listed, changed to and removed.
//
// Nothing here raises: every routine reports failure in its result and the
// caller turns it into the value or error the language asks for. Reads take
// one pass into a growing buffer, so files of unknown size (pipes, FIFOs,
// /proc entries) are read whole and only once.
//
// Ctrl-C is heard: reads and writes go a slice at a time, waits for a FIFO's
// other end or for a pipe's data or room poll, and when a halt is due
// (terminal_halt_due) the routine fails with errno EINTR, a write undone as
// any failed write is.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/platform/ending_signals.h"

namespace kel {

enum class FileKind : uint8_t { Missing, File, Directory, Other };

struct FileInfo {
    FileKind kind = FileKind::Missing;
    int64_t size = 0;          // bytes; 0 for directories
    int64_t modified_sec = 0;  // seconds since 1970-01-01 UTC
    int32_t modified_nsec = 0;
};

// A path that names a directory by its spelling: it ends in '/', or it is
// "." or "..", or ends in one of them after a slash.
bool files_path_is_dir(const std::string& path);

FileInfo files_query(const std::string& path);

// Bytes read from a file: a heap block that grows without clearing what it
// adds (the read overwrites it at once), so reading a large file costs one
// copy from the kernel and nothing more.
class FileBytes {
public:
    FileBytes() = default;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    // A move hands the block over: the bytes are never copied.
    FileBytes(FileBytes&& other) noexcept { swap(other); }
    FileBytes& operator=(FileBytes&& other) noexcept {
        release();
        swap(other);
        return *this;
    }
    ~FileBytes();
    void swap(FileBytes& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::string_view view() const { return {reinterpret_cast<const char*>(data_), size_}; }
    // Room for [n] more bytes after the end; where they go.
    uint8_t* grow(size_t n);
    // The end moved by [n] bytes that were written into the room.
    void commit(size_t n) { size_ += n; }
    // Keeps the first [n] bytes (n at most the size).
    void truncate(size_t n) { size_ = n < size_ ? n : size_; }
    void release();

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0, capacity_ = 0;
};

// A file written in pieces that ends complete or as it was. A replacement
// goes to a temporary file beside it, which only this user may open until
// it has the file's owner (where allowed) and mode (a new file's as the
// umask gives it), and which takes the file's name at commit(); a symbolic
// link keeps naming the file, except that one in a shared sticky directory
// is followed only as shared_links.h says (else EACCES). Only a file the
// process may write is replaced, and every name that can be read can be
// written: the temporary's name is shortened where it would pass the file
// system's limit. While it exists the temporary is registered with
// temp_files, so a signal that ends the process removes it.
// Where a rename would change what the name means (a file with several hard
// links) or the copy cannot be made (a directory that takes no new file, an
// owner that cannot be given, no room for a new name), the file is written
// over in place at commit() (in_place.h): under an exclusive lock of the
// whole file, the room for the new bytes reserved before any old byte
// changes, and the bytes written over kept to be put back should a later
// step fail, up to the sync and the close. A device or FIFO is written as
// the bytes come. An append holds the same lock from open() to commit(), so
// that appends never interleave, and is cut back to the old end (a file it
// made is removed) unless committed, a sync or close that fails included.
// Destroyed uncommitted, the write is undone. A signal that would end the
// process while a file is written in place or appended to stops the write,
// which is undone before the process ends (ending_signals.h).
//
// Only "no such file" from the look at the name means that there is no
// file: any other failure of it is reported, and nothing is written. A copy
// abandoned for the file itself that cannot be removed is reported too.
class FileWriter {
public:
    FileWriter() = default;
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;
    ~FileWriter();

    // False when the file cannot be opened (missing directory, a directory
    // of that name, no permission).
    bool open(const std::string& path, bool append);
    // A replacement of the file [name] (a name, no slash) in the folder
    // open as [dir_fd], which the writer keeps a copy of: always through a
    // temporary there, of mode 0600, renamed over the name at commit(), so
    // that whatever had the name is replaced, never written through. For
    // folders whose own checks stand for their files (private_paths.h).
    bool open_at(int dir_fd, const std::string& name);
    // False once any write failed (a full disk, a size limit); later writes
    // do nothing.
    bool write(const void* data, size_t n);
    // Makes the written bytes the file's; false, with the file as it was,
    // when anything failed.
    bool commit();
    // Why open, write or commit failed: the errno of the first failure
    // (ENOSPC, EDQUOT or EFBIG when the bytes found no room, ENOMEM when
    // the bytes of an in-place write could not be held), 0 when none.
    int error() const { return error_; }

private:
    enum class Mode : uint8_t { Replace, InPlace, Stream, Append };
    // What an earlier use left dropped (undone where uncommitted).
    void begin();
    bool open_append(const std::string& path);
    // The replacement's temporary in dir_fd_ beside target_, like the file
    // [old] (null: a new file), or the file [path] written in place where
    // the copy cannot be made.
    bool open_replacement(const std::string& path, const struct stat* old);
    bool open_in_place(const std::string& path);
    // Each closes [fd]: 0 or the errno, with the file as it was.
    int commit_replacement(int fd);
    int commit_in_place(int fd);
    int commit_append(int fd);
    // An append undone through [fd]: cut back to the old end, or the file
    // it made removed.
    void cut_back(int fd);
    bool fail(int error);
    // A replacement's temporary, removed with [remove], is no longer ours;
    // false, errno set, when it could not be removed.
    bool drop_temporary(bool remove);
    void abandon();

    Mode mode_ = Mode::Replace;
    int fd_ = -1;
    int dir_fd_ = -1;            // a replacement: the directory of the file
    std::string temp_, target_;  // ... and the names there of the temporary and of the file
    int temp_slot_ = -1;         // the temporary's place in the temp_files registry
    int pin_ = 0;                // O_NOFOLLOW where a link put in place of the name is not to be followed
    FileBytes pending_;          // written in place: the new bytes, put in at commit
    bool readable_ = false;      // written in place: the old bytes can be read back
    int64_t old_size_ = -1;      // an append to a regular file: its size before
    std::string created_;        // an append that made the file: its name
    bool failed_ = false;
    int error_ = 0;
    // An append to a regular file, until committed or undone: a signal
    // that would end the process waits for the undoing (ending_signals.h).
    // (A write in place holds one through its commit.)
    std::optional<EndingHold> hold_;
};

// What a read of a regular file found.
enum class RegularRead { Missing, Refused, Read };
// Reads the file open as [fd] into the empty [out] only when it is a
// regular file of at most [max] bytes: Read then; Refused for anything else
// (a FIFO, a device, a directory, a larger file, one that cannot be read, a
// read that Ctrl-C stopped), which is left as it is. It never waits: a
// FIFO or device is never read. (Missing is for callers that look the
// name up first.)
RegularRead files_read_regular_fd(int fd, size_t max, FileBytes* out);

// Opens [path] with [flags] (and [mode] when it is made) as a child
// process's standard stream, close-on-exec and blocking: a FIFO opened for
// writing waits for a reader, one opened for reading for a writer's bytes
// or end. A wait ends when a halt is due (-1, errno EINTR); -1 with errno
// set for a path that cannot be opened, a directory among them.
int files_open_for_child(const std::string& path, int flags, mode_t mode);

// Size in bytes of a regular file opened for reading; -1 when it cannot be
// opened or sized.
int64_t files_size(const std::string& path);

// Reads from byte [offset] at most [limit] bytes (-1: to the end), appending
// to [out]. False when the file cannot be opened or read.
bool files_read(const std::string& path, FileBytes& out, int64_t offset = 0, int64_t limit = -1);

// Writes [n] bytes: replacing the file, appending, or (offset >= 0) over the
// existing contents from that byte on, following links as FileWriter does.
// False on any failure, with its errno in [error] when given; a failure
// never leaves a torn file: a replacement is made as FileWriter makes it;
// an overwrite is written in place as FileWriter writes one (locked, its
// room reserved first, synced and closed before it counts), and one that
// still fails has what it added cut off again and what it wrote over put
// back.
bool files_write(const std::string& path, const uint8_t* data, size_t n, bool append = false,
                 int64_t offset = -1, int* error = nullptr);

// Whether [error] (an errno) says the bytes found no room: a full disk, a
// full quota, or the size limit of the file or the process.
bool files_error_is_no_space(int error);

// The entries of a directory, sorted by byte order, without "." and "..";
// directories carry a trailing '/'. False, with errno saying why, when it
// cannot be listed, also when reading it failed midway.
bool files_list_dir(const std::string& path, std::vector<std::string>& names);

// Removes a file, or an empty directory when [path] is spelt as one
// (files_path_is_dir): a directory's plain name removes nothing.
bool files_delete(const std::string& path);
// Renames a file or directory; false, changing nothing, when [to] exists.
bool files_rename(const std::string& from, const std::string& to);
bool files_make_dir(const std::string& path);

// The current directory, ending in '/'; "" when it cannot be named (it was
// deleted, or lies outside the process's root), with errno saying why.
std::string files_current_dir();
bool files_change_dir(const std::string& path);
// A descriptor of the current directory, to come back to one that cannot
// be named; -1 with errno when none can be had.
int files_hold_current_dir();
// Makes the directory [held] names current again and closes [held]; false
// with errno when it cannot be entered (it is closed all the same).
bool files_return_to_dir(int held);

}  // namespace kel
