// What the sort fuzz targets share: the comparators they pass to
// sort/compare, and the check of a sort's output against the answers a
// comparator gives every pair of records.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_gen.h"

namespace kel::fuzz {

inline int sign(int64_t d) { return (d > 0) - (d < 0); }

struct Comparator {
    const char* text;
    enum Kind { Less, Greater, LessEqual, Const, Raise, RaiseAbove, Flip, Edit } kind;
    int constant = 0;  // the order a Const comparator gives every pair
};

// The comparators that look only at their two arguments. A comparator is
// called with the sort's second record first and answers whether its first
// argument goes first, so the order a sort sees for records (a, b) is the
// answer for (b, a): true, a negative integer, a float below 0.0 or any
// other value 1 (b first); false, none, a positive number -1 (a stays
// first); 0, -0.0 and NaN a tie. /reverse asks about (a, b) instead.
inline const Comparator kPlainComparators[] = {
    {"func [x y] [x < y]", Comparator::Less},
    {":lesser?", Comparator::Less},
    {"func [x y] [x > y]", Comparator::Greater},
    {":greater?", Comparator::Greater},
    {"func [x y] [x <= y]", Comparator::LessEqual},
    {"func [x y] [0]", Comparator::Const, 0},
    {"func [x y] [none]", Comparator::Const, -1},
    {"func [x y] [\"s\"]", Comparator::Const, 1},
    {"func [x y] [-1.5]", Comparator::Const, 1},
    {"func [x y] [2]", Comparator::Const, -1},
    {"func [x y] [#(false)]", Comparator::Const, -1},
    {"func [x y] [1 / 0]", Comparator::Raise},
};

// One of the plain comparators or of a target's own (those that count,
// raise on some pairs or edit the series being sorted), all equally likely.
template <size_t N>
const Comparator* pick_comparator(Gen& g, const Comparator (&own)[N]) {
    constexpr size_t plain = sizeof kPlainComparators / sizeof kPlainComparators[0];
    uint32_t k = g.pick(plain + N);
    return k < plain ? &kPlainComparators[k] : &own[k - plain];
}

constexpr int kErr = 99;  // a comparison that raises

enum class Order { Exact, Weak, Any };

// How far the answers over every pair of records can be trusted.
inline Order classify(const std::vector<std::vector<int>>& m) {
    size_t n = m.size();
    bool total = true;
    for (size_t i = 0; i < n && total; i++)
        for (size_t j = 0; j < n && total; j++)
            if (i != j && m[i][j] != -m[j][i]) total = false;
    auto before = [&](size_t i, size_t j) { return m[i][j] <= 0 && m[j][i] > 0; };
    bool weak = true;
    for (size_t i = 0; i < n && weak; i++)
        for (size_t j = 0; j < n && weak; j++)
            for (size_t k = 0; k < n && weak; k++) {
                if (total && m[i][j] <= 0 && m[j][k] <= 0 && m[i][k] > 0) total = false;
                if (before(i, j) && before(j, k) && !before(i, k)) weak = false;
                bool eij = !before(i, j) && !before(j, i), ejk = !before(j, k) && !before(k, j);
                if (eij && ejk && (before(i, k) || before(k, i))) weak = false;
            }
    return total && weak ? Order::Exact : weak ? Order::Weak : Order::Any;
}

// The order a stable sort must give, as input positions: the merge sort
// asks only whether an earlier record may stay before a later one (an
// answer <= 0 for (earlier, later)), so wherever those answers, read as
// "goes first", form a transitive order, they fix its result. Empty when
// they do not. This holds for answers that are no total preorder too: a
// true/false comparator ties both ways (-1 and -1), a `<=` one puts the
// later of two equal records first, one that always answers alike keeps or
// reverses the input.
inline std::vector<int64_t> stable_order(const std::vector<std::vector<int>>& m) {
    int64_t n = int64_t(m.size());
    auto first = [&](int64_t i, int64_t j) { return i < j ? m[i][j] <= 0 : m[j][i] > 0; };
    for (int64_t i = 0; i < n; i++)
        for (int64_t j = 0; j < n; j++)
            for (int64_t k = 0; k < n && i != j; k++)
                if (k != i && k != j && first(i, j) && first(j, k) && !first(i, k)) return {};
    std::vector<int64_t> order(n);
    for (int64_t k = 0; k < n; k++) order[k] = k;
    std::sort(order.begin(), order.end(), first);
    return order;
}

// Checks the records a sort gave (`out`, where output record k is input
// record which[k]) against `order`, the comparator's answer for every pair
// of input records (-1 the first first, 1 the second first, 0 a tie):
// exactly the order stable_order gives where it gives one and the sort was
// stable, else no two neighbours the wrong way round where the answers form
// a weak order; anything where they form neither. The fault found, or
// nullptr.
template <class Record>
const char* sort_order_fault(const std::vector<std::vector<int>>& order, const std::vector<Record>& in,
                             const std::vector<Record>& out, const std::vector<int64_t>& which, bool stable) {
    int64_t records = int64_t(in.size());
    if (stable) {
        std::vector<int64_t> expect = stable_order(order);
        if (!expect.empty()) {
            for (int64_t k = 0; k < records; k++)
                if (!(in[expect[k]] == out[k])) return "stable sort gave another order";
            return nullptr;
        }
    }
    if (classify(order) == Order::Any) return nullptr;
    for (int64_t k = 0; k + 1 < records; k++) {
        int64_t a = which[k], b = which[k + 1];
        if (order[b][a] <= 0 && order[a][b] > 0) return "sort left two records out of order";
    }
    return nullptr;
}

// ---- stability: records that carry their input position -------------------------------------
//
// A stability step sorts a new series whose records each hold a key and
// their input position, with a comparator (or a /compare offset) that
// reads only the key: true/false comparators (<, >, <=), integer ones (a
// difference, the 32-bit extremes), float ones (ties as 0.0, -0.0 or NaN)
// and constant answers of every type, with /reverse and /skip (/all passes
// whole records). Equal keys make the order of equal records visible: a
// stable sort must give exactly stable_order of the comparator's answers,
// any sort a permutation, and an ordering comparator the keys in order.
// The program checks the result itself and leaves the verdict in `fz-sok`
// and the sorted series in `fz-st`.

// The series a step sorts. Block, Paren and Hash use block sort; the rest
// string sort.
enum class SortedSeries { Block, Paren, Hash, Text1, Text2, Text4, Binary, Vec8, Vec16, Vec32, VecChar, VecF32, VecF64 };

// A comparator over keys: its body, with @a and @b standing for the keys
// of its two arguments, and its answer for keys (x, y) as the order the
// sort reads from it (the mapping of answers to orders).
struct KeyComparator {
    const char* body;
    int (*answer)(int x, int y);
    bool ordering;  // its answers order the keys (else: any permutation unless /stable)
};

inline int from_logic(bool b) { return b ? 1 : -1; }
inline int from_integer(int64_t n) { return n < 0 ? 1 : n > 0 ? -1 : 0; }
inline int from_float(double d) { return d < 0.0 ? 1 : d > 0.0 ? -1 : 0; }

inline const KeyComparator kKeyComparators[] = {
    {"@a < @b", [](int x, int y) { return from_logic(x < y); }, true},
    {"@a > @b", [](int x, int y) { return from_logic(x > y); }, true},
    {"@a <= @b", [](int x, int y) { return from_logic(x <= y); }, true},
    {"not @a >= @b", [](int x, int y) { return from_logic(!(x >= y)); }, true},
    {"@a - @b", [](int x, int y) { return from_integer(x - y); }, true},
    {"@b - @a", [](int x, int y) { return from_integer(y - x); }, true},
    {"either @a < @b [-2147483648] [either @a > @b [2147483647] [0]]",
     [](int x, int y) { return from_integer(x < y ? INT32_MIN : x > y ? INT32_MAX : 0); }, true},
    {"@a - @b * 0.5", [](int x, int y) { return from_float((x - y) * 0.5); }, true},
    {"@a - @b * -0.25", [](int x, int y) { return from_float((x - y) * -0.25); }, true},
    {"either @a = @b [1.#NaN] [@a - @b * 1e-300]", [](int x, int y) { return x == y ? 0 : from_float((x - y) * 1e-300); }, true},
    {"none", [](int, int) { return -1; }, false},
    {"#(false)", [](int, int) { return -1; }, false},
    {"0", [](int, int) { return 0; }, false},
    {"-0.0", [](int, int) { return 0; }, false},
    {"true", [](int, int) { return 1; }, false},
    {"\"s\"", [](int, int) { return 1; }, false},
    {"2", [](int, int) { return -1; }, false},
    {"-1.5", [](int, int) { return 1; }, false},
};

struct StableStep {
    std::string code;  // the program
    std::string want;  // what the sort must give, for the report
};

namespace stable_detail {

inline std::string hex(uint32_t c, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", width, c);
    return buf;
}

inline std::string float_text(double d) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", d);
    std::string s = buf;
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

inline bool is_block(SortedSeries k) { return k == SortedSeries::Block || k == SortedSeries::Paren || k == SortedSeries::Hash; }
inline bool is_text(SortedSeries k) { return k == SortedSeries::Text1 || k == SortedSeries::Text2 || k == SortedSeries::Text4; }

// How records of one series are written and their keys read.
struct Layout {
    SortedSeries kind;
    uint32_t size;     // values a record
    uint32_t element;  // block records of one value: a text, a block, an integer or a float
};

// The key expression of the value `v` holds: a record of one value, the
// key value of a longer record (`whole` false), or a whole record (`whole`).
inline std::string key_of(const Layout& l, const std::string& value, bool whole) {
    using S = SortedSeries;
    std::string v = "(" + value + ")";
    if (l.size == 1) {
        if (is_block(l.kind)) {
            static const char* const kBlock[] = {"(to integer! first %) - 97", "first %", "to integer! % / 64", "to integer! %"};
            std::string t = kBlock[l.element];
            return t.replace(t.find('%'), 1, v);
        }
        switch (l.kind) {
        case S::Text1: return "to integer! (to integer! " + v + ") / 64";
        case S::Text2: return "(to integer! (to integer! " + v + ") / 4096) - 1";
        case S::Text4: return "(to integer! (to integer! " + v + ") / 65536) - 1";
        case S::VecChar: return "(to integer! (to integer! " + v + ") / 256) - 1";
        case S::Vec8: return "to integer! " + v + " / 32";
        case S::VecF32:
        case S::VecF64: return "to integer! " + v;
        default: return "to integer! " + v + " / 64";
        }
    }
    std::string k = whole ? "first " + v : v;
    return is_text(l.kind) || l.kind == S::VecChar ? "(to integer! " + k + ") - 97" : "to integer! " + k;
}

// The source of value `at` (0 the key) of a record with key `key` at
// input position `pos`.
inline std::string value_text(const Layout& l, int key, int pos, uint32_t at) {
    using S = SortedSeries;
    auto ch = [](uint32_t c) { return "^(" + hex(c, 2) + ")"; };
    if (l.size == 1) {
        if (is_block(l.kind)) {
            switch (l.element) {
            case 0: return "\"" + std::string(1, char('a' + key)) + std::to_string(pos) + "\"";
            case 1: return "[" + std::to_string(key) + " " + std::to_string(pos) + "]";
            case 2: return std::to_string(key * 64 + pos);
            default: return float_text(key + pos / 64.0);
            }
        }
        switch (l.kind) {
        case S::Text1: return ch(key * 64 + pos);
        case S::Text2: return ch((key + 1) * 4096 + pos);
        case S::Text4: return ch((key + 1) * 65536 + pos);
        case S::Binary: return hex(key * 64 + pos, 2);
        case S::VecChar: return "#\"" + ch((key + 1) * 256 + pos) + "\"";
        case S::Vec8: return std::to_string(key * 32 + pos % 32);
        case S::VecF32:
        case S::VecF64: return float_text(key + pos / 64.0);
        default: return std::to_string(key * 64 + pos);
        }
    }
    int value = at == 0 ? key : pos;
    if (is_block(l.kind)) return at < 2 ? std::to_string(value) : "\"" + std::to_string(pos) + "\"";
    switch (l.kind) {
    case S::Text1: return ch(at == 0 ? 'a' + key : 0x30 + pos);
    case S::Text2: return ch(at == 0 ? 'a' + key : 0x1000 + pos);
    case S::Text4: return ch(at == 0 ? 'a' + key : 0x10000 + pos);
    case S::Binary: return hex(value, 2);
    case S::VecChar: return "#\"" + ch(at == 0 ? 'a' + key : 0x100 + pos) + "\"";
    case S::VecF32:
    case S::VecF64: return float_text(value);
    default: return std::to_string(value);
    }
}

// The source of a series holding the records (key, input position) in the
// order given.
inline std::string series_text(const Layout& l, const std::vector<int>& keys, const std::vector<int64_t>& order) {
    using S = SortedSeries;
    std::string body;
    for (int64_t pos : order)
        for (uint32_t at = 0; at < l.size; at++) {
            std::string v = value_text(l, keys[pos], int(pos), at);
            if (!body.empty() && !is_text(l.kind) && l.kind != S::Binary) body += " ";
            body += v;
        }
    switch (l.kind) {
    case S::Block: return "[" + body + "]";
    case S::Paren: return "to paren! [" + body + "]";
    case S::Hash: return "make hash! [" + body + "]";
    case S::Binary: return "#{" + body + "}";
    case S::Vec8: return "make vector! [integer! 8 [" + body + "]]";
    case S::Vec16: return "make vector! [integer! 16 [" + body + "]]";
    case S::Vec32: return "make vector! [integer! 32 [" + body + "]]";
    case S::VecChar: return "make vector! [char! 16 [" + body + "]]";
    case S::VecF32: return "make vector! [float! 32 [" + body + "]]";
    case S::VecF64: return "make vector! [float! 64 [" + body + "]]";
    default: return "\"" + body + "\"";
    }
}

inline std::string substitute(std::string body, const std::string& a, const std::string& b) {
    for (size_t at; (at = body.find("@a")) != std::string::npos;) body.replace(at, 2, "(" + a + ")");
    for (size_t at; (at = body.find("@b")) != std::string::npos;) body.replace(at, 2, "(" + b + ")");
    return body;
}

}  // namespace stable_detail

// A stability step over one of `kinds`.
template <size_t N>
StableStep make_stable_step(Gen& g, const SortedSeries (&kinds)[N]) {
    using namespace stable_detail;
    Layout l{kinds[g.pick(N)], 1, 0};
    uint32_t shape = g.pick(4);  // 0-1 one value a record, 2 two, 3 three
    l.size = shape <= 1 ? 1 : shape;
    if (l.size == 1 && is_block(l.kind)) l.element = g.pick(4);
    bool all = l.size > 1 && g.pick(2);
    bool reverse = g.pick(2), stable = g.pick(4) != 0;
    bool by_offset = l.size > 1 && !all && g.pick(6) == 0;  // /compare 1: the type's own order of the keys
    const KeyComparator* c = &kKeyComparators[g.pick(sizeof kKeyComparators / sizeof kKeyComparators[0])];

    // The records: keys from a few values, at random, non-decreasing or
    // non-increasing (natural runs with ties in them); n past the merge
    // sort's shortest run at times.
    uint32_t n = g.pick(3) ? g.pick(9) : g.pick(41);
    int distinct = 1 + int(g.pick(4));
    std::vector<int> keys(n);
    for (int& k : keys) k = int(g.pick(uint32_t(distinct)));
    uint32_t arrange = g.pick(4);
    if (arrange == 1) std::sort(keys.begin(), keys.end());
    else if (arrange == 2) std::sort(keys.rbegin(), keys.rend());
    std::vector<int64_t> input(n);
    for (uint32_t k = 0; k < n; k++) input[k] = k;

    // The order the sort reads for records (i, j).
    std::vector<std::vector<int>> order(n, std::vector<int>(n));
    for (uint32_t i = 0; i < n; i++)
        for (uint32_t j = 0; j < n; j++) {
            int x = keys[i], y = keys[j];
            if (by_offset) order[i][j] = reverse ? sign(y - x) : sign(x - y);
            else order[i][j] = reverse ? c->answer(x, y) : c->answer(y, x);
        }
    std::vector<int64_t> expect = stable_order(order);
    if (expect.empty() && n > 0) {
        std::fprintf(stderr, "fuzz_sort: the comparator \"%s\" gives no order\n", c->body);
        std::abort();  // a fault of this table: each of its comparators orders the records
    }

    std::string fn = by_offset ? "1" : "func [a b] [" + substitute(c->body, key_of(l, "a", all), key_of(l, "b", all)) + "]";
    std::string path = "sort", args;
    if (stable) path += "/stable";
    if (l.size > 1) path += "/skip", args += " " + std::to_string(l.size);
    path += "/compare";
    args += " " + fn;
    if (all) path += "/all";
    if (reverse) path += "/reverse";
    std::string in = series_text(l, keys, input);
    StableStep s;
    s.code = "fz-st: " + in + "\nfz-sr: " + path + " fz-st" + args + "\nfz-sok: all [\n    same? fz-sr fz-st\n" +
             "    (mold sort/case copy fz-st) == mold sort/case " + in + "\n";
    if (stable && !expect.empty()) {
        s.want = series_text(l, keys, expect);
        s.code += "    (mold fz-st) == mold " + s.want + "\n";
    } else if (by_offset || c->ordering) {
        // Any sort of an ordering comparator puts the keys in order: the
        // stable order's keys.
        std::string want_keys;
        for (int64_t pos : expect) want_keys += (want_keys.empty() ? "" : " ") + std::to_string(keys[pos]);
        s.want = "the keys [" + want_keys + "]";
        s.code = "fz-skeys: func [s /local out i] [out: copy [] i: 1 while [i <= length? s] [append out " +
                 key_of(l, "pick s i", false) + " i: i + " + std::to_string(l.size) + "] out]\n" + s.code +
                 "    (fz-skeys fz-st) == [" + want_keys + "]\n";
    } else {
        s.want = "a permutation";
    }
    s.code += "]";
    return s;
}

}  // namespace kel::fuzz
