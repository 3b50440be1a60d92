// string! searching, comparison, sorting, set operations and the PARSE
// matching primitives.
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/string_impl.h"
#include "tests/unit/string_support.h"

using namespace kel;
using namespace kel::strtest;

namespace {

// find with refinements; "none" when nothing is found, else the text from
// the match.
std::string find(Cell s, Cell v, FindArgs a = {}) {
    // The search runs on a copy of the position passed by value; the result is a none! cell or a
    // position whose text runs from the match to the tail.
    Cell* r = string_find(&s, &v, a);
    return r->is(TYPE_NONE) ? "none" : text(*r);
}
// Refinement names that are not listed are ignored; part, skip and any take values and are set by
// hand in the tests.
FindArgs args(std::initializer_list<const char*> flags) {
    FindArgs a;
    for (std::string f : flags) {
        if (f == "last") a.last = true;
        if (f == "tail") a.tail = true;
        if (f == "case") a.case_ = true;
        if (f == "reverse") a.reverse = true;
        if (f == "match") a.match = true;
    }
    return a;
}

TEST_F(StringTest, FindRefinements) {
    Cell abc = S("abcabc");
    EXPECT_EQ(find(abc, S("bc")), "bcabc");
    // With last the later 'bc' at offset 4 is taken; tail moves past the match, so offset 1 + 2
    // gives 'abc' and offset 4 + 2 reaches the tail, an empty text.
    EXPECT_EQ(find(abc, S("bc"), args({"last"})), "bc");
    EXPECT_EQ(find(abc, S("bc"), args({"tail"})), "abc");
    EXPECT_EQ(find(abc, S("bc"), args({"last", "tail"})), "");
    // case turns folding off both ways: 'BC' is absent from lowercase text and 'b' from 'aBc',
    // while the default search finds the 'B'.
    EXPECT_EQ(find(abc, S("BC"), args({"case"})), "none");
    EXPECT_EQ(find(S("aBc"), S("b"), args({"case"})), "none");
    EXPECT_EQ(find(S("aBc"), S("b")), "Bc");
    // match tries only the current position: 'ab' succeeds at the head, with tail landing at
    // offset 2, and 'bc' fails.
    EXPECT_EQ(find(abc, S("ab"), args({"match"})), "abcabc");
    EXPECT_EQ(find(abc, S("ab"), args({"match", "tail"})), "cabc");
    EXPECT_EQ(find(abc, S("bc"), args({"match"})), "none");
    // Backwards, a candidate must end at or before the start position: from offset 4 the 'ab' at
    // offset 3 would end past it, so the one at the head is found, and 'bc' is taken at offset 1.
    EXPECT_EQ(find(at(abc, 4), S("ab"), args({"reverse"})), "abcabc");  // the match ends before the head
    EXPECT_EQ(find(at(abc, 4), S("bc"), args({"reverse"})), "bcabc");
    EXPECT_EQ(find(abc, S("a"), args({"reverse"})), "none");          // at index 1
    EXPECT_EQ(find(at(abc, 6), C('c'), args({"reverse"})), "c");
    EXPECT_EQ(find(at(abc, 6), C('c')), "none");                      // at the tail
    // An empty value is never found.
    EXPECT_EQ(find(abc, S("")), "none");

    Cell three = I(3), skip2 = I(2), zero = I(0);
    FindArgs part;
    // A /part count of 3 limits the search to 'abc': 'd' lies outside it and 'cd' would end past
    // it.
    part.part = &three;
    EXPECT_EQ(find(S("abcdef"), S("d"), part), "none");
    EXPECT_EQ(find(S("abcdef"), S("c"), part), "cdef");
    EXPECT_EQ(find(S("abcdef"), S("cd"), part), "none");  // must end inside the range
    FindArgs rpart = args({"reverse"});
    Cell one = I(1);
    // Reverse with /part 1 looks only at the one character before offset 4, the 'a' at offset 3.
    rpart.part = &one;
    EXPECT_EQ(find(at(abc, 4), C('b'), rpart), "none");
    EXPECT_EQ(find(at(abc, 4), C('a'), rpart), "abc");
    FindArgs skip;
    // A skip of 2 treats the text as two-unit records and tests only offsets 0 and 2; a skip of
    // zero is out of range.
    skip.skip = &skip2;
    EXPECT_EQ(find(S("a1b2"), S("b"), skip), "b2");
    EXPECT_EQ(find(S("ab1b"), S("b"), skip), "none");  // only record starts
    skip.skip = &zero;
    EXPECT_EQ(error_of([&] { find(S("a1b2"), S("b"), skip); }), "out-of-range");
    Cell other = S("abc");
    FindArgs bad_part;
    bad_part.part = &other;
    // A string that is not the searched series is refused as a /part value.
    EXPECT_EQ(error_of([&] { find(abc, C('a'), bad_part); }), "invalid-refine-arg");
    FindArgs any;
    any.any = true;
    // Wildcard searching is not done for strings and raises.
    EXPECT_EQ(error_of([&] { find(abc, S("a*"), any); }), "not-done");
}

TEST_F(StringTest, FindValueKinds) {
    Cell s = S("x12 wörd Ωmega");
    // A non-string value is looked for by its formed text, so 12 finds '12'; a word by its
    // spelling with folding, and a file! as plain text.
    EXPECT_EQ(find(s, I(12)), "12 wörd Ωmega");         // formed
    EXPECT_EQ(find(s, test::word("WÖRD")), "wörd Ωmega");  // a word by its name, folded
    EXPECT_EQ(find(s, C(0x3C9)), "Ωmega");              // ω folds like Ω
    EXPECT_EQ(find(s, S("MEGA", TYPE_FILE)), "mega");
    Cell bin = S("", TYPE_BINARY);
    EXPECT_EQ(error_of([&] { find(s, bin); }), "invalid-arg");
    // Text looked for in a binary! is its UTF-8 bytes; a char! or integer! is one byte.
    Cell bytes = S("", TYPE_BINARY);
    // Five bytes with é's two-byte UTF-8 form at offset 2: the string 'é' is found there, and the
    // integer 0xA9 matches the single byte at offset 3, the second byte of that form.
    string_append_bytes_n(&bytes, reinterpret_cast<const uint8_t*>("ab\xC3\xA9z"), 5);
    Cell found = bytes;
    string_find(&found, &(s = S("é")), FindArgs{});
    EXPECT_EQ(found.data1, 2u);
    found = bytes;
    Cell byte = I(0xA9);
    string_find(&found, &byte, FindArgs{});
    EXPECT_EQ(found.data1, 3u);
    found = bytes;
    Cell upper = S("AB");
    string_find(&found, &upper, FindArgs{});
    EXPECT_TRUE(found.is(TYPE_NONE));  // bytes never fold
}

TEST_F(StringTest, FindABitset) {
    // Bits most significant first: byte 0x20 holds 'c' (99 = 12 * 8 + 3) at bit 3.
    Cell set = S("", TYPE_BITSET);
    // Thirteen bytes cover code points 0 to 103 with only 'c' set, so 'abcd' is found from its 'c'
    // and 'ab' has no member.
    std::vector<uint8_t> bits(13, 0);
    bits[12] = 0x10;
    string_append_bytes_n(&set, bits.data(), uint32_t(bits.size()));
    EXPECT_EQ(find(S("abcd"), set), "cd");
    EXPECT_EQ(find(S("ab"), set), "none");
    // 104 is the bit count: beyond the bits, the complement flag answers.
    EXPECT_FALSE(string_bitset_has(&set, 104));
    // The complement flag makes every code point past the stored bits a member, up to the top of
    // Unicode, while inside them the stored bits still answer, so 98 stays out.
    series_set_flags(set.data2, SERIES_COMPLEMENT);
    EXPECT_TRUE(string_bitset_has(&set, 104));
    EXPECT_TRUE(string_bitset_has(&set, 0x10FFFF));
    EXPECT_FALSE(string_bitset_has(&set, 98));
}

TEST_F(StringTest, SelectGivesTheCharacterAfterTheMatch) {
    // select answers the character just after the match as a char! with its code point in data2,
    // or none when the match reaches the tail.
    auto select = [](Cell s, Cell v) {
        Cell* r = string_select(&s, &v, FindArgs{});
        return r->is(TYPE_NONE) ? std::string("none") : std::string(1, char(r->data2));
    };
    EXPECT_EQ(select(S("abc"), S("b")), "c");
    EXPECT_EQ(select(S("abc"), S("c")), "none");
    EXPECT_EQ(select(S("abc"), S("ab")), "c");
    EXPECT_EQ(select(S("a12b"), I(12)), "b");  // after the whole formed text
    Cell s = S("abc");
    Cell b = S("b");
    EXPECT_TRUE(string_select(&s, &b, FindArgs{})->is(TYPE_CHAR));
}

// Searches in long text at every unit agree with a plain search over the
// (folded) code points.
TEST_F(StringTest, LongSearchesAgreeWithAPlainScan) {
    const char* pieces[] = {"a", "b", "c", "A", "B", " ", "\xC3\x9F", "s"};
    // A fixed seed makes every run search the same text with the same needles.
    std::mt19937 gen(7);
    std::vector<int> hay;
    for (int i = 0; i < 3000; i++) hay.push_back(int(gen() % 8));
    auto utf8 = [&](size_t from, size_t n) {
        std::string out;
        for (size_t i = from; i < from + n; i++) out += pieces[hay[i]];
        return out;
    };
    // The reference: the first index, in code points, where n occurs in h, or -1.
    auto plain = [&](const std::vector<uint32_t>& h, const std::vector<uint32_t>& n) {
        for (size_t i = 0; i + n.size() <= h.size(); i++)
            if (std::equal(n.begin(), n.end(), h.begin() + long(i))) return long(i);
        return -1L;
    };
    std::string all = utf8(0, hay.size());
    for (int round = 0; round < 60; round++) {
        size_t len = 1 + gen() % 20;
        // The needle is copied out of the haystack's own pieces, so both searches must find
        // something, though the first match may lie earlier than where it was copied from.
        std::string needle = utf8(gen() % (hay.size() - len), len);
        // The same text is stored with 1-, 2- and 4-byte units, and the found offset must be the
        // same code point index in each.
        for (uint32_t unit : {1u, 2u, 4u}) {
            Cell h = S_unit(all.c_str(), unit), n = S(needle.c_str());
            std::vector<uint32_t> hc, nc, hf, nf;
            for (uint32_t i = 0; i < string_length(&h); i++) hc.push_back(string_get_char_at(node_buffer(h.data2), i));
            for (uint32_t i = 0; i < string_length(&n); i++) nc.push_back(string_get_char_at(node_buffer(n.data2), i));
            // Folding both sides gives the index the default, case-folding search must report.
            for (uint32_t c : hc) hf.push_back(string_fold_char(c));
            for (uint32_t c : nc) nf.push_back(string_fold_char(c));
            Cell exact = h;
            string_find(&exact, &n, args({"case"}));
            ASSERT_FALSE(exact.is(TYPE_NONE)) << needle;
            EXPECT_EQ(long(exact.data1), plain(hc, nc)) << needle << " unit " << unit;
            Cell folded = h;
            string_find(&folded, &n, FindArgs{});
            ASSERT_FALSE(folded.is(TYPE_NONE)) << needle;
            EXPECT_EQ(long(folded.data1), plain(hf, nf)) << needle << " unit " << unit;
        }
    }
}

// The inverse of the fold that searches take their candidates from holds,
// for every folded code point, exactly the other code points that fold to
// it, over the whole code space.
TEST_F(StringTest, FoldPreimagesAreExactlyTheCodePointsFoldingThere) {
    // Scanning all 0x110000 code points lists, for each fold result other than the point itself,
    // every code point folding to it, in ascending order.
    std::map<uint32_t, std::vector<uint32_t>> expected;
    for (uint32_t c = 0; c < 0x110000; c++)
        if (uint32_t f = string_fold_char(c); f != c) expected[f].push_back(c);
    for (auto& [f, want] : expected) {
        std::vector<uint32_t> got;
        strimpl::string_fold_preimages(f, got);
        // Sorted, because only the set of preimages is required, not their order.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want) << "fold " << f;
    }
    // These points must have no other code point folding to them, up to the top of the code space.
    for (uint32_t f : {uint32_t('a'), uint32_t('1'), 0xDFu, 0x4E00u, 0x10FFFFu}) {
        std::vector<uint32_t> got;
        strimpl::string_fold_preimages(f, got);
        EXPECT_TRUE(got.empty()) << "fold " << f;
    }
}

// vector! shares find, select and sort: its elements are read through the
// vector hooks, whatever their size (here 8-byte integers).
Cell* read_int64(Cell* out, const uint8_t* at, uint32_t, uint32_t) {
    // memcpy reads the eight bytes whatever their alignment; only the low 32 bits are kept as the
    // integer.
    int64_t v;
    std::memcpy(&v, at, 8);
    cell_set(out, TYPE_INTEGER, 0, uint32_t(int32_t(v)), 0);
    return out;
}

TEST_F(StringTest, VectorElementsAreFoundAndSortedAsNumbers) {
    // The hook table is global: the 8-byte reader is swapped in and the old hooks are put back at
    // the end.
    VectorHooks old = g_vector;
    g_vector.get = read_int64;
    Off node = alloc_series(4, 8, 0);
    SeriesBuf* b = node_buffer_raw(node);
    int64_t values[] = {30, -5, 7, 300};
    std::memcpy(b->head_ptr(), values, sizeof values);
    // Setting tail 32 bytes past head marks the four values as the contents.
    b->tail = b->head + sizeof values;
    Cell v{TYPE_VECTOR, 0, node, TYPE_INTEGER};
    Cell found = v, seven = I(7);
    string_find(&found, &seven, FindArgs{});
    // Offsets count elements, not bytes: 7 is the third value, at 2.
    EXPECT_EQ(found.data1, 2u);
    Cell selected = v, minus5 = I(-5);
    string_select(&selected, &minus5, FindArgs{});
    EXPECT_EQ(int32_t(selected.data2), 7);
    Cell last = v, thirty = I(30);
    string_find(&last, &thirty, args({"last"}));
    EXPECT_EQ(last.data1, 0u);
    Cell sorted_v = v;
    // Sorting moves the 8-byte values in place by numeric value, so -5 comes first and 300 after
    // 30.
    string_sort(&sorted_v, SortArgs{});
    int64_t out[4];
    std::memcpy(out, node_buffer(node)->head_ptr(), sizeof out);
    EXPECT_EQ(std::vector<int64_t>(out, out + 4), (std::vector<int64_t>{-5, 7, 30, 300}));
    g_vector = old;
}

// ---- comparison ---------------------------------------------------------------------------------------

TEST_F(StringTest, ComparisonOrdersCodePointsFoldingCaseUnlessStrict) {
    // sign is the expected sign of string_compare's result, not a truth value: with COMP_LESSER,
    // 'a' against '' gives 1; plain and sort modes fold case, strict and case-sorted ones use code
    // points, where 'B' (66) precedes 'a' (97).
    struct Case { Cell a, b; int32_t op; int32_t sign; } cases[] = {
        {S("abc"), S("abd"), COMP_LESSER, -1},
        {S("ab"), S("abc"), COMP_LESSER, -1},
        {S("abc"), S("ab"), COMP_GREATER, 1},
        {S("ABC"), S("abc"), COMP_EQUAL, 0},
        {S("ABC"), S("abc"), COMP_STRICT_EQUAL, -1},
        {S("ÉTÉ"), S("été"), COMP_EQUAL, 0},
        {S_unit("Été", 4), S("éTÉ"), COMP_EQUAL, 0},  // whatever the units
        {S("a"), S("B"), COMP_SORT, -1},
        {S("a"), S("B"), COMP_CASE_SORT, 1},
        {S(""), S(""), COMP_EQUAL, 0},
        {S(""), S("a"), COMP_LESSER, -1},
        {S("a"), S(""), COMP_LESSER, 1},
        {S("abc"), S("abc", TYPE_FILE), COMP_EQUAL, 0},
        {S("abc"), S("abd", TYPE_FILE), COMP_NOT_EQUAL, -1},
    };
    for (const Case& c : cases) {
        int32_t r = string_compare(&c.a, &c.b, c.op);
        // Reducing the result to -1, 0 or 1 checks only its sign.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << text(c.a) << " " << c.op;
    }
    Cell big = S("ABC"), small = S("abc");
    EXPECT_TRUE(actions_compare_call(&big, &small, COMP_EQUAL));
    EXPECT_FALSE(actions_compare_call(&big, &small, COMP_STRICT_EQUAL));
    Cell s = S("abc"), f = S("abc", TYPE_FILE);
    // Ordering a string! against a file! gives the incomparable marker, which actions_compare_call
    // turns into an invalid-compare error, while equality across them is allowed.
    EXPECT_EQ(string_compare(&s, &f, COMP_LESSER), kCompareIncomparable);
    EXPECT_EQ(error_of([&] { actions_compare_call(&s, &f, COMP_LESSER); }), "invalid-compare");
    Cell same = s, copy = S("abc");
    // COMP_SAME needs the very same series, so an equal copy is not the same.
    EXPECT_EQ(string_compare(&s, &same, COMP_SAME), 0);
    EXPECT_NE(string_compare(&s, &copy, COMP_SAME), 0);
    // Match mode: a begins with b.
    EXPECT_EQ(string_compare_core(&(s = S("abcdef")), &(f = S("ABC")), COMP_EQUAL, true), 0);
    EXPECT_NE(string_compare_core(&(s = S("ab")), &(f = S("abc")), COMP_EQUAL, true), 0);
}

// ---- sort -----------------------------------------------------------------------------------------------

std::string sorted(const char* in, SortArgs a = {}, uint32_t unit = 1) {
    // Sorts the series in place and answers its whole text from the head.
    Cell s = S_unit(in, unit);
    string_sort(&s, a);
    return whole(s);
}

TEST_F(StringTest, SortRefinements) {
    SortArgs none;
    // The default folds case, so cases alternate in A, b, C, d; with case, code point order puts
    // the capitals first.
    EXPECT_EQ(sorted("dCbA", none), "AbCd");
    EXPECT_EQ(sorted("dCbA", none, 2), "AbCd");  // one order whatever the unit
    SortArgs cased;
    cased.case_ = true;
    EXPECT_EQ(sorted("dCbA", cased), "ACbd");
    SortArgs rev;
    rev.reverse = true;
    EXPECT_EQ(sorted("adcb", rev), "dcba");
    EXPECT_EQ(sorted("adcb", rev, 4), "dcba");

    Cell two = I(2), three = I(3);
    SortArgs skip;
    skip.skip = &two;
    // A skip of 2 sorts two-unit records by their first unit; a length that is not a multiple of
    // the skip is refused.
    EXPECT_EQ(sorted("b2a1", skip), "a1b2");
    EXPECT_EQ(error_of([&] { sorted("abc", skip); }), "invalid-refine-arg");
    SortArgs all_alone;
    all_alone.all = true;
    // all means whole records, so it needs skip.
    EXPECT_EQ(error_of([&] { sorted("ba", all_alone); }), "bad-refines");
    SortArgs by_second = skip;
    by_second.compare = &two;
    // compare 2 keys the records by their second unit, 1 before 2; 3 lies past a two-unit record.
    EXPECT_EQ(sorted("a2b1", by_second), "b1a2");
    by_second.compare = &three;
    EXPECT_EQ(error_of([&] { sorted("a2b1", by_second); }), "out-of-range");
    SortArgs whole_records = skip;
    whole_records.all = true;
    // With all, whole records compare, so a1 and a9 are ordered by their second unit.
    EXPECT_EQ(sorted("b2a9a1", whole_records), "a1a9b2");

    // /part: a count, a negative count before the head, a position.
    Cell s = at(S("dcba"), 2);
    SortArgs back;
    Cell minus2 = I(-2);
    // From offset 2, a /part of -2 sorts the two characters before it, 'dc' into 'cd', and the
    // result starts at that range's head, offset 0.
    back.part = &minus2;
    string_sort(&s, back);
    EXPECT_EQ(whole(s), "cdba");
    EXPECT_EQ(s.data1, 0u);
    Cell t = at(S("dcba"), 1);
    Cell minus5 = I(-5);
    // -5 from offset 1 reaches before the head; the position still goes to 0.
    back.part = &minus5;
    string_sort(&t, back);
    EXPECT_EQ(whole(t), "dcba");  // would pass the first character: nothing sorted
    EXPECT_EQ(t.data1, 0u);
    SortArgs upto;
    Cell u = S("dcba");
    // A positive count of 2 from the head sorts 'dc'.
    upto.part = &two;
    string_sort(&u, upto);
    EXPECT_EQ(whole(u), "cdba");
}

TEST_F(StringTest, StableSortKeepsEqualKeysInOrderEvenWithCase) {
    Cell two = I(2), one = I(1);
    SortArgs a;
    a.skip = &two;
    a.compare = &one;
    a.stable = true;
    // compare 1 keys by each record's first unit: folded, the a-records keep their order a2, a3,
    // A4 and the b-records b1, B0; with case, capitals sort first: A4, B0, then a2, a3, b1.
    EXPECT_EQ(sorted("b1a2B0a3A4", a), "a2a3A4b1B0");
    a.case_ = true;
    EXPECT_EQ(sorted("b1a2B0a3A4", a), "A4B0a2a3b1");
    SortArgs plain;
    plain.stable = true;
    // Without records, equal folded characters stay in input order: a before A, then b, B, b.
    EXPECT_EQ(sorted("bBaAb", plain), "aAbBb");
}

// A comparator function stands in as "first < second" on code points.
void less_than(const Cell*, const Cell* a, const Cell* b, Cell* result) {
    // A char! compares as its code point, a string as its first character.
    uint32_t x = a->is(TYPE_CHAR) ? a->data2 : string_get_char_at(node_buffer(a->data2), 0);
    uint32_t y = b->is(TYPE_CHAR) ? b->data2 : string_get_char_at(node_buffer(b->data2), 0);
    cell_set(result, TYPE_LOGIC, x < y ? 1 : 0);
}

TEST_F(StringTest, AComparatorSaysTrueToPutTheFirstValueFirst) {
    SortComparatorCall old = g_sort_comparator_call;
    // The comparator hook is global; it is replaced so no function runs, and put back before the
    // last check.
    g_sort_comparator_call = less_than;
    // The function cell only selects the comparator path; less_than never reads it.
    Cell fn{TYPE_FUNCTION, 0, 0, 0};
    SortArgs a;
    a.compare = &fn;
    // True puts the first value first, so a less-than comparator sorts ascending, and reverse
    // turns the order round.
    EXPECT_EQ(sorted("dacb", a), "abcd");  // the same mapping as block sort
    a.reverse = true;
    EXPECT_EQ(sorted("dacb", a), "dcba");
    Cell two = I(2);
    SortArgs records;
    records.compare = &fn;
    records.skip = &two;
    records.all = true;
    // With skip 2 and all, the comparator gets whole records and orders them by first character:
    // a2, b3, c1.
    EXPECT_EQ(sorted("c1a2b3", records), "a2b3c1");
    g_sort_comparator_call = old;
    Cell word = test::word("x");
    SortArgs bad;
    bad.compare = &word;
    // A word as the compare value is refused.
    EXPECT_EQ(error_of([&] { sorted("ab", bad); }), "invalid-refine-arg");
}

// ---- set operations ---------------------------------------------------------------------------------------

std::string set_op(Cell a, Cell b, int32_t op, bool case_ = false, const Cell* skip = nullptr) {
    // Each call begins on clear stacks, and the result must keep the type of the first series.
    test::stack_clear_all();
    Cell* r = string_set_op(&a, &b, case_, skip, op);
    std::string out = text(*r);
    EXPECT_EQ(r->type(), a.type());
    return out;
}

TEST_F(StringTest, SetOperations) {
    EXPECT_EQ(set_op(S("abc"), S("bcd"), OP_UNION), "abcd");
    EXPECT_EQ(set_op(S("abc"), S("b"), OP_EXCLUDE), "ac");
    // Intersect keeps each shared character once, in the first series' order.
    EXPECT_EQ(set_op(S("abcb"), S("cbx"), OP_INTERSECT), "bc");
    // Difference keeps characters in only one of the two: a from the first, d from the second.
    EXPECT_EQ(set_op(S("abc"), S("bcd"), OP_DIFFERENCE), "ad");
    // Unique folds by default, keeping the first of each case pair; with case every spelling
    // counts.
    EXPECT_EQ(set_op(S("aAbBa"), S(""), OP_UNIQUE), "ab");
    EXPECT_EQ(set_op(S("aAbBa"), S(""), OP_UNIQUE, true), "aAbB");
    // Ω and ω fold together, so excluding Ω removes both.
    EXPECT_EQ(set_op(S("Ωω€"), S("Ω"), OP_EXCLUDE), "€");
    EXPECT_EQ(set_op(S("abc", TYPE_FILE), S("d", TYPE_FILE), OP_UNION), "abcd");
    Cell two = I(2), zero = I(0);
    // With skip 2, records are kept or dropped by their first character: a3 repeats a1's key and
    // goes.
    EXPECT_EQ(set_op(S("a1b2a3"), S(""), OP_UNIQUE, false, &two), "a1b2");
    EXPECT_EQ(error_of([&] { set_op(S("ab"), S(""), OP_UNIQUE, false, &zero); }), "invalid-refine-arg");
}

// ---- PARSE primitives -----------------------------------------------------------------------------------

TEST_F(StringTest, MatchingAtTheHead) {
    // A tag! is matched with its angle brackets, so 'tag' matches '<Tag' when folding but not when
    // strict.
    Cell s = S("<Tag>rest");
    Cell tag = S("tag", TYPE_TAG);
    EXPECT_TRUE(string_match_at_head(&s, &tag, COMP_EQUAL));
    EXPECT_FALSE(string_match_at_head(&s, &tag, COMP_STRICT_EQUAL));
    Cell prefix = S("<TAG");
    EXPECT_TRUE(string_match_at_head(&s, &prefix, COMP_EQUAL));
    Cell lt = C('<');
    EXPECT_TRUE(string_match_at_head(&s, &lt, COMP_STRICT_EQUAL));
    Cell n = I(1);
    // The integer forms as '1', which the text does not begin with.
    EXPECT_FALSE(string_match_at_head(&s, &n, COMP_EQUAL));
    Cell rec = S("a1B2");
    // At a skip of 2 only the record starts 'a' and 'B' are tested: 'b' matches 'B' with the last
    // argument false but not with it true, and '1', not a record start, never matches.
    EXPECT_TRUE(string_char_in_q(&rec, 'b', 2, false));
    EXPECT_FALSE(string_char_in_q(&rec, 'b', 2, true));
    EXPECT_FALSE(string_char_in_q(&rec, '1', 2, false));
}

}  // namespace
