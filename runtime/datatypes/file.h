// file!: a string that names a file or directory as a POSIX path.
//
// Cell: the string! layout (header type 8, data1 head index in units, data2
// node, data3 0). '/' separates names; a directory's name ends in '/'. The
// local form of a path is the path itself, made absolute on request by
// prefixing the current directory. file! inherits most actions from url!.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "runtime/eval/actions.h"
#include "runtime/core/cell.h"
#include "runtime/eval/natives/sys_values.h"
#include "runtime/platform/files.h"
#include "runtime/platform/shared_library.h"

namespace kel {

// Names as the system has them are bytes, most often UTF-8. A byte that is
// no part of a valid UTF-8 sequence stands in a string as U+DC00 + byte
// (U+DC80 to U+DCFF), a character that valid UTF-8 never gives; turned
// back into bytes it is that byte again, so every name read from the system
// reaches the same file. All other characters go as UTF-8 (lone surrogates
// in their three-byte form).
//
// The bytes of a path, a name or a command from the head of [text] (any
// string type), for the platform calls.
std::string file_os_path(const Cell* text);
// Appends the characters of [bytes] that the system gave as a name, a path
// or an argument.
void file_append_os_name(Cell* str, std::string_view bytes);
// As file_append_os_name, for text the program may have handed to the
// system itself (environment values): a lone surrogate in its three-byte
// form, the form file_os_path gives it, is that surrogate again, so text
// given out comes back the same. The forms of U+DC80-U+DCFF still stand
// for their three bytes, so the bytes given in come back the same too.
void file_append_os_text(Cell* str, std::string_view bytes);
// False for a path the platform cannot name (empty, or holding NUL, which
// would silently shorten it).
bool file_os_path_usable(const std::string& path);
// The platform path of [file], or the access error [id] naming the file
// when the platform cannot name it.
std::string file_os_path_checked(const Cell* file, const char* id);

// Raises the failure of what [what] names ("standard input", "current
// folder") with errno [error]: internal `no-memory` when memory was short,
// else access `cannot-open` with "what: the cause".
[[noreturn]] void file_raise_cause(std::string_view what, int error);

// Raises the error of a write to [file] that failed with errno [error]:
// access `no-space` when the bytes found no room (a full disk, a quota, a
// size limit), internal `no-memory` when memory was short, else access
// `cannot-open` naming the file and, unless the errno speaks of the name
// alone (no such file, a folder where a file is meant), the cause the
// system gave ("%f.txt: Too many open files").
[[noreturn]] void file_raise_write_failure(const Cell* file, int error);
// Raises the failure to open a shared library a service needs: internal
// `no-memory` when memory was short, else access `cannot-open` with the
// library's name and the cause ("libpng16.so.16: not installed").
[[noreturn]] void file_raise_library_failure(const SharedLibraryFailure& why);

// Reads into the empty [out] the bytes of a file from byte [offset], at
// most [part] of them (-1: to the end). A file longer than [max] bytes, more
// than any value holds (a device that never ends, such as /dev/zero), raises
// internal `no-memory` once max + 1 bytes are read, instead of growing the
// buffer until the process dies. False when the file cannot be read.
bool file_read_bytes(const std::string& path, FileBytes& out, int64_t offset = 0, int64_t part = -1,
                     size_t max = kSeriesMaxBytes);

// The text read gives for the bytes of a file: a string! (UTF-8, a leading
// byte-order mark dropped, CR LF read as LF) or, with [lines], a block! of
// its lines; written into [out]. Bytes that are not UTF-8 raise invalid-utf8.
Cell* file_text_value(Cell* out, std::string text, bool lines);
Cell* file_text_value(Cell* out, FileBytes& bytes, bool lines);

// Writes [data] to standard output as write puts it into a file: a string
// as UTF-8, a binary's bytes, any other value molded.
void file_write_stdout(const Cell* data);

// Appends the current directory, ending in '/'. One that cannot be named
// (deleted) raises access cannot-open with a text naming the cause: a
// relative path is never taken from the root instead.
void file_append_current_dir(Cell* target);

// Appends the local form of [file] to [target]: its characters, which with
// [full] a relative path has the current directory (ending in '/') before.
void file_to_local_string(const Cell* file, Cell* target, bool full);

// Action implementations (slot signatures of runtime/actions.h).
int32_t file_mold(const Cell* value, Cell* buffer, bool only, bool all, bool flat, const Cell* part, int32_t limit,
                  int32_t indent);
Cell* file_delete(Cell* value);
Cell* file_query(Cell* value);
Cell* file_read(Cell* source, const ReadArgs& args);
Cell* file_rename(Cell* from, Cell* to);
Cell* file_write(Cell* destination, Cell* data, const WriteArgs& args);

// Registers file! (after url!).
void file_init();

}  // namespace kel
