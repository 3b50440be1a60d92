// function! and routine!: construction, interface block rules, locals and actions.
#include "runtime/datatypes/function.h"

#include <unordered_set>
#include <vector>

#include "runtime/eval/actions.h"
#include "runtime/core/code_guard.h"
#include "runtime/core/cycles.h"
#include "runtime/core/datatype.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/core/error.h"
#include "runtime/eval/eval_deps.h"
#include "runtime/core/gc.h"
#include "runtime/eval/stack.h"
#include "runtime/eval/typecheck.h"

namespace kel {

namespace {

// Every symbol comparison in this file is between canonical ids, so names are made and then
// resolved through symbol_resolve before being compared.
uint32_t canon_of(const char* name) { return symbol_resolve(symbol_make(name)); }

// These are the types that name an argument, a local or a refinement. Set-words are left out, so
// `return:` is skipped by the duplicate-name check and by the collection of declared names.
bool is_word_like(uint32_t t) {
    return t == TYPE_WORD || t == TYPE_LIT_WORD || t == TYPE_GET_WORD || t == TYPE_REFINEMENT;
}

// Raises script bad-func-def with the interface block as its argument. It never returns, so no
// caller needs code after a failed check.
[[noreturn]] void bad_def(const Cell* spec) { error_raise(ErrCat::Script, "bad-func-def", spec); }

// The node of an interface block value, copied first when its index is past 0.
Off spec_node_at_head(const Cell* spec) {
    // At index 0 the node itself is used and nothing is copied.
    if (spec->data1 == 0) return spec->data2;
    uint32_t n = node_cell_count(spec->data2);
    // The index is clamped to the cell count, so an index past the tail gives an empty copy. For
    // example, index 3 of a 5-cell node copies cells 3 and 4 into a new node, and the interface
    // block then starts at that node's head.
    uint32_t index = spec->data1 < n ? spec->data1 : n;
    return series_copy_part(spec->data2, index, n - index);
}

std::vector<RoutineCellsFn>& cells_registry() {
    // Slot 0 holds nullptr, so a registered index is never 0, and routine_exec raises not-done for
    // a null or out-of-range index.
    static std::vector<RoutineCellsFn> r{nullptr};
    return r;
}
std::vector<RoutineValuesFn>& values_registry() {
    static std::vector<RoutineValuesFn> r{nullptr};
    return r;
}

}  // namespace

Off function_more_block() {
    Off more = alloc_cells_unset(5);
    SeriesBuf* b = series_edit(more);
    // The tail is set to five cells of 16 bytes each (the unit of a cell series), so the block
    // counts five cells.
    b->tail = b->head + 5 * 16;
    return more;
}

const Cell* function_origin(const Cell* function) {
    const Cell* origin = function_more_cells(function) + 3;
    // Cell [3] counts as an origin only when it is a function whose five-cell block differs from
    // this one's. A copy of the function itself, as stored when an op! is made, has the same data3
    // and so yields the function.
    return origin->is(TYPE_FUNCTION) && origin->data3 != function->data3 ? origin : function;
}

void function_own_body(const Cell* function_in) {
    // A function that shares no body is left alone, so calling this again after the copy has been
    // made does nothing.
    if (!function_in->is(TYPE_FUNCTION) || !function_shared_q(function_in)) return;
    // The work is done on a rooted local copy of the cell, because the deep copy allocates and the
    // nodes the cell names must stay marked while it does.
    Cell f = *function_in;
    GcRootCell keep_f(&f);
    Cell body = function_more_cells(&f)[0];
    Cell copied{TYPE_UNSET, 0, 0, 0};
    GcRootCell keep_body(&body), keep_copied(&copied);
    // No stack cell: an error of a method that runs out of stack may be what
    // asks for the copy. A walk over the body's series may be what asks too:
    // the copy is a walk of its own.
    CycleWalkApart apart;
    // A deep copy through the type's copy action; `apart` keeps this walk separate from any cycle
    // walk already in progress.
    action_fn<ACT_COPY>(body.type())(&body, &copied, nullptr, true, nullptr);
    // A copy of a library body is library code too, as the origin's body is.
    if (node_buffer(body.data2)->flags & SERIES_LIBRARY) block_flag_deep(&copied, SERIES_LIBRARY);
    // Bound as making its object bound it: to the fields it had then.
    const Cell* m = function_more_cells(&f);
    // m[4] holds the object node in data2 and the count of fields it had in data3; f.data1 is the
    // method's own context.
    context_bind_method(&copied, m[4].data2, f.data1, m[4].data3);
    Cell* e = function_more_edit(&f);
    // Installs the copy and then unsets [2] and [3]. This clears FUNCTION_SHARED and any compiled
    // entry, and function_origin then yields the function itself.
    e[0] = copied;
    cell_set_unset(e + 2);
    cell_set_unset(e + 3);
    g_code_epoch++;  // a run of the shared body for this method reads its copy from here on
}

bool g_function_library_mode = false;

Off function_push(const Cell* spec_in, const Cell* body_in, Off ctx, uint32_t object_ctx, uint32_t flags,
                  bool bind) {
    Cell spec = *spec_in;
    Cell body = body_in ? *body_in : Cell{TYPE_NONE, 0, 0, 0};
    GcRootCell keep_spec(&spec), keep_body(&body);
    GcRootNode keep_ctx(&ctx), keep_object(&object_ctx);
    // The body's index is clamped to its tail, so a past-tail index copies nothing rather than
    // reading beyond the cells.
    if (body.is(TYPE_BLOCK) && body.data1 > node_cell_count(body.data2)) body.data1 = node_cell_count(body.data2);
    // The function cell is on the stack from the start and takes each part
    // as it is made, so every part made so far is marked through it.
    Cell* out = stack_push_cell();
    // All data fields start at 0, so the stacked cell names no node until each part is made.
    cell_set(out, TYPE_FUNCTION | flags, 0, 0, 0);
    // The interface node is stored with the interface block at its head, copying it when the
    // spec's index is past 0.
    out->data2 = spec_node_at_head(&spec);
    out->data3 = function_more_block();
    bool made_here = ctx == 0;
    if (made_here) {
        Cell at_head{TYPE_BLOCK, 0, out->data2, 0};
        // The context is built only when the caller gave none (`ctx == 0`), and always from the
        // interface block at its head.
        ctx = context_make_from_spec(&at_head, true, false, 1);
    }
    out->data1 = ctx;
    // Cell 1 of the context holds the owner function cell; context_owner_cell reads it to find a
    // method from its context.
    copy_cell(out, node_cells_edit(ctx) + 1);
    Off more = out->data3;  // nothing below allocates before its last use
    Cell* m = node_cells_edit(more);
    if (body.is(TYPE_BLOCK)) {
        // The body is the function's own deep copy, bound to its context.
        Cell* dest = stack_push_cell();
        // The copy goes into a stack slot so that it is rooted while the copy allocates, and it is
        // popped once it has been read.
        Cell* copy = action_fn<ACT_COPY>(body.type())(&body, dest, nullptr, true, nullptr);
        Cell copied = *copy;
        stack_pop(1);
        // A body is marked as library code when library mode is on or when the source body was
        // itself library code.
        if (g_function_library_mode || (node_buffer(body.data2)->flags & SERIES_LIBRARY))
            block_flag_deep(&copied, SERIES_LIBRARY);
        // When the caller supplied the context, binding is left to the caller.
        if (made_here && bind) context_bind_block(&copied, ctx, false);  // binding allocates nothing
        copy_cell(&copied, node_cells_edit(out->data3));
    } else {
        cell_set(m, TYPE_NONE);
    }
    // m is fetched again, since the copy branch allocated after it was first read.
    m = node_cells_edit(out->data3);
    // Only a method gets [4]; otherwise [4] stays unset, so function_method_context returns 0.
    if (object_ctx) cell_set(m + 4, TYPE_INTEGER, 0, object_ctx);
    return ctx;
}

uint32_t function_validate_spec(const Cell* spec) {
    Off node = spec->data2;
    uint32_t n = node_cell_count(node);
    uint32_t i = spec->data1;
    uint32_t flags = 0;
    // An attribute block is recognized only at the spec's first position. Its words trace and
    // no-trace set flags, other words pass silently, and a non-word raises. For example, [[trace]
    // a] returns FUNC_FLAG_TRACE.
    if (i < n && node_cells(node)[i].is(TYPE_BLOCK)) {
        Cell attrs = node_cells(node)[i];
        uint32_t trace = canon_of("trace"), no_trace = canon_of("no-trace");
        for (uint32_t k = attrs.data1; k < node_cell_count(attrs.data2); k++) {
            const Cell* a = node_cells(attrs.data2) + k;
            if (!a->is(TYPE_WORD)) bad_def(spec);
            uint32_t c = symbol_resolve(a->data2);
            if (c == trace) flags |= FUNC_FLAG_TRACE;
            else if (c == no_trace) flags |= FUNC_FLAG_NO_TRACE;
        }
        i++;
    }
    uint32_t local = canon_of("local"), ret = canon_of("return");
    bool locals = false, seen_return = false;
    std::unordered_set<uint32_t> seen;  // canonical symbols; a set keeps long specs linear
    for (; i < n; i++) {
        Cell c = node_cells(node)[i];
        const Cell* next = i + 1 < n ? node_cells(node) + i + 1 : nullptr;
        switch (c.type()) {
        // Doc strings are accepted at any position.
        case TYPE_STRING:
            break;
        case TYPE_WORD:
        case TYPE_LIT_WORD:
        case TYPE_GET_WORD:
            // After /local only plain words may appear; after return: no argument may appear until
            // /local.
            if (locals && !c.is(TYPE_WORD)) bad_def(spec);
            if (seen_return && !locals) bad_def(spec);
            // A type block must come right after its word. So [a "doc" [integer!]] raises, while
            // [a [integer!] "doc"] passes.
            if (next && next->is(TYPE_STRING) && i + 2 < n && node_cells(node)[i + 2].is(TYPE_BLOCK)) bad_def(spec);
            if (next && next->is(TYPE_BLOCK)) {
                Cell types = *next;
                // Each type element is added to a scratch typeset only to check it; the typeset is
                // then thrown away.
                Cell scratch{TYPE_TYPESET, 0, 0, 0};
                for (uint32_t k = types.data1; k < node_cell_count(types.data2); k++) {
                    Cell e = node_cells(types.data2)[k];
                    if (e.is(TYPE_WORD) || e.is(TYPE_DATATYPE) || e.is(TYPE_TYPESET))
                        typeset_add_spec_element(&scratch, &e);
                    else error_raise(ErrCat::Script, "invalid-type-spec", &e);
                }
                i++;
            }
            break;
        case TYPE_SET_WORD:
            // The only set-word allowed is `return:`, once and before /local. It must be followed
            // by a block, and the cell after that block, if there is one, must be a refinement or
            // a string.
            if (symbol_resolve(c.data2) != ret || seen_return || locals) bad_def(spec);
            seen_return = true;
            if (!next || !next->is(TYPE_BLOCK)) bad_def(spec);
            if (i + 2 < n) {
                const Cell* after = node_cells(node) + i + 2;
                if (!after->is(TYPE_REFINEMENT) && !after->is(TYPE_STRING)) bad_def(spec);
            }
            i++;
            break;
        case TYPE_REFINEMENT:
            // /local switches to locals mode; any other refinement after /local or return: raises.
            // A refinement takes no type block, so a block after it raises.
            if (symbol_resolve(c.data2) == local) locals = true;
            else if (locals || seen_return) bad_def(spec);
            if (next) {
                uint32_t t = next->type();
                if (!(t == TYPE_WORD || t == TYPE_GET_WORD || t == TYPE_LIT_WORD || t == TYPE_REFINEMENT ||
                      t == TYPE_SET_WORD || t == TYPE_STRING))
                    bad_def(spec);
            }
            break;
        default:
            // Any other type raises here, including a block that does not follow a word.
            bad_def(spec);
        }
    }
    // No name twice.
    for (uint32_t k = spec->data1; k < n; k++) {
        // The scan starts at the spec's own index, and /local is word-like, so a second /local
        // raises dup-vars just as a repeated argument does.
        Cell c = node_cells(node)[k];
        if (!is_word_like(c.type())) continue;
        if (!seen.insert(symbol_resolve(c.data2)).second) error_raise(ErrCat::Script, "dup-vars", &c);
    }
    return flags;
}

namespace {

void collect_words(const Cell* block, std::unordered_set<uint32_t>& known, std::vector<Cell>& found, uint32_t loops[3]) {
    Off node = block->data2;
    // The cycle guard stops the descent into a block already on the current walk, so a block that
    // holds itself terminates.
    if (cycles_find(node)) return;
    CycleGuard guard(node);
    auto add = [&](const Cell& w) {
        // `known` holds every name already declared or collected; a name is appended only the
        // first time it is met.
        if (!known.insert(symbol_resolve(w.data2)).second) return;
        Cell word = w;
        // Set-words and loop words are retyped to plain words so they can be appended to the
        // interface block as locals.
        cell_set_type(&word, TYPE_WORD);
        found.push_back(word);
    };
    for (uint32_t i = block->data1; i < node_cell_count(node); i++) {
        Cell c = node_cells(node)[i];
        if (c.is(TYPE_SET_WORD)) {
            add(c);
        } else if (c.is(TYPE_WORD) && i + 1 < node_cell_count(node)) {
            uint32_t canon = symbol_resolve(c.data2);
            Cell next = node_cells(node)[i + 1];
            // loops[0] is repeat, which takes one word. foreach and remove-each take a word or a
            // block of words, so `foreach [k v] s` adds k and v.
            bool is_repeat = canon == loops[0];
            bool is_each = canon == loops[1] || canon == loops[2];
            if ((is_repeat || is_each) && next.is(TYPE_WORD)) add(next);
            else if (is_each && next.is(TYPE_BLOCK)) {
                for (uint32_t k = next.data1; k < node_cell_count(next.data2); k++) {
                    Cell w = node_cells(next.data2)[k];
                    if (w.is(TYPE_WORD)) add(w);
                }
            }
        } else if (c.is(TYPE_BLOCK) || c.is(TYPE_PAREN)) {
            // The walk recurses into blocks and parens only; other series are not searched.
            collect_words(&c, known, found, loops);
        }
    }
}

}  // namespace

void function_collect_locals(Cell* spec, const Cell* body) {
    Off node = spec->data2;
    GcRootNode keep_spec(&node);
    uint32_t local = canon_of("local"), ext = canon_of("extern");
    std::unordered_set<uint32_t> known;  // canonical symbols of the interface block and /extern
    bool has_local = false;
    uint32_t n = node_cell_count(node);
    for (uint32_t i = spec->data1; i < n; i++) {
        Cell c = node_cells(node)[i];
        if (c.is(TYPE_REFINEMENT) && symbol_resolve(c.data2) == ext) {
            // Every cell after /extern is checked: blocks and strings are skipped, names become
            // known so they never turn into locals, and anything else raises bad-func-extern.
            for (uint32_t k = i + 1; k < n; k++) {
                Cell e = node_cells(node)[k];
                uint32_t t = e.type();
                if (t == TYPE_BLOCK || t == TYPE_STRING) continue;
                if (t != TYPE_WORD && t != TYPE_SET_WORD && t != TYPE_LIT_WORD && t != TYPE_GET_WORD &&
                    t != TYPE_REFINEMENT)
                    error_raise(ErrCat::Script, "bad-func-extern", &e);
                known.insert(symbol_resolve(e.data2));
            }
            SeriesBuf* b = series_edit(node);
            // Moving the tail to i cells cuts /extern and everything after it off the interface
            // block.
            b->tail = b->head + i * 16;
            n = i;
            break;
        }
        if (is_word_like(c.type())) {
            known.insert(symbol_resolve(c.data2));
            if (c.is(TYPE_REFINEMENT) && symbol_resolve(c.data2) == local) has_local = true;
        }
    }
    std::vector<Cell> found;
    uint32_t loops[3] = {canon_of("repeat"), canon_of("foreach"), canon_of("remove-each")};
    if (body->is(TYPE_BLOCK)) collect_words(body, known, found, loops);
    if (found.empty()) return;
    // The words found and the interface block stay rooted while the interface block grows.
    GcRootCell keep_found(found.data(), found.size());
    // A /local is appended only when the spec lacks one. Since validation allows only words after
    // /local, the found words land under it: [a] with body [b: 1 repeat x 3 []] gives [a /local b
    // x].
    if (!has_local) {
        Cell r{TYPE_WORD, 0, 0, 0};
        GcRootCell keep(&r);
        word_make_global_at(symbol_make("local"), &r);
        cell_set_type(&r, TYPE_REFINEMENT);
        copy_cell(&r, block_buffer_append_slot(series_edit(node)));
    }
    for (const Cell& w : found) copy_cell(&w, block_buffer_append_slot(series_edit(node)));
}

int32_t function_count_locals(Off spec, uint32_t start, bool must) {
    uint32_t local = canon_of("local");
    // -1 means no /local has been seen yet. /local starts the count at 1 because it takes a cell
    // itself, each later word adds 1, and strings are ignored. [a /local b c] from 0 gives 3.
    int32_t count = -1;
    for (uint32_t i = start; i < node_cell_count(spec); i++) {
        const Cell* c = node_cells(spec) + i;
        if (count < 0) {
            if (c->is(TYPE_REFINEMENT) && symbol_resolve(c->data2) == local) count = 1;
        } else if (c->is(TYPE_WORD)) {
            count++;
        }
    }
    if (count < 0) return must ? -1 : 0;
    return count;
}

void function_init_locals(uint32_t n) {
    if (n == 0) return;
    // The /local cell is pushed as false and each local word as none!, so n = 3 pushes false,
    // none, none.
    cell_set(stack_push_cell(), TYPE_LOGIC, 0);
    for (uint32_t i = 1; i < n; i++) cell_set(stack_push_cell(), TYPE_NONE);
}

// ---------------------------------------------------------------------------
// Actions.

namespace {

Cell* function_make(Cell*, Cell* spec, int32_t) {
    // The argument must be a block holding at least two cells from its index, the interface block
    // and then the body, both of them blocks.
    if (!spec->is(TYPE_BLOCK) || node_cell_count(spec->data2) < spec->data1 + 2) bad_def(spec);
    Cell s = node_cells(spec->data2)[spec->data1];
    Cell b = node_cells(spec->data2)[spec->data1 + 1];
    if (!s.is(TYPE_BLOCK) || !b.is(TYPE_BLOCK)) bad_def(spec);
    uint32_t flags = function_validate_spec(&s);
    function_push(&s, &b, 0, 0, flags);
    Cell result = *stack_top();
    stack_pop(1);
    // The new function replaces the argument cell, which is returned as the result.
    copy_cell(&result, spec);
    return spec;
}

Cell* function_reflect(Cell* value, int32_t field) {
    // `field` is a symbol id and is resolved before it is compared.
    uint32_t canon = symbol_resolve(static_cast<uint32_t>(field));
    if (canon == canon_of("spec")) {
        // The spec block shares the function's interface node; no copy is made.
        cell_set(value, TYPE_BLOCK, 0, value->data2, 0);
    } else if (canon == canon_of("body")) {
        // Runs before the read, so a method that shares a body hands out its own copy; [0] may be
        // none!.
        function_own_body(value);  // the body handed out is the function's own
        copy_cell(function_more_cells(value), value);
    } else if (canon == canon_of("words")) {
        Off ctx = value->data1;
        Off wnode = context_words_node(ctx);
        // ctx is rooted before the words are copied, since the copy allocates.
        GcRootNode keep_ctx(&ctx);
        Off words = series_copy_part(wnode, 0, node_cell_count(wnode));
        // Each copied word's data1 is set to the function's context.
        for (uint32_t i = 0; i < node_cell_count(words); i++) node_cells_edit(words)[i].data1 = ctx;
        cell_set(value, TYPE_BLOCK, 0, words, 0);
    } else {
        error_raise(ErrCat::Internal, "not-done");
    }
    return value;
}

int32_t function_form(const Cell* value, Cell* buffer, const Cell*, int32_t limit) {
    const char* text = value->is(TYPE_ROUTINE) ? "?routine?" : "?function?";
    string_append_ascii(buffer, text);
    // The return value is the limit less the text length; "?function?" takes 10.
    return limit - static_cast<int32_t>(std::char_traits<char>::length(text));
}

int32_t function_mold(const Cell* value, Cell* buffer, bool only, bool all, bool flat, const Cell* part,
                      int32_t limit, int32_t indent) {
    (void)only;
    bool routine = value->is(TYPE_ROUTINE);
    // The body molded is the method's own, as body-of gives it: a shared
    // one would stand on the cycle stack for every sharer at once. Making
    // the copy allocates, so the cell is read from a rooted copy.
    Cell fn = *value;
    GcRootCell keep_fn(&fn);
    function_own_body(&fn);
    string_append_ascii(buffer, routine ? "routine " : "func ");
    // "routine " is 8 characters and "func " is 5.
    limit -= routine ? 8 : 5;
    Cell spec{TYPE_BLOCK, 0, fn.data2, 0};
    limit = actions_mold_call(&spec, buffer, false, all, flat, part, limit, indent);
    Cell body = *function_more_cells(&fn);
    if (body.is(TYPE_BLOCK)) {
        // A function's body block follows its spec block with no space between them; a routine's
        // gets a space.
        if (routine) {
            string_append_ascii(buffer, " ");
            limit--;
        }
        limit = actions_mold_call(&body, buffer, false, all, flat, part, limit, indent);
    } else if (body.is(TYPE_NONE)) {
        string_append_ascii(buffer, " none");
        limit -= 5;
    } else {
        string_append_ascii(buffer, " ");
        limit = actions_mold_call(&body, buffer, false, all, flat, part, limit - 1, indent);
    }
    return limit;
}

int32_t function_compare(const Cell* a, const Cell* b, int32_t op) {
    if (a->type() != b->type()) return kCompareIncomparable;
    // Functions of one type compare by the identity of their five-cell block, so only values that
    // share that block compare equal.
    return compare_unordered(static_cast<int32_t>(a->data3), static_cast<int32_t>(b->data3), op);
}

}  // namespace

// ---------------------------------------------------------------------------
// Routines.

uint32_t routine_register_cells(RoutineCellsFn fn) {
    cells_registry().push_back(fn);
    // Because of the null in slot 0, the first registration returns index 1.
    return static_cast<uint32_t>(cells_registry().size() - 1);
}

uint32_t routine_register_values(RoutineValuesFn fn) {
    values_registry().push_back(fn);
    return static_cast<uint32_t>(values_registry().size() - 1);
}

void routine_push(const Cell* spec, const Cell* body, uint32_t code_index, int32_t return_type, bool takes_cells) {
    // The routine is built as a plain function with no flags and no object, then retyped.
    function_push(spec, body, 0, 0, 0);
    Cell* out = stack_top();
    uint32_t words = 0;
    for (uint32_t i = 0; i < node_cell_count(out->data2); i++)
        if (node_cells(out->data2)[i].is(TYPE_WORD)) words++;
    // The count covers every plain word of the interface block and must fit the 5 bits 25-29 of
    // the header, so more than 31 words raise.
    if (words > 31) bad_def(spec);
    // Setting the header this way replaces the function header, along with any trace flags.
    out->header = TYPE_ROUTINE | (takes_cells ? ROUTINE_TAKES_CELLS : 0) | (words << 25);
    // Context cell 1 is written again because function_push stored the owner cell before the
    // header changed.
    copy_cell(out, node_cells_edit(out->data1) + 1);
    Cell* m = function_more_edit(out);
    cell_set(m + 2, TYPE_INTEGER, 0, code_index);
    cell_set(m + 4, TYPE_INTEGER, 0, static_cast<uint32_t>(return_type));
}

uint32_t routine_arg_count(const Cell* routine) { return (routine->header >> 25) & 0x1F; }

void routine_exec(const Cell* routine) {
    uint32_t n = routine_arg_count(routine);
    const Cell* m = function_more_cells(routine);
    uint32_t index = m[2].data2;
    int32_t ret = static_cast<int32_t>(m[4].data2);
    Cell* args = stack_arguments();
    if (routine->header & ROUTINE_TAKES_CELLS) {
        if (index >= cells_registry().size() || !cells_registry()[index]) error_raise(ErrCat::Internal, "not-done");
        // At most 31 arguments (routine_push): a call needs no memory of
        // its own, so that a routine still runs when the heap is full.
        Cell* cells[32];
        for (uint32_t i = 0; i < n; i++) cells[i] = args + i;
        const Cell* result = cells_registry()[index](cells, n);
        // The result goes into the first argument cell; a null result leaves that cell as it is.
        if (result) copy_cell(result, stack_arguments());
        stack_keep();
        return;
    }
    if (index >= values_registry().size() || !values_registry()[index]) error_raise(ErrCat::Internal, "not-done");
    // Arguments are converted by their actual type: a logic! becomes 0 or 1, an integer! its
    // data2, a float! its double, and any other value a pointer to its cell.
    RoutineValue values[32] = {};
    for (uint32_t i = 0; i < n; i++) {
        Cell* a = args + i;
        switch (a->type()) {
        case TYPE_LOGIC: values[i].i = a->data1 ? 1 : 0; break;
        case TYPE_INTEGER: values[i].i = static_cast<int32_t>(a->data2); break;
        case TYPE_FLOAT: values[i].d = cell_get_float(a); break;
        default: values[i].c = a; break;
        }
    }
    RoutineValue r = values_registry()[index](values, n);
    Cell* out = stack_arguments();
    // Only logic!, integer! and float! results are written; for any other return type, -1
    // included, the first argument cell stays as it is.
    switch (ret) {
    case TYPE_LOGIC: cell_set(out, TYPE_LOGIC, r.i ? 1u : 0u); break;
    case TYPE_INTEGER: cell_set(out, TYPE_INTEGER, 0, static_cast<uint32_t>(r.i)); break;
    case TYPE_FLOAT:
        cell_set(out, TYPE_FLOAT);
        cell_put_float(out, r.d);
        break;
    default: break;
    }
    stack_keep();
}

void function_init() {
    // Installs the hook for writes to shared bodies and the weak sweep before the function type's
    // actions are set.
    function_shared_init();
    TypeRow(TYPE_FUNCTION)
        .set<ACT_MAKE>(function_make)
        .set<ACT_REFLECT>(function_reflect)
        .set<ACT_FORM>(function_form)
        .set<ACT_MOLD>(function_mold)
        .set<ACT_COMPARE>(function_compare)
        .commit();
}

void routine_init() {
    // routine! sets no make action, so only routine_push builds routines.
    TypeRow(TYPE_ROUTINE)
        .inherit({ACT_REFLECT})
        .set<ACT_FORM>(function_form)
        .set<ACT_MOLD>(function_mold)
        .set<ACT_COMPARE>(function_compare)
        .commit();
}

}  // namespace kel
