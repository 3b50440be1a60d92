// Differential fuzz target for keyed data. The input picks a run of edits,
// written as a Kel program and evaluated as a script would be:
//  - a hash! and a block! holding the same cells get the same edit (insert,
//    append, change, poke, remove, take, clear, reverse, sort, swap, move,
//    put, trim, at positions in and past the series), and after each edit
//    every probe value must be found at the same index in both, from the
//    head and from the last cell: the index must answer as a scan does, also
//    for values equal to others they are not the same as (dates of one
//    instant in two zones, money with and without a currency, floats a few
//    units apart, a pair and its point, copies of a block); records (blocks
//    that both hold, and that change in place between the steps: cells and
//    texts inside them) must be found by find/only and select/only, by their
//    content as it is now, at the same index in both;
//  - a map! and a model block of key/value pairs get the same puts (put,
//    extend, set-paths: case-blind, so at most one key of each spelling is
//    live; or, in a case-exact program, put/case and extend/case, so keys
//    that differ in case live side by side) and removals (remove/key:
//    case-exact), and after each the two must agree on the count and on
//    select (select/case) of every probe key, and the map must equal
//    (strict-equal) the map made from its own body;
//  - a vector! is made from a picked spec and edited and combined with
//    picked values: only script and math errors may come of it.
// An edit that errors must error on both sides. No step may crash. The
// collector runs during the steps (KEL_GC_STRESS=N collects at every N-th
// allocation).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "tests/fuzz/fuzz_gen.h"
#include "tests/fuzz/fuzz_run.h"

using namespace kel;

namespace {

using fuzz::Gen;

// The checks, run after every edit; `bad` ends true when one failed.
constexpr const char* kPrelude = R"(
bad: false
at-index: func [p] [either p [index? p] [0]]
same-error: func [x y] [if not equal? error! = type? :x error! = type? :y [bad: true]]
both: func [x y] [same-error try x try y]
hash-agrees: does [
    if not equal? length? head h length? head b [bad: true]
    foreach v hash-probes [
        if not equal? at-index find head h v at-index find head b v [bad: true]
        if not equal? at-index find/last head h v at-index find/last head b v [bad: true]
        if not equal? at-index find/case head h v at-index find/case head b v [bad: true]
    ]
    foreach r append reduce [copy r1 copy r2 copy r3 copy/part r1 1] record-probes [
        if not equal? at-index find/only head h r at-index find/only head b r [bad: true]
        if not equal? at-index find/only/last head h r at-index find/only/last head b r [bad: true]
        if not equal? at-index find/only/case/skip head h r 2 at-index find/only/case/skip head b r 2 [bad: true]
        if not equal? select/only h r select/only b r [bad: true]
    ]
]
r1: [1 2]
r2: reduce ["a" 'x]
r3: reduce ["ab" [1 2]]
record-probes: reduce [[1 2] ["a" x] ["A" x] [a x] [] [1 2 1] reduce ["ab" [1 2]] ["abb" [1 2]]]
; The model of a map: its pairs in order, a removed one kept with the value
; #removed, as the map keeps it. Putting a key found removed makes that pair
; live again, its key as first written; every key is thus in mb once.
mput: func [k v /local p] [either p: find/skip mb k 2 [change next p v] [append mb reduce [k v]]]
mput-case: func [k v /local p] [either p: find/skip/case mb k 2 [change next p v] [append mb reduce [k v]]]
mremove: func [k /local p] [if p: find/skip/case mb k 2 [change next p #removed]]
live: func [v] [either #removed = v [none] [v]]
mcount: func [/local n] [n: 0 foreach [k v] mb [if #removed <> v [n: n + 1]] n]
map-agrees: does [
    if not equal? length? m mcount [bad: true]
    foreach k probes [
        if not equal? select m k live select/skip mb k 2 [bad: true]
    ]
    if not equal? m make map! body-of m [bad: true]
]
map-agrees-case: does [
    if not equal? length? m mcount [bad: true]
    foreach k probes [
        if not equal? select/case m k live select/skip/case mb k 2 [bad: true]
    ]
    if not strict-equal? m make map! body-of m [bad: true]
    if not strict-equal? m load mold m [bad: true]
]
body-of: func [m] [reflect m 'body]
probes: reduce [0 1 2 3 "a" "A" "b" 'x 'y 'X #"a" 1.0 #{01} 1x2 (0, 0) (0, -0.0) (1, -0.0, 0)]
; A hash! is probed for values equal to others they are not the same as too,
; and for blocks, which no map! takes as keys.
hash-probes: append copy probes reduce [
    1-Jan-2000/1:00+1:00 1-Jan-2000 $1 USD$1 1.0000000000000002 (1.0, 2.0) [1 2] [A x]
]
)";

const char* const kValues[] = {"0", "1", "2", "3", "\"a\"", "\"A\"", "\"b\"", "'x", "'y", "#\"a\"", "1.0", "none",
                               "[1 2]", "[\"a\" x]", "#{01}", "next #{0001}", "(0, 0)", "(0, -0.0)",
                               "(1, 0, -0.0)", "1-Jan-2000/0:00", "31-Dec-1999/23:00-1:00", "1-Jan-2000/1:00+1:00",
                               "EUR$1", "USD$1", "$1", "1.0000000000000004", "1x2", "(1.0000001, 2.0)",
                               "[a x]"};
const char* const kKeys[] = {"0",   "1",     "2",    "\"a\"", "\"A\"",  "\"b\"",     "'x",        "'y",
                             "'X",  "#\"a\"", "1.0",  "#{01}", "1x2", "(0, 0)", "(0, -0.0)", "(1, -0.0, 0)",
                             "(1, 0, 0)"};
// A record put into both series, and a change in place of a record (or of
// a text inside one) that both then hold as changed.
const char* const kRecords[] = {"r1", "r2", "r3", "copy r1", "next r2"};
const char* const kRecordEdits[] = {
    "append r1 ", "insert r2 ", "change r3 ", "poke r1 2 ", "append/only r3 ", "append r3/1 ", "insert r2/1 ",
};
const char* const kRecordCuts[] = {
    "clear r1", "remove r2", "take/last r3", "reverse r1", "uppercase r2/1", "clear r3/1", "remove/part r1 2",
    "append/only r1 r1", "sort r2",
};
const char* const kPositions[] = {"1", "2", "3", "4", "6", "9", "0", "-1", "100"};
const char* const kCounts[] = {"0", "1", "2", "3", "-1", "5", "100"};

std::string pos(Gen& g) { return g.from(kPositions); }
std::string val(Gen& g) { return g.from(kValues); }

// One edit as Kel text over the series word `s`.
std::string edit_on(const std::string& s, const std::string& p, const std::string& q, const std::string& v,
                    const std::string& n, uint32_t op) {
    switch (op) {
    case 0: return "insert at " + s + " " + p + " " + v;
    case 1: return "append " + s + " " + v;
    case 2: return "change at " + s + " " + p + " " + v;
    case 3: return "change/part at " + s + " " + p + " " + v + " " + n;
    case 4: return "poke " + s + " " + p + " " + v;
    case 5: return "remove at " + s + " " + p;
    case 6: return "remove/part at " + s + " " + p + " " + n;
    case 7: return "take/part at " + s + " " + p + " " + n;
    case 8: return "take/last " + s;
    case 9: return "clear at " + s + " " + p;
    case 10: return "reverse/part at " + s + " " + p + " " + n;
    case 11: return "sort at " + s + " " + p;
    case 12: return "swap at " + s + " " + p + " at " + s + " " + q;
    case 13: return "move/part at " + s + " " + p + " at " + s + " " + q + " " + n;
    case 14: return "put " + s + " " + v + " " + n;
    case 15: return "trim " + s;
    case 16: return "insert/dup at " + s + " " + p + " " + v + " " + n;
    default: return "insert/only at " + s + " " + p + " " + v;
    }
}

void hash_program(Gen& g, std::string& code) {
    code += "b: copy [1 \"a\" x 1 2]\nh: make hash! b\n";
    for (int step = 0; step < 24 && g.more(); step++) {
        uint32_t op = g.pick(18);
        std::string p = pos(g), q = pos(g), v = val(g), n = g.from(kCounts);
        switch (g.pick(4)) {
        case 0: {  // a record into both
            std::string r = g.from(kRecords);
            const char* ops[] = {"append/only ", "insert/only at ", "poke ", "change/only at "};
            uint32_t k = g.pick(4);
            std::string at = k == 0 ? "" : " " + p;
            code += "both [" + std::string(ops[k]) + "h" + at + " " + r + "] [" + ops[k] + "b" + at + " " + r + "]\n";
            break;
        }
        case 1:  // a record changed in place
            code += "try [" + std::string(g.pick(2) ? std::string(g.from(kRecordEdits)) + v : g.from(kRecordCuts)) + "]\n";
            break;
        default:
            code += "both [" + edit_on("h", p, q, v, n, op) + "] [" + edit_on("b", p, q, v, n, op) + "]\n";
            break;
        }
        code += "hash-agrees\n";
    }
}

// Case-exact: keys that differ in case are entries of their own.
void map_program_case(Gen& g, std::string& code) {
    code += "m: make map! []\nmb: copy []\n";
    for (int step = 0; step < 32 && g.more(); step++) {
        std::string k = g.from(kKeys), v = g.from(kCounts);
        switch (g.pick(3)) {
        case 0: code += "put/case m " + k + " " + v + " mput-case " + k + " " + v + "\n"; break;
        case 1: code += "extend/case m reduce [" + k + " " + v + "] mput-case " + k + " " + v + "\n"; break;
        default: code += "remove/key m " + k + " mremove " + k + "\n"; break;
        }
        code += "map-agrees-case\n";
    }
}

void map_program(Gen& g, std::string& code) {
    if (g.pick(2)) return map_program_case(g, code);
    code += "m: make map! []\nmb: copy []\n";
    for (int step = 0; step < 32 && g.more(); step++) {
        std::string k = g.from(kKeys), v = g.from(kCounts);
        switch (g.pick(4)) {
        case 0: code += "put m " + k + " " + v + " mput " + k + " " + v + "\n"; break;
        case 1: code += "extend m reduce [" + k + " " + v + "] mput " + k + " " + v + "\n"; break;
        case 2: code += "remove/key m " + k + " mremove " + k + "\n"; break;
        default: code += "m/(" + k + "): " + v + " mput " + k + " " + v + "\n"; break;
        }
        code += "map-agrees\n";
    }
}

const char* const kVectorSpecs[] = {
    "[1 2 3]", "[]", "[integer! 8 [127 -128 1]]", "[integer! 16 4 [1 2]]", "[float! 32 [1.5 -2.0]]",
    "[float! 64 3]", "[char! 8 [#\"a\" #\"b\"]]", "[char! 32 [#\"€\"]]", "[1.5 2.5]", "[integer! 32 0]",
    "[integer! 8 -3]", "[integer! 7 [1]]", "[percent! [1]]", "[integer!]", "5", "0", "-1", "2.5",
};
const char* const kVectorOps[] = {
    "v + 1", "v * 2", "v - 300", "v / 2", "v / 0", "remainder v 3", "v and 1", "v or 2", "v xor 3",
    "v + v", "v * make vector! [2 2 2 2 2 2]", "v + 1.5", "v + 1e10", "1 + v", "v + #\"a\"",
    "append v 1", "append v 1.5", "append v #\"a\"", "append v 200", "append v 70000", "append/dup v 3 2",
    "insert next v [4 5]", "change v 9", "change/part v [7 8] 1", "poke v 1 2", "poke v 1 1.5", "v/2: 3",
    "remove v", "take/last v", "clear next v", "reverse v", "sort v", "find v 2", "select v 1", "copy/part v 2",
    "to block! v", "mold v", "form v", "v = copy v", "v < make vector! [1]", "head v", "tail v", "skip v 2",
    "random v", "length? v", "pick v 3", "move v tail v",
};

void vector_program(Gen& g, std::string& code) {
    code += "v: try [make vector! " + std::string(g.from(kVectorSpecs)) + "]\n";
    code += "if error! = type? :v [v: make vector! [1 2]]\n";
    for (int step = 0; step < 16 && g.more(); step++) code += "try [" + std::string(g.from(kVectorOps)) + "]\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::boot_quiet_once();
    if (size > 512) return 0;
    Gen g{data, size};
    std::string code = kPrelude;
    switch (g.pick(3)) {
    case 0: hash_program(g, code); break;
    case 1: map_program(g, code); break;
    default: vector_program(g, code); break;
    }
    code += "bad\n";
    Cell cells[2] = {{TYPE_NONE, 0, 0, 0}, {TYPE_NONE, 0, 0, 0}};
    GcRootCell root(cells, 2);
    bool failed = false;
    try {
        fuzz::load_and_do(code, &cells[0], &cells[1]);
        failed = !cells[1].is(TYPE_LOGIC) || cells[1].data1 != 0;
    } catch (const KelThrow& t) {
        // Every edit runs inside try: only a failure of the checks themselves
        // (which no input should reach) ends up here.
        failed = true;
        std::fprintf(stderr, "error %s\n", t.id.c_str());
    }
    if (failed) {
        std::fprintf(stderr, "program:\n%s\n", code.c_str());
        std::abort();
    }
    return 0;
}
