// context!: creation, adding words, setting words, binding.
#include "runtime/datatypes/context.h"

#include "runtime/core/code_guard.h"

#include "runtime/core/cycles.h"
#include "runtime/core/datatype.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/word.h"
#include "runtime/core/error.h"
#include "runtime/core/halt.h"
#include "runtime/core/gc.h"
#include "runtime/core/hashtable.h"
#include "runtime/eval/stack.h"
#include "runtime/core/symbols.h"

namespace kel {

Off g_global_context = 0;
void (*g_context_on_change)(const Cell*, const Cell*, const Cell*, const Cell*) = nullptr;

namespace {

uint32_t values_get(uint32_t ctx) { return context_cell(ctx)->data2; }
void values_set(uint32_t ctx, uint32_t values) { context_cell(ctx)->data2 = values; }

// The collector's view of a context: its words table and its values (a
// stack context's values are marked with the stack).
void mark_context_cell(Cell* c) {
    if (c->data1) hashtable_mark(&c->data1);
    if (!(c->header & CONTEXT_ON_STACK) && c->data2) gc_mark_node_cells(&c->data2);
}

void mark_context_node(uint32_t* slot) {
    if (*slot) gc_mark_node_cells(slot);
}

// The assigned flags of fields 32 and above: none! cells after the owner
// cell, 96 fields each (data1, data2, data3).
constexpr uint32_t kNearFields = 32, kFieldsPerCell = 96;

// Counts the cells after the context cell and the owner cell. A buffer of 4 cells gives 2 far
// cells, which hold the flags of fields 32 to 223.
uint32_t far_cells(Off ctx) { return node_buffer(ctx)->used_bytes() / sizeof(Cell) - 2; }

// The word holding field index's flag (its bit: index % 32), or null when
// the context has no room for it yet.
uint32_t* changed_word(Off ctx, uint32_t index) {
    // Fields 0 to 31 keep their flags in data3 of the context cell, so these need no extra room.
    if (index < kNearFields) return &context_cell(ctx)->data3;
    // Worked example: index 150 gives far 118 and far cell k 1, the cell at offset 3. Then 118 %
    // 96 = 22 and 22 / 32 = 0 select its data1 word, and the bit is 150 % 32 = 22. Because 96 is a
    // multiple of 32, far % 96 % 32 always equals index % 32.
    uint32_t far = index - kNearFields, k = far / kFieldsPerCell;
    if (k >= far_cells(ctx)) return nullptr;
    Cell* c = context_cell(ctx) + 2 + k;
    // The three data words are addressed as consecutive words starting at data1.
    return &c->data1 + far % kFieldsPerCell / 32;
}

// Gives the context room for the flags of `fields` fields.
void changed_room(Off ctx, uint32_t fields) {
    // Appending may move the context's node, so ctx is rooted and context_cell is fetched again
    // after each append.
    GcRootNode keep(&ctx);
    // Counts the far cells that are needed. For 33 fields that is (1 + 95) / 96 = 1 cell, for 128
    // fields still 1, and for 129 fields (97 + 95) / 96 = 2.
    uint32_t need = fields <= kNearFields ? 0 : (fields - kNearFields + kFieldsPerCell - 1) / kFieldsPerCell;
    while (far_cells(ctx) < need) cell_set(block_buffer_append_slot(series_edit(ctx)), TYPE_NONE);
}

}  // namespace

// A field with no flag word yet has no room allocated, so it reads as not assigned.
bool context_field_changed(Off ctx, uint32_t index) {
    const uint32_t* w = changed_word(ctx, index);
    return w && (*w >> index % 32 & 1);
}

// Never allocates. When the field's far cell does not exist yet, it returns false and sets
// nothing.
bool context_field_mark_changed_quick(Off ctx, uint32_t index) {
    uint32_t* w = changed_word(ctx, index);
    if (w) *w |= 1u << index % 32;
    return w != nullptr;
}

// The slow path grows the room to cover index + 1 fields, so the second quick call finds its word
// and succeeds.
void context_field_mark_changed(Off ctx, uint32_t index) {
    if (context_field_mark_changed_quick(ctx, index)) return;
    GcRootNode keep(&ctx);
    changed_room(ctx, index + 1);
    context_field_mark_changed_quick(ctx, index);
}

// Rewrites each far cell as none! in place, so the room already allocated is kept for later marks.
void context_fields_clear_changed(Off ctx) {
    context_cell(ctx)->data3 = 0;
    for (uint32_t k = 0; k < far_cells(ctx); k++) cell_set(context_cell(ctx) + 2 + k, TYPE_NONE);
}

// Both nodes are rooted because changed_room may allocate. The target gets at least as many far
// cells as the source before the cells are copied one by one.
void context_fields_copy_changed(Off to, Off from) {
    GcRootNode keep_from(&from), keep_to(&to);
    changed_room(to, kNearFields + far_cells(from) * kFieldsPerCell);
    context_cell(to)->data3 = context_cell(from)->data3;
    for (uint32_t k = 0; k < far_cells(from); k++) context_cell(to)[2 + k] = context_cell(from)[2 + k];
}

// A stack context has one value per word in its frame, so it answers the word count. A heap
// context answers the number of cells in its values block.
uint32_t context_values_count(Off ctx) {
    const Cell* c = context_cell(ctx);
    if (!c->data2) return 0;
    if (c->header & CONTEXT_ON_STACK) return context_words_count(ctx);
    return node_buffer(c->data2)->used_bytes() / sizeof(Cell);
}

// Stack values are addressed directly without a bounds check. Heap values are checked against the
// used length of the values block.
Cell* context_value_at(Off ctx, uint32_t index) {
    const Cell* c = context_cell(ctx);
    if (!c->data2) return nullptr;
    if (c->header & CONTEXT_ON_STACK) return arena_at<Cell>(c->data2) + index;
    const SeriesBuf* values = record_buffer(c->data2);
    if (index >= values->used_bytes() / sizeof(Cell)) return nullptr;
    return record_cells(c->data2) + index;
}

// Grows a heap context's values with unset! cells to at least `count`.
void context_values_ensure(Off ctx, uint32_t count) {
    // Stack contexts and contexts without a values node are left alone.
    if (context_on_stack(ctx) || !context_cell(ctx)->data2) return;
    SeriesBuf* values = series_edit(context_cell(ctx)->data2);
    uint32_t have = values->used_bytes() / sizeof(Cell);
    if (have >= count) return;
    // When capacity remains, the unset! cells are written in place and the tail is moved. Nothing
    // is allocated, so the values pointer stays valid.
    if (uint64_t(values->tail) + (count - have) * sizeof(Cell) <= values->data_end()) {  // room: no allocation
        for (Cell* c = buf_cells(values) + have; have < count; have++, c++) cell_set_unset(c);
        values->tail = values->head + count * sizeof(Cell);
        return;
    }
    // Otherwise one slot is appended at a time. The buffer is re-fetched through series_edit on
    // each pass because an append may move it.
    GcRootNode keep(&ctx);
    while (context_values_count(ctx) < count) {
        Cell* c = block_buffer_append_slot(series_edit(context_cell(ctx)->data2));
        cell_set_unset(c);
    }
}

void context_global_init(uint32_t size) {
    // Only the first call makes the context; later calls keep the existing one.
    if (!g_global_context) g_global_context = context_make(size, false, false, 0, CTX_GLOBAL);
}

Off context_make(uint32_t n, bool on_stack, bool flag24, Off source, uint32_t kind) {
    // 0 is raised to 1 so the hash table and the values block always get a nonzero size.
    if (n == 0) n = 1;
    GcRootNode keep_source(&source);
    // A source's words table is shared and not restarted. Only a fresh table gets
    // words_table_summary_start.
    Off table = source ? context_words_share(source) : hashtable_make(n, nullptr, HASH_KIND_WORDS, 0);
    if (!source) words_table_summary_start(table);
    GcRootTable keep_table(&table);
    // A stack context gets no values node, so data2 stays 0 until a call places its frame.
    Off values = on_stack ? 0 : alloc_cells_unset(n);
    GcRootNode keep_values(&values);
    // The two-cell node is allocated last, after table, values and source have all been rooted.
    Off node = alloc_cells(2);
    SeriesBuf* buf = series_edit(node);
    Cell* cells = buf_cells(buf);
    uint32_t header = TYPE_CONTEXT | (kind << CONTEXT_KIND_SHIFT & CONTEXT_KIND_MASK) |
                      (on_stack ? CONTEXT_ON_STACK : 0) | (flag24 ? CONTEXT_FLAG24 : 0);
    cell_set(&cells[0], header, table, values, 0);
    cell_set_unset(&cells[1]);
    // The used length is exactly two cells, so far_cells starts at 0.
    buf->tail = buf->head + 2 * sizeof(Cell);
    return node;
}

Off context_make_from_spec(const Cell* spec_in, bool on_stack, bool flag24, uint32_t kind) {
    // The spec is copied and rooted because context_make allocates, and the original cell could
    // move.
    Cell spec = *spec_in;
    GcRootCell keep_spec(&spec);
    uint32_t n = node_buffer(spec.data2)->used_bytes() / sizeof(Cell);
    Off ctx = context_make(n, on_stack, flag24, 0, kind);
    GcRootNode keep_ctx(&ctx);
    uint32_t seen = 0;
    for (uint32_t i = 0; i < n; i++) {
        const Cell* c = node_cells(spec.data2) + i;
        switch (c->type()) {
        case TYPE_WORD: case TYPE_GET_WORD: case TYPE_LIT_WORD: case TYPE_REFINEMENT: {
            int32_t out;
            // A repeated symbol keeps its first index but still counts in seen. For [a b a] that
            // gives 2 words and 3 value cells.
            context_find_or_add_word(ctx, c->data2, true, &out);
            seen++;
            break;
        }
        default: break;
        }
    }
    if (!on_stack) context_values_ensure(ctx, seen);
    return ctx;
}

Off context_copy_for_spec(Off old, const Cell* spec) {
    const Cell* cc = context_cell(old);
    // The header must match exactly: function kind, on the stack, and no other flag such as
    // CONTEXT_FLAG24 or CONTEXT_TRACKED.
    if (cc->header != (TYPE_CONTEXT | CTX_FUNCTION << CONTEXT_KIND_SHIFT | CONTEXT_ON_STACK)) return 0;
    const SeriesBuf* sb = node_buffer(spec->data2);
    const Cell* cells = buf_cells(sb);
    uint32_t n = sb->used_bytes() / sizeof(Cell), count = context_words_count(old), k = 0;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t t = cells[i].type();
        if (t != TYPE_WORD && t != TYPE_GET_WORD && t != TYPE_LIT_WORD && t != TYPE_REFINEMENT) continue;
        const Cell* w = k < count ? context_word_cell_at(old, k) : nullptr;
        // Each spec word must meet, in order, a plain word! cell of old with the same symbol and
        // index k. The symbols are compared without case folding.
        if (!w || w->header != TYPE_WORD || w->data2 != cells[i].data2 || w->data3 != k) return 0;
        k++;
    }
    // A mismatch is also reported when old has words beyond those of the spec.
    if (k != count) return 0;
    return context_make(count, true, false, old, CTX_FUNCTION);
}

Off context_duplicate(Cell* value, uint32_t kind) {
    Off old = value->data1;
    GcRootNode keep_old(&old);
    uint32_t n = context_words_count(old);
    // The copy keeps old's stack or heap placement, is always made with CONTEXT_FLAG24, and shares
    // old's words table.
    Off ctx = context_make(n, context_on_stack(old), true, old, kind);
    value->data1 = ctx;
    return ctx;
}

int32_t context_find_word(Off ctx, uint32_t symbol, bool nocase) {
    const Cell* word = context_find_slot(context_words_table(ctx), symbol, nocase);
    // The word cell found in the table keeps its value index in data3.
    return word ? static_cast<int32_t>(word->data3) : -1;
}

int32_t context_find_word_hinted(Off ctx, const Cell* word) {
    // The global context ignores the word's index hint and always searches by symbol.
    if (ctx == g_global_context) return context_find_word(ctx, word->data2, true);
    return context_slot_position_hinted(context_words_table(ctx), word->data2, word->data3);
}

int32_t context_find_or_add_word(Off ctx, uint32_t symbol, bool nocase, int32_t* out) {
    GcRootNode keep(&ctx);
    int32_t pos = -1;
    // context_add_slot answers a negative value when it added the slot. In that case the new index
    // is the slot position itself.
    if (context_add_slot(ctx, symbol, nocase, &pos) < 0) {
        *out = pos;
        return -1;
    }
    // An existing symbol's index is read from its word cell, since the position in the table may
    // differ from it.
    int32_t index = static_cast<int32_t>(context_word_cell_at(ctx, static_cast<uint32_t>(pos))->data3);
    *out = index;
    return index;
}

int32_t context_add_word(Off ctx, const Cell* word) {
    int32_t index = context_find_word_hinted(ctx, word);
    if (index >= 0) return index;
    GcRootNode keep(&ctx);
    // Only a newly added word needs its value cell grown. For a stack context the ensure call does
    // nothing.
    if (context_find_or_add_word(ctx, word->data2, true, &index) < 0) context_values_ensure(ctx, index + 1);
    return index;
}

Cell* context_add_word_value(Off ctx, const Cell* word, const Cell* value) {
    // An existing symbol leaves the context unchanged and yields null.
    if (context_find_word(ctx, word->data2, true) >= 0) return nullptr;
    Cell v = *value;
    GcRootCell keep_value(&v);
    GcRootNode keep(&ctx);
    int32_t index = context_add_word(ctx, word);
    Cell* slot = context_value_at(ctx, static_cast<uint32_t>(index));
    // Null when the context has no values there, for example a stack context whose call is not
    // running.
    if (!slot) return nullptr;
    *slot = v;
    return slot;
}

Cell* context_set_or_append(Off ctx, const Cell* word_in, const Cell* value) {
    Cell v = *value, word = *word_in;
    GcRootCell keep_value(&v), keep_word(&word);
    GcRootNode keep(&ctx);
    int32_t index = context_add_word(ctx, &word);
    Cell* slot = context_value_at(ctx, static_cast<uint32_t>(index));
    if (!slot) error_raise(ErrCat::Script, "not-defined", &word);
    // The store goes through the code guard only for heap values, before the copy replaces the
    // slot.
    if (!context_on_stack(ctx)) code_guard_store(slot, &v);
    return copy_cell(&v, slot);
}

Cell* context_find_value(uint32_t symbol, Off ctx) {
    // Stack contexts are not searched; the lookup goes to the global context instead.
    if (context_on_stack(ctx)) ctx = g_global_context;
    int32_t index = context_find_word(ctx, symbol, true);
    return index < 0 ? nullptr : context_value_at(ctx, static_cast<uint32_t>(index));
}

Cell* context_global_value(uint32_t symbol) { return context_find_value(symbol, g_global_context); }

Cell* context_global_get(uint32_t symbol, Cell* out) {
    Cell word;
    // context_add_global fills the word cell with the global index in data3, adding the symbol
    // when absent.
    context_add_global(&word, symbol, true, false);
    return copy_cell(context_value_at(g_global_context, word.data3), out);
}

Cell* context_set_in(Cell* word, const Cell* value, Off ctx, bool notify) {
    Cell v = *value;
    GcRootCell keep_value(&v);
    GcRootNode keep(&ctx);
    // An unresolved word is first looked up with exact spelling. On failure, context_add_word
    // searches without case, so "Foo" still reaches an existing "foo" slot and adds a new word
    // only when neither spelling is present.
    if (word->data3 == kWordUnresolved) {
        int32_t index = context_find_word(ctx, word->data2, false);
        word->data3 = static_cast<uint32_t>(index);
        if (index < 0) {
            Cell w = *word;
            word->data3 = static_cast<uint32_t>(context_add_word(ctx, &w));
        }
    }
    uint32_t index = word->data3;
    // This check comes after resolution, so a word may already have been added when not-defined is
    // raised.
    if (!context_cell(ctx)->data2) error_raise(ErrCat::Script, "not-defined", word);
    // Stack values skip the guard and the change flags.
    if (context_on_stack(ctx)) {
        Cell* slot = arena_at<Cell>(context_cell(ctx)->data2) + index;
        *slot = v;
        return slot;
    }
    context_values_ensure(ctx, index + 1);
    if (context_kind(ctx) == CTX_OBJECT) {
        // Only indexes among the words are flagged, so the far-flag room never grows past the word
        // count.
        if (index < context_words_count(ctx)) context_field_mark_changed(ctx, index);
        const Cell* owner = context_owner_cell(ctx);
        // Notification needs the owner's change information in data3 and an installed hook. Owner
        // and word are copied, and the old value is saved before it is overwritten.
        if (notify && owner->data3 && g_context_on_change) {
            Cell o = *owner, w = *word;
            Cell old = *context_value_at(ctx, index);
            code_guard_store(&old, &v);
            *context_value_at(ctx, index) = v;
            g_context_on_change(&o, &w, &old, &v);
            // The slot is fetched again because the hook may have allocated and moved the values.
            return context_value_at(ctx, index);
        }
    }
    Cell* slot = context_value_at(ctx, index);
    code_guard_store(slot, &v);
    *slot = v;
    return slot;
}

void word_set_int_payload(Cell* word, int32_t n) {
    // An unbound word, or one whose exact spelling is absent, is silently ignored.
    if (!word->data1) return;
    if (word->data3 == kWordUnresolved) {
        int32_t index = context_find_word(word->data1, word->data2, false);
        if (index < 0) return;
        word->data3 = static_cast<uint32_t>(index);
    }
    // Only data2 of the slot is written; the header keeps its type.
    if (Cell* slot = context_value_at(word->data1, word->data3)) slot->data2 = static_cast<uint32_t>(n);
}

int32_t context_bind_word(Off ctx, Cell* word) {
    int32_t index = context_find_word_hinted(ctx, word);
    if (index >= 0) {
        // A failed lookup leaves both data1 and data3 unchanged.
        word->data1 = ctx;
        word->data3 = static_cast<uint32_t>(index);
    }
    return index;
}

Cell* context_bind_block(Cell* block, Off ctx, bool self) {
    Off node = block->data2;
    // A block already on the cycle-guard chain is returned untouched, which is how self-containing
    // blocks terminate.
    if (cycles_find(node)) return block;
    // Binding allocates nothing, and a guard moves no buffer: the cells stay put.
    SeriesBuf* buf = series_edit(node);
    CycleGuard guard(node);
    // Resolved once per call. A value of 0 means self is not interned, and then no word gets the
    // self treatment.
    uint32_t self_symbol = g_sym.self ? symbol_resolve(g_sym.self) : 0;
    uint32_t n = buf->used_bytes() / sizeof(Cell);
    // Ctrl-C may halt between words: each is bound to one context or the other.
    HaltMarks marks;
    // The walk starts at the block's head index; cells before it are not bound.
    for (uint32_t i = block->data1; i < n; i++) {
        // Each pass is a point where a halt may stop the walk, so a word is either fully bound to
        // one context or left as it was.
        marks.pass(i);
        Cell* c = buf_cells(buf) + i;
        uint32_t type = c->type();
        if (type_block_family(type)) {
            context_bind_block(c, ctx, self);
        } else if (type >= TYPE_WORD && type <= TYPE_REFINEMENT) {
            // Only a plain word! spelled self is redirected to ctx, with kWordUnresolved as its
            // index.
            if (self && type == TYPE_WORD && self_symbol && symbol_resolve(c->data2) == self_symbol) {
                c->data1 = ctx;
                c->data3 = kWordUnresolved;
            } else {
                context_bind_word(ctx, c);
            }
        }
    }
    return block;
}

namespace {

struct MethodBinding {
    Off obj_ctx, fn_ctx;
    uint32_t fields, fn_count, self_symbol;
    // The canonical symbols of the function's first 16 words are cached. A function with more
    // words uses the hashed lookup instead.
    uint32_t fn_canon[16];  // the function's words, when it has at most 16

    void bind(Cell* block) const {
        Off node = block->data2;
        if (cycles_find(node)) return;
        SeriesBuf* buf = series_edit(node);  // the cells stay put (see context_bind_block)
        CycleGuard guard(node);
        uint32_t n = buf->used_bytes() / sizeof(Cell);
        for (uint32_t i = block->data1; i < n; i++) {
            Cell* c = buf_cells(buf) + i;
            uint32_t type = c->type();
            if (type_block_family(type)) bind(c);
            else if (type >= TYPE_WORD && type <= TYPE_REFINEMENT) bind_word(c, type);
        }
    }

    void bind_word(Cell* c, uint32_t type) const {
        uint32_t canon = symbol_resolve(c->data2);
        int32_t at = -1;
        // For a small function, comparing canonical symbols makes the linear scan ignore case the
        // same way context_find_word(..., true) does.
        if (fn_count <= 16) {
            for (uint32_t k = 0; k < fn_count && at < 0; k++)
                if (fn_canon[k] == canon) at = static_cast<int32_t>(k);
        } else {
            at = context_find_word(fn_ctx, c->data2, true);
        }
        if (at >= 0) {
            c->data1 = fn_ctx;
            c->data3 = static_cast<uint32_t>(at);
        } else if (type == TYPE_WORD && self_symbol && canon == self_symbol) {
            c->data1 = obj_ctx;
            c->data3 = kWordUnresolved;
        } else if ((at = context_find_word_hinted(obj_ctx, c)) >= 0 && uint32_t(at) < fields) {
            c->data1 = obj_ctx;
            c->data3 = static_cast<uint32_t>(at);
        }
    }
};

}  // namespace

Cell* context_bind_method(Cell* block, Off obj_ctx, Off fn_ctx, uint32_t fields) {
    MethodBinding b{obj_ctx, fn_ctx, fields, context_words_count(fn_ctx),
                    g_sym.self ? symbol_resolve(g_sym.self) : 0, {}};
    for (uint32_t k = 0; k < b.fn_count && k < 16; k++)
        b.fn_canon[k] = symbol_resolve(context_word_cell_at(fn_ctx, k)->data2);
    b.bind(block);  // binding allocates nothing
    return block;
}

bool context_collect_set_words(Off ctx, const Cell* block_in) {
    Cell block = *block_in;
    GcRootCell keep_block(&block);
    GcRootNode keep(&ctx);
    uint32_t before = context_words_count(ctx);
    uint32_t n = node_buffer(block.data2)->used_bytes() / sizeof(Cell);
    // The head index is clamped to the length. A head of 5 on a 3-cell block adds nothing.
    for (uint32_t i = block.data1 < n ? block.data1 : n; i < n; i++) {
        // Each cell is copied because context_add_word may allocate and move the block's buffer.
        Cell c = node_cells(block.data2)[i];
        if (c.is(TYPE_SET_WORD)) context_add_word(ctx, &c);
    }
    // The result compares word counts, so set-words that were already present do not count as
    // growth.
    return context_words_count(ctx) > before;
}

void context_init() {
    // These hooks let other code read and write a context's values node and have the collector
    // mark it.
    g_context_values_get = values_get;
    g_context_values_set = values_set;
    g_gc_mark_context = mark_context_node;
    gc_set_type_marker(TYPE_CONTEXT, mark_context_cell);
    TypeRow(TYPE_CONTEXT).commit();
}

}  // namespace kel
