// Fuzz target for the library's paths and URLs: any text goes through
// decode-url (and encode-url of what it gives), to-kel-file, clean-path,
// split-path, dirize and suffix?, as a string!, a file! and a url!. Errors
// are expected; nothing may crash, leave frames or cells behind, or leave
// an exit pending, and to-local-file gives back the text that to-kel-file
// was given. The bytes, taken as a name the system gave (or as an
// environment value), come back from the text they make byte for byte.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/datatypes/file.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_run.h"

using namespace kel;

namespace {

// Each call runs under attempt, so one failing does not hide the others.
const char kProgram[] =
    "fz-bad: false\n"
    "foreach fz-value reduce [fz-text to file! fz-text to url! fz-text] [\n"
    "    attempt [if fz-parts: decode-url fz-value [encode-url fz-parts]]\n"
    "    attempt [unless (to string! fz-value) == to-local-file to-kel-file fz-value [fz-bad: true]]\n"
    "    attempt [clean-path/only fz-value]\n"
    "    attempt [clean-path/dir fz-value]\n"
    "    attempt [split-path fz-value]\n"
    "    attempt [dirize fz-value]\n"
    "    attempt [suffix? fz-value]\n"
    "]\n"
    "fz-bad\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::boot_quiet_once();
    if (size > 4096) return 0;
    RootedCell text;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    string_make(text.get(), static_cast<uint32_t>(size) + 1, 1, TYPE_FILE);
    file_append_os_name(text.get(), bytes);
    check(file_os_path(text.get()) == bytes);
    string_make(text.get(), static_cast<uint32_t>(size) + 1);
    file_append_os_text(text.get(), bytes);
    check(file_os_path(text.get()) == bytes);
    string_make(text.get(), static_cast<uint32_t>(size) + 1);
    string_append_utf8(text.get(), bytes.data(), size);
    check(fuzz::text_program_passes(kProgram, text.get()));
    return 0;
}
