// Differential fuzz target against the plain mode: each generated program
// runs in this process, with every speed mechanism on, and in the plain-mode
// child (fuzz_oracle.h), and the two outcomes (fuzz_outcome.h: value or
// error, printed output, changed globals) must be equal. A child that dies or
// answers something that is no outcome is a finding too.
//
// The programs aim at the mechanisms the plain mode turns off: code that is
// compiled (a block from its second evaluation, a function body from its
// second call) and then changed, and objects whose methods share one body
// (an image! put into a body, which makes an object refuse to share it,
// then taken out again, among the changes).
//
// The writers are not a list kept here: at setup every global word holding
// an action! or a native! is taken, with the library functions whose first
// argument is typed to take a block (replace, alter, repend, collect, ...),
// less a short exclusion list (below: effects outside the process, on the
// harness, or loops that run for ever once their guard is edited away). Each
// one's interface is read from its interface block (fuzz_interfaces.h), and
// a call gets, for each argument and each refinement chosen, a value of a
// type the argument accepts; an argument that accepts a block is aimed, most
// of the time, at a block that is code. KEL_FUZZ_WRITERS set prints the
// writers taken.
//
// The code: function bodies (func, function, does; reached through
// `body-of` and `reflect :f 'body`, whole or at a position, and the nested
// blocks and parens inside them), plain blocks run by `do`, a hash! of
// code, a block made with spare room (`make block! 10`, then appended to), a
// nested paren, a loop body and a `while` condition, a branch block of
// if/either/unless/case/switch, and in a prototype `p`: methods, a field
// holding code, a method returning a literal block and one returning a
// literal string. Each episode runs code at least twice (so that it is
// compiled), changes it through a writer or a path set (`k/1: v`, `k/:i: v`,
// `k/(i): v`, `k/2/1: v`, `o/s/1: v`), and runs it again; other statements
// change code while it runs (a body that edits itself, a loop that edits its
// own body or condition at some round), bind handed-out bodies to objects
// and functions, and run copies (`copy`, `copy/deep`) of code.
//
// Objects are made from `p` and from each other by every maker (`make p
// [...]`, `make p make object! [...]`, `make p o`, `copy`, `copy/deep`,
// `construct`, `construct/with`, make of a copy, grandchildren); some add
// fields (a spec or merged object with a new word, `construct/with`, a method
// setting a word bound by `self`), one of them the global word a method
// reads (`zz`). Programs take bodies and the literal series methods return
// before and after children exist, compare them with `same?`, call methods
// of prototypes and children, and round-trip prototypes and children
// together through Kelbin (`save/as none ... 'kelbin`, `load/as ...
// 'kelbin`), then edit and call the loaded ones.
//
// Tables: values that are equal? and not the same, or that hash alike while
// their comparison tells them apart (kTwins: dates of one instant in
// several zones, with and without a time, and on both sides of a line of the
// grid a table hashes them by, 0.0 and -0.0, floats and times a few units
// apart, 1 and 1.0 and 97 and #"a", pairs and points, money with and
// without a currency, bitsets and vectors of every element type, texts and
// words in two cases, NaN, blocks, maps and objects beside their copies),
// fill two hashes and a block. Statements search them with find and select
// under any mix of refinements, combine them (and hashes and blocks made on
// the spot, and blocks of records: blocks of twins, blocks inside them, a
// record that holds itself, records equal only through the comparison's
// cycle rule) by the set operations, use them as map! keys, write through the
// hashes' tables, and change the texts and blocks they hold in place.
//
// Maps walked while they change: a foreach of one to five words over a map
// whose pairs are removed before and during the walk (enough of them, now and
// then, that the removed pairs leave the block), put again, extended and
// cleared. Vector arithmetic: vectors of every element type and width, with
// values at the limits of their type, combined with scalars on either side
// and with other vectors by the arithmetic and logic operators and actions,
// past those limits too. Beside the comparison, no outcome may show a value
// without a datatype (its mold is `#()`): such a value is never a program's.
//
// Every top-level statement is kept apart (`fz-keep try [...]`), its value
// or error logged in `fz-log`, a global word whose final mold is compared.
//
// Termination: loop bodies, conditions and generated bodies call `fz-guard`,
// which counts and raises an error once the run's budget is spent; every
// `do` of code goes through `fz-at`, which calls it. A writer may still edit
// a guard away or rebind its word; the program is wrapped in a catch named
// console, and a run that takes more than kHaltMs of CPU time is halted and
// compared with nothing. Runs are deterministic: the random generator is
// seeded, and nothing that reads the clock, the memory in use or the
// outside world is called.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "runtime/core/gc.h"
#include "tests/fuzz/fuzz_gen.h"
#include "tests/fuzz/fuzz_interfaces.h"
#include "tests/fuzz/fuzz_oracle.h"

using namespace kel;

namespace {

using fuzz::Gen;
using fuzz::Interface;
using fuzz::Param;

// ---- the writers --------------------------------------------------------------------------------

// Callables never called. Ports, files and the outside world; the clock,
// the memory in use and the environment, which differ between the two
// processes; the GUI; the
// reactivity registry, which outlives a run; a routine's native code; the
// loops that, once a writer edits the guard out of their body or condition,
// never end (the generator writes them with a guard instead); and throw,
// whose throw passes every try and ends the program.
const char* const kExcluded[] = {
    "open", "create", "close", "delete", "modify", "query", "read", "rename", "update", "write", "open?",
    "browse", "call", "wait", "set-env", "get-env", "list-env", "now", "stats", "show-memory-stats", "dt",
    "clock", "View", "view", "show", "layout", "rtd-layout", "update-font-faces", "get-focusable", "alert",
    "do-no-sync", "react", "reactor", "deep-reactor", "no-react", "routine", "forever", "while", "until",
    "throw",
};
// Refinements never chosen: a secure random number differs between runs.
const char* const kExcludedRefinements[] = {"random/secure"};
// Callables whose value is not compared: recycle answers the memory in use.
const char* const kValueHidden[] = {"recycle"};

bool listed(const std::string& name, const char* const* list, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (name == list[i]) return true;
    return false;
}
template <size_t N> bool listed(const std::string& name, const char* const (&list)[N]) {
    return listed(name, list, N);
}

bool accepts_block(const Param& p) { return p.accepts(TYPE_BLOCK); }

// An action or native, or a library function whose first argument is
// declared to take a block and not just anything (unset! too).
bool is_writer(const Interface& in) {
    if (listed(in.name, kExcluded)) return false;
    if (in.kind == TYPE_ACTION || in.kind == TYPE_NATIVE) return true;
    if (in.args.empty()) return false;
    const Param& first = in.args[0];
    return first.declared && accepts_block(first) && !first.accepts(TYPE_UNSET);
}

struct Writers {
    std::vector<Interface> all;
    std::vector<size_t> series_first;  // those whose first argument takes a block
};

Writers take_writers() {
    Writers w;
    for (Interface& in : fuzz::global_interfaces()) {
        if (!is_writer(in)) continue;
        for (size_t r = in.refinements.size(); r-- > 0;)
            if (listed(in.name + "/" + in.refinements[r].name, kExcludedRefinements))
                in.refinements.erase(in.refinements.begin() + static_cast<long>(r));
        if (!in.args.empty() && accepts_block(in.args[0])) w.series_first.push_back(w.all.size());
        w.all.push_back(std::move(in));
    }
    return w;
}

void print_writers(const Writers& w) {
    std::fprintf(stderr, "fuzz_plain: %zu writers taken from the tables:\n", w.all.size());
    for (const Interface& in : w.all) {
        const char* kind = in.kind == TYPE_ACTION ? "action" : in.kind == TYPE_NATIVE ? "native" : "function";
        std::string line = in.name + " (" + kind + ")";
        for (const Param& p : in.args) line += (p.taken == ' ' ? std::string(" ") : std::string(" ") + p.taken) + p.name;
        for (const auto& r : in.refinements) {
            line += " /" + r.name;
            for (const Param& p : r.args) line += " " + p.name;
        }
        std::fprintf(stderr, "  %s\n", line.c_str());
    }
}

// ---- values -------------------------------------------------------------------------------------

// Expressions giving a value of each datatype the programs use. Never a
// file!, url! or port!: those reach the outside world.
struct Kind {
    TypeId type;
    std::vector<const char*> exprs;
};
const std::vector<Kind>& kinds() {
    static const std::vector<Kind> k = {
        {TYPE_BLOCK, {"[+ 10]", "[a: a + 1]", "[]", "[fz-guard 5]", "[p q]", "[1 2 3]", "[a]", "[(a * 2)]",
                      "[fz-guard n: n + 1]", "copy [x 1]"}},
        {TYPE_PAREN, {"pp", "first [(a + 1)]", "to paren! [fz-guard a]", "last pp"}},
        {TYPE_HASH, {"hb", "make hash! [a 1 b 2]", "th"}},
        {TYPE_STRING, {"s", "\"ab\"", "p/txt", "o/txt", "\"\"", "copy \"a b\"", "\"1 + a\"", "copy \"b_A^^Z`a[\""}},
        {TYPE_INTEGER, {"0", "1", "2", "3", "-1", "i", "10", "a"}},
        {TYPE_FLOAT, {"1.5", "0.0", "-2.5", "-0.0", "1.0"}},
        {TYPE_LOGIC, {"true", "false"}},
        {TYPE_NONE, {"none"}},
        {TYPE_CHAR, {"#\"a\"", "#\" \""}},
        {TYPE_WORD, {"'a", "'p", "'f", "'n", "'blk", "'x", "'zz"}},
        {TYPE_SET_WORD, {"first [a:]", "first [zz:]"}},
        {TYPE_LIT_WORD, {"first ['a]"}},
        {TYPE_GET_WORD, {"first [:a]"}},
        {TYPE_REFINEMENT, {"/r"}},
        {TYPE_ISSUE, {"#i"}},
        {TYPE_PATH, {"'o/m", "first [p/a]"}},
        {TYPE_LIT_PATH, {"first ['p/a]"}},
        {TYPE_SET_PATH, {"first [k/1:]"}},
        {TYPE_GET_PATH, {"first [:p/m]"}},
        {TYPE_OBJECT, {"p", "o", "o2", "q1", "q2", "make object! [a: 3]", "tob"}},
        {TYPE_FUNCTION, {":f", ":g", ":h", ":p/m", ":o/m", "func [x] [fz-guard x]"}},
        {TYPE_NATIVE, {":add", ":reduce"}},
        {TYPE_ACTION, {":append", ":negate"}},
        {TYPE_OP, {":+"}},
        {TYPE_DATATYPE, {"integer!", "block!", "string!"}},
        {TYPE_TYPESET, {"make typeset! [integer! block!]"}},
        {TYPE_BITSET, {"charset \"ab\"", "charset \"ba\""}},
        {TYPE_BINARY, {"#{0102}"}},
        {TYPE_PAIR, {"1x2", "1x1"}},
        {TYPE_POINT2D, {"(1.0, 1.0)", "(-0.0, 0.0)"}},
        {TYPE_TUPLE, {"1.2.3"}},
        {TYPE_TIME, {"1:00"}},
        {TYPE_DATE, {"1-Jan-2020", "2-Jan-2000/0:00", "1-Jan-2000/1:00+1:00"}},
        {TYPE_PERCENT, {"10%"}},
        {TYPE_MONEY, {"$1", "USD$1"}},
        {TYPE_MAP, {"make map! [a 1]", "tm"}},
        {TYPE_VECTOR, {"make vector! [1 2]", "make vector! [1.0 2.0]", "make vector! [integer! 8 [1 2]]"}},
        {TYPE_TAG, {"<a>"}},
        {TYPE_EMAIL, {"a@b.c"}},
        {TYPE_ERROR, {"try [fz-div 1 0]"}},
        {TYPE_UNSET, {"()"}},
        {TYPE_IMAGE, {"make image! 1x1"}},
    };
    return k;
}
// What a literal (quoted) argument takes: one value as written.
const char* const kLiterals[] = {"blk", "k", "f", "a", "p", "1", "[fz-guard a]", "\"ab\"", "o/m", "(a)"};
// Values put into code.
const char* const kPuts[] = {"10", "5", "0", "-1", "'a", "'p", "'n", "'+", "'*", "[+ 10]", "\"x\"", "none",
                             "'fz-guard", "first [(a + 1)]", ":add", "1.5", "true", "'zz", "[fz-guard a]",
                             "make image! 1x1"};
const char* const kIndexes[] = {"1", "2", "3", "4", "5", "0", "-1", "1", "2", "3"};

// ---- code ---------------------------------------------------------------------------------------

// A piece of code, how a program runs it, and the expressions that give the
// block that is its code (or a position in it).
struct Target {
    const char* run;
    std::vector<const char*> handles;
};
const std::vector<Target>& targets() {
    static const std::vector<Target> t = {
        {"f 1", {"body-of :f", "reflect :f 'body", "second body-of :f", "next body-of :f", "at body-of :f 3",
                 "last body-of :f"}},
        {"g 1 2", {"body-of :g", "reflect :g 'body", "back tail body-of :g"}},
        {"h", {"body-of :h", "tail body-of :h"}},
        {"do fz-at blk", {"blk", "at blk 2", "tail blk", "fz-at blk", "last blk"}},
        {"do fz-at hb", {"hb", "next hb"}},
        {"do fz-at sp", {"sp", "tail sp", "back tail sp"}},
        {"do fz-at pp", {"pp", "last pp", "next pp"}},
        {"loop 2 lb", {"lb", "next lb", "tail lb"}},
        {"repeat i 2 lb", {"lb", "at lb 3"}},
        {"foreach v [1 2] lb", {"lb"}},
        {"n: 0 while c [fz-guard n: n + 1]", {"c", "next c", "tail c"}},
        {"either a > 0 br [0]", {"br", "next br"}},
        {"case [a < 0 [0] true br]", {"br"}},
        {"switch a [1 br 2 br]", {"br", "tail br"}},
        {"if a br", {"br"}},
        {"unless a < 0 br", {"br"}},
        {"p/m 1", {"body-of :p/m", "reflect :p/m 'body", "second body-of :p/m"}},
        {"o/m 1", {"body-of :o/m", "reflect :o/m 'body"}},
        {"o2/m 2", {"body-of :o2/m"}},
        {"p/w", {"body-of :p/w"}},
        {"o/w", {"body-of :o/w"}},
        {"o/u", {"body-of :o/u", "body-of :p/u"}},
        {"do fz-at p/lit", {"p/lit", "second body-of :p/lit"}},
        {"do fz-at o/lit", {"o/lit", "next o/lit"}},
        {"do fz-at p/s", {"p/s", "next p/s"}},
        {"do fz-at o/s", {"o/s"}},
        {"p/txt", {"p/txt", "o/txt"}},
        {"q1/m 1", {"body-of :q1/m", "q1/lit"}},
        {"q2/m 2", {"body-of :q2/m", "q2/lit"}},
        {"do fz-at k", {"k"}},
        {"do fz-at kc", {"kc"}},
    };
    return t;
}

// Objects made from the prototype `p`, from children and from copies.
const char* const kMakers[] = {
    "make p [a: 2]", "make p []", "make p [zz: 3]", "make p [a: 5 m: func [x] [fz-guard x * a]]",
    "make p make object! [zz: 2]", "make p make object! [a: 7]", "make p o", "copy p", "copy/deep p",
    "construct/with [a: 3] p", "construct/with [zz: 1] p", "make copy p []", "make o []", "make o [a: 9]",
    "make make p [] []", "construct [a: 1 m: none]", "make p [s: [fz-guard a * 3]]", "make o2 [zz: 4]",
    "copy o", "make copy/deep o [a: 6]",
};
const char* const kObjects[] = {"p", "o", "o2", "o3", "q1", "q2"};
const char* const kKelbinSets[] = {
    "reduce [p o]", "reduce [o o2]", "reduce [make p [a: 5] make p [a: 6]]", "reduce [p make p []]",
    "reduce [o make o [a: 8]]", "reduce [p o o2]",
};

// ---- tables -------------------------------------------------------------------------------------

// Values that are equal? to others of the list and not the same, or hash
// alike while the key test tells them apart: dates with and without a time
// or zone and one instant in two zones, 0.0 and -0.0 alone and in points,
// integers beside floats and chars, pairs beside points, money with and
// without a currency, bitsets and vectors (which hash alike) of every element
// type and width, texts and words that differ in case, NaN, and blocks,
// maps and objects with their copies. `tt`, `tb`, `tm` and `tob` are set up
// beside the tables; a text stored in one is changed in place now and then.
const char* const kTwins[] = {
    "2-Jan-2000", "2-Jan-2000/0:00", "2-Jan-2000/0:00+0:00", "1-Jan-2000/1:00+1:00", "1-Jan-2000/0:00",
    "1-Jan-2000/23:00-1:00", "2-Jan-2000/0:00 + to time! 0.5", "2-Jan-2000/0:00 + to time! 0.49999999999999994",
    "2-Jan-2000/1:00:00.5+1:00", "-$1", "$1.00", "USD$1.5", "$1.50", "EUR$1.5", "1.0000000000000002",
    "0.1 + 0.2", "0.3", "1e-17", "-1e-17", "to time! 0.5", "to time! 0.49999999999999994", "(1.0000001, 1.0)",
    "0.0", "-0.0", "1", "1.0", "97", "#\"a\"", "#\"A\"", "1x1", "(1.0, 1.0)", "(0.0, 0.0)", "(-0.0, 0.0)",
    "(1, 1, 1)", "(0, 1, 0)", "(-0.0, 1, -0.0)", "$1", "USD$1", "EUR$1", "10%", "0.1", "1:00", "1.2.3", "1.2.3.0", "1.#NaN",
    "charset \"ab\"", "charset \"ba\"", "complement charset \"ab\"", "make bitset! 16",
    "make vector! [1 2]", "make vector! [integer! 8 [1 2]]", "make vector! [integer! 16 [1 2]]",
    "make vector! [1.0 2.0]", "make vector! [float! 32 [1.0 2.0]]", "make vector! [#\"a\" #\"b\"]",
    "make vector! [percent! [10% 20%]]", "\"ab\"", "\"AB\"", "\"Ab\"", "tt", "%ab", "<ab>", "#{6162}",
    "'ab", "'AB", "first [ab:]", "first ['ab]", "#ab", "/ab", "tb", "copy tb", "[1 2]", "next tb",
    "first [(1 2)]", "tm", "copy tm", "make map! [a 1]", "make map! [A 1]", "tob", "copy tob",
    "make object! [a: 1]", "none", "true",
};
// Series the table statements search and combine.
const char* const kTableBases[] = {"th", "th", "tp", "th2"};
// Records that are blocks, for the set operations, which find them by their
// content: blocks of twins (equal and not strict-equal to each other), a
// block inside a record, a record seen from a later position, one that
// holds itself, and `tx`, whose first cell is a view of its own later
// cells, beside a record holding a later view of it (equal to `tx` only
// because the comparison meets `tx` again inside itself).
const char* const kRecords[] = {
    "tr", "copy tr", "next tr", "tc", "copy tc", "tx", "reduce [at tx 3 5 6]", "reduce [next tx 5 6]", "[]",
};
const char* const kSetOps[] = {"union", "intersect", "exclude", "difference"};

// ---- the program writer -------------------------------------------------------------------------

struct Writer {
    Gen& g;
    const Writers& writers;
    std::string& out;

    void put(const char* s) { out += s; }
    void put(const std::string& s) { out += s; }
    void sp() { out += g.pick(8) ? ' ' : '\n'; }
    // The head of a walk over the map `mw` with n loop words name1 .. nameN,
    // whose body first logs them all: "foreach [w1 w2] mw [fz-guard fz-keep
    // reduce [:w1 :w2]", the body left open.
    void put_walk_head(const char* name, uint32_t n) {
        put("foreach [");
        for (uint32_t k = 1; k <= n; k++) put(k > 1 ? " " : ""), put(name), put(std::to_string(k));
        put("] mw [fz-guard fz-keep reduce [");
        for (uint32_t k = 1; k <= n; k++) put(k > 1 ? " :" : ":"), put(name), put(std::to_string(k));
        put("]");
    }
    template <size_t N> void put_from(const char* const (&list)[N]) { put(g.from(list)); }
    const char* from(const std::vector<const char*>& v) { return v[g.pick(static_cast<uint32_t>(v.size()))]; }

    const Target& target() { return targets()[g.pick(static_cast<uint32_t>(targets().size()))]; }
    const char* handle_of(const Target& t) { return from(t.handles); }
    const char* any_handle() { return handle_of(target()); }

    // A value for an argument: `aim` (the code a call is aimed at) for the
    // first argument that takes a block, some other code for a later one now
    // and then; else, most of the time, what such arguments usually get (a
    // small index for one that takes integers, a value to put into code for
    // one that takes anything), and otherwise a value of any type it
    // accepts. Null when no type fits.
    const char* value_for(const Param& p, const char* aim, bool first) {
        if (p.taken != ' ') return g.from(kLiterals);
        if (accepts_block(p) && aim && g.pick(8)) return aim;
        if (accepts_block(p) && g.pick(first ? 2 : 6) == 0) return any_handle();
        const Kind* fits[64];
        uint32_t n = 0;
        for (const Kind& k : kinds())
            if (p.accepts(k.type)) fits[n++] = &k;
        if (n == 0) return nullptr;
        if (n > kinds().size() / 2 && g.pick(2)) return g.from(kPuts);
        if (p.accepts(TYPE_INTEGER) && g.pick(2)) return g.from(kIndexes);
        return from(fits[g.pick(n)]->exprs);
    }

    // A call of a writer, its block arguments aimed at `aim` when given.
    void call(const Interface& in, const char* aim) {
        std::string text = in.name;
        std::vector<const Param*> params;
        for (const Param& p : in.args) params.push_back(&p);
        for (const auto& r : in.refinements) {
            if (g.pick(4) != 0) continue;
            text += "/" + r.name;
            for (const Param& p : r.args) params.push_back(&p);
        }
        bool aimed = false;
        for (const Param* p : params) {
            const char* v = value_for(*p, aimed ? nullptr : aim, p == params.front());
            if (!v) v = "none";  // no value fits: the call's error is the same in both runs
            aimed = aimed || (aim && v == aim);
            text += " ";
            text += v;
        }
        bool hidden = listed(in.name, kValueHidden);
        if (hidden) put("(");
        put(text);
        if (hidden) put(" none)");
    }

    // A writer applied to `aim` (null: to whatever its arguments get).
    void write_call(const char* aim) {
        const Writers& w = writers;
        if (aim && !w.series_first.empty() && g.pick(3)) {
            call(w.all[w.series_first[g.pick_wide(static_cast<uint32_t>(w.series_first.size()))]], aim);
            return;
        }
        call(w.all[g.pick_wide(static_cast<uint32_t>(w.all.size()))], aim);
    }

    // A path set on the block `aim` gives, through `k` (or `at`, a word or
    // path holding it already; `aim` itself when it is one, half the time).
    void path_set(const char* aim, const char* at = nullptr) {
        if (!at && std::strchr(aim, ' ') == nullptr && std::strchr(aim, ':') == nullptr && g.pick(2)) at = aim;
        std::string head = at ? at : "k";
        if (!at) put("k: "), put(aim), sp();
        switch (g.pick(5)) {
        case 0: put("i: "), put_from(kIndexes), sp(), put(head + "/:i: "); break;
        case 1: put(head + "/("), put_from(kIndexes), put("): "); break;
        case 2: put(head + "/"), put_from(kIndexes), put("/"), put_from(kIndexes), put(": "); break;
        default: put(head + "/"), put_from(kIndexes), put(": "); break;
        }
        put_from(kPuts);
    }

    // A change of the code `aim` gives: a writer or a path set.
    void edit(const char* aim) {
        if (g.pick(3) == 0) path_set(aim);
        else write_call(aim);
    }

    // ---- code ----

    void expr(const char* own, int depth) {
        switch (g.pick(depth > 1 ? 6 : 10)) {
        case 0: put(own), put(" + a"); return;
        case 1: put("a * 2"); return;
        case 2: put(own), put(" - 1"); return;
        case 3: put("n + "), put(own); return;
        case 4: put(own); return;
        case 5: put_from({"\"ab\"", "[1 2]", "x", "'a"}); return;
        case 6: put("("), put(own), put(" + ("), expr(own, depth + 1), put("))"); return;
        case 7: put("either "), put(own), put(" > 1 ["), expr(own, depth + 1), put("] ["), expr(own, depth + 1),
            put("]");
            return;
        case 8: put("if a > 0 ["), expr(own, depth + 1), put("]"); return;
        default: put("fz-keep "), expr(own, depth + 1); return;
        }
    }

    // Statements of a body: fz-guard first, the last an expression;
    // `self_handle` (when given) names the body's own code for an edit.
    void body(const char* own, const char* self_handle) {
        put("[fz-guard");
        for (uint32_t k = g.pick(3); k > 0; k--) {
            sp();
            if (self_handle && g.pick(4) == 0) edit(self_handle);
            else expr(own, 0);
        }
        sp();
        expr(own, 0);
        put("]");
    }

    void setup() {
        put("f: func [p] "), body("p", g.pick(3) == 0 ? "body-of :f" : nullptr), put("\n");
        put("g: function [p q] "), body("q", g.pick(4) == 0 ? "reflect :g 'body" : nullptr), put("\n");
        put("h: does "), body("a", nullptr), put("\n");
        put("blk: "), body("a", g.pick(4) == 0 ? "blk" : nullptr), put("\n");
        put("hb: make hash! "), body("a", nullptr), put("\n");
        put("sp: make block! 10 append sp "), body("n", nullptr), put("\n");
        put("pp: first [(fz-guard a + ("), expr("b", 1), put("))]\n");
        put("c: [fz-guard n < "), put_from({"3", "2", "4"}), put("]\n");
        put("lb: [fz-guard n: n + 1"), sp();
        if (g.pick(3) == 0) put("if n = 2 ["), edit(g.pick(2) ? "lb" : "c"), put("]"), sp();
        expr("n", 0), put("]\n");
        put("br: "), body("a", nullptr), put("\n");
        put("p: make object! [a: 1 s: [fz-guard a + 1] lit: func [] [[a + 1]] txt: func [] [\"ab\"]\n");
        put("    m: func [x] "), body("x", g.pick(4) == 0 ? "body-of :m" : nullptr), put("\n");
        put("    me: does [self] u: func [] [fz-guard a + zz] grow: func [x] [set first [self] x]\n");
        put("    w: func [] [fz-guard"), sp();
        if (g.pick(2)) edit(g.from({"body-of :w", "s", "lit"}));
        put(" a]]\n");
        put("kc: copy blk\n");
        put("fz-keep try [o: "), put_from(kMakers), put("]\n");
        put("fz-keep try [o2: "), put_from(kMakers), put("]\n");
        put("fz-keep try [k: "), put(any_handle()), put("]\n");
        put("tt: \"ab\" tb: [1 2] tob: make object! [a: 1] fz-keep try [tm: make map! [a 1 \"ab\" 2]]\n");
        put("fz-keep try [tr: "), twins(3), put("] tc: copy [1] append/only tc tc tx: copy [x 5 6] tx/1: next tx\n");
        put("fz-keep try [th: make hash! "), twins(8), put("]\nfz-keep try [th2: make hash! "), twins(4);
        put("]\nfz-keep try [tp: "), twins(6), put("]\n");
    }

    // Runs code twice or more (the second run is compiled), changes it, runs
    // it again; sometimes runs a sibling (a child's method after its
    // prototype's changed) too.
    void episode() {
        const Target& t = target();
        put("fz-keep try [loop "), put_from({"2", "3", "2"}), put(" [fz-keep "), put(t.run), put("]]"), sp();
        for (uint32_t k = 1 + g.pick(2); k > 0; k--) {
            put("fz-keep try ["), edit(handle_of(t)), put("]"), sp();
        }
        put("fz-keep try ["), put(t.run), put("]");
        if (g.pick(3) == 0) sp(), put("fz-keep try ["), put(target().run), put("]");
    }

    // A loop that runs code and changes it at some round.
    void loop_with_edit() {
        const Target& t = target();
        const char* at = g.from(kIndexes);
        switch (g.pick(6)) {
        case 0:
            put("n: 0 r: copy [] while c [fz-guard n: n + 1 append r n if n = "), put(at), put(" [");
            edit(g.from({"c", "c", "lb", "br"}));
            put("]] fz-keep r");
            return;
        case 1: put("n: 0 loop 3 [fz-guard n: n + 1 fz-keep "), put(t.run), put(" if n = "); break;
        case 2: put("n: 0 until [fz-guard n: n + 1 fz-keep "), put(t.run), put(" if n = "); break;
        case 3: put("n: 0 forever [fz-guard n: n + 1 fz-keep "), put(t.run), put(" if n > 3 [break] if n = "); break;
        case 4: put("repeat i 3 [fz-guard fz-keep "), put(t.run), put(" if i = "); break;
        default: put("foreach v [1 2 3] [fz-guard fz-keep "), put(t.run), put(" if v = "); break;
        }
        put(at), put(" ["), edit(handle_of(t)), put("] n > 3]");
    }

    void object_statement() {
        switch (g.pick(9)) {
        case 0: put_from({"o: ", "o2: ", "o3: "}), put_from(kMakers); return;
        case 1: put("same? body-of :"), put_from(kObjects), put("/m body-of :"), put_from(kObjects), put("/m"); return;
        case 2: put("same? k "), put(any_handle()); return;
        case 3: put("reduce ["), put_from(kObjects), put("/m 1 "), put_from(kObjects), put("/m 1 "),
            put_from(kObjects), put("/u]");
            return;
        case 4: put("reduce [same? "), put_from(kObjects), put("/lit "), put_from(kObjects), put("/lit "),
            put_from(kObjects), put("/lit]");
            return;
        case 5: put_from(kObjects), put("/grow "), put_from({"5", "'a", "none"}); return;
        case 6: put("reduce [words-of "), put_from(kObjects), put(" "), put_from(kObjects), put("/me]"); return;
        case 7: put("k: "), put(g.from({"body-of :p/m", "p/lit", "body-of :o/m", "o/lit", "p/s"})); return;
        default: put("equal? :"), put_from(kObjects), put("/m :"), put_from(kObjects), put("/m"); return;
        }
    }

    // ---- tables ----

    void twin() { put_from(kTwins); }
    void twins(uint32_t most) {
        put("reduce [");
        for (uint32_t k = 1 + g.pick(most); k > 0; k--) twin(), put(" ");
        put("]");
    }
    // A position in `base`: its head, a later index or its tail.
    void position(const char* base) {
        switch (g.pick(4)) {
        case 0: put("at "), put(base), put(" "), put_from(kIndexes); return;
        case 1: put("tail "), put(base); return;
        case 2: put("next "), put(base); return;
        default: put(base); return;
        }
    }
    // find or select with any of their refinements, on a hash! or a block.
    void search() {
        const char* base = g.from(kTableBases);
        bool find = g.pick(2);
        std::string path = find ? "find" : "select";
        std::string args;
        auto flag = [&](const char* r) { if (g.pick(4) == 0) path += r; };
        if (g.pick(4) == 0) {
            path += "/part";
            args += g.pick(3) ? std::string(" ") + g.from(kIndexes) : std::string(" at ") + base + " 3";
        }
        flag("/only");
        flag("/case");
        if (g.pick(6) == 0) path += "/same";
        if (g.pick(8) == 0) path += "/any";
        if (g.pick(4) == 0) path += "/skip", args += g.pick(2) ? " 2" : " 1";
        flag("/last");
        flag("/reverse");
        if (find) flag("/tail"), flag("/match");
        put(path), put(" "), position(base), put(" "), twin(), put(args);
    }
    // A record: a listed one, or a block of twins (now and then with a
    // block of twins inside).
    void record() {
        switch (g.pick(5)) {
        case 0: put_from(kRecords); return;
        case 1: put("reduce ["), twins(2), put(" "), twin(), put("]"); return;
        default: put("reduce ["), twin(), put(" "), twin(), put("]"); return;
        }
    }
    void records(uint32_t most) {
        put("reduce [");
        for (uint32_t k = 1 + g.pick(most); k > 0; k--) record(), put(" ");
        put("]");
    }
    // A set operation on blocks and hashes of twins, or on blocks of records.
    void set_operation() {
        bool unique = g.pick(5) == 0;
        put(unique ? "unique" : g.from(kSetOps));
        if (g.pick(4) == 0) put("/case");
        if (g.pick(5) == 0) put("/skip 2");
        for (int k = unique ? 1 : 2; k > 0; k--) {
            put(" ");
            switch (g.pick(6)) {
            case 0: put(g.from(kTableBases)); break;
            case 1: put("make hash! "), twins(5); break;
            case 2: case 3: records(6); break;
            default: twins(5); break;
            }
        }
    }
    // Reading and writing a map! by twin keys.
    void map_use() {
        switch (g.pick(9)) {
        case 0: put("select"), put(g.pick(3) ? "" : "/case"), put(" tm "), twin(); return;
        case 1: put("tm/("), twin(), put(")"); return;
        case 2: put("put tm "), twin(), put(" "), put_from(kIndexes); return;
        case 3: put("tm/("), twin(), put("): "), put_from(kIndexes); return;
        case 4: put("find"), put(g.pick(3) ? "" : g.pick(2) ? "/case" : "/same"), put(" tm "), twin(); return;
        case 5: put("remove/key tm "), twin(); return;
        case 6: put("extend"), put(g.pick(2) ? "" : "/case"), put(" tm reduce ["), twin(), put(" 7]"); return;
        case 7: put("tm: make map! reduce ["), twin(), put(" 1 "), twin(), put(" 2]"); return;
        default: put("reduce [keys-of tm values-of tm length? tm]"); return;
        }
    }
    // Writing a hash! through its table, or changing a text it holds.
    void hash_edit() {
        const char* h = g.pick(3) ? "th" : "th2";
        switch (g.pick(10)) {
        case 0: put("put "), put(h), put(" "), twin(), put(" "), put_from(kIndexes); return;
        case 1: put(h), put("/("), twin(), put("): "), put_from(kIndexes); return;
        case 2: put(h), put("/("), twin(), put(")"); return;
        case 3: put("alter "), put(h), put(" "), twin(); return;
        case 4: put("remove/key "), put(h), put(" "), twin(); return;
        case 5: put_from({"append ", "insert "}), put(h), put(" "), twin(); return;
        case 6: put("poke "), put(h), put(" "), put_from(kIndexes), put(" "), twin(); return;
        case 7: put_from({"append tt \"b\"", "uppercase tt", "change tt \"x\"", "clear tt", "append tb 3"}); return;
        case 8: put("replace "), put(h), put(" "), twin(), put(" "), twin(); return;
        default: put(h); return;
        }
    }
    void table_statement() {
        put("fz-keep try [");
        switch (g.pick(8)) {
        case 0: case 1: case 2: search(); break;
        case 3: case 4: set_operation(); break;
        case 5: map_use(); break;
        case 6: hash_edit(); break;
        default: put(g.from({"th: make hash! ", "tp: ", "th2: make hash! "})), twins(8); break;
        }
        put("]");
    }

    // ---- walks that edit what they walk ----
    //
    // remove-each and parse's remove, change and insert leave a gap in the
    // series and close it when anything else reads the series: the bodies,
    // parens and handlers here read it (directly, through a function, a
    // mold of a block holding it, a position word), change it through the
    // writers, break, continue and fail at some round, and walk it again
    // from inside; or they touch nothing, which keeps the gap to the end.
    // A parse may also keep values into a target holding values already
    // (`collect into`/`after`), which its parens read and change meanwhile.

    enum WalkKind { W_TEXT, W_BLOCK, W_BINARY, W_VECTOR, W_IMAGE };
    // A fresh series of the kind in `w`, of every series datatype (an
    // image!, which no walk may edit as a buffer, too): now and then an
    // alias `w2`, a block holding it, or a series an object owns (whose
    // owner hears each edit).
    WalkKind walk_series(bool parse) {
        static const char* const text[] = {
            "copy \"aXbXcX\"", "copy \"XXaXbX\"", "copy \"a\u00e9X\u20acbX\"", "copy %a/X/b", "copy <aXbX>",
            "copy \"abc\"", "copy \"\"", "copy \"aX\U0001D11EX\"", "copy tt", "copy \"aXbXcXdXeXfX\"",
            "copy http://a/X/bX", "copy a@X.bX", "copy @aXbX",
        };
        static const char* const block[] = {
            "copy [1 x 2 x 3 a]", "copy [x [x 1] \"x\" 2.5 x]", "make hash! [1 x 2 a 1 x]", "to paren! [1 x 2 x]",
            "to path! [a x b x]", "copy [x x 1 1]", "copy []", "copy/deep tb", "copy [1 2 3 4 5 6 7 8]",
            "to lit-path! [x a x]", "to set-path! [a x b]", "to get-path! [x x a]",
        };
        static const char* const binary[] = {"copy #{0102030201}", "copy #{020202}", "copy #{01}", "copy #{}"};
        static const char* const vector[] = {"make vector! [1 2 3 4 5]", "make vector! [1.5 2.5 3.5]",
                                             "make vector! [integer! 8 [1 2 3 2]]", "make vector! [#\"a\" #\"X\"]"};
        static const char* const image[] = {"make image! [2x2 #{010101 020202 010101 030303}]",
                                            "next make image! [3x1 #{020202 010101 020202}]", "make image! 0x0",
                                            "make image! [1x1 #{010101}]"};
        WalkKind kind = WalkKind(g.pick(parse ? 3 : 5));
        switch (kind) {
        case W_TEXT: put("w: "), put_from(text); break;
        case W_BLOCK:
            if (g.pick(6) == 0) put("w: "), put(g.from({"blk", "k", "body-of :f", "kc", "hb"}));
            else put("w: "), put_from(block);
            break;
        case W_BINARY: put("w: "), put_from(binary); break;
        case W_IMAGE: put("w: "), put_from(image); break;
        default: put("w: "), put_from(vector); break;
        }
        switch (g.pick(8)) {
        case 0: put(" w2: w"); break;
        case 1: put(" wb: reduce [w]"); break;
        case 2:
            put(" wo: make object! [s: w on-deep-change*: func [o wd t a n i pt] [fz-keep reduce [a i]]] w: wo/s");
            break;
        default: break;
        }
        sp();
        return kind;
    }
    const char* walk_literal(WalkKind kind) {
        switch (kind) {
        case W_TEXT: return g.from({"#\"X\"", "\"X\"", "#\"a\"", "charset \"Xb\"", "\"aX\"", "\"\"", "#\"\u20ac\""});
        case W_BLOCK: return g.from({"'x", "integer!", "word!", "1", "'a", "\"x\"", "quote [x 1]", "block!"});
        case W_BINARY: return g.from({"#{02}", "#{0102}", "charset [2 3]", "\"a\""});
        case W_IMAGE: return g.from({"1.1.1.0", "2.2.2", "3.3.3.0", "none"});
        default: return g.from({"2", "#\"X\"", "2.5"});
        }
    }
    const char* walk_value(WalkKind kind) {
        switch (kind) {
        // The series itself, cut short: a whole copy each round would double it.
        case W_TEXT: return g.from({"\"Y\"", "#\"\u20ac\"", "42", "\"\"", "\"YY\"", "(copy/part w 2)", "'z", "[1 \"q\"]"});
        case W_BLOCK: return g.from({"9", "[p q]", "'z", "(copy/part w 2)", "\"s\"", "[]", "(copy/part at w 3 1)"});
        case W_IMAGE: return g.from({"9.9.9.0", "1.2.3", "(first w)", "(copy w)"});
        default: return g.from({"#{09}", "\"\u00e9\"", "7", "#\"a\"", "(copy/part w 2)"});
        }
    }
    // A read of the series, as a statement.
    void walk_read() {
        put_from({"fz-keep length? w", "fz-keep copy w", "fz-keep mold w", "fz-keep pick w 2", "fz-keep tail? w",
                  "fz-keep w", "fz-keep mold wb", "fz-wr", "fz-keep copy w2", "fz-keep index? find w first w",
                  "fz-keep wp", "fz-keep copy/part wp 2"});
    }
    // A change of the series, through the writers or a path.
    void walk_write(const char* word) {
        switch (g.pick(3)) {
        case 0: put_from({"append w ", "insert w ", "insert tail w ", "change w "}), put(word); return;
        case 1: put_from({"remove w", "clear skip w 3", "remove back tail w", "take/last w", "reverse w"}); return;
        default: edit("w"); return;
        }
    }
    void walk_body_piece(WalkKind kind, const char* word) {
        switch (g.pick(12)) {
        case 0: case 1: case 2: walk_read(); return;
        case 3: case 4: put("if fz-n // 3 = "), put_from({"0", "1"}), put(" ["), walk_write(word), put("]"); return;
        case 5: put("if fz-n > "), put_from({"3", "6", "12"}), put(" ["), put_from({"break", "break/return 7", "fz-div 1 0"}), put("]"); return;
        case 6: put("if "), put(word), put(" = "), put(walk_literal(kind)), put(" [continue]"); return;
        case 7: put("foreach y w [fz-guard fz-keep y]"); return;
        case 8: put("remove-each y w [fz-guard y = "), put(walk_literal(kind)), put("]"); return;
        case 9: put("fz-keep try [parse w [any [(fz-guard) remove "), put(walk_literal(kind)), put(" | skip]]]"); return;
        case 10: put("fz-ww "), put(word); return;
        default: put("fz-keep "), put(word); return;
        }
    }
    void remove_each_statement() {
        put("fz-keep try [");
        WalkKind kind = walk_series(false);
        put("fz-wr: does [fz-keep length? w] fz-ww: func [v] [append w v] wp: w");
        sp();
        bool pair = g.pick(4) == 0;
        const char* word = "x";
        put("fz-keep remove-each "), put(pair ? "[x y] " : "x ");
        put_from({"w", "w", "w", "next w", "at w 3"});
        put(" [fz-guard");
        for (uint32_t k = g.pick(3); k > 0; k--) sp(), walk_body_piece(kind, word);
        sp();
        switch (g.pick(6)) {
        case 0: put("true"); break;
        case 1: put("none"); break;
        case 2: put("odd? fz-n"); break;
        case 3: put(word), put(" <> "), put(walk_literal(kind)); break;
        default: put(word), put(" = "), put(walk_literal(kind)); break;
        }
        put("]] fz-keep w");
    }
    // One item of a parse rule over the input `w`.
    void parse_item(WalkKind kind) {
        const char* l = walk_literal(kind);
        switch (g.pick(23)) {
        case 0: case 1: case 2: put("remove "), put(l); return;
        case 3: case 4: put("change "), put(l), put(" "), put(walk_value(kind)); return;
        case 5: put("change only "), put(l), put(" "), put(walk_value(kind)); return;
        case 6: case 7: put("insert "), put(walk_value(kind)); return;
        case 8: put("insert only "), put(walk_value(kind)); return;
        case 9: put(g.from({"remove skip", "wp: remove "})), put(l); return;
        case 10: put("change skip "), put(walk_value(kind)); return;
        case 11: put(l), put(" wp:"); return;
        case 12: put(g.from({"remove wp", ":wp", "wp: skip"})); return;
        case 13: put(g.from({"insert wp ", "change wp "})), put(walk_value(kind)); return;
        case 14: put("("), walk_read(), put(")"); return;
        case 15: put("(if fz-n // 3 = 0 ["), walk_write(walk_value(kind)), put("])"); return;
        case 16: put(g.from({"copy wt ", "set wt "})), put(l), put(" (fz-keep wt)"); return;
        case 17: put(g.from({"opt remove ", "2 remove ", "ahead ", "not ", "to ", "thru "})), put(l); return;
        case 18: put("remove ["), put(l), put(" "), put(walk_literal(kind)), put("]"); return;
        case 19: put(l), put(" fail"); return;
        case 20: put("if (fz-n // 2 = 0)"); return;
        case 21: collect_item(kind, l); return;
        default: put(l); return;
        }
    }
    // What a `collect into`/`after` the target `wc` keeps, or a paren that
    // reads or changes the target meanwhile (the keeps so far must show).
    void collect_item(WalkKind kind, const char* l) {
        switch (g.pick(6)) {
        case 0: put("keep "), put(l); return;
        case 1: put(g.from({"keep skip", "keep pick skip", "keep 2 skip", "keep pick 2 skip"})); return;
        case 2: put("keep "), put(g.from({"pick ", "", ""})), put(walk_value(kind)); return;
        case 3: put("("), put_from({"fz-keep copy wc", "fz-keep mold head wc", "fz-keep length? wc", "fz-keep index? wc"}), put(")"); return;
        case 4:
            put("(if fz-n // 2 = 0 [");
            put_from({"append wc ", "insert head wc ", "change head wc "}), put(walk_value(kind));
            put("])");
            return;
        default: put(g.from({"(remove head wc)", "(clear wc)", "(wc: tail wc)", "(clear head wc)"})); return;
        }
    }
    // A target for `collect into`/`after` that a parse over a `kind` series
    // may fill, holding values already.
    void collect_target(WalkKind kind) {
        switch (kind) {
        case W_TEXT: put_from({"copy \"qr\"", "next copy \"qrs\"", "copy <qr>", "copy \"\"", "copy %q"}); return;
        case W_BLOCK: put_from({"copy [q r]", "next copy [q r s]", "make hash! [q r]", "to paren! [q]"}); return;
        default: put_from({"copy #{AABB}", "next copy #{AABB}", "copy \"qr\""}); return;
        }
    }
    void parse_alternative(WalkKind kind) {
        for (uint32_t k = 1 + g.pick(2); k > 0; k--) {
            parse_item(kind);
            if (k > 1) put(" ");
        }
    }
    void parse_statement() {
        put("fz-keep try [");
        WalkKind kind = walk_series(true);
        put("fz-wr: does [fz-keep length? w] wp: w wt: none wc: ");
        collect_target(kind);
        sp();
        bool trace = g.pick(8) == 0, part = g.pick(8) == 0;
        put("fz-keep parse"), put(trace ? "/trace" : ""), put(part ? "/part" : ""), put(" w [");
        if (g.pick(3) == 0) put("wp: ");
        bool collects = g.pick(3) == 0;
        if (collects) put(g.from({"collect into wc [", "collect after wc ["}));
        put("any [(fz-guard) ");
        for (uint32_t k = 1 + g.pick(3); k > 0; k--) parse_alternative(kind), put(" | ");
        put("skip]");
        if (collects) put("]");
        if (g.pick(3) == 0) put(" "), parse_item(kind);
        put("]");
        if (trace) put(" func [e m r i s] [if e = 'paren [fz-keep copy head i] true]");
        if (part) put(" "), put_from({"3", "wp", "tail w"});
        put("] fz-keep w fz-keep head wc fz-keep index? wc");
    }

    // ---- maps walked while they change ----
    //
    // A map of integer keys (now and then a word key and two texts that
    // differ in case too) loses pairs before a foreach of one to five words
    // walks it and while it does: the body removes the keys it was handed
    // and keys ahead of and behind the walk, now and then enough at once
    // that the removed pairs leave the block, puts removed keys again and new
    // ones, extends and clears the map, breaks and continues, and walks the
    // map again inside. A round of an odd number of words starts inside a
    // pair. Each round's words and the map's readers go to the log.

    // A key for `mw`: a literal, or inside a walk of `words` loop words
    // (0: none) what one of them holds.
    std::string map_key(uint32_t words) {
        if (words && g.pick(3) == 0) return ":mw" + std::to_string(1 + g.pick(words));
        return g.from({"1", "2", "3", "4", "5", "6", "7", "9", "12", "20", "'k", "\"t\"", "\"T\""});
    }
    void map_read() {
        put_from({"fz-keep mold/flat mw", "fz-keep length? mw", "fz-keep keys-of mw", "fz-keep values-of mw",
                  "fz-keep body-of mw", "fz-keep to block! mw", "fz-keep form mw", "fz-keep copy mw",
                  "fz-keep mw = copy mw", "fz-keep load/as save/as none mw 'kelbin 'kelbin", "fz-keep make map! mw",
                  "fz-keep copy/deep mw", "fz-keep mold/all mw", "fz-keep reflect mw 'body"});
    }
    // A change of `mw`, kept apart: a key may be a value no map takes.
    void map_change(uint32_t words) {
        put("try [");
        std::string key = map_key(words);
        switch (g.pick(10)) {
        case 0: case 1: case 2: put("remove/key mw "), put(key); break;
        case 3:
            put("repeat j "), put_from({"3", "9", "12", "19", "30"}), put(" [remove/key mw j");
            put_from({"", " + 1", " + 4"}), put("]");
            break;
        case 4: case 5:
            put(g.pick(4) ? "put mw " : "put/case mw "), put(key), put(" "), put_from({"0", "fz-n", "'v", "none"});
            break;
        case 6: put("remove/key mw "), put(key), put(" put mw "), put(key), put(" fz-n"); break;
        case 7: put("extend mw reduce ["), put(key), put(" fz-n "), put(map_key(words)), put(" 1]"); break;
        case 8: put("mw/("), put(key), put("): fz-n"); break;
        default: put("clear mw"); break;
        }
        put("]");
    }
    void map_walk_piece(uint32_t words) {
        switch (g.pick(12)) {
        case 0: case 1: case 2: case 3: map_change(words); return;
        case 4: put("if fz-n // 3 = "), put_from({"0", "1"}), put(" ["), map_change(words), put("]"); return;
        case 5: case 6: map_read(); return;
        case 7: put("fz-keep type? :mw"), put(std::to_string(1 + g.pick(words))); return;
        case 8:
            put("if fz-n > "), put_from({"3", "6", "12"}), put(" ["), put_from({"break", "continue"}), put("]");
            return;
        case 9: {
            uint32_t inner = 1 + g.pick(5);
            put_walk_head("mi", inner);
            put(" if fz-n // 2 = 0 [try [remove/key mw :mi1]]]");
            return;
        }
        default: map_change(words); return;
        }
    }
    void map_walk_statement() {
        put("fz-keep try [mw: make map! [] repeat i "), put_from({"0", "3", "6", "10", "20", "30"});
        put(" [put mw i i * 10]");
        if (g.pick(4) == 0) put(" put mw 'k 1 put mw \"t\" 2 put/case mw \"T\" 3");
        sp();
        for (uint32_t k = g.pick(3); k > 0; k--) map_change(0), sp();
        uint32_t words = 1 + g.pick(5);
        put("fz-keep ");
        put_walk_head("mw", words);
        for (uint32_t k = g.pick(4); k > 0; k--) sp(), map_walk_piece(words);
        put("]");
        for (uint32_t k = 1 + g.pick(2); k > 0; k--) sp(), map_read();
        put("]");
    }

    // ---- vector arithmetic ----
    //
    // Vectors of every element type and width (char! and integer! of 8, 16
    // and 32 bits, float! of 32 and 64, percent!) holding values at the
    // limits of their type, combined by the arithmetic and logic operators
    // and actions with scalars on either side (of every number type, and
    // at and past the limits of the element type) and with vectors of the
    // same and other types and widths, in place and again in loops; the
    // actions a vector does not take are asked too. The elements are read
    // back one by one as well as whole.

    const char* vector_spec() {
        return g.from({
            "char! 8 [#\"a\" #\"^@\" #\"^~\"]", "char! 16 [#\"a\" #\"\u20ac\" #\"^(FFFF)\"]",
            "char! 32 [#\"a\" #\"^(10FFFF)\" #\"^@\"]", "#\"a\" #\"b\"", "char! 8 2 [#\"z\"]",
            "char! 8 [#\"\u00e9\" #\"a\"]", "char! 16 [#\"^(1F600)\"]",
            "integer! 8 [127 -128 0 1]", "integer! 16 [32767 -32768 5]", "integer! 32 [2147483647 -2147483648 7]",
            "1 2 3", "integer! 8 3", "integer! 16 2 [-1]",
            "float! 32 [1.5 -0.0 3.4e38]", "float! 64 [1.0 1e308 -2.5]", "0.5 2.0", "float! 32 2",
            "percent! [10% -50% 100%]", "percent! 2 [1%]", "50% 1.5%",
        });
    }
    const char* vector_scalar() {
        return g.from({"1", "-1", "0", "2", "200", "127", "128", "256", "32768", "65536", "1114111",
                       "2147483647", "-2147483648", "1.5", "-0.5", "0.0", "1e10", "3.4e38", "1e300", "1.#NaN",
                       "1.#INF", "50%", "-100%", "#\"a\"", "$1", "none"});
    }
    void vector_math() {
        static const char* const ops[] = {"+", "-", "*", "/", "//", "and", "or", "xor"};
        static const char* const actions[] = {"add", "subtract", "multiply", "divide", "remainder",
                                              "and~", "or~", "xor~", "power", "max", "min"};
        switch (g.pick(5)) {
        case 0: case 1: put("vv "), put_from(ops), put(" "), put(vector_scalar()); return;
        case 2: put(vector_scalar()), put(" "), put_from(ops), put(" vv"); return;
        case 3: put_from(actions), put(" vv "), put(vector_scalar()); return;
        default: put("vv "), put_from(ops), put(" make vector! ["), put(vector_spec()), put("]"); return;
        }
    }
    void vector_piece() {
        put("fz-keep try [");
        switch (g.pick(8)) {
        case 0: case 1: put("vv: "), vector_math(); break;
        case 2: vector_math(); break;
        case 3: put("loop "), put_from({"2", "3", "9"}), put(" [fz-guard vv: "), vector_math(), put("]"); break;
        case 4: put_from({"poke vv 1 ", "append vv ", "change vv ", "insert vv "}), put(vector_scalar()); break;
        case 5:
            put_from({"negate vv", "absolute vv", "complement vv", "round vv", "even? vv", "odd? vv", "sort copy vv",
                      "reverse copy vv", "vv = copy vv", "random/seed 1 random copy vv"});
            break;
        default:
            put_from({"mold/all vv", "mold/all pick vv 1", "mold/all last vv", "form vv", "to block! vv",
                      "length? vv", "mold/all copy/part next vv 1"});
            break;
        }
        put("]");
    }
    void vector_statement() {
        put("fz-keep try [vv: make vector! ["), put(vector_spec()), put("]");
        for (uint32_t k = 1 + g.pick(4); k > 0; k--) sp(), vector_piece();
        put(" fz-keep mold/all vv fz-keep mold/all pick vv 1]");
    }

    void kelbin() {
        put("q: load/as save/as none "), put_from(kKelbinSets), put(" 'kelbin 'kelbin q1: q/1 q2: q/2");
        sp();
        put("reduce [q1/m 1 q2/m 2 same? body-of :q1/m body-of :q2/m]");
    }

    void statement() {
        switch (g.pick(44)) {
        case 38: case 39: case 40: map_walk_statement(); return;
        case 41: case 42: case 43: vector_statement(); return;
        case 32: case 33: case 34: remove_each_statement(); return;
        case 35: case 36: case 37: parse_statement(); return;
        case 24: case 25: case 26: case 27: case 28: case 29: case 30: case 31: table_statement(); return;
        case 0: case 1: case 2: case 3: case 4: case 5: episode(); return;
        case 6: case 7: case 8: put("fz-keep try ["), write_call(g.pick(3) ? any_handle() : nullptr), put("]"); return;
        case 9: case 10:
            put("fz-keep try [");
            if (g.pick(3) == 0)
                path_set(nullptr, g.from({"blk", "c", "lb", "br", "sp", "hb", "pp", "o/s", "p/s", "k"}));
            else path_set(any_handle());
            put("]");
            return;
        case 11: case 12: put("fz-keep try ["), loop_with_edit(), put("]"); return;
        case 13: case 14: put("fz-keep try ["), object_statement(), put("]"); return;
        case 15: put("fz-keep try ["), kelbin(), put("]"); return;
        case 16:
            put("fz-keep try ["), put_from({"k: ", "kc: copy ", "kc: copy/deep ", "k: copy "}), put(any_handle());
            put("]");
            return;
        case 17:
            put("fz-keep try [bind"), put_from({" ", "/copy "}), put(any_handle()), put(" ");
            put_from({"p", "o", "o2", "q1", ":f", ":g", "'a", ":p/m", ":o/m"});
            put("]");
            return;
        case 18: case 19: put("fz-keep try ["), put(target().run), put("]"); return;
        case 20:
            put("f: func [p] "), body("p", g.pick(2) ? "body-of :f" : nullptr);
            return;
        case 21: put("blk: "), body("a", g.pick(2) ? "blk" : nullptr); return;
        case 22: put("fz-keep try [print mold "), put(any_handle()), put("]"); return;
        default: put("fz-keep try [do fz-at "), put(any_handle()), put("]"); return;
        }
    }

    // The statements take the input's first bytes and the setup what comes
    // after them, so that the bytes a mutation most often changes steer
    // what the program does.
    void program(uint32_t most) {
        std::string statements;
        out.swap(statements);
        uint32_t count = 1 + g.pick(most);
        for (uint32_t k = 0; k < count; k++) {
            statement();
            put("\n");
        }
        out.swap(statements);
        setup();
        out += statements;
    }
};

// ---- running ------------------------------------------------------------------------------------

const uint32_t kBudget = 400;
const uint32_t kStressBudget = 100;
const uint32_t kHaltMs = 1500;
const uint32_t kMoldLimit = 20000;

std::string prelude(uint32_t budget) {
    std::string s = "catch/name [\nrandom/seed 1 fz-n: 0\n";
    s += "fz-add: :add fz-gt: :greater? fz-if: :if fz-div: :divide\n";
    s += "fz-guard: func [] [fz-n: fz-add fz-n 1 fz-if fz-gt fz-n " + std::to_string(budget) + " [fz-div 1 0]]\n";
    s += "fz-log: copy [] fz-append: :append fz-either: :either fz-value?: :value?\n";
    // fz-keep answers none: a loop or a branch that ends with it must not
    // hand the log itself to the log.
    s += "fz-keep: func [v [any-type!]] [fz-append/only fz-log fz-either fz-value? 'v [:v] [#unset] none]\n";
    s += "fz-at: func [s] [fz-guard s]\n";
    // quit and halt would end the run as if it had passed: each raises an
    // error here instead.
    s += "quit-return: func [status] [fz-div 1 0] halt: does [fz-div 1 0]\n";
    s += "quit: q: func [/return status] [fz-div 1 0]\n";
    s += "a: 1 b: 2 n: 0 i: 2 x: 1.5 v: none s: \"ab\" q1: q2: o3: none\n";
    s += "w: w2: wb: wo: wp: wt: none\n";
    return s;
}

// KEL_FUZZ_PROGRAM names a file whose text runs in place of every generated
// program: for minimising a finding by hand, the harness's own runs of it.
std::string read_replay() {
    const char* path = std::getenv("KEL_FUZZ_PROGRAM");
    if (!path) return "";
    std::string text;
    if (FILE* f = std::fopen(path, "rb")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

// What the runs gave so far, printed now and then with KEL_FUZZ_STATS set.
struct Counts {
    uint64_t programs = 0, unloadable = 0, halted = 0, capped = 0, incomparable = 0, divergent = 0;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    void note(const std::string& fast, const std::string& plain, bool comparable) {
        programs++;
        if (fast.compare(0, 5, "load ") == 0) unloadable++;
        if (fast.compare(0, 6, "halted") == 0 || plain.compare(0, 6, "halted") == 0) halted++;
        if (fast.compare(0, 6, "capped") == 0 || plain.compare(0, 6, "capped") == 0) capped++;
        if (!comparable) incomparable++;
        if (comparable && fast != plain) divergent++;
    }
    void print() const {
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(stderr,
                     "fuzz_plain: %llu programs (%.1f/s), %llu do not load, %llu halted, %llu met the memory cap, "
                     "%llu not comparable, %llu differ\n",
                     static_cast<unsigned long long>(programs), programs / (seconds > 0 ? seconds : 1),
                     static_cast<unsigned long long>(unloadable), static_cast<unsigned long long>(halted),
                     static_cast<unsigned long long>(capped), static_cast<unsigned long long>(incomparable),
                     static_cast<unsigned long long>(divergent));
    }
};

// With KEL_FUZZ_FINDINGS naming a folder, a divergent program is written
// there (plain-<hash>.txt, the outcomes after it) and the run goes on: for
// collecting findings while known faults are still open.
bool keep_finding(const std::string& program, const std::string& fast, const std::string& plain) {
    static const char* dir = std::getenv("KEL_FUZZ_FINDINGS");
    if (!dir) return false;
    char name[64];
    std::snprintf(name, sizeof name, "/plain-%016zx.txt", std::hash<std::string>{}(program));
    if (FILE* f = std::fopen((std::string(dir) + name).c_str(), "wb")) {
        std::fprintf(f, "%s\n=== default mode:\n%s\n=== plain mode:\n%s\n", program.c_str(), fast.c_str(),
                     plain.c_str());
        std::fclose(f);
    }
    return true;
}

fuzz::PlainOracle oracle;
fuzz::ProgramRunner runner;
Writers writers;

}  // namespace

// In the plain-mode child this serves programs and never returns; in the
// fuzzing process it starts both roads before the fuzzer times any input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start_roads(oracle, runner);
    writers = take_writers();
    if (std::getenv("KEL_FUZZ_WRITERS")) print_writers(writers);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool show = std::getenv("KEL_FUZZ_SHOW") != nullptr;     // print each program and outcome
    static const bool stats = std::getenv("KEL_FUZZ_STATS") != nullptr;   // print counts now and then
    static Counts counts;

    Gen g{data, size, true};
    uint32_t flags = g.byte();
    static const uint32_t env_stress = g_gc.stress_every;
    bool stress = env_stress || (flags & 31) == 31;
    uint32_t stress_every = env_stress ? env_stress : stress ? 31 + (flags >> 5) * 16 : 0;

    std::string body;
    Writer w{g, writers, body};
    w.program(16);
    std::string program = prelude(stress ? kStressBudget : kBudget) + body + "] 'console\n";
    static const std::string replay = read_replay();
    if (!replay.empty()) program = replay;
    if (show) std::fprintf(stderr, "%s\n----\n", program.c_str());

    fuzz::RunOptions opt{stress_every, kHaltMs, kMoldLimit};
    oracle.send(program, opt);
    std::string fast = runner.run(program, opt);
    std::string plain = oracle.answer(program);
    if (show) std::fprintf(stderr, "%s\n====\n", fast.c_str());

    for (const std::string* outcome : {&fast, &plain}) {
        if (outcome->find("#()") == std::string::npos) continue;
        std::fprintf(stderr, "fuzz_plain: a value without a datatype reached the program\nprogram:\n%s\n"
                             "=== outcome:\n%s\n", program.c_str(), outcome->c_str());
        std::abort();
    }
    bool comparable = fuzz::outcomes_comparable(fast, plain);
    counts.note(fast, plain, comparable);
    if (stats && (counts.programs & (counts.programs - 1)) == 0) counts.print();
    if (fast != plain && comparable && !keep_finding(program, fast, plain)) {
        std::fprintf(stderr, "fuzz_plain: the default mode and the plain mode differ\nprogram:\n%s\n"
                             "=== default mode:\n%s\n=== plain mode:\n%s\n",
                     program.c_str(), fast.c_str(), plain.c_str());
        std::abort();
    }
    return 0;
}
