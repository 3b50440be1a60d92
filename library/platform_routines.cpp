// The library's routines that reach the platform layer (see
// platform_routines.h).
#include "library/platform_routines.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "library/routines.h"
#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/datatypes/file.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/natives/sys_values.h"
#include "runtime/eval/exits.h"
#include "runtime/eval/spec_text.h"
#include "runtime/eval/stack.h"
#include "runtime/platform/files.h"
#include "runtime/platform/process.h"
#include "runtime/platform/terminal.h"

namespace kel {

// The path is turned into the platform's form first; when the change is refused, cannot-open names
// the argument as it was given, not the converted path.
const Cell* lib_set_current_dir(Cell* const* args, uint32_t) {
    if (!files_change_dir(file_os_path_checked(args[0], "cannot-open"))) error_raise(ErrCat::Access, "cannot-open", args[0]);
    return routine_return_unset();
}

const Cell* lib_hold_folder(Cell* const*, uint32_t) {
    // A negative result means no descriptor could be had, and errno is read straight after the
    // call, while it still holds the platform's cause.
    int held = files_hold_current_dir();
    if (held < 0) file_raise_cause("current folder", errno);
    return routine_return_integer(held);
}

const Cell* lib_return_to_folder(Cell* const* args, uint32_t) {
    // The descriptor comes from the integer cell's data2, narrowed to 32 bits; a failure reports
    // errno's cause as hold-folder does.
    if (!files_return_to_dir(static_cast<int32_t>(args[0]->data2))) file_raise_cause("current folder", errno);
    return routine_return_unset();
}

const Cell* lib_create_dir(Cell* const* args, uint32_t) {
    if (!files_make_dir(file_os_path_checked(args[0], "no-create"))) error_raise(ErrCat::Access, "no-create", args[0]);
    return routine_return_unset();
}

const Cell* lib_user_id(Cell* const*, uint32_t) {
    // This is the effective user id, not the real one.
    return routine_return_integer(static_cast<int32_t>(geteuid()));
}

const Cell* lib_exists_q(Cell* const* args, uint32_t) {
    std::string path = file_os_path(args[0]);
    // files_query runs only for a path that file_os_path_usable accepts, so an unusable path
    // answers false without being queried.
    return routine_return_logic(file_os_path_usable(path) && files_query(path).kind != FileKind::Missing);
}

const Cell* lib_os_info(Cell* const*, uint32_t) {
    OsInfo info = os_info();
    Cell spec;
    // The spec names all four fields, so each later object_find_field lookup finds its slot; it
    // stays rooted while object_construct allocates.
    block_from_text("name: none arch: none version: none build: none", &spec);
    GcRootCell keep_spec(&spec);
    Cell* object = object_construct(&spec, nullptr, false);
    auto set = [object](const char* field, const Cell* value) {
        Cell word;
        word_from_cstring(&word, field);
        object_set_field(object, static_cast<uint32_t>(object_find_field(object, &word)), value);
    };
    // One rooted cell carries each field's value in turn, since making a string, word or tuple
    // allocates.
    Cell value{TYPE_NONE, 0, 0, 0};
    GcRootCell keep_value(&value);
    set("name", string_make_utf8(&value, info.name));
    set("arch", word_from_cstring(&value, info.arch.c_str()));
    // Each release number is narrowed to a byte for the tuple, so 6.8.12 becomes the tuple 6.8.12,
    // and a number above 255 keeps only its low eight bits.
    const uint8_t version[3] = {uint8_t(info.version[0]), uint8_t(info.version[1]), uint8_t(info.version[2])};
    set("version", tuple_make_at(&value, version, 3));
    cell_set(&value, TYPE_INTEGER, 0, static_cast<uint32_t>(info.build));
    set("build", &value);
    // The object cell is returned directly rather than through routine_return.
    return object;
}

const Cell* lib_write_stdout(Cell* const* args, uint32_t) {
    file_write_stdout(args[0]);
    return routine_return_unset();
}

}  // namespace kel
