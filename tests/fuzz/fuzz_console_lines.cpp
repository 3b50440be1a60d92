// Differential fuzz target for the console's multi-line input: the lines of
// an input are checked for open delimiters one at a time, as the loop checks
// them (each new line scanned after what the lexer had open), and each time
// the same outcome and the same open delimiters must come as from a check
// of everything typed so far. A check never raises.
//
// Each input byte picks a fragment of text from a table of the lexer's
// delimiters and tokens, so that blocks, parens, paths, strings, binaries,
// tags and raw strings open and close across lines.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/string.h"
#include "runtime/eval/stack.h"
#include "tests/fuzz/fuzz_run.h"

using namespace kel;

namespace {

const char* const kFragments[] = {
    "[", "]", "(", ")", "{", "}", "#{", "#[", "%{", "}%", "%%{", "<t", ">", "\"", "a", "12", "a/",
    "/b", "a/(", ",", " ", "; c", "^", "#\"[\"", "\n", "'a", ":b", "x:", "#\"}\"", "0102", "\r", "2a",
};
constexpr size_t kFragmentCount = sizeof kFragments / sizeof kFragments[0];

// Compares the check line by line with the check of the whole text.
const char kCompare[] = R"(
    fuzz-compare: func [lines [block!] /local con ok one-by-one whole text] [
        con: system/console
        one-by-one: copy []
        con/mode: 'mono
        clear con/buffer
        foreach line lines [
            append append con/buffer line lf
            ok: con/check-delimiters con/buffer
            repend/only one-by-one [ok copy con/delimiters]
            con/mode: either all [ok not empty? con/delimiters] ['other] ['mono]
            if con/mode = 'mono [clear con/buffer]
        ]
        whole: copy []
        text: copy ""
        con/mode: 'mono
        foreach line lines [
            append append text line lf
            ok: con/check-delimiters copy text
            repend/only whole [ok copy con/delimiters]
            unless all [ok not empty? con/delimiters] [clear text]
        ]
        con/mode: 'mono
        equal? one-by-one whole
    ]
)";

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 200) return 0;
    fuzz::boot_quiet_once();
    static bool defined = [] {
        Cell block{TYPE_NONE, 0, 0, 0}, out{TYPE_NONE, 0, 0, 0};
        GcRootCell keep(&block), keep_out(&out);
        fuzz::load_and_do(kCompare, &block, &out);
        return true;
    }();
    (void)defined;
    std::string text;
    for (size_t i = 0; i < size; i++) text += kFragments[data[i] % kFragmentCount];
    std::string code = "fuzz-compare [";
    size_t start = 0;
    for (;;) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Each line as a string literal: its characters escaped by caret.
        code += " \"";
        for (char c : line) {
            if (c == '"' || c == '^') code += '^';
            if (c == '\r') code += "^M";
            else code += c;
        }
        code += '"';
        if (end == std::string::npos) break;
        start = end + 1;
    }
    code += "]";
    Cell block{TYPE_NONE, 0, 0, 0}, out{TYPE_NONE, 0, 0, 0};
    GcRootCell keep(&block), keep_out(&out);
    StackGuard scope;
    try {
        fuzz::load_and_do(code, &block, &out);
    } catch (const KelThrow&) {
        check(false);
    }
    check(out.is(TYPE_LOGIC) && out.data1 == 1);
    return 0;
}
