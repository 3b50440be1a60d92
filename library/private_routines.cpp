// The library's routines over private folders (see private_routines.h).
#include "library/private_routines.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "library/routines.h"
#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/file.h"
#include "runtime/datatypes/string.h"
#include "runtime/eval/exits.h"
#include "runtime/eval/natives/sys_values.h"
#include "runtime/platform/files.h"
#include "runtime/platform/private_paths.h"
#include "runtime/platform/terminal.h"

namespace kel {

namespace {

// A file! of the path [bytes], into [out].
Cell* file_of(Cell* out, const std::string& bytes) {
    string_make(out, series_count_checked(bytes.size()), 1, TYPE_FILE);
    file_append_os_name(out, bytes);
    return out;
}

// Raises the access error [id] naming the file or folder [path], with
// [cause] (if any) as its second argument: what the settings' message
// adds to the line.
[[noreturn]] void raise_naming(const char* id, const std::string& path, const std::string& cause = "") {
    Cell file{TYPE_NONE, 0, 0, 0}, why{TYPE_NONE, 0, 0, 0};
    GcRootCell keep_file(&file), keep_why(&why);
    file_of(&file, path);
    if (cause.empty()) error_raise(ErrCat::Access, id, &file);
    string_make_utf8(&why, cause);
    error_raise(ErrCat::Access, id, &file, &why);
}

// A name below a private root: the folders on its way and its last name.
struct Below {
    std::string root, folders, leaf;
};

Below below_of(Cell* const* args, bool has_leaf) {
    Below at{file_os_path_checked(args[0], "no-create"), file_os_path(args[1]), ""};
    if (at.folders.find('\0') != std::string::npos) error_raise(ErrCat::Access, "no-create", args[1]);
    if (!has_leaf) return at;
    size_t slash = at.folders.rfind('/');
    at.leaf = slash == std::string::npos ? at.folders : at.folders.substr(slash + 1);
    at.folders.resize(slash == std::string::npos ? 0 : slash);
    if (at.leaf.empty()) error_raise(ErrCat::Access, "cannot-open", args[1]);
    return at;
}

// Opens the private folder [at] names, or raises why it cannot be used.
void open_folder(PrivateFolder& folder, const Below& at) {
    switch (folder.open(at.root, at.folders)) {
    case PrivateResult::Private: return;
    case PrivateResult::CannotMake: raise_naming("no-create", folder.reached(), std::strerror(folder.error()));
    case PrivateResult::CannotOpen: raise_naming("cannot-open", folder.reached(), std::strerror(folder.error()));
    case PrivateResult::NotPrivate: raise_naming("not-private", folder.reached());
    }
}

// The bound a limit argument sets: an integer!'s bytes (none below 0), or,
// for none!, as many as a value holds.
size_t limit_of(const Cell* limit) {
    if (!limit->is(TYPE_INTEGER)) return kSeriesMaxBytes;
    int32_t n = static_cast<int32_t>(limit->data2);
    return n < 0 ? 0 : static_cast<size_t>(n);
}

// Why a file was left as it is, in words.
std::string cause_of(const PrivateRefusal& why, size_t max) {
    switch (why.kind) {
    case PrivateRefusal::NotRegular: return "not a regular file";
    case PrivateRefusal::NotOwned: return "another user owns it";
    case PrivateRefusal::LinkNotOwned: return "a link another user owns";
    case PrivateRefusal::TooLarge: return "larger than " + std::to_string(max) + " bytes";
    case PrivateRefusal::Failed: return std::strerror(why.error);
    case PrivateRefusal::None: break;
    }
    return "";
}

// What the file the arguments of private-read name holds (a string! with
// [text], else a binary!): none when nothing has the name, false when it
// is refused (or, with [raise], the error cannot-open naming it and why).
const Cell* read_file(Cell* const* args, bool text, bool raise) {
    Below at = below_of(args, true);
    PrivateFolder folder;
    open_folder(folder, at);
    FileBytes bytes;
    PrivateRefusal why;
    size_t max = limit_of(args[2]);
    RegularRead found = private_read(folder, at.leaf, max, &bytes, &why);
    if (terminal_halt_due()) exits_halt_due();  // Ctrl-C stopped the read
    if (found == RegularRead::Missing) return routine_return(Cell{TYPE_NONE, 0, 0, 0});
    if (found == RegularRead::Refused) {
        if (raise) raise_naming("cannot-open", folder.reached() + at.leaf, cause_of(why, max));
        return routine_return_logic(false);
    }
    Cell out{TYPE_NONE, 0, 0, 0};
    GcRootCell keep(&out);
    if (text) file_text_value(&out, bytes, false);
    else binary_make_bytes(&out, bytes.data(), bytes.size());
    return routine_return(out);
}

}  // namespace

const Cell* lib_make_private(Cell* const* args, uint32_t) {
    PrivateFolder folder;
    open_folder(folder, below_of(args, false));
    return routine_return_unset();
}

const Cell* lib_private_read(Cell* const* args, uint32_t) { return read_file(args, args[3]->data1, false); }

const Cell* lib_private_load(Cell* const* args, uint32_t) { return read_file(args, false, true); }

const Cell* lib_private_write(Cell* const* args, uint32_t) {
    Below at = below_of(args, true);
    PrivateFolder folder;
    open_folder(folder, at);
    // Nothing collects while the write reads the series' bytes.
    PrivateRefusal why;
    if (private_write(folder, at.leaf, binary_head(args[2]), binary_length(args[2]), &why)) {
        return routine_return_unset();
    }
    std::string path = folder.reached() + at.leaf;
    // Ctrl-C, a full disk and a lack of memory end it as they end a write;
    // anything else is said with its cause.
    bool failed = why.kind == PrivateRefusal::Failed;
    if (failed && (terminal_halt_due() || files_error_is_no_space(why.error) || why.error == ENOMEM)) {
        Cell file{TYPE_NONE, 0, 0, 0};
        GcRootCell keep(&file);
        file_raise_write_failure(file_of(&file, path), why.error);
    }
    raise_naming("no-create", path, cause_of(why, 0));
}

const Cell* lib_private_exists_q(Cell* const* args, uint32_t) {
    Below at = below_of(args, true);
    PrivateFolder folder;
    open_folder(folder, at);
    return routine_return_logic(private_exists(folder, at.leaf));
}

}  // namespace kel
