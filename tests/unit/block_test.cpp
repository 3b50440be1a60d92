// block!: construction, editing, search, comparison, sort, mold/form and set
// operations.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/datatypes/typeset.h"
#include "runtime/core/hashtable.h"
#include "tests/unit/block_support.h"

using namespace kel;
using namespace kel::test;

namespace {

struct Block : SeriesFixture {
    // Takes the series cell by value, so only the returned copy gets the new index while it still
    // refers to the same cells; the caller's cell is not moved.
    static Cell at_index(Cell s, int32_t i) {
        series_set_index(&s, i);
        return s;
    }
};

// ---- append, insert, change ---------------------------------------------------------

TEST_F(Block, AppendInsertAndChangeSpliceWithPartDupAndOnly) {
    // One row per call: the series text and the index it starts at, the value (spliced contents
    // when block_value is set, otherwise a single value read with V), the part and dup counts, and
    // the expected whole-buffer mold and index of the returned series.
    struct Case {
        const char* series;
        int32_t head;
        const char* value;  // one value in brackets, or a block's contents
        bool block_value;
        int32_t part, dup;
        bool only;
        int kind;  // 0 append, 1 insert, 2 change
        const char* expect;
        int32_t result_head;
    } cases[] = {
        {"1", 0, "2 3", true, -1, 1, false, 0, "[1 2 3]", 0},
        {"1", 0, "2 3", true, -1, 1, true, 0, "[1 [2 3]]", 0},
        {"1", 0, "2 3 4", true, 2, 1, false, 0, "[1 2 3]", 0},
        {"", 0, "0", false, -1, 3, false, 0, "[0 0 0]", 0},
        {"1 2", 1, "3", false, -1, 1, false, 0, "[1 2 3]", 0},  // append returns the head
        {"1 2", 1, "", true, -1, 1, false, 1, "[1 2]", 1},      // an empty splice changes nothing
        {"1 2", 1, "a b", true, -1, 2, false, 1, "[1 a b a b 2]", 5},
        {"1 2 3", 0, "a b c d", true, -1, 1, false, 2, "[a b c d]", 4},
        {"1 2 3", 0, "a", false, 2, 1, false, 2, "[a 3]", 1},
        {"1 2 3", 1, "a b", true, -1, 2, false, 2, "[1 a b a b]", 5},
        {"1 2 3", 1, "x", false, 0, 1, false, 2, "[1 x 2 3]", 2},
    };
    // Worked row: "1 2" at index 1, insert "a b" with dup 2 puts four cells after 1, giving [1 a b
    // a b 2], and the result points just past them at 1 + 4 = 5. A change with part 0 replaces
    // nothing and so acts as an insert: [1 x 2 3] at 2.
    for (const Case& c : cases) {
        Cell s = at_index(load(c.series), c.head);
        Cell v = c.block_value ? load(c.value) : V(c.value);
        // The last argument of block_append is true only for append (kind 0), which is why those
        // rows expect index 0. Insert passes false.
        Cell* r = c.kind == 2 ? block_change(&s, &v, c.part, c.only, c.dup)
                              : block_append(&s, &v, c.part, c.only, c.dup, c.kind == 0);
        // whole() molds from index 0, so each check covers the entire buffer no matter where the
        // returned series points.
        EXPECT_EQ(whole(*r), c.expect) << c.series << " / " << c.value;
        EXPECT_EQ(series_index(r), c.result_head) << c.series << " / " << c.value;
    }
}

// Each source here is the block being edited, and the expected text shows the inserted cells as
// they were before the edit began.
TEST_F(Block, SplicingABlockIntoItselfReadsTheOriginalCells) {
    Cell b = load("1 2 3");
    Cell self = b;
    block_append(&b, &self, -1, false, 1, false);  // insert at the head
    EXPECT_EQ(whole(b), "[1 2 3 1 2 3]");
    Cell c = load("1 2 3");
    // Both cells start at index 1: two copies of [2 3] go in at index 1, ahead of the original 2
    // 3, giving [1 2 3 2 3 2 3].
    Cell mid = at_index(c, 1), tail_part = at_index(c, 1);
    block_append(&mid, &tail_part, -1, false, 2, false);
    EXPECT_EQ(whole(c), "[1 2 3 2 3 2 3]");
    Cell d = load("1 2 3 4");
    Cell front = d, later = at_index(d, 2);
    // A change at the head with part -1 overwrites as many cells as the source has: the two cells
    // 3 4 replace 1 2.
    block_change(&front, &later, -1, false, 1);
    EXPECT_EQ(whole(d), "[3 4 3 4]");
}

// The expected mold is unchanged after each error, so the oversized dup count must be rejected
// before any cell is written.
TEST_F(Block, OversizedDupRaisesAndLeavesTheBlock) {
    Cell b = load("1 2");
    Cell v = I(0);
    EXPECT_EQ(error_of([&] { block_append(&b, &v, -1, false, 0x7FFFFFFF, true); }), "no-memory");
    EXPECT_EQ(mold(b), "[1 2]");
    EXPECT_EQ(error_of([&] { block_change(&b, &v, -1, false, 0x7FFFFFFF); }), "no-memory");
    EXPECT_EQ(mold(b), "[1 2]");
}

// ---- make, to, take, swap, trim, copy ----------------------------------------------------------

TEST_F(Block, MakeAndTo) {
    // A make spec of integer 0 gives an empty block. A string spec is refused, and a float beyond
    // the 32-bit range raises out-of-range.
    Cell proto = DT(TYPE_BLOCK);
    Cell zero = I(0);
    Cell r = *block_make(&proto, &zero, TYPE_BLOCK);
    EXPECT_EQ(mold(r), "[]");
    Cell str = S("a");
    EXPECT_EQ(error_of([&] { block_make(&proto, &str, TYPE_BLOCK); }), "bad-make-arg");
    Cell big{TYPE_FLOAT, 0, 0, 0};
    cell_put_float(&big, 1e10);
    EXPECT_EQ(error_of([&] { block_make(&proto, &big, TYPE_BLOCK); }), "out-of-range");
    Cell five = I(5);
    EXPECT_EQ(mold(*block_to(&proto, &five, TYPE_BLOCK)), "[5]");
    // make with a series at index 1 copies from that index on, and the copy must not share the
    // source's data2.
    Cell src = at_index(load("1 (2) 3"), 1);
    Cell copy = *block_make(&proto, &src, TYPE_PAREN);
    EXPECT_EQ(mold(copy), "((2) 3)");
    EXPECT_NE(copy.data2, src.data2);

    // A string converts through the lexer's converter.
    EXPECT_EQ(error_of([&] { block_to(&proto, &str, TYPE_BLOCK); }), "not-done");
    // The lambda captures nothing, so it converts to the plain function pointer
    // block_set_converter takes. Until it is set, block_to on a string raises not-done.
    block_set_converter(TYPE_STRING, [](const Cell* spec, Cell* out) {
        *out = load(string_to_utf8(spec));
        return out;
    });
    Cell ab = S("a b");
    EXPECT_EQ(mold(*block_to(&proto, &ab, TYPE_BLOCK)), "[a b]");
    // Clears the converter so it does not stay set for the tests that run after this one.
    block_set_converter(TYPE_STRING, nullptr);
}

// Swap exchanges the cells at each series' current index: a's 1 at index 0 with b's y at index 1.
TEST_F(Block, SwapTrimAndCopy) {
    Cell a = load("1 2"), b = at_index(load("x y"), 1);
    block_swap(&a, &b);
    EXPECT_EQ(whole(a), "[y 2]");
    EXPECT_EQ(whole(b), "[x 1]");
    Cell n = I(1);
    EXPECT_EQ(error_of([&] { block_swap(&a, &n); }), "invalid-arg");

    // With default TrimArgs, the none cells are dropped.
    Cell t = load("1 none 2 none");
    block_trim(&t, TrimArgs{});
    EXPECT_EQ(mold(t), "[1 2]");

    // The shallow copy shares the inner block's data2. The deep copy differs at every level of
    // nesting, and for the string as well.
    Cell nested = load("[1 [2]] \"s\"");
    Cell shallow, deep;
    block_copy(&nested, &shallow, nullptr, false, nullptr);
    block_copy(&nested, &deep, nullptr, true, nullptr);
    EXPECT_EQ(block_cell_at(&shallow, 0)->data2, block_cell_at(&nested, 0)->data2);
    EXPECT_NE(block_cell_at(&deep, 0)->data2, block_cell_at(&nested, 0)->data2);
    Cell inner = *block_cell_at(&deep, 0);
    EXPECT_NE(block_cell_at(&inner, 1)->data2, block_cell_at(block_cell_at(&nested, 0), 1)->data2);
    EXPECT_NE(block_cell_at(&deep, 1)->data2, block_cell_at(&nested, 1)->data2);
    EXPECT_EQ(mold(deep), "[[1 [2]] \"s\"]");

    // With a datatype given as the types argument, only values of that type are copied: the string
    // gets new data2, while the block keeps the source's.
    Cell types = DT(TYPE_STRING);
    Cell typed;
    block_copy(&nested, &typed, nullptr, false, &types);
    EXPECT_EQ(block_cell_at(&typed, 0)->data2, block_cell_at(&nested, 0)->data2);
    EXPECT_NE(block_cell_at(&typed, 1)->data2, block_cell_at(&nested, 1)->data2);
}

// A block appended into itself with the only flag: a shallow copy succeeds, but deep copy and deep
// clone raise no-cycle. The depth check shows the cycle tracking is unwound after the throw.
TEST_F(Block, DeepCopiesOfASelfContainingBlockRaiseNoCycle) {
    Cell b = load("1");
    Cell self = b;
    block_append(&b, &self, -1, true, 1, true);
    Cell out;
    EXPECT_EQ(error_of([&] { block_copy(&b, &out, nullptr, false, nullptr); }), "");
    EXPECT_EQ(error_of([&] { block_copy(&b, &out, nullptr, true, nullptr); }), "no-cycle");
    EXPECT_EQ(cycles_depth(), 0u);
    EXPECT_EQ(error_of([&] { block_clone(&b, true, false); }), "no-cycle");
    EXPECT_EQ(cycles_depth(), 0u);
}

// ---- low-level operations ---------------------------------------------------------------

TEST_F(Block, LowLevelInsertSelectAndRemove) {
    // After the insert, b's index is 1, one past x.
    Cell b = load("a 1 b 2");
    Cell x = W("x");
    block_insert_value(&b, &x, true, true);
    EXPECT_EQ(whole(b), "[x a 1 b 2]");
    EXPECT_EQ(series_index(&b), 1);
    // An uppercase key still finds b when the last flag of block_select_word is false. With true
    // it misses, and block_select_value matches without regard to case.
    Cell key = W("B");
    EXPECT_EQ(mold(*block_select_value(&b, &key)), "2");
    EXPECT_EQ(mold(*block_select_word(&b, key.data2, false)), "2");
    EXPECT_TRUE(block_select_word(&b, key.data2, true)->is(TYPE_NONE));
    Cell two = I(2);
    // 2 is the last cell, so nothing follows it to select.
    EXPECT_TRUE(block_select_value(&b, &two)->is(TYPE_NONE));  // last cell
    EXPECT_TRUE(block_remove_value(&b, &x, true));
    EXPECT_EQ(whole(b), "[a 1 b 2]");
    Cell one = I(1), two_again = I(2);
    // The test expects 1 to be removed but not 2, which is further along the block.
    EXPECT_TRUE(block_remove_value(&b, &one, false));  // at the head
    EXPECT_FALSE(block_remove_value(&b, &two_again, false));
    EXPECT_EQ(whole(b), "[a b]");

    // insert_all puts src's cells at dst's index and moves dst past them, from 1 to 3. append_all
    // then adds at the tail whatever the index.
    Cell src = load("p q");
    Cell dst = at_index(load("1 2"), 1);
    block_insert_all(&dst, &src);
    EXPECT_EQ(whole(dst), "[1 p q 2]");
    EXPECT_EQ(series_index(&dst), 3);
    block_append_all(&dst, &src);
    EXPECT_EQ(whole(dst), "[1 p q 2 p q]");
}

// A fixed block made with room for two takes two cells. The third append raises no-memory, and the
// buffer's start offset does not move, so the buffer is never regrown.
TEST_F(Block, FixedBlocksKeepTheirCapacityAndTheRootBlockGrows) {
    Cell fixed = *block_append_new_fixed(nullptr, 2);
    EXPECT_TRUE(series_buf(&fixed)->flags & SERIES_FIXED);
    Off buffer = series_buf(&fixed)->data_start();
    Cell v = I(1);
    block_append_value(&fixed, &v);
    block_append_value(&fixed, &v);
    EXPECT_EQ(error_of([&] { block_append_value(&fixed, &v); }), "no-memory");
    EXPECT_EQ(block_length_from_head(&fixed), 2);
    EXPECT_EQ(series_buf(&fixed)->data_start(), buffer);

    // With a null parent, each block_append_new adds one cell to g_root_block, so 100 calls grow
    // it by exactly 100.
    int32_t before = block_length_from_head(&g_root_block);
    for (int i = 0; i < 100; i++) block_append_new(nullptr, 1);
    EXPECT_EQ(block_length_from_head(&g_root_block), before + 100);

    Cell copy;
    series_copy(&fixed, &copy, nullptr, false, nullptr);
    EXPECT_FALSE(series_buf(&copy)->flags & SERIES_FIXED);  // copies are ordinary buffers
    EXPECT_EQ(mold(copy), "[1 1]");
}

// block_push_only reserves argument slot 0. After 7 is pushed, block_append_arg leaves [7] in that
// slot, and a clone of it gets its own data2.
TEST_F(Block, StackForms) {
    StackGuard guard;
    stack_mark_native(0);
    block_push_only(0);
    Cell v = I(7);
    stack_push(&v);
    block_append_arg();
    EXPECT_EQ(mold(*stack_arg(0)), "[7]");
    Cell* clone = block_clone(stack_arg(0), false, false);
    EXPECT_EQ(mold(*clone), "[7]");
    EXPECT_NE(clone->data2, stack_arg(0)->data2);
}

// ---- find, select, put, path access --------------------------------------------------------

TEST_F(Block, FindWithItsRefinements) {
    // Each row gives the series, its start index, the value, the refinements and the expected
    // index of the found position.
    Cell abc = load("a b c");
    Cell two = I(2);
    struct Case {
        const char* series;
        int32_t head;
        Cell value;
        FindArgs args;
        int32_t expect;  // head index found, -1 for none
    } cases[] = {
        {"a b c", 0, load("b c"), {}, 1},
        {"a [b c] b c", 0, load("b c"), {.only = true}, 1},
        {"a b [b c]", 0, load("b c"), {.only = true}, 2},
        {"1 \"a\" 2", 0, DT(TYPE_STRING), {}, 1},
        {"a b c", 0, W("b"), {.tail = true}, 2},
        {"a b a", 0, W("a"), {.last = true}, 2},
        {"a b", 0, W("b"), {.match = true}, -1},
        {"a b", 0, W("a"), {.match = true}, 0},
        {"a b a c", 3, W("a"), {.reverse = true}, 2},
        {"a b a c", 1, W("a"), {.reverse = true}, 0},
        {"a 1 b a", 0, W("a"), {.skip = nullptr}, 0},
        {"x a a b", 0, W("a"), {.skip = &two}, 2},
        {"x a a b", 0, W("a"), {.skip = &two, .tail = true}, 4},
        {"a b c", 0, W("c"), {.part = &two}, -1},
        {"a b c", 0, W("b"), {.part = &two}, 1},
        {"a b c", 0, W("B"), {.case_ = true}, -1},
        {"a b c", 0, W("B"), {}, 1},
        {"", 0, W("a"), {}, -1},
    };
    // Block values are matched as a run of cells unless .only is set, in which case a nested block
    // equal to the value must be found. With .skip 2 only positions 0, 2, … are tried, and .tail
    // then moves past the whole record: a at 2 gives 2 + 2 = 4. .part 2 searches only the first
    // two cells, and .reverse searches backward from the start index.
    for (Case& c : cases) {
        Cell s = at_index(load(c.series), c.head);
        Cell* r = block_find(&s, &c.value, c.args);
        if (c.expect < 0) EXPECT_TRUE(r->is(TYPE_NONE)) << c.series << " " << mold(c.value);
        else EXPECT_EQ(series_index(r), c.expect) << c.series << " " << mold(c.value);
    }
    // A skip of 0 is out of range, and a part given as a different block is refused.
    Cell zero = I(0), w = W("a");
    FindArgs bad_skip{.skip = &zero};
    EXPECT_EQ(error_of([&] { block_find(&abc, &w, bad_skip); }), "out-of-range");
    Cell other = load("a");
    FindArgs bad_part{.part = &other};
    EXPECT_EQ(error_of([&] { block_find(&abc, &w, bad_part); }), "invalid-refine-arg");
}

TEST_F(Block, SelectAndPut) {
    struct Case {
        const char* series;
        Cell key;
        const char* expect;
    } cases[] = {
        {"a 1 b 2", W("b"), "2"}, {"a 1 b", W("b"), "none"}, {"a b c d", load("a b"), "c"}, {"a", W("z"), "none"}};
    // Select returns the cell after the match, or none when the key is missing or is the last
    // cell. A block key matches as a run, so "a b" selects c.
    for (Case& c : cases) {
        Cell s = load(c.series);
        EXPECT_EQ(mold(*block_select(&s, &c.key, FindArgs{})), c.expect) << c.series;
    }
    // put replaces the value after an existing key and appends key and value when the key is
    // missing or has nothing after it. It returns the same pointer that was passed as the value.
    Cell b = load("a 1 b");
    Cell key = W("a"), v = I(9), kb = W("b"), kc = W("c");
    EXPECT_EQ(block_put(&b, &key, &v, false), &v);
    block_put(&b, &kb, &v, false);
    block_put(&b, &kc, &v, false);
    EXPECT_EQ(mold(b), "[a 9 b 9 c 9]");
}

// A word selector finds x: without regard to case and yields the cell after it, unless .case_ is
// set. An integer selector is 1-based, so 0 gives none.
TEST_F(Block, PathAccessGetsAndSets) {
    Cell b = load("x: 10 y 20");
    Cell word = W("X"), one = I(1), three = I(3), nine = I(9), seven = I(7), missing = W("z");
    EXPECT_EQ(mold(*block_eval_path(&b, &word, nullptr, EvalPathArgs{})), "10");
    EXPECT_TRUE(block_eval_path(&b, &word, nullptr, EvalPathArgs{.case_ = true})->is(TYPE_NONE));
    EXPECT_EQ(mold(*block_eval_path(&b, &one, nullptr, EvalPathArgs{})), "x:");
    EXPECT_EQ(mold(*block_eval_path(&b, &three, nullptr, EvalPathArgs{})), "y");
    Cell zero = I(0);
    EXPECT_TRUE(block_eval_path(&b, &zero, nullptr, EvalPathArgs{})->is(TYPE_NONE));
    // Setting through an integer overwrites that cell itself (y becomes 9). Setting through a word
    // overwrites the cell after the match, and a missing word raises bad-path-set.
    block_eval_path(&b, &three, &nine, EvalPathArgs{});
    EXPECT_EQ(error_of([&] { block_eval_path(&b, &missing, &nine, EvalPathArgs{}); }), "bad-path-set");
    block_eval_path(&b, &word, &seven, EvalPathArgs{});
    EXPECT_EQ(mold(b), "[x: 7 9 20]");
}

// A hash! over the text's cells, with its table.
Cell hash_of(const char* text) {
    // The cells are retyped to hash!, and a table sized to their count is stored in data3.
    Cell h = load(text);
    cell_set_type(&h, TYPE_HASH);
    h.data3 = hashtable_make(uint32_t(block_length_from_head(&h)), &h, HASH_KIND_BLOCK, 0);
    return h;
}

// Each check compares hashed find with a plain scan over the same cells retyped to block!. It runs
// for four keys across five refinement variants, and is repeated after every edit, so the table
// must stay in step with append, insert, remove, reverse and take.
TEST_F(Block, HashedFindAgreesWithTheScanAfterEdits) {
    Cell h = hash_of("a 1 b 2 A 3 b 4");
    Cell two = I(2);
    // Captures h by reference, so each call sees h as the edits so far have left it.
    auto check = [&](const char* when) {
        Cell plain = h;
        cell_set_type(&plain, TYPE_BLOCK);
        for (const char* key : {"a", "b", "c", "A"}) {
            for (int variant = 0; variant < 5; variant++) {
                FindArgs args;
                int32_t head = 0;
                if (variant == 1) args.last = true;
                if (variant == 2) args.skip = &two;
                if (variant == 3) args.case_ = true;
                if (variant == 4) args.reverse = true, head = 4;
                Cell k = W(key), a = h, b = plain;
                series_set_index(&a, head);
                series_set_index(&b, head);
                Cell* ra = block_find(&a, &k, args);
                Cell* rb = block_find(&b, &k, args);
                int32_t ia = ra->is(TYPE_NONE) ? -1 : series_index(ra), ib = rb->is(TYPE_NONE) ? -1 : series_index(rb);
                EXPECT_EQ(ia, ib) << when << " key " << key << " variant " << variant;
            }
        }
    };
    check("made");
    Cell more = load("c 5");
    block_append(&h, &more, -1, false, 1, true);
    check("appended");
    Cell front = W("x");
    Cell at_head = h;
    block_append(&at_head, &front, -1, false, 1, false);
    check("inserted");
    Cell second = at_index(h, 1);
    series_remove(&second, &two, nullptr);
    check("removed");
    series_reverse(&h, nullptr, nullptr);
    check("reversed");
    Cell taken = h;
    // Taking two cells from the head leaves taken as a hash! with a table of its own, and a find
    // in it must land on index 1.
    block_take(&taken, &two, false, false);
    ASSERT_TRUE(taken.is(TYPE_HASH));
    EXPECT_NE(taken.data3, 0u);  // the taken part has an index of its own
    Cell k = *block_cell_at(&taken, 1);
    Cell found = taken;
    EXPECT_EQ(series_index(block_find(&found, &k, FindArgs{})), 1);
    check("taken");
}

// block_to lists the typeset's datatypes (block! before integer!), whereas path_to keeps the
// typeset as its single cell. Find with a typeset stops at the first value whose type is in the
// set.
TEST_F(Block, TypesetsConvertToBlocksOfDatatypes) {
    Cell ts{TYPE_TYPESET, 0, 0, 0};
    typeset_set(&ts, TYPE_INTEGER);
    typeset_set(&ts, TYPE_BLOCK);
    Cell proto = DT(TYPE_BLOCK);
    EXPECT_EQ(mold(*block_to(&proto, &ts, TYPE_BLOCK)), "[block! integer!]");
    Cell in_path = DT(TYPE_PATH);
    EXPECT_EQ(block_length_from_head(path_to(&in_path, &ts, TYPE_PATH)), 1);  // a path holds the typeset itself
    Cell b = load("1 \"a\" x");
    Cell found = b;
    EXPECT_EQ(series_index(block_find(&found, &ts, FindArgs{})), 0);
    Cell only_words{TYPE_TYPESET, 0, 0, 0};
    typeset_set(&only_words, TYPE_WORD);
    found = b;
    EXPECT_EQ(series_index(block_find(&found, &only_words, FindArgs{})), 2);
}

// ---- compare -------------------------------------------------------------------------------------

TEST_F(Block, CompareOrdersByCellsThenLength) {
    struct Case {
        const char* a;
        const char* b;
        int32_t op;
        bool expect;
    } cases[] = {
        {"1 2", "1 2", COMP_EQUAL, true},      {"1 2", "1 3", COMP_LESSER, true},
        {"", "1", COMP_LESSER, true},          {"1", "1 2", COMP_LESSER, true},
        {"1 \"a\"", "1 2", COMP_LESSER, true},  // string! orders before integer! by type id
        {"a", "A", COMP_EQUAL, true},          {"a", "A", COMP_STRICT_EQUAL, false},
        {"1 2", "1 2", COMP_SAME, false},      {"1 2", "2", COMP_NOT_EQUAL, true},
        {"[1 [2]]", "[1 [2]]", COMP_EQUAL, true},
    };
    for (const Case& c : cases) {
        Cell a = load(c.a), b = load(c.b);
        EXPECT_EQ(actions_compare_call(&a, &b, c.op), c.expect) << c.a << " vs " << c.b << " op " << c.op;
    }
    // Against an integer, equality is simply false, but ordering raises invalid-compare.
    Cell a = load("1");
    EXPECT_TRUE(actions_compare_call(&a, &a, COMP_SAME));
    Cell n = I(1);
    EXPECT_FALSE(actions_compare_call(&a, &n, COMP_EQUAL));
    EXPECT_EQ(error_of([&] { actions_compare_call(&a, &n, COMP_LESSER); }), "invalid-compare");
}

// Two blocks that each contain themselves must compare equal and return, with the cycle depth back
// at 0.
TEST_F(Block, SelfContainingBlocksCompareWithoutEndlessRecursion) {
    Cell a = load("1"), b = load("1");
    Cell sa = a, sb = b;
    block_append(&a, &sa, -1, true, 1, true);
    block_append(&b, &sb, -1, true, 1, true);
    EXPECT_TRUE(actions_compare_call(&a, &b, COMP_EQUAL));
    EXPECT_TRUE(actions_compare_call(&a, &a, COMP_EQUAL));
    EXPECT_EQ(cycles_depth(), 0u);
}

// ---- sort ----------------------------------------------------------------------------------------

TEST_F(Block, SortWithItsRefinements) {
    // With .skip 2, .compare 2 sorts records on their second cell: "a 2 b 1" becomes [b 1 a 2].
    // .all compares whole records, and .part 2 sorts only the first two cells.
    Cell two = I(2), one = I(1), three = I(3), minus2 = I(-2);
    struct Case {
        const char* series;
        int32_t head;
        SortArgs args;
        const char* expect;
    } cases[] = {
        {"3 1 2", 0, {}, "[1 2 3]"},
        {"b 2 a 1", 0, {.skip = &two}, "[a 1 b 2]"},
        {"3 1 2", 0, {.reverse = true}, "[3 2 1]"},
        {"b 1 a 2", 0, {.skip = &two, .compare = &two}, "[b 1 a 2]"},
        {"a 2 b 1", 0, {.skip = &two, .compare = &two}, "[b 1 a 2]"},
        {"a 2 a 1", 0, {.skip = &two, .all = true}, "[a 1 a 2]"},
        {"3 2 1 0", 0, {.part = &two}, "[2 3 1 0]"},
        {"9 3 2 1 0", 3, {.part = &minus2}, "[9 2 3 1 0]"},
        {"B a C d", 0, {}, "[a B C d]"},
        {"B a C d", 0, {.case_ = true}, "[B C a d]"},
        {"x 3 \"s\" 1", 0, {}, "[\"s\" 1 3 x]"},  // mixed types order by type id
    };
    // whole() shows the entire buffer, so cells outside the sorted range are checked too.
    for (Case& c : cases) {
        Cell s = at_index(load(c.series), c.head);
        block_sort(&s, c.args);
        EXPECT_EQ(whole(s), c.expect) << c.series;
    }
    // Each bad combination raises without reordering anything, so s must still be [1 2 3] at the
    // end. Skip 2 does not divide 3 cells, and a compare offset of 2 exceeds skip 1.
    Cell s = load("1 2 3");
    Cell text = S("x"), other = load("1");
    struct Bad {
        SortArgs args;
        const char* error;
    } bad[] = {
        {{.skip = &two}, "invalid-refine-arg"},
        {{.all = true}, "bad-refines"},
        {{.compare = &two}, "bad-refines"},
        {{.skip = &one, .compare = &two}, "out-of-range"},
        {{.compare = &text}, "invalid-refine-arg"},
        {{.part = &other}, "invalid-refine-arg"},
        {{.skip = &three, .compare = &three, .all = true}, "bad-refines"},
    };
    for (Bad& b : bad) EXPECT_EQ(error_of([&] { block_sort(&s, b.args); }), b.error);
    EXPECT_EQ(mold(s), "[1 2 3]");
}

// Records with equal keys keep their input order even under .reverse: b a d among the 1s, c e
// among the 0s.
TEST_F(Block, StableSortKeepsTheOrderOfEqualRecords) {
    Cell s = load("b 1 a 1 c 0 d 1 e 0");
    Cell two = I(2);
    block_sort(&s, SortArgs{.skip = &two, .compare = &two, .stable = true});
    EXPECT_EQ(mold(s), "[c 0 e 0 b 1 a 1 d 1]");
    block_sort(&s, SortArgs{.skip = &two, .compare = &two, .reverse = true, .stable = true});
    EXPECT_EQ(mold(s), "[b 1 a 1 d 1 c 0 e 0]");
}

// A comparator standing for the evaluator: `fn` holds 1 for "a > b", 2 for
// "a < b"; /all passes two record blocks, compared on their first cells.
void fake_comparator(const Cell* fn, const Cell* a, const Cell* b, Cell* result) {
    // Under /all the arguments are record blocks, so their first cells are compared. The integers
    // are read from data2, where I() places them.
    if (type_block_family(a->type())) a = block_cell_at(a, 0), b = block_cell_at(b, 0);
    int32_t x = int32_t(a->data2), y = int32_t(b->data2);
    cell_set(result, TYPE_LOGIC, fn->data1 == 1 ? x > y : x < y);
}

TEST_F(Block, SortWithAComparatorFunctionPutsTheFirstValueFirstOnTrue) {
    // data1 chooses the comparator's rule. Until g_sort_comparator_call is set, a function compare
    // raises not-done.
    Cell greater{TYPE_FUNCTION, 1, 0, 0}, lesser{TYPE_FUNCTION, 2, 0, 0};
    Cell s = load("2 5 1 4 3");
    EXPECT_EQ(error_of([&] { block_sort(&s, SortArgs{.compare = &greater}); }), "not-done");
    g_sort_comparator_call = fake_comparator;
    block_sort(&s, SortArgs{.compare = &greater});
    EXPECT_EQ(mold(s), "[5 4 3 2 1]");
    block_sort(&s, SortArgs{.compare = &lesser, .stable = true});
    EXPECT_EQ(mold(s), "[1 2 3 4 5]");
    Cell r = load("1 a 3 b 2 c");
    Cell two = I(2);
    block_sort(&r, SortArgs{.skip = &two, .compare = &greater, .all = true});
    EXPECT_EQ(mold(r), "[3 b 2 c 1 a]");
    // Cleared so later tests get the not-done path again.
    g_sort_comparator_call = nullptr;
}

// The comparator is asked with the sorter's second value first, so its
// "first argument first" answers map to 1 (the sorter's first value goes
// after) and ties and falsehoods to 0 or -1 (it stays).
TEST_F(Block, ComparatorResultsMapToOneOrder) {
    // Worked cases: logic true gives 1, false and none give -1. An integer or float maps by its
    // opposite sign, so -7 gives 1 and 3 gives -1, even at INT32_MIN and INT32_MAX. Zero, -0.0 and
    // NaN give 0, and a word gives 1.
    auto F = [](double d) {
        Cell f{TYPE_FLOAT, 0, 0, 0};
        cell_put_float(&f, d);
        return f;
    };
    struct Case {
        Cell result;
        int32_t order;
    } cases[] = {{Cell{TYPE_LOGIC, 1, 0, 0}, 1}, {Cell{TYPE_LOGIC, 0, 0, 0}, -1}, {none(), -1},
                 {I(-7), 1}, {I(0), 0}, {I(3), -1}, {I(INT32_MIN), 1}, {I(INT32_MAX), -1},
                 {F(-0.5), 1}, {F(2.5), -1}, {F(-0.0), 0}, {F(NAN), 0}, {W("x"), 1}};
    for (Case& c : cases) EXPECT_EQ(sort_comparator_order(&c.result), c.order) << mold(c.result);
}

// ---- form and mold --------------------------------------------------------------------------------

TEST_F(Block, FormAndMold) {
    // form drops all brackets and string quotes, while mold with only drops just the outer pair. A
    // series indexed past its tail molds as [].
    Cell b = load("1 [2 3] \"a\"");
    EXPECT_EQ(form(b), "1 2 3 a");
    EXPECT_EQ(mold(b), "[1 [2 3] \"a\"]");
    EXPECT_EQ(mold(b, true), "1 [2 3] \"a\"");
    EXPECT_EQ(mold(load("")), "[]");
    EXPECT_EQ(mold(at_index(load("1 2"), 5)), "[]");
    // An empty string still gets its separating space. A string ending in a newline is followed by
    // no space.
    EXPECT_EQ(form(load("\"\" 1")), " 1");
    EXPECT_EQ(form(load("\"a\n\" 1")), "a\n1");
}

// A flag on only a later value just breaks the line. When the first value is flagged, the block's
// contents are indented four spaces per level and the closing bracket goes on its own line. flat
// ignores the flags.
TEST_F(Block, MoldBreaksLinesWhereValuesBeganOne) {
    EXPECT_EQ(mold(load("1\n2")), "[1\n2]");
    EXPECT_EQ(mold(load("\n1\n2")), "[\n    1\n    2\n]");
    EXPECT_EQ(mold(load("\n1 [\n2]")), "[\n    1 [\n        2\n    ]\n]");
    EXPECT_EQ(mold(load("\n1\n2"), true), "1\n2");
    EXPECT_EQ(mold(load("\n1\n2"), false, true), "[1 2]");
}

// The returned -2 equals the limit of 3 minus the five characters of "[1 2]": output stops once
// the limit is used up.
TEST_F(Block, MoldPartStopsOnceTheLimitIsUsed) {
    Cell b = load("1 2 3 4 5 6");
    Cell buf, part = I(3);
    string_make(&buf, 16);
    int32_t left = block_mold(&b, &buf, false, false, false, &part, 3, 0);
    EXPECT_EQ(string_to_utf8(&buf), "[1 2]");
    EXPECT_EQ(left, -2);
}

// The self reference molds as [...] and forms as ..., with the cycle depth restored afterward.
TEST_F(Block, SelfContainingBlocksMoldWithAMarker) {
    Cell b = load("1");
    Cell self = b;
    block_append(&b, &self, -1, true, 1, true);
    EXPECT_EQ(mold(b), "[1 [...]]");
    EXPECT_EQ(form(b), "1 ...");
    EXPECT_EQ(cycles_depth(), 0u);
}

TEST_F(Block, NestingBeyondTheCycleStackRaisesTooDeepAndRecovers) {
    // Builds depth empty blocks, each appended as the only value of the one before it, so depth
    // counts the outer block. 999 levels mold to 999 "[" plus 999 "]".
    auto nest = [](int depth) {
        Cell outer = load("");
        Cell b = outer;
        for (int i = 1; i < depth; i++) {
            Cell inner = load("");
            block_append(&b, &inner, -1, true, 1, true);
            b = inner;
        }
        return outer;
    };
    Cell ok = nest(999);
    std::string text = mold(ok);
    EXPECT_EQ(text.size(), 999u * 2);
    // One level more raises too-deep. Afterward the depth is 0 and molding works again, giving
    // identical text.
    EXPECT_EQ(error_of([&] { mold(nest(1000)); }), "too-deep");
    EXPECT_EQ(cycles_depth(), 0u);
    EXPECT_EQ(mold(load("1 [2]")), "[1 [2]]");
    EXPECT_EQ(mold(ok), text);
}

// ---- set operations -------------------------------------------------------------------------------

TEST_F(Block, SetOperations) {
    // The guard is held for the whole test around the set-operation calls.
    StackGuard guard;
    struct Case {
        int32_t op;
        const char* a;
        const char* b;
        int32_t skip;
        const char* expect;
    } cases[] = {
        {OP_UNIQUE, "a b a", nullptr, 0, "[a b]"},
        {OP_UNIQUE, "a B A", nullptr, 0, "[a B]"},
        {OP_DIFFERENCE, "a b", "b c", 0, "[a c]"},
        {OP_UNION, "a b", "b c a", 0, "[a b c]"},
        {OP_INTERSECT, "a b c", "c b", 0, "[b c]"},
        {OP_EXCLUDE, "a b c", "b", 0, "[a c]"},
        {OP_UNIQUE, "a 1 b 2 a 3", nullptr, 2, "[a 1 b 2]"},
        {OP_INTERSECT, "a 1 b 2", "b 9", 2, "[b 2]"},
    };
    for (const Case& c : cases) {
        Cell a = load(c.a);
        Cell b = c.b ? load(c.b) : none();
        Cell skip = I(c.skip);
        // The second block is passed only for binary operations, and skip only when nonzero.
        Cell* r = block_set_op(&a, c.b ? &b : nullptr, false, c.skip ? &skip : nullptr, c.op);
        EXPECT_EQ(mold(*r), c.expect) << c.a;
    }
    // Enough distinct values to fill a table sized for the first block.
    std::string many, expect = "[";
    // 300 values cycling through 0..99 must reduce to the 100 distinct ones in first-seen order.
    for (int i = 0; i < 300; i++) many += std::to_string(i % 100) + " ";
    for (int i = 0; i < 100; i++) {
        expect += std::to_string(i);
        expect += i < 99 ? ' ' : ']';
    }
    Cell big = load(many);
    EXPECT_EQ(mold(*block_set_op(&big, nullptr, false, nullptr, OP_UNIQUE)), expect);
    Cell evens = load("0 2 4 6 8 10 12 14 16 18");
    Cell* kept = block_set_op(&big, &evens, false, nullptr, OP_INTERSECT);
    EXPECT_EQ(mold(*kept), "[0 2 4 6 8 10 12 14 16 18]");

    Cell a = load("a"), zero = I(0);
    // A skip of 0 is refused as a refinement argument.
    EXPECT_EQ(error_of([&] { block_set_op(&a, nullptr, false, &zero, OP_UNIQUE); }), "invalid-refine-arg");
    Cell* r = block_set_op(&a, nullptr, true, nullptr, OP_UNIQUE);
    EXPECT_EQ(mold(*r), "[a]");
}

}  // namespace
