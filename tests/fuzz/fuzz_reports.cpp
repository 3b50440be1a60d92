// Fuzz target for error reports of data: any bytes, as the text a script
// loads and as the arguments of a raised error (a tag, an issue, an email,
// a string, a file, a word where the text can name one, a block of them),
// give reports whose only control characters are tabs and line feeds;
// everything else, NUL, ESC and C1 among it, is written escaped. Forming a
// report never raises, and leaves no frame, cell or exit behind. The
// console's escaping of what it shows leaves none either (with tabs and
// line feeds too when asked), and changes a text without them not at all.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_run.h"

using namespace kel;

namespace {

const char kProgram[] =
    "fz-controls: charset [#\"^@\" - #\"^H\" #\"^K\" - #\"^_\" #\"^~\" - #\"^(9F)\"]\n"
    "fz-raw: false\n"
    "fz-report: func [code] [\n"
    "    if error? fz-e: try code [if find form fz-e fz-controls [fz-raw: true]]\n"
    "]\n"
    "fz-report [load fz-text]\n"
    "fz-report [transcode/next fz-text]\n"
    "fz-values: reduce [fz-text]\n"
    "foreach fz-type [tag! issue! email! file! word!] [attempt [append fz-values to get fz-type fz-text]]\n"
    "append/only fz-values copy fz-values\n"
    "foreach fz-value fz-values [fz-report [cause-error 'script 'invalid-arg reduce [fz-value]]]\n"
    "fz-e: make error! fz-text\n"
    "fz-e/where: fz-text\n"
    "if find form fz-e fz-controls [fz-raw: true]\n"
    "if find _escape-controls fz-text false fz-controls [fz-raw: true]\n"
    "if find _escape-controls fz-text true union fz-controls charset [#\"^-\" #\"^/\"] [fz-raw: true]\n"
    "if all [not find fz-text fz-controls  not strict-equal? fz-text _escape-controls fz-text false] [fz-raw: true]\n"
    "fz-raw\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::boot_quiet_once();
    if (size > 4096) return 0;
    RootedCell text;
    string_make(text.get(), static_cast<uint32_t>(size) + 1);
    string_append_utf8(text.get(), reinterpret_cast<const char*>(data), size);
    check(fuzz::text_program_passes(kProgram, text.get()));
    return 0;
}
