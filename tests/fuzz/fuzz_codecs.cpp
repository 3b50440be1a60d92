// Fuzz target for the JSON and CSV decoders: the input, read as UTF-8 (a bad
// sequence becomes U+FFFD), is given to `load-json` and to `load-csv` with
// refinements, a delimiter and a quote character that its first byte picks.
// Nothing may crash or hang, and:
//  - `load-json` gives a value or its returned "Invalid JSON string." error;
//    the only errors it may raise are invalid-data (a broken surrogate pair)
//    and parse-stack (nesting deeper than the grammar's stacks);
//  - a value it gives is written back by `to-json` (compact, /pretty and
//    /ascii), and the compact and pretty texts load again as a strictly
//    equal value, float for float (a value holding an infinite float, which
//    JSON cannot write, is refused with out-of-range); /ascii text holds
//    nothing but ASCII;
//  - `load-csv` gives a block, a map or its returned error ("Data are not
//    aligned", conflicting refinements); with /header it may raise its
//    too-small error; rows it gives without /trim are written by `to-csv`
//    with the same delimiter and quote and load again as the same rows.
// The collector runs as it would in a program (KEL_GC_STRESS=N collects at
// every N-th allocation).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/word.h"
#include "tests/fuzz/fuzz_run.h"

using namespace kel;

namespace {

// The checks; `fz-check` gives true, or the text of the check that failed.
constexpr const char* kPrelude = R"kel(
fz-fail: func [what] [throw/name form reduce what 'fz-fail]
fz-json-error?: func [e] [
    either e/id = 'message [find/match e/arg1 "Invalid JSON string. Line: "] [find [invalid-data parse-stack] e/id]
]
fz-reloads?: func [v code /local text r] [
    if error? set/any 'text try code [
        return to logic! all [text/id = 'out-of-range find mold :v "1.#"]
    ]
    r: load-json text
    either error? r [false] [strict-equal? r :v]
]
fz-json: func [text /local v ascii] [
    if error? set/any 'v try [load-json text] [
        unless fz-json-error? v [fz-fail ["load-json error" mold v]]
        return true
    ]
    unless fz-reloads? :v [to-json :v] [fz-fail ["compact" mold :v]]
    unless fz-reloads? :v [to-json/pretty :v "  "] [fz-fail ["pretty" mold :v]]
    ; A value the compact writer refused (an infinite float) is refused here too.
    if error? try [ascii: to-json/ascii :v] [return true]
    if find ascii complement charset [#"^(00)" - #"^(7F)"] [fz-fail ["ascii" mold :v]]
    true
]
fz-csv-error?: func [e] [
    any [
        e/arg1 = "Data are not aligned"
        find/match e/arg1 "Cannot use /"
        e/arg1 = "CSV data are too small to use /HEADER refinement"
    ]
]
fz-csv: func [text how /local delim qt call r t again] [
    delim: pick [#"," #";" #"^-" "::" "ab"] how/1
    qt: pick [#"^"" #"'"] how/2
    call: to path! append copy [load-csv with quote] how/3
    if error? set/any 'r try [do reduce [call text delim qt]] [
        unless fz-csv-error? r [fz-fail ["load-csv error" mold r]]
        return true
    ]
    unless all [block? r empty? how/3 not empty? r] [return true]
    t: to-csv/with/quote r delim qt
    again: load-csv/with/quote t delim qt
    unless strict-equal? again r [fz-fail ["csv" mold r mold t mold again]]
    true
]
fz-check: func [text how] [catch/name [all [fz-json text fz-csv text how]] 'fz-fail]
)kel";

// Refinement paths for load-csv, the first of them none: only rows without
// /trim must survive the trip through to-csv.
const char* const kCsvModes[] = {"[]", "[]", "[]", "[header]", "[as-columns]", "[as-records]", "[flat]", "[trim]",
                                 "[header as-records]", "[flat header]", "[as-columns as-records]"};

bool g_ready = false;

void prepare() {
    if (g_ready) return;
    fuzz::boot_quiet_once();
    Cell cells[2] = {{TYPE_NONE, 0, 0, 0}, {TYPE_NONE, 0, 0, 0}};
    GcRootCell root(cells, 2);
    fuzz::load_and_do(kPrelude, &cells[0], &cells[1]);
    g_ready = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    prepare();
    uint32_t pick = data[0];
    Cell cells[3] = {{TYPE_NONE, 0, 0, 0}, {TYPE_NONE, 0, 0, 0}, {TYPE_NONE, 0, 0, 0}};
    GcRootCell root(cells, 3);
    string_make(&cells[0], uint32_t(size));
    string_append_utf8(&cells[0], reinterpret_cast<const char*>(data + 1), size - 1);
    Cell word{TYPE_WORD, 0, 0, 0};
    word_from_cstring(&word, "fz-text");
    word_set(&word, &cells[0]);

    std::string code = "fz-check fz-text [" + std::to_string(1 + pick % 5) + " " + std::to_string(1 + (pick / 5) % 2) +
                       " " + kCsvModes[(pick / 10) % std::size(kCsvModes)] + "]";
    bool failed = false;
    try {
        fuzz::load_and_do(code, &cells[1], &cells[2]);
        if (!cells[2].is(TYPE_LOGIC) || cells[2].data1 == 0) {
            failed = true;
            if (cells[2].is(TYPE_STRING)) std::fprintf(stderr, "%s\n", string_to_utf8(&cells[2]).c_str());
        }
    } catch (const KelThrow& t) {
        // The checks catch every error the decoders may give: an error
        // here is one they may not.
        failed = true;
        std::fprintf(stderr, "error %s\n", t.id.c_str());
    }
    if (failed) {
        std::fprintf(stderr, "input: %s\ncode: %s\n", std::string(data + 1, data + size).c_str(), code.c_str());
        std::abort();
    }
    return 0;
}
