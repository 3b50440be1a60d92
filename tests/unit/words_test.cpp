// Symbols, the global context, contexts made from interface blocks, word values,
// binding, ownership records and the word types' actions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/core/cycles.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/core/gc.h"
#include "runtime/core/hashtable.h"
#include "runtime_fixture.h"

using namespace kel;
using namespace kel::test;

namespace {

// Each test begins by reinitializing the runtime core, clearing every stack and resetting cycle
// tracking. This way, tests that check cycles_depth(), push native arguments or read global words
// see no state left by an earlier test.
struct WordsTest : ::testing::Test {
    void SetUp() override {
        runtime_core_init();
        stack_clear_all();
        cycles_reset();
    }
    // Interns the raw bytes of name, with the length narrowed to 32 bits. With twin set, the
    // lookup returns an existing symbol of any case and adds a fresh base symbol only when none
    // exists, as TwinLookupReturnsAnyCaseWithoutAdding shows.
    static uint32_t intern(const std::string& name, bool twin = false) {
        return symbol_intern(g_symbol_table, reinterpret_cast<const uint8_t*>(name.data()),
                             static_cast<uint32_t>(name.size()), twin);
    }
    // Word cells of a context, by spelling, in index order.
    static std::vector<std::string> words_of(Off ctx) {
        // Besides collecting spellings, each word cell is checked to be bound back to ctx in data1
        // and to carry its own index in data3, so every caller also asserts those two invariants
        // for the whole context.
        std::vector<std::string> out;
        for (uint32_t i = 0; i < context_words_count(ctx); i++) {
            Cell w = context_word_at(ctx, i);
            EXPECT_EQ(w.data3, i);
            EXPECT_EQ(w.data1, ctx);
            out.emplace_back(symbol_name(w.data2));
        }
        return out;
    }
};

// ---- symbols -------------------------------------------------------------------

TEST_F(WordsTest, ANewSpellingIsANewSymbolAliasedToTheFirst) {
    // The first spelling met becomes the base, with alias -1. "T-Foo" then gets its own id whose
    // alias is foo, and symbol_resolve follows that alias back to foo. Re-interning either
    // spelling returns its existing id rather than a new one.
    uint32_t foo = intern("t-foo");
    uint32_t Foo = intern("T-Foo");
    EXPECT_NE(foo, Foo);
    EXPECT_EQ(symbol_get_alias(foo), -1);
    EXPECT_EQ(symbol_get_alias(Foo), static_cast<int32_t>(foo));
    EXPECT_EQ(symbol_resolve(Foo), foo);
    EXPECT_EQ(intern("t-foo"), foo);
    EXPECT_EQ(intern("T-Foo"), Foo);
    // A third spelling aliases the first, not the one met most recently.
    EXPECT_EQ(symbol_get_alias(intern("T-FOO")), static_cast<int32_t>(foo));
    // symbol_name gives the spelling that was interned for that id, not the base spelling.
    EXPECT_EQ(symbol_name(Foo), "T-Foo");
}

TEST_F(WordsTest, TwinLookupReturnsAnyCaseWithoutAdding) {
    // With twin set, "T-TWIN" returns the existing base id for "t-twin" and the symbol count stays
    // the same. "T-Lonely" has no case variant, so it is added once as a new base whose alias is
    // -1.
    uint32_t base = intern("t-twin");
    uint32_t count = symbols_count();
    EXPECT_EQ(intern("T-TWIN", true), base);
    EXPECT_EQ(symbols_count(), count);
    uint32_t fresh = intern("T-Lonely", true);
    EXPECT_EQ(symbols_count(), count + 1);
    EXPECT_EQ(symbol_get_alias(fresh), -1);
}

TEST_F(WordsTest, LettersBeyondAsciiAreNeverTwins) {
    // The two spellings also differ in the ASCII 't'/'T', yet no alias forms. Only ASCII letters
    // fold, so the differing multi-byte letters keep these spellings apart and upper stays a base
    // with alias -1.
    uint32_t lower = intern("t-\xC3\xA9t\xC3\xA9");  // "t-été"
    uint32_t upper = intern("t-\xC3\x89T\xC3\x89");  // "t-ÉTÉ"
    EXPECT_NE(lower, upper);
    EXPECT_EQ(symbol_get_alias(upper), -1);
}

TEST_F(WordsTest, SymbolTableGrowsAndKeepsEveryId) {
    std::vector<uint32_t> ids;
    // 14000 distinct names push the table past 16384 buckets. Every id returned before growth must
    // be returned again afterwards, and the alias of "T-GROW-77" must still resolve to ids[77].
    for (int i = 0; i < 14000; i++) ids.push_back(intern("t-grow-" + std::to_string(i)));
    uint32_t upper = intern("T-GROW-77");
    EXPECT_GT(hashtable_record(g_symbol_table)->buckets, 16384u);
    for (int i = 0; i < 14000; i++) ASSERT_EQ(intern("t-grow-" + std::to_string(i)), ids[i]);
    EXPECT_EQ(symbol_resolve(upper), ids[77]);
    // The symbol cell for the last id still carries the TYPE_SYMBOL header after the table has
    // grown.
    EXPECT_EQ(symbol_cell(ids[13999])->header, uint32_t(TYPE_SYMBOL));
}

TEST_F(WordsTest, SymbolsOrderByName) {
    // "t-apple" ordering before "T-BANANA" shows the comparison does not use raw bytes: bytewise,
    // 'T' (0x54) is below 't' (0x74) and would put T-BANANA first.
    Cell a = *symbol_cell(intern("t-apple")), b = *symbol_cell(intern("T-BANANA"));
    EXPECT_LT(symbol_compare(&a, &b, COMP_LESSER), 0);
    Cell w = word("t-apple");
    // A symbol compared with a word cell yields kCompareIncomparable rather than an ordering.
    EXPECT_EQ(symbol_compare(&a, &w, COMP_EQUAL), kCompareIncomparable);
    EXPECT_STREQ(symbol_get_utf8(intern("t-apple")), "t-apple");
}

// ---- the global context ------------------------------------------------------------

TEST_F(WordsTest, SpellingsOfOneNameShareOneGlobalValue) {
    // The two spellings are different symbols (data2) but share one global slot index (data3), so
    // a value set through one is read through the other.
    Cell lower = word("t-abc"), upper = word("T-Abc");
    EXPECT_NE(lower.data2, upper.data2);
    EXPECT_EQ(lower.data3, upper.data3);
    Cell one = integer(1);
    word_set(&upper, &one);
    EXPECT_EQ(integer_get(word_get_any(&lower)), 1);
    // COMP_EQUAL treats the spellings as the same word, while COMP_STRICT_EQUAL tells them apart
    // by case.
    EXPECT_TRUE(actions_compare_call(&lower, &upper, COMP_EQUAL));
    EXPECT_FALSE(actions_compare_call(&lower, &upper, COMP_STRICT_EQUAL));
    EXPECT_EQ(mold(&upper), "T-Abc");  // the word keeps its own spelling
    // Made from the symbol the other way round, the value is still shared.
    uint32_t third = intern("T-ABC");
    Cell from_symbol;
    // A word built straight from a third spelling's symbol id still lands on the same global slot
    // as the first two.
    word_from_symbol(&from_symbol, third);
    EXPECT_EQ(from_symbol.data3, lower.data3);
}

TEST_F(WordsTest, GlobalValuesKeepStepWithGlobalWords) {
    word("t-step-one");
    word("T-STEP-ONE");
    // After two spellings of a new name are added, the global context's value count still equals
    // its word count, one value slot per word.
    EXPECT_EQ(context_values_count(g_global_context), context_words_count(g_global_context));
}

// ---- contexts ------------------------------------------------------------------------

TEST_F(WordsTest, ContextFromSpecHoldsItsWordsInOrder) {
    // From this spec, the plain words and the refinement become context words, while the set-word
    // d and the integer 5 do not. That gives a, b, c, e at indexes 0–3, with e at 3 and d not
    // found.
    Cell spec = block_of({word("a"), word("b"), word("c", TYPE_REFINEMENT), word("d", TYPE_SET_WORD), word("e"),
                          integer(5)});
    Off ctx = context_make_from_spec(&spec, false, false, CTX_OBJECT);
    EXPECT_EQ(words_of(ctx), (std::vector<std::string>{"a", "b", "c", "e"}));
    EXPECT_EQ(context_values_count(ctx), 4u);
    EXPECT_EQ(context_find_word(ctx, word("d").data2, true), -1);
    EXPECT_EQ(context_find_word(ctx, word("e").data2, true), 3);
}

TEST_F(WordsTest, RepeatedSpecWordKeepsOneIndexButCountsTwice) {
    // The get-word :A matches a without regard to case, so it takes no new word index. It still
    // raises the values count to 3, one more than the two words.
    Cell spec = block_of({word("a"), word("b"), word("A", TYPE_GET_WORD)});
    Off ctx = context_make_from_spec(&spec, false, false, CTX_OBJECT);
    EXPECT_EQ(words_of(ctx), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(context_values_count(ctx), 3u);
    // A word added later owns its own slot, whatever the values count.
    Cell c = word("c"), b = word("b");
    // c is given index 2, the next free word index, even though three value slots already exist. b
    // and c then hold separate values, 1 and 2.
    EXPECT_EQ(context_add_word(ctx, &c), 2);
    context_bind_word(ctx, &c);
    context_bind_word(ctx, &b);
    Cell one = integer(1), two = integer(2);
    word_set(&b, &one);
    word_set(&c, &two);
    EXPECT_EQ(integer_get(word_get_any(&b)), 1);
    EXPECT_EQ(integer_get(word_get_any(&c)), 2);
}

TEST_F(WordsTest, WordsAddedWithoutValuesReadUnset) {
    Off ctx = context_make(1, false, false, 0, CTX_OBJECT);
    int32_t index;
    // The word is not yet present, so the call returns -1 and reports the newly added slot through
    // index. No value slot is made at this point.
    EXPECT_EQ(context_find_or_add_word(ctx, word("t-bare").data2, true, &index), -1);
    EXPECT_EQ(context_values_count(ctx), 0u);  // the maker sets the values later
    Cell w{TYPE_WORD, ctx, word("t-bare").data2, static_cast<uint32_t>(index)};
    // Reading the word yields an unset value and raises the values count from 0 to 1, so values
    // are supplied on first read.
    EXPECT_TRUE(word_get_any(&w)->is(TYPE_UNSET));
    EXPECT_EQ(context_values_count(ctx), 1u);
}

TEST_F(WordsTest, CaseFlagDecidesWhetherAnotherSpellingIsFound) {
    // A context stores the symbol it was given. With the case flag true, another spelling of that
    // name finds index 0; with it false, only the exact symbol matches.
    Off ctx = context_make(4, false, false, 0, CTX_OBJECT);
    Cell foo = word("t-ctx-foo");
    EXPECT_EQ(context_add_word(ctx, &foo), 0);
    uint32_t Foo = intern("T-Ctx-Foo");
    EXPECT_EQ(context_find_word(ctx, Foo, true), 0);
    EXPECT_EQ(context_find_word(ctx, Foo, false), -1);
}

TEST_F(WordsTest, WordsTableGrowsPastItsBound) {
    // The context starts with room for 2 and grows through 300 additions. Each add returns the
    // next index, and each upper-case spelling still finds its index afterwards.
    Off ctx = context_make(2, false, false, 0, CTX_OBJECT);
    for (int i = 0; i < 300; i++) {
        Cell w = word(("t-many-" + std::to_string(i)).c_str());
        ASSERT_EQ(context_add_word(ctx, &w), i);
    }
    for (int i = 0; i < 300; i++)
        ASSERT_EQ(context_find_word(ctx, intern("T-MANY-" + std::to_string(i)), true), i);
    EXPECT_EQ(context_values_count(ctx), 300u);
}

// context_duplicate points holder.data1 at the new context. The copy shares the original's words
// table, has no values of its own yet and carries CONTEXT_FLAG24. Only when a word is added to it
// does the copy get a table of its own, leaving the original with a and b.
TEST_F(WordsTest, DuplicateSharesWordsUntilEitherAddsOne) {
    Cell spec = block_of({word("a"), word("b")});
    Off old = context_make_from_spec(&spec, false, false, CTX_OBJECT);
    Cell holder{TYPE_OBJECT, old, 0, 0};
    Off copy = context_duplicate(&holder, CTX_OBJECT);
    EXPECT_EQ(holder.data1, copy);
    EXPECT_NE(copy, old);
    EXPECT_EQ(words_of(copy), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(context_values_count(copy), 0u);
    EXPECT_TRUE(context_cell(copy)->header & CONTEXT_FLAG24);
    EXPECT_EQ(context_words_table(copy), context_words_table(old));
    Cell c = word("c");
    context_add_word(copy, &c);
    EXPECT_NE(context_words_table(copy), context_words_table(old));
    EXPECT_EQ(words_of(copy), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(words_of(old), (std::vector<std::string>{"a", "b"}));
    // The copy's own table, shared in turn with a third context, is copied
    // again when the copy adds a word.
    Off third = context_duplicate(&holder, CTX_OBJECT);
    Cell d = word("d");
    context_add_word(copy, &d);
    EXPECT_EQ(context_find_word(third, d.data2, true), -1);
    EXPECT_EQ(words_of(copy), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(words_of(third), (std::vector<std::string>{"a", "b", "c"}));
}

// ---- values ----------------------------------------------------------------------------

TEST_F(WordsTest, BoundWordsReadAndWriteTheirSlot) {
    Cell spec = block_of({word("x"), word("y")});
    Off ctx = context_make_from_spec(&spec, false, false, CTX_OBJECT);
    Cell y = word("y");
    // Binding y returns its index, 1. word_set then writes slot 1, marks only field 1 as changed,
    // and word_get_any returns the slot's own address.
    ASSERT_EQ(context_bind_word(ctx, &y), 1);
    Cell seven = integer(7);
    word_set(&y, &seven);
    EXPECT_EQ(integer_get(context_value_at(ctx, 1)), 7);
    EXPECT_EQ(word_get_any(&y), context_value_at(ctx, 1));
    EXPECT_TRUE(context_field_changed(ctx, 1));
    EXPECT_FALSE(context_field_changed(ctx, 0));
    Cell x = word("x");
    context_bind_word(ctx, &x);
    // x was bound but never given a value, so word_get raises "no-value".
    EXPECT_EQ(raised([&] { word_get(&x); }), "no-value");
    EXPECT_EQ(integer_get(word_get(&y)), 7);
}

TEST_F(WordsTest, UnresolvedWordsAndContextsWithoutValues) {
    Off ctx = context_make(2, false, false, 0, CTX_OBJECT);
    // An unresolved index on a word that is absent from the context raises "no-value" on read.
    Cell stray{TYPE_WORD, ctx, word("t-stray").data2, kWordUnresolved};
    EXPECT_EQ(raised([&] { word_get_any(&stray); }), "no-value");
    // self with no index reads as the owner of its context.
    Cell self{TYPE_WORD, ctx, g_sym.self, kWordUnresolved};
    *context_owner_cell(ctx) = integer(99);
    EXPECT_EQ(integer_get(word_get_any(&self)), 99);
    // A function context outside a call has no values.
    Cell spec = block_of({word("arg")});
    // The context made here is a function context. With no call in progress its data2 is 0, so a
    // bound argument raises "not-in-context" on read and "not-defined" on write.
    Off fn = context_make_from_spec(&spec, true, false, CTX_FUNCTION);
    Cell arg = word("arg");
    context_bind_word(fn, &arg);
    EXPECT_EQ(raised([&] { word_get_any(&arg); }), "not-in-context");
    Cell one = integer(1);
    EXPECT_EQ(raised([&] { word_set(&arg, &one); }), "not-defined");
    // Once a call points it at the stack, the same word reads its argument.
    Cell* first = stack_push(&one);
    // Setting data2 to the arena offset of the first pushed cell makes the argument word read that
    // stack cell. data2 is put back to 0 so the context no longer refers to the stack afterwards.
    context_cell(fn)->data2 = arena_off(first);
    EXPECT_EQ(word_get_any(&arg), first);
    context_cell(fn)->data2 = 0;
}

TEST_F(WordsTest, SetInResolvesOrAddsAnUnresolvedWord) {
    Off ctx = context_make(2, false, false, 0, CTX_OBJECT);
    Cell w{TYPE_WORD, ctx, word("t-late").data2, kWordUnresolved};
    Cell five = integer(5);
    // With the final flag true, the missing word is added to the context, its new index 0 is
    // written into the word's data3, and the value 5 is stored in that slot.
    context_set_in(&w, &five, ctx, true);
    EXPECT_EQ(w.data3, 0u);
    EXPECT_EQ(integer_get(word_get_any(&w)), 5);
}

TEST_F(WordsTest, ObjectFieldChangeNotifiesItsOwner) {
    // The hook is a plain function pointer, so the lambda cannot capture and records into a static
    // vector instead.
    static std::vector<int> seen;
    seen.clear();
    g_context_on_change = [](const Cell*, const Cell*, const Cell* old_value, const Cell* new_value) {
        seen = {integer_get(old_value), integer_get(new_value)};
    };
    Cell spec = block_of({word("f")});
    Off ctx = context_make_from_spec(&spec, false, false, CTX_OBJECT);
    Cell f = word("f");
    context_bind_word(ctx, &f);
    Cell one = integer(1), two = integer(2);
    word_set(&f, &one);
    // The owner cell holds no change information yet, so setting the field does not call the hook.
    EXPECT_TRUE(seen.empty());  // no change information yet
    // Making the owner an object of ctx with data3 set to 1 supplies the change information. The
    // next set reports the old value 1 and the new value 2.
    cell_set(context_owner_cell(ctx), TYPE_OBJECT, ctx, 0, 1);
    word_set(&f, &two);
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    // The hook is global, so it is cleared before other tests run.
    g_context_on_change = nullptr;
}

TEST_F(WordsTest, SetWordEvaluationRefusesUnset) {
    Cell spec = block_of({word("v")});
    Off ctx = context_make_from_spec(&spec, false, false, CTX_OBJECT);
    Cell v = word("v", TYPE_SET_WORD);
    context_bind_word(ctx, &v);
    // A native frame is opened with the set-word pushed, followed by an empty cell for its value.
    // word_set_from_args rejects that empty argument with "need-value".
    stack_mark_native(0);
    stack_push(&v);
    stack_push_cell();
    EXPECT_EQ(raised([] { word_set_from_args(); }), "need-value");
    Cell three = integer(3);
    copy_cell(&three, stack_arg(1));
    // Once stack_arg(1) holds 3, the call returns that value and stores it in slot 0 of the
    // context.
    EXPECT_EQ(integer_get(word_set_from_args()), 3);
    EXPECT_EQ(integer_get(context_value_at(ctx, 0)), 3);
}

// ---- binding -------------------------------------------------------------------------------

TEST_F(WordsTest, BindingReachesNestedBlocksAndStopsAtCycles) {
    Cell spec = block_of({word("p"), word("self")});
    Off ctx = context_make_from_spec(&spec, false, false, CTX_OBJECT);
    Cell inner = block_of({word("p"), word("q")});
    Cell outer = block_of({word("p", TYPE_SET_WORD), inner, word("p", TYPE_ISSUE)});
    // The last slot of outer receives outer itself. Binding must therefore stop at the cycle, and
    // cycles_depth() back at 0 shows the cycle tracking was fully unwound.
    copy_cell(&outer, block_append_slot(&outer));  // the block contains itself
    context_bind_block(&outer, ctx, false);
    const Cell* o = arena_at<Cell>(node_buffer(outer.data2)->head);
    const Cell* i = arena_at<Cell>(node_buffer(inner.data2)->head);
    // Binding descends into the nested block and binds both p's to ctx. It leaves q unbound
    // because q is not in the context, and it leaves the issue unbound even though p is.
    EXPECT_EQ(o[0].data1, ctx);
    EXPECT_EQ(i[0].data1, ctx);
    EXPECT_NE(i[1].data1, ctx);  // q is not in the context
    EXPECT_NE(o[2].data1, ctx);  // issues are left alone
    EXPECT_EQ(cycles_depth(), 0u);
}

TEST_F(WordsTest, SelfFlagMakesSelfReadAsTheOwner) {
    Off ctx = context_make(2, false, false, 0, CTX_OBJECT);
    *context_owner_cell(ctx) = integer(42);
    Cell body = block_of({word("self")});
    // Without the self flag, the word self is left unbound. With the flag, it binds to ctx with an
    // unresolved index and reads the owner cell, 42.
    context_bind_block(&body, ctx, false);
    EXPECT_NE(arena_at<Cell>(node_buffer(body.data2)->head)->data1, ctx);
    context_bind_block(&body, ctx, true);
    const Cell* self = arena_at<Cell>(node_buffer(body.data2)->head);
    EXPECT_EQ(self->data1, ctx);
    EXPECT_EQ(self->data3, kWordUnresolved);
    EXPECT_EQ(integer_get(word_get_any(self)), 42);
}

TEST_F(WordsTest, CollectSetWordsAddsOnlySetWords) {
    Off ctx = context_make(2, false, false, 0, CTX_OBJECT);
    Cell body = block_of({word("m", TYPE_SET_WORD), word("n"), word("o", TYPE_SET_WORD)});
    // Only the set-words m and o are added. The call returns true when it added something, so a
    // second pass returns false because both are already present.
    EXPECT_TRUE(context_collect_set_words(ctx, &body));
    EXPECT_EQ(words_of(ctx), (std::vector<std::string>{"m", "o"}));
    EXPECT_FALSE(context_collect_set_words(ctx, &body));
    // A block index of 99 is beyond the block's three cells, so there is nothing to collect and
    // the call returns false.
    body.data1 = 99;  // past the tail: nothing to collect
    EXPECT_FALSE(context_collect_set_words(ctx, &body));
}

// ---- the word types' actions -----------------------------------------------------------------

TEST_F(WordsTest, EachVariantMoldsWithItsMark) {
    struct Case { uint32_t type; const char* mold; } cases[] = {
        {TYPE_WORD, "a"}, {TYPE_SET_WORD, "a:"}, {TYPE_GET_WORD, ":a"}, {TYPE_LIT_WORD, "'a"},
        {TYPE_REFINEMENT, "/a"}, {TYPE_ISSUE, "#a"},
    };
    for (const Case& c : cases) {
        Cell w = word("a", c.type);
        // Each variant molds with its own mark, while form always gives the bare spelling "a".
        EXPECT_EQ(mold(&w), c.mold);
        EXPECT_EQ(form(&w), "a");
    }
    Cell buf;
    string_make(&buf, 8, 1);
    Cell w = word("abc", TYPE_SET_WORD);
    // With a limit of 10, the returned 6 equals 10 minus the four characters of "abc:", counting
    // the colon mark as one.
    EXPECT_EQ(actions_mold_call(&w, &buf, false, false, false, nullptr, 10, 0), 6);  // the mark counts one
}

TEST_F(WordsTest, ComparisonCodes) {
    Cell a = word("a"), lit = word("a", TYPE_LIT_WORD), A = word("A"), b = word("b");
    Cell issue = word("a", TYPE_ISSUE);
    // EQUAL ignores both variant and case. FIND_WORD ignores the variant but not case,
    // FIND_WORD_CASE ignores both, and SAME requires the same variant. A word never equals an
    // issue of the same spelling, though two issues compare equal.
    struct Case { const Cell* x; const Cell* y; int32_t op; bool equal; } cases[] = {
        {&a, &lit, COMP_EQUAL, true},   {&a, &lit, COMP_FIND_WORD, true},  {&a, &lit, COMP_STRICT_EQUAL, false},
        {&a, &A, COMP_EQUAL, true},     {&a, &A, COMP_STRICT_EQUAL, false}, {&a, &A, COMP_FIND_WORD, false},
        {&lit, &A, COMP_FIND_WORD_CASE, true}, {&a, &a, COMP_SAME, true},   {&a, &lit, COMP_SAME, false},
        {&a, &b, COMP_EQUAL, false},    {&a, &issue, COMP_EQUAL, false},    {&issue, &issue, COMP_EQUAL, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(actions_compare_call(c.x, c.y, c.op), c.equal) << mold(c.x) << " " << mold(c.y) << " op " << c.op;
    EXPECT_TRUE(actions_compare_call(&a, &b, COMP_LESSER));
    EXPECT_TRUE(actions_compare_call(&b, &A, COMP_GREATER));
    Cell one = integer(1);
    // Ordering a word against an integer raises "invalid-compare" instead of returning false.
    EXPECT_EQ(raised([&] { actions_compare_call(&a, &one, COMP_LESSER); }), "invalid-compare");
}

TEST_F(WordsTest, IndexOfUnboundWordIsNone) {
    Cell spec = block_of({word("first"), word("second")});
    Off ctx = context_make_from_spec(&spec, false, false, CTX_OBJECT);
    Cell first = word("first");
    context_bind_word(ctx, &first);
    Cell unbound{TYPE_WORD, 0, first.data2, kWordUnresolved};
    stack_mark_native(0);
    stack_push(&first);
    // word_index_q replaces its argument in place. For first, whose data3 is 0, it gives 1, so the
    // result is one-based. A word with context 0 and an unresolved index gives none.
    word_index_q();
    EXPECT_TRUE(stack_arguments()->is(TYPE_INTEGER));
    EXPECT_EQ(integer_get(stack_arguments()), 1) << "first word of its context";
    copy_cell(&unbound, stack_arguments());
    word_index_q();
    EXPECT_TRUE(stack_arguments()->is(TYPE_NONE));
}

TEST_F(WordsTest, MakeAndToWordTypes) {
    Cell proto = datatype_cell(TYPE_WORD);
    Cell logic{TYPE_LOGIC, 1, 0, 0};
    Cell dt = datatype_cell(TYPE_LOGIC);
    Cell text = string_cell("t-made");
    Cell refinement = word("t-ref", TYPE_REFINEMENT);
    struct Case { Cell* spec; int32_t type; const char* mold; } cases[] = {
        {&logic, TYPE_WORD, "true"},          {&dt, TYPE_SET_WORD, "logic!:"},
        {&text, TYPE_GET_WORD, ":t-made"},    {&refinement, TYPE_WORD, "t-ref"},
    };
    for (const Case& c : cases) {
        Cell p = proto;
        // Converting to a word type: true becomes "true", the logic! datatype becomes a set-word
        // keeping its "!", text is taken as a spelling, and a refinement loses its slash.
        Cell* r = action_fn<ACT_TO>(c.type)(&p, c.spec, c.type);
        EXPECT_EQ(r->type(), c.type);
        EXPECT_EQ(mold(r), c.mold);
    }
    Cell made = proto;
    // word_make binds the new word in the global context and gives it a resolved slot index.
    word_make(&made, &text, TYPE_WORD);
    EXPECT_EQ(made.data1, g_global_context);
    EXPECT_NE(made.data3, kWordUnresolved);
    // Digits only, empty text, blanks only and bracketed text are each rejected with
    // "invalid-chars". A non-text argument raises "bad-to-arg" instead.
    for (const char* bad : {"123", "", "   ", "[a]"}) {
        Cell s = string_cell(bad);
        EXPECT_EQ(raised([&] { word_make(&made, &s, TYPE_WORD); }), "invalid-chars") << bad;
    }
    Cell one = integer(1);
    EXPECT_EQ(raised([&] { word_make(&made, &one, TYPE_WORD); }), "bad-to-arg");
}

TEST_F(WordsTest, ToIssueTakesTextAsItIs) {
    Cell proto = datatype_cell(TYPE_ISSUE);
    Cell text = string_cell("a b");
    // Unlike words, an issue accepts text containing a space as it is and stays unresolved.
    // Converting a set-word drops its colon, so the result molds as #t-iss.
    Cell* r = action_fn<ACT_TO>(TYPE_ISSUE)(&proto, &text, TYPE_ISSUE);
    EXPECT_EQ(r->type(), TYPE_ISSUE);
    EXPECT_EQ(mold(r), "#a b");
    EXPECT_EQ(r->data3, kWordUnresolved);
    Cell w = word("t-iss", TYPE_SET_WORD);
    r = action_fn<ACT_TO>(TYPE_ISSUE)(&proto, &w, TYPE_ISSUE);
    EXPECT_EQ(mold(r), "#t-iss");
}

// ---- ownership ------------------------------------------------------------------------------

TEST_F(WordsTest, OwnershipStopsAtSelfContainingBlocksAndClears) {
    Cell str = string_cell("owned");
    Cell blk = block_of({str});
    // The block holds a string and then itself. symctx_owner_set marks both series as owned, stops
    // at the self reference and leaves cycles_depth() at 0.
    copy_cell(&blk, block_append_slot(&blk));
    Cell owner{TYPE_OBJECT, context_make(1, false, false, 0, CTX_OBJECT), 0, 0};
    Cell field = word("t-field");
    symctx_owner_set(&blk, &owner, &field);
    EXPECT_EQ(cycles_depth(), 0u);
    EXPECT_TRUE(node_buffer(blk.data2)->flags & SERIES_OWNED);
    EXPECT_TRUE(node_buffer(str.data2)->flags & SERIES_OWNED);
    // The owner record for the inner string holds the owner's context in its first cell and the
    // field's symbol in its second cell's data2.
    const Cell* found = symctx_owner_find(str.data2);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->data1, owner.data1);
    EXPECT_EQ(found[1].data2, field.data2);
    // Clearing from the block also clears the string inside it, removing its owned flag and both
    // owner records.
    symctx_owner_clear(&blk);
    EXPECT_FALSE(node_buffer(str.data2)->flags & SERIES_OWNED);
    EXPECT_EQ(symctx_owner_find(str.data2), nullptr);
    EXPECT_EQ(symctx_owner_find(blk.data2), nullptr);
}

TEST_F(WordsTest, OwnerFiresOnlyWithChangeInformation) {
    // The hook is a function pointer, so the counter is static rather than captured.
    static int fired;
    fired = 0;
    g_owner_fire_deep_change = [](const Cell*, const Cell*, const Cell*, const Cell*, const Cell*, int32_t, int32_t) {
        fired++;
    };
    Cell str = string_cell("watched");
    Cell none{TYPE_NONE, 0, 0, 0};
    // An unowned series reports false. An owner whose data3 is 0 also reports false, and the hook
    // is not called.
    EXPECT_FALSE(symctx_owner_get(&str, &g_words.append, &none, 0, 1));  // not owned
    Cell owner{TYPE_OBJECT, context_make(1, false, false, 0, CTX_OBJECT), 0, 0};
    Cell field = word("t-field");
    symctx_owner_set(&str, &owner, &field);
    EXPECT_FALSE(symctx_owner_get(&str, &g_words.append, &none, 0, 1));  // no change information
    EXPECT_EQ(fired, 0);
    // The record is cleared before owner.data3 is set to 1 and the owner set again. Owning it with
    // change information makes symctx_owner_get return true and call the hook once.
    symctx_owner_clear(&str);
    owner.data3 = 1;
    symctx_owner_set(&str, &owner, &field);
    EXPECT_TRUE(symctx_owner_get(&str, &g_words.append, &none, 0, 1));
    EXPECT_EQ(fired, 1);
    symctx_owner_clear(&str);
    g_owner_fire_deep_change = nullptr;
}

// ---- the collector ----------------------------------------------------------------------------

TEST_F(WordsTest, WordsContextsAndOwnersSurviveCollectionsThatMoveNodes) {
    // Everything made below takes its nodes from a fresh, sparse node frame
    // that the collector evacuates once it has stayed unchanged long enough.
    gc_collect();
    // Two fresh frames are made, and the current frame is set to the first, so everything
    // allocated below takes its nodes from extra.
    NodeFrame* extra = node_frame_make(kNodeFrameCapacity);
    node_frame_make(kNodeFrameCapacity);
    g_memory.current_node_frame = arena_off(extra);
    uint32_t sym = intern("t-gc-symbol");
    Cell global = word("t-gc-global");
    // Each held cell or offset is registered as a root, so the collector keeps what it refers to
    // and updates it when nodes move.
    GcRootCell keep_global(&global);
    Cell kept = string_cell("kept");
    word_set(&global, &kept);
    Cell spec = block_of({word("t-gc-f1"), word("t-gc-f2")});
    Off ctx = context_make_from_spec(&spec, false, false, CTX_OBJECT);
    GcRootNode keep_ctx(&ctx);
    Cell field = word("t-gc-f2");
    context_bind_word(ctx, &field);
    GcRootCell keep_field(&field);
    Cell text = string_cell("field");
    word_set(&field, &text);
    Cell owned = string_cell("owned");
    GcRootCell keep_owned(&owned);
    Cell owner{TYPE_OBJECT, ctx, 0, 1};
    GcRootCell keep_owner(&owner);
    symctx_owner_set(&owned, &owner, &field);
    // This precondition confirms the context really lives in the frame that is meant to be
    // evacuated.
    ASSERT_EQ(node_frame_of(ctx), extra);

    uint32_t evacuations = g_gc.nodes_cycles;
    // Up to ten collections run until nodes_cycles advances. Each round first points the current
    // frame back at the head, so extra receives no new nodes and can stay unchanged.
    for (int i = 0; i < 10 && g_gc.nodes_cycles == evacuations; i++) {
        g_memory.current_node_frame = g_memory.node_frames_head;
        gc_collect();
    }
    ASSERT_GT(g_gc.nodes_cycles, evacuations);
    // After the move, the symbol, both values, the context's words and its case-insensitive lookup
    // must all still work. The owner record must point at ctx, which its root updated.
    EXPECT_NE(node_frame_of(ctx), nullptr);
    EXPECT_EQ(intern("t-gc-symbol"), sym);
    EXPECT_EQ(symbol_name(sym), "t-gc-symbol");
    EXPECT_EQ(string_to_utf8(word_get_any(&global)), "kept");
    EXPECT_EQ(string_to_utf8(word_get_any(&field)), "field");
    EXPECT_EQ(words_of(ctx), (std::vector<std::string>{"t-gc-f1", "t-gc-f2"}));
    EXPECT_EQ(context_find_word(ctx, intern("T-GC-F2"), true), 1);
    const Cell* found = symctx_owner_find(owned.data2);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->data1, ctx);
    symctx_owner_clear(&owned);
}

// Every allocation collects: each path that allocates must keep what it
// holds across the call rooted, and re-read what may have moved.
TEST_F(WordsTest, EverythingHoldsUpWhenEveryAllocationCollects) {
    // Stress turns on a collection at every allocation and turns it off in its destructor, so the
    // settings are restored when the inner scope ends.
    struct Stress {
        Stress() { g_gc.stress_every = 1, g_gc_enabled = true; }
        ~Stress() { g_gc.stress_every = 0, g_gc_enabled = false; }
    };
    Cell spec = block_of({word("t-st-a"), word("t-st-b")});
    GcRootCell keep_spec(&spec);
    // ctx is rooted while still 0, so the context assigned to it later is tracked from its first
    // allocation onward.
    Off ctx = 0;
    GcRootNode keep_ctx(&ctx);
    // Cells start as none before they are rooted, so the collector never scans uninitialized data.
    Cell a{TYPE_NONE, 0, 0, 0}, owned{TYPE_NONE, 0, 0, 0}, owner{TYPE_NONE, 0, 0, 0};
    GcRootCell keep_a(&a), keep_owned(&owned), keep_owner(&owner);
    {
        Stress stress;
        ctx = context_make_from_spec(&spec, false, false, CTX_OBJECT);
        // Each round sets a global word to i and adds a field word to ctx, which already holds
        // t-st-a and t-st-b. Field i should therefore land at index i + 2.
        for (int i = 0; i < 40; i++) {
            Cell w;
            word_from_cstring(&w, ("t-stress-" + std::to_string(i)).c_str());
            Cell v = integer(i);
            word_set(&w, &v);
            Cell fw;
            word_from_cstring(&fw, ("T-St-Field-" + std::to_string(i)).c_str());
            context_add_word(ctx, &fw);
        }
        word_from_cstring(&a, "t-st-a");
        context_bind_word(ctx, &a);
        owned = string_cell("owned");
        cell_set(&owner, TYPE_OBJECT, ctx, 0, 1);
        symctx_owner_set(&owned, &owner, &a);
        // A copy of the owner cell is duplicated because context_duplicate rewrites its argument's
        // data1, and owner must keep pointing at ctx.
        Cell copy = owner;
        context_duplicate(&copy, CTX_OBJECT);
        symbol_ensure_string(a.data2);
        Cell text = string_cell("t-st-made"), made = datatype_cell(TYPE_WORD);
        word_make(&made, &text, TYPE_SET_WORD);
        EXPECT_EQ(mold(&made), "t-st-made:");
        Cell other = word("t-st-b");
        EXPECT_TRUE(actions_compare_call(&a, &other, COMP_LESSER));
        // Under stress, 3000 new names make the symbol table grow while every allocation collects.
        for (int i = 0; i < 3000; i++) intern("t-st-sym-" + std::to_string(i));  // the symbol table grows
    }
    for (int i = 0; i < 40; i++) {
        Cell w = word(("T-STRESS-" + std::to_string(i)).c_str());
        ASSERT_EQ(integer_get(word_get_any(&w)), i);
        ASSERT_EQ(context_find_word(ctx, intern("t-st-field-" + std::to_string(i)), true), i + 2);
    }
    // 42 values is the two spec words plus the 40 added field words.
    EXPECT_EQ(context_values_count(ctx), 42u);
    uint32_t lower = intern("t-st-sym-2999");
    EXPECT_EQ(symbol_name(lower), "t-st-sym-2999");
    EXPECT_EQ(symbol_resolve(intern("T-ST-SYM-2999")), lower);
    EXPECT_NE(symctx_owner_find(owned.data2), nullptr);
    symctx_owner_clear(&owned);
}

// ---- fixed words --------------------------------------------------------------------------------

TEST_F(WordsTest, FixedWordsAndSymbols) {
    EXPECT_EQ(symbol_name(g_sym.self), "self");
    // code and money_code are the same symbol, as are the throw_ and throw_category words, while
    // head is bound in the global context.
    EXPECT_EQ(g_sym.code, g_sym.money_code);
    EXPECT_EQ(symbol_name(g_sym.bar), "|");
    EXPECT_EQ(mold(&g_words.on_deep_change), "on-deep-change*");
    EXPECT_EQ(g_words.throw_.data2, g_words.throw_category.data2);
    EXPECT_EQ(g_words.head.data1, g_global_context);
    EXPECT_EQ(symbol_name(g_stack.body_symbol), "<body>");
    EXPECT_EQ(mold(&g_refinements.local), "/local");
    // The /local refinement carries context 0, while #ooo and <body> come ready-made with those
    // spellings.
    EXPECT_EQ(g_refinements.local.data1, 0u);
    EXPECT_EQ(mold(&g_issue_ooo), "#ooo");
}

}  // namespace
