// object!: making, copying, fields, change notification, reflection, text
// forms and comparison, driven through the evaluator.
#include <gtest/gtest.h>

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/core/symbols.h"
#include "tests/unit/object_fixture.h"

using namespace kel;
using namespace kel::test;

namespace {

using Objects = ObjectTest;

// Mold writes each field on its own line, indented four spaces. Form drops the make object!
// wrapper and the indent. Field values are evaluated, so b shows 2. An object with no fields molds
// on one line.
TEST_F(Objects, MoldAndFormWriteOneFieldALine) {
    EXPECT_EQ(kel_mold("make object! [a: 1 b: a + 1]"), "make object! [\n    a: 1\n    b: 2\n]");
    EXPECT_EQ(kel_form("make object! [a: 1 b: a + 1]"), "a: 1\nb: 2");
    EXPECT_EQ(kel_mold("make object! []"), "make object! []");
    // Nested objects indent their fields one level deeper and their closing
    // bracket to their own level; a word value molds as a lit-word.
    EXPECT_EQ(kel_mold("make object! [a: make object! [b: 'c]]"),
              "make object! [\n    a: make object! [\n        b: 'c\n    ]\n]");
    // An object holding itself writes the cycle marker.
    EXPECT_EQ(kel_mold("o: make object! [a: 1] o/a: o o"), "make object! [\n    a: make object! [...]\n]");
}

// The third boolean passed to actions_mold_call selects the one-line form. With it false, as in
// the collection stress test, fields go on separate lines.
TEST_F(Objects, MoldFlatIsOneLine) {
    Cell o = kel_eval("make object! [a: 1 b: 2]");
    Cell buf;
    string_make(&buf, 16, 1);
    actions_mold_call(&o, &buf, false, false, true, nullptr, kNoPartLimit, 0);
    EXPECT_EQ(string_to_utf8(&buf), "make object! [a: 1 b: 2]");
}

TEST_F(Objects, MoldOfFieldsSetFromCpp) {
    Cell* o = stack_push_cell();
    // The object is built empty from C++, and its fields are appended one at a time.
    object_make_from_context(o, 2);
    Cell one{TYPE_INTEGER, 0, 1, 0}, two{TYPE_INTEGER, 0, 2, 0}, a = word("a"), b = word("b");
    // context_set_or_append adds a word the context lacks. The append order becomes the field
    // order in the mold.
    context_set_or_append(o->data1, &a, &one);
    context_set_or_append(o->data1, &b, &two);
    EXPECT_EQ(mold(o), "make object! [\n    a: 1\n    b: 2\n]");
}

TEST_F(Objects, SelfInTheSpecIsTheNewObject) {
    // self in the spec evaluates to the object being made, so o/me is o itself.
    EXPECT_EQ(kel_mold("o: make object! [a: 1 me: self] same? o o/me"), "true");
    // A function defined in the spec reaches its object through self.
    EXPECT_EQ(kel_int("o: make object! [a: 1 f: does [self/a]] o/f"), 1);
}

// Objects made from a prototype keep its class while they have the same words, even with changed
// values. Adding a word gives a new class. Two separate make object! calls get different classes
// even with equal shapes.
TEST_F(Objects, ClassIdsFollowTheShape) {
    EXPECT_EQ(kel_mold("p: make object! [a: 1] (reflect p 'class) = reflect make p [] 'class"), "true");
    EXPECT_EQ(kel_mold("p: make object! [a: 1] (reflect p 'class) = reflect make p [a: 2] 'class"), "true");
    EXPECT_EQ(kel_mold("p: make object! [a: 1] (reflect p 'class) = reflect make p [c: 3] 'class"), "false");
    EXPECT_EQ(kel_mold("(reflect make object! [a: 1] 'class) = reflect make object! [a: 1] 'class"), "false");
}

TEST_F(Objects, PrototypeSeriesAreCopiedAndFunctionsRebound) {
    // make p [] copies p's block, so appending to c/b leaves p/b at length 1.
    EXPECT_EQ(kel_int("p: make object! [b: [1]] c: make p [] append c/b 2 length? p/b"), 1);
    // The copied function is rebound to c, so it reads c's v (2). p/f still reads p's v (1).
    EXPECT_EQ(kel_int("p: make object! [v: 1 f: does [v]] c: make p [v: 2] c/f"), 2);
    EXPECT_EQ(kel_int("p: make object! [v: 1 f: does [v]] c: make p [v: 2] p/f"), 1);
    // A function argument named like a field keeps reading the argument.
    EXPECT_EQ(kel_int("p: make object! [v: 1 f: func [v] [v * 10]] c: make p [] c/f 7"), 70);
    // An object given as the spec adds its fields to the copy of p, so c has both a and b.
    EXPECT_EQ(kel_int("p: make object! [a: 1] c: make p make object! [b: 2] c/a + c/b"), 3);
}

// Whether two blocks hold the same cells, words with the same binding,
// nested blocks compared alike.
void expect_same_binding(const Cell* a, const Cell* b) {
    // Both blocks must hold the same number of cells before they are compared cell by cell.
    uint32_t n = node_buffer(a->data2)->used_bytes() / sizeof(Cell);
    ASSERT_EQ(n, node_buffer(b->data2)->used_bytes() / sizeof(Cell));
    // The walk starts at a's index (data1) and uses it for both blocks.
    for (uint32_t i = a->data1; i < n; i++) {
        const Cell* x = arena_at<Cell>(node_buffer(a->data2)->head) + i;
        const Cell* y = arena_at<Cell>(node_buffer(b->data2)->head) + i;
        // The header compare covers the type, so a word in one block cannot match a set-word in
        // the other.
        ASSERT_EQ(x->header, y->header) << i;
        if (type_block_family(x->type())) {
            expect_same_binding(x, y);
        } else {
            // For a word, data3 is the index that scramble_indexes rewrites. The symbol name is
            // streamed so a failure names the word.
            EXPECT_EQ(x->data1, y->data1) << i << " " << symbol_name(x->data2);
            EXPECT_EQ(x->data2, y->data2) << i;
            EXPECT_EQ(x->data3, y->data3) << i << " " << symbol_name(x->data2);
        }
    }
}

// Gives every word of a block, deeply, the index `i mod 4`, so that some
// name another word's slot and some their own.
void scramble_indexes(const Cell* block) {
    uint32_t n = node_buffer(block->data2)->used_bytes() / sizeof(Cell);
    // Cells whose position is a multiple of 3 keep their index. The others get i mod 4: position 1
    // gets 1, 2 gets 2, 4 gets 0 and 5 gets 1.
    for (uint32_t i = block->data1; i < n; i++) {
        Cell* c = arena_at<Cell>(node_buffer(block->data2)->head) + i;
        if (type_block_family(c->type())) scramble_indexes(c);
        else if (c->type() >= TYPE_WORD && c->type() <= TYPE_REFINEMENT && i % 3) c->data3 = i % 4;
    }
}

// A copied method's body is bound in one walk; it must come out as binding
// it to the object with self and then to the function's own context does.
TEST_F(Objects, OneWalkBindsAMethodAsTheTwoBindings) {
    Cell* object = stack_push_cell();
    *object = kel_eval("make object! [v: 1 w: 2 Self: 3 n: 4]");
    Cell* fn = stack_push_cell();
    *fn = kel_eval("func [V n /r q /local z] []");
    Cell* body = stack_push_cell();
    *body = kel_eval("[v W n q z self SELF 'w :v v: /r r [v w (n self) p/w/v] foo [[z]] (q)]");
    // Scrambling the indexes keeps a binding step that skips a word from matching by accident.
    scramble_indexes(body);
    Cell* two = stack_push_cell();
    Cell* one = stack_push_cell();
    // The two copies start identical, so any difference after binding comes from the binding path
    // alone.
    block_copy(body, two, nullptr, true, nullptr);
    block_copy(body, one, nullptr, true, nullptr);
    // Reference path: bind to the object first, then to the function's context, which wins for
    // names both hold.
    context_bind_block(two, object->data1, true);
    context_bind_block(two, fn->data1, false);
    // context_bind_method does both bindings in a single walk over the block.
    context_bind_method(one, object->data1, fn->data1);
    expect_same_binding(two, one);
}

// A rebuilt method's context is copied from the old one only while the
// old one holds the words its interface block gives.
TEST_F(Objects, MethodContextCopiedOnlyWhileItMatchesItsInterface) {
    Cell* fn = stack_push_cell();
    *fn = kel_eval("func [a 'b :c /r d /local e] []");
    Cell* spec = stack_push_cell();
    // spec is a block cell over the function's interface series (fn->data2).
    cell_set(spec, TYPE_BLOCK, 0, fn->data2, 0);
    // A context made fresh from the interface is the reference the copy is checked against.
    Off made = context_make_from_spec(spec, true, false, CTX_FUNCTION);
    GcRootNode keep_made(&made);
    // A result of 0 means no copy was made.
    Off copied = context_copy_for_spec(fn->data1, spec);
    ASSERT_NE(copied, 0u);
    EXPECT_EQ(context_cell(copied)->header, context_cell(made)->header);
    ASSERT_EQ(context_words_count(copied), context_words_count(made));
    // The copy shares the old context's words table rather than building its own.
    EXPECT_EQ(context_words_table(copied), context_words_table(fn->data1));
    for (uint32_t i = 0; i < context_words_count(made); i++) {
        const Cell* x = context_word_cell_at(made, i);
        const Cell* y = context_word_cell_at(copied, i);
        EXPECT_EQ(x->header, y->header);
        EXPECT_EQ(x->data2, y->data2);
        EXPECT_EQ(x->data3, y->data3);
        // Each word read from the copy is bound to the copy itself.
        EXPECT_EQ(context_word_at(copied, i).data1, copied);
        // Looking a word up by its symbol finds it at the same index as in the reference context.
        EXPECT_EQ(context_find_word(copied, x->data2, true), static_cast<int32_t>(i));
    }
    // The interface block changed since the function was made.
    Cell word = context_word_at(made, 0);
    // Appending a word makes the interface hold one word more than the old context. From then on,
    // the copy is refused.
    block_append_value(spec, &word);
    EXPECT_EQ(context_copy_for_spec(fn->data1, spec), 0u);
}

TEST_F(Objects, CopySharesSeriesUnlessDeep) {
    // A plain copy shares the block, so appending through c changes o/b to length 2. /deep copies
    // it, leaving length 1.
    EXPECT_EQ(kel_int("o: make object! [b: [1]] c: copy o append c/b 2 length? o/b"), 2);
    EXPECT_EQ(kel_int("o: make object! [b: [1]] c: copy/deep o append c/b 2 length? o/b"), 1);
    // Even a shallow copy rebinds its functions, so c/f reads c's v (5).
    EXPECT_EQ(kel_int("o: make object! [v: 1 f: does [v]] c: copy o c/v: 5 c/f"), 5);
    // copy/part is refused for objects, and make object! refuses an integer spec.
    EXPECT_EQ(kel_error("o: make object! [a: 1] copy/part o 1"), "invalid-refine-arg");
    EXPECT_EQ(kel_error("make object! 42"), "malconstruct");
}

TEST_F(Objects, ConstructDoesNotEvaluate) {
    struct Case {
        const char* spec;
        bool only;
        const char* mold;
    } cases[] = {
        {"a: b: 1 c:", false, "make object! [\n    a: 1\n    b: 1\n    c: none\n]"},
        {"a: yes b: off c: none d: 1 + 2", false,
         "make object! [\n    a: true\n    b: false\n    c: none\n    d: 1\n]"},
        {"a: yes", true, "make object! [\n    a: 'yes\n]"},
    };
    // Construct reads the spec without evaluating it. In "a: b: 1" both words get 1, and a
    // trailing set-word gets none. yes, off and none become logic and none values unless only is
    // set, which keeps yes as a word. In "d: 1 + 2", d takes only the 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        Cell* spec = stack_push_cell();
        block_from_text(c.spec, spec);
        Cell* o = object_construct(spec, nullptr, c.only);
        EXPECT_EQ(mold(o), c.mold);
        // Clearing the stack between cases leaves it empty for TearDown's checks.
        stack_clear_all();
    }
}

TEST_F(Objects, FieldAccess) {
    // select gives none for a missing word, and it matches words regardless of case ('A finds a).
    EXPECT_EQ(kel_mold("o: make object! [a: 1] select o 'missing"), "none");
    EXPECT_EQ(kel_int("o: make object! [a: 1] select o 'A"), 1);
    // A path to a missing field raises invalid-path, while one going deeper raises unset-path. put
    // does not add a field. Keys of the wrong type raise invalid-key-type for put and invalid-type
    // for select.
    EXPECT_EQ(kel_error("o: make object! [a: 1] o/missing"), "invalid-path");
    EXPECT_EQ(kel_error("o: make object! [a: 1] o/missing/x"), "unset-path");
    EXPECT_EQ(kel_error("o: make object! [a: 1] put o 'missing 1"), "invalid-path");
    EXPECT_EQ(kel_error("o: make object! [a: 1] put o 1 1"), "invalid-key-type");
    EXPECT_EQ(kel_error("o: make object! [a: 1] select o 1"), "invalid-type");
    EXPECT_EQ(kel_int("o: make object! [a: 1] put o 'a 5 o/a"), 5);
    EXPECT_EQ(kel_int("o: make object! [a: 1] o/a: 7 o/a"), 7);
}

TEST_F(Objects, ChangedFieldsAreReflected) {
    // A new object reports no changed fields. Setting b lists it, and modify 'changed none clears
    // the list. Any other value, such as 1, is refused.
    EXPECT_EQ(kel_mold("o: make object! [a: 1 b: 2] reflect o 'changed"), "[]");
    EXPECT_EQ(kel_mold("o: make object! [a: 1 b: 2] o/b: 3 reflect o 'changed"), "[b]");
    EXPECT_EQ(kel_mold("o: make object! [a: 1 b: 2] o/b: 3 modify o 'changed none reflect o 'changed"), "[]");
    EXPECT_EQ(kel_error("o: make object! [a: 1] modify o 'changed 1"), "invalid-arg");
}

TEST_F(Objects, Reflection) {
    // words and values keep field order. body molds like the object's contents. events? is true
    // only when an on-change* handler exists. spec is not provided.
    EXPECT_EQ(kel_mold("reflect make object! [a: 1 b: 'x] 'words"), "[a b]");
    EXPECT_EQ(kel_mold("reflect make object! [a: 1 b: 'x] 'values"), "[1 x]");
    EXPECT_EQ(kel_mold("reflect make object! [a: 1 b: 'x] 'body"), "[\n    a: 1\n    b: 'x\n]");
    EXPECT_EQ(kel_mold("reflect make object! [a: 1] 'events?"), "false");
    EXPECT_EQ(kel_mold("reflect make object! [on-change*: func [w o n] []] 'events?"), "true");
    EXPECT_EQ(kel_error("reflect make object! [a: 1] 'spec"), "not-done");
    // The words are bound to the object.
    EXPECT_EQ(kel_int("o: make object! [a: 5] w: reflect o 'words get-it: func [x] [x] o/a"), 5);
}

TEST_F(Objects, OnChangeSeesTheWordTheOldAndTheNewValue) {
    // The handler runs after the field is set: inside it, a already reads 2, which gives [a 1 2
    // 2].
    EXPECT_EQ(kel_mold("seen: copy [] "
                        "o: make object! [a: 1 on-change*: func [w old new] [append seen w append seen old "
                        "append seen new append seen a]] "
                        "o/a: 2 seen"),
              "[a 1 2 2]");
    // A set-word inside a method notifies too.
    EXPECT_EQ(kel_mold("seen: copy [] "
                        "o: make object! [a: 1 f: does [a: 5] on-change*: func [w old new] [append seen new]] "
                        "o/f seen"),
              "[5]");
    // on-change* must be a function, both in the spec (bad-field-set) and when set later
    // (invalid-obj-evt).
    EXPECT_EQ(kel_error("make object! [on-change*: 1]"), "bad-field-set");
    EXPECT_EQ(kel_error("o: make object! [a: 1 on-change*: func [w o n] []] o/on-change*: 5"), "invalid-obj-evt");
    // The handler's error passes through, after the field was set.
    EXPECT_EQ(kel_error("o: make object! [a: 1 on-change*: func [w o n] [undefined-word]] o/a: 2"), "no-value");
    EXPECT_EQ(kel_int("o: make object! [a: 1 on-change*: func [w o n] [undefined-word]] try [o/a: 2] o/a"), 2);
}

TEST_F(Objects, OnDeepChangeReportsBeforeAndAfter) {
    // The handler records the action, the field word, the index and the part for each
    // notification.
    const char* setup =
        "seen: copy [] "
        "o: make object! [b: copy [1] on-deep-change*: func [owner word target action new index part] "
        "[append seen action append seen word append seen index append seen part]] ";
    struct Case {
        const char* code;
        const char* seen;
    } cases[] = {
        {"append o/b 2", "[append b 1 1 appended b 1 1]"},
        {"insert o/b 0", "[insert b 0 1 inserted b 0 1]"},
        {"clear o/b", "[clear b 0 1 cleared b 0 0]"},
        {"poke o/b 1 9", "[poke b 0 1 poked b 0 1]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        std::string code = std::string(setup) + c.code + " seen";
        EXPECT_EQ(kel_mold(code.c_str()), c.seen);
    }
    // Without a handler nothing is called; `owned` releases the series.
    EXPECT_EQ(kel_mold("seen: copy [] o: make object! [b: copy [1]] append o/b 2 seen"), "[]");
    EXPECT_EQ(kel_mold(std::string(std::string(setup) + "modify o/b 'owned none append o/b 2 seen").c_str()), "[]");
    EXPECT_EQ(kel_mold(std::string(std::string(setup) + "reflect o 'owner").c_str()), "true");
}

// Objects compare field by field: integer 1 equals decimal 1.0, and an object with fewer fields
// compares lower. Compared with an integer, the result is false, not an error.
TEST_F(Objects, Comparison) {
    struct Case {
        const char* code;
        const char* result;
    } cases[] = {
        {"(make object! [a: 1 b: [x]]) = make object! [a: 1 b: [x]]", "true"},
        {"(make object! [a: 1]) = make object! [a: 2]", "false"},
        {"(make object! [a: 1]) = make object! [b: 1]", "false"},
        {"(make object! [a: 1]) < make object! [a: 1 b: 2]", "true"},
        {"(make object! [a: 2]) > make object! [a: 1]", "true"},
        {"(make object! [a: 1]) = make object! [a: 1.0]", "true"},
        {"(make object! []) = make object! []", "true"},
        {"o: make object! [a: 1] same? o o", "true"},
        {"same? make object! [a: 1] make object! [a: 1]", "false"},
        {"(make object! [a: 1]) = 1", "false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(kel_mold(c.code), c.result);
    }
}

// none_at overwrites a position with an actual none! value, since the text reader gives a word for
// none. With some set, that none leaves b at 2. A short block sets the remaining fields to none.
// With only, the whole block goes into every field.
TEST_F(Objects, SetAssignsEveryField) {
    struct Case {
        const char* value;
        int none_at;  // position made none! (-1: none)
        bool some, only;
        const char* mold;
    } cases[] = {
        {"[7 8 9]", -1, false, false, "make object! [\n    a: 7\n    b: 8\n    c: 9\n]"},
        {"[7]", -1, false, false, "make object! [\n    a: 7\n    b: none\n    c: none\n]"},
        {"[7 0 9]", 1, true, false, "make object! [\n    a: 7\n    b: 2\n    c: 9\n]"},
        {"[7 8]", -1, false, true, "make object! [\n    a: [7 8]\n    b: [7 8]\n    c: [7 8]\n]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Cell* o = stack_push_cell();
        *o = kel_eval("make object! [a: 1 b: 2 c: 3]");
        Cell* v = stack_push_cell();
        *v = kel_eval(c.value);
        // The edited cell is inside v's block, which object_set_all then reads.
        if (c.none_at >= 0) cell_set(block_cell_edit(v, static_cast<uint32_t>(c.none_at)), TYPE_NONE);
        object_set_all(o, v, false, c.some, c.only);
        EXPECT_EQ(mold(o), c.mold);
        stack_clear_all();
    }
    // From an object: fields of the same name, the others left alone.
    EXPECT_EQ(kel_mold("o: make object! [a: 1 b: 2] s: make object! [b: 5 z: 6] "
                        "p: make object! [] o"),
              "make object! [\n    a: 1\n    b: 2\n]");
    // From an object, fields match by name regardless of case, so B sets b. z has no matching
    // field and is ignored.
    Cell* o = stack_push_cell();
    *o = kel_eval("make object! [a: 1 b: 2]");
    Cell* s = stack_push_cell();
    *s = kel_eval("make object! [B: 5 z: 6]");
    object_set_all(o, s, false, false, false);
    EXPECT_EQ(mold(o), "make object! [\n    a: 1\n    b: 5\n]");
    // An unset! value refuses the whole assignment.
    Cell* v = stack_push_cell();
    *v = kel_eval("[3 4]");
    // An unset! at position 1 raises need-value before anything is assigned. o keeps a: 1 rather
    // than taking the 3.
    cell_set_unset(block_cell_edit(v, 1));
    EXPECT_EQ(raised([&] { object_set_all(o, v, false, false, false); }), "need-value");
    EXPECT_EQ(mold(o), "make object! [\n    a: 1\n    b: 5\n]");
}

}  // namespace

namespace {

// Every allocation collects: making, copying, molding objects and making
// and forming errors keep what they hold rooted and re-read what moved.
TEST_F(Objects, EverythingHoldsUpWhenEveryAllocationCollects) {
    // stress_every = 1 triggers a collection on each allocation. The destructor switches it off
    // again even if an assertion returns early.
    struct Stress {
        Stress() { g_gc.stress_every = 1, g_gc_enabled = true; }
        ~Stress() { g_gc.stress_every = 0, g_gc_enabled = false; }
    };
    // Made before collection starts, and held on the evaluation stack.
    Cell* spec = stack_push_cell();
    // The spec and prototype are made before stress begins and live on the evaluation stack, so
    // collections keep them.
    block_from_text("a: 1 b: [x [y]] c: d: 'w", spec);
    Cell* proto = stack_push_cell();
    *proto = kel_eval("make object! [v: 1 s: [1 [2]] t: make object! [u: 3]]");
    std::string molded, copied, report;
    {
        Stress stress;
        // Text buffers on the evaluation stack too.
        auto text = [](const Cell* v, bool as_mold) {
            Cell* buf = stack_push_cell();
            string_make(buf, 16, 1);
            if (as_mold) actions_mold_call(v, buf, false, false, false, nullptr, kNoPartLimit, 0);
            else actions_form_call(v, buf, nullptr, kNoPartLimit);
            return string_to_utf8(buf);
        };
        Cell* o = object_construct(spec, nullptr, false);
        Cell* deep = stack_push_cell();
        // The deep duplicate copies the nested blocks too, and the collections run during that
        // copy.
        object_duplicate(o, deep, true, nullptr, true);
        Cell* rebuilt = stack_push_cell();
        object_duplicate(proto, rebuilt, true, nullptr, true);
        molded = text(deep, true);
        copied = text(rebuilt, true);
        Cell* e = stack_push_cell();
        Cell arg = word("foo");
        // error_create_named takes the category as an enum and the id as a C string, and it must
        // build the same error as error_create.
        error_create_named(ErrCat::Script, "no-value", &arg, nullptr, nullptr, e);
        report = text(e, false);
    }
    // Construct gives both c and d the word w, which molds as 'w.
    EXPECT_EQ(molded, "make object! [\n    a: 1\n    b: [x [y]]\n    c: 'w\n    d: 'w\n]");
    EXPECT_EQ(copied, "make object! [\n    v: 1\n    s: [1 [2]]\n    t: make object! [\n        u: 3\n    ]\n]");
    // The report made under stress matches the one made without it.
    EXPECT_EQ(report, "*** Script Error: foo has no value\n*** Where: ???\n*** Near : none");
}

}  // namespace
