// error!: making errors from codes, blocks and strings, the report form,
// and the builder that gives every raised error its value.
#include "runtime/datatypes/error.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <utility>
#include <vector>

#include "runtime/core/cycles.h"
#include "runtime/core/datatype.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/core/error_catalog.h"
#include "runtime/eval/exits.h"
#include "runtime/core/gc.h"
#include "runtime/core/halt.h"
#include "runtime/core/held.h"
#include "runtime/eval/compiled.h"
#include "runtime/eval/interpreter.h"
#include "runtime/core/output.h"
#include "runtime/platform/console.h"
#include "runtime/eval/stack.h"
#include "runtime/core/symbols.h"
#include "runtime/core/unicode.h"

namespace kel {

Cell g_error_catalog = {TYPE_NONE, 0, 0, 0};
int32_t (*g_error_stack_trace_level)() = nullptr;
bool (*g_error_source_files)(Cell* out) = nullptr;

namespace {

Cell g_error_proto = {TYPE_NONE, 0, 0, 0};

const char* const kFieldNames[kErrorFieldCount] = {"code", "type", "id", "arg1", "arg2",
                                                   "arg3", "near", "where", "stack", "files"};

struct StackTop {
    Cell* saved = g_stack.top;
    ~StackTop() { g_stack.top = saved; }
};

inline Cell* field(const Cell* error, uint32_t i) { return context_value_at(error->data1, i); }
inline void set_field(const Cell* error, uint32_t i, const Cell* value) {
    Cell v = *value;
    v.header &= ~CELL_NEW_LINE;
    *field(error, i) = v;
}

// A new error with the prototype's fields (all none!) written into `out`.
void error_new(Cell* out) {
    object_duplicate(&g_error_proto, out, false, nullptr, false);
    object_make_at(out, out->data1, kErrorClassId, 0, TYPE_ERROR);
}

// The category index of a word in the catalogue, or -1.
int32_t find_category(const Cell* word) {
    if (!word->is(TYPE_WORD) && !word->is(TYPE_LIT_WORD)) return -1;
    return context_find_word(g_error_catalog.data1, word->data2, true);
}

// The category object of index `cat`.
Cell category_object(int32_t cat) { return *context_value_at(g_error_catalog.data1, static_cast<uint32_t>(cat)); }

// The field position of an id word in a category (2 and up), or -1.
int32_t find_id(int32_t cat, const Cell* word) {
    if (!word->is(TYPE_WORD) && !word->is(TYPE_LIT_WORD)) return -1;
    Cell category = category_object(cat);
    if (!category.is(TYPE_OBJECT)) return -1;
    int32_t pos = context_find_word(category.data1, word->data2, true);
    return pos >= 2 ? pos : -1;
}

// Sets code, type and id from a category index and an id position.
void set_identity(const Cell* error, int32_t cat, int32_t pos) {
    if (cat < 0 || pos < 2) return;  // a catalogue without the fallback entry
    Cell code{TYPE_INTEGER, 0, static_cast<uint32_t>(cat * 100 + pos - 2), 0};
    set_field(error, ERR_CODE, &code);
    Cell type = context_word_at(g_error_catalog.data1, static_cast<uint32_t>(cat));
    set_field(error, ERR_TYPE, &type);
    Cell category = category_object(cat);
    Cell id = context_word_at(category.data1, static_cast<uint32_t>(pos));
    set_field(error, ERR_ID, &id);
}

void set_near(const Cell* error) {
    Cell pos = g_interp.code_position;
    if (!type_block_family(pos.type()) || !pos.data2) return;
    GcRootCell keep(&pos);
    compiled_own_position(&pos);
    set_field(error, ERR_NEAR, &pos);
}

void set_arguments(const Cell* error, const Cell* a1, const Cell* a2, const Cell* a3) {
    const Cell* args[3] = {a1, a2, a3};
    for (uint32_t i = 0; i < 3; i++)
        if (args[i] && !args[i]->is(TYPE_UNSET)) set_field(error, ERR_ARG1 + i, args[i]);
}

[[noreturn]] void raise_spec_field(const Cell* value) { error_raise(ErrCat::Script, "invalid-spec-field", value); }

// Fills code, type and id of an error made from a block.
void identity_from_block(const Cell* error, const Cell* spec) {
    if (series_length(spec) < 1) error_raise(ErrCat::Internal, "invalid-error", spec);
    Cell first = *block_cell_at(spec, spec->data1);
    if (first.is(TYPE_WORD)) {
        int32_t cat = find_category(&first);
        if (cat < 0) raise_spec_field(&first);
        Cell second = series_length(spec) > 1 ? *block_cell_at(spec, spec->data1 + 1) : Cell{TYPE_NONE, 0, 0, 0};
        if (!second.is(TYPE_WORD)) error_raise(ErrCat::Script, "invalid-arg", &second);
        int32_t pos = find_id(cat, &second);
        if (pos < 0) raise_spec_field(&second);
        set_identity(error, cat, pos);
        return;
    }
    if (!first.is(TYPE_SET_WORD)) error_raise(ErrCat::Internal, "invalid-error", &first);
    // An object body: evaluated in the error's context.
    StackTop scope;
    Cell* code = stack_push(spec);
    context_bind_block(code, error->data1, true);
    Cell* value = stack_push_cell();
    interp_do_block(code, value);
    Cell type = *field(error, ERR_TYPE), id = *field(error, ERR_ID);
    int32_t cat = find_category(&type);
    if (cat < 0) raise_spec_field(&type);
    int32_t pos = find_id(cat, &id);
    if (pos < 0) raise_spec_field(&id);
    set_identity(error, cat, pos);
}

// ---- the report ---------------------------------------------------------------

// Appends the characters of a string! value from its head, a slice at a
// time so that Ctrl-C is heard while a long argument's text is copied.
void append_string(Cell* buffer, const Cell* str, uint32_t max = 0xFFFFFFFFu) {
    StackTop scope;
    const Cell* s = stack_push(str);
    StringSource text = string_source_of(s);
    text.count = std::min(text.count, max);
    halt_sliced(text.count, [&](size_t from, size_t to) {
        StringSource slice = text;
        slice.start = text.start + uint32_t(from);
        slice.count = uint32_t(to - from);
        string_splice(buffer, string_length_total(buffer), 0, slice, 1);
    }, kTerminalHaltSlice);
}

// Molds (or forms) a value and appends at most `max` characters of it:
// through a scratch string when that is cut, else straight into the
// buffer, so that a long argument's text is written once.
void append_value(Cell* buffer, const Cell* value, bool mold, bool only, bool flat, uint32_t max) {
    StackTop scope;
    Cell* v = stack_push(value);
    bool cut = max < 0x7FFFFFFF;
    Cell* out = buffer;
    if (cut) {
        out = stack_push_cell();
        string_make(out, 64, 1);
    }
    int32_t limit = static_cast<int32_t>(cut ? max : kNoPartLimit);
    Cell part{TYPE_INTEGER, 0, static_cast<uint32_t>(limit), 0};
    const Cell* part_arg = cut ? &part : nullptr;
    if (mold) actions_mold_call(v, out, only, false, flat, part_arg, limit, 0);
    else actions_form_call(v, out, part_arg, limit);
    if (cut) append_string(buffer, out, max);
}

void append_ascii(Cell* buffer, const char* text) { string_append_ascii(buffer, text, std::strlen(text)); }

// The characters in `buffer` from its first unit.
uint32_t units_in(const Cell* buffer) {
    const SeriesBuf* b = node_buffer(buffer->data2);
    return b->used_bytes() / b->unit();
}

// append_value, false when making the text raised an error (a date molded
// under a month list that is not strings, a block too deep): the buffer
// then holds what it held before, and the stacks are as they were. Other
// exits (a halt) pass on.
bool append_value_or_fail(Cell* buffer, const Cell* value, bool mold, bool only, bool flat, uint32_t max) {
    uint32_t before = units_in(buffer);
    StackGuard stacks;
    TraceHookHeld hold;
    try {
        append_value(buffer, value, mold, only, flat, max);
        return true;
    } catch (const KelThrow& t) {
        if (t.code != EXIT_ERROR) throw;
    }
    string_truncate(buffer, before);
    return false;
}

// A value of the report: its text as append_value makes it, or, when that
// raises, its type's name; a block or paren molded /only (the near and
// files fields) then shows each of its values so, so that one value without
// a text hides no other. Making the report never raises in place of the
// error it reports.
void append_field(Cell* buffer, const Cell* value, bool mold, bool only, bool flat, uint32_t max) {
    if (append_value_or_fail(buffer, value, mold, only, flat, max)) return;
    if (!(mold && only && (value->is(TYPE_BLOCK) || value->is(TYPE_PAREN)))) {
        const char* name = datatype_name(static_cast<int32_t>(value->type()));
        string_append_ascii(buffer, name, std::min<size_t>(std::strlen(name), max));
        return;
    }
    StackTop scope;
    const Cell* block = stack_push(value);
    uint32_t start = units_in(buffer);
    int32_t n = std::max(series_length(block), 0);
    for (int32_t i = 0; i < n; i++) {
        uint32_t used = units_in(buffer) - start;
        if (used >= max) break;
        if (i > 0) string_append_char(buffer, ' ');
        Cell item = *block_cell_at(block, block->data1 + static_cast<uint32_t>(i));
        GcRootCell keep(&item);
        append_field(buffer, &item, true, false, flat, max - used);
    }
    if (max < 0x7FFFFFFF && units_in(buffer) - start > max) string_truncate(buffer, start + max);
}

// The category object and template of an error, falling back to internal
// invalid-error (with the unknown word as arg1) when either is missing.
bool lookup_template(const Cell* error, Cell* category, Cell* message) {
    for (int attempt = 0; attempt < 2; attempt++) {
        Cell type = *field(error, ERR_TYPE), id = *field(error, ERR_ID);
        int32_t cat = find_category(&type);
        int32_t pos = cat < 0 ? -1 : find_id(cat, &id);
        if (pos >= 0) {
            *category = category_object(cat);
            *message = *context_value_at(category->data1, static_cast<uint32_t>(pos));
            if (message->is(TYPE_WORD)) {
                int32_t at = context_find_word(error->data1, message->data2, true);
                if (at >= 0) *message = *field(error, static_cast<uint32_t>(at));
            }
            return true;
        }
        set_field(error, ERR_ARG1, cat < 0 ? &type : &id);
        set_identity(error, static_cast<int32_t>(ErrCat::Internal),
                     find_id(static_cast<int32_t>(ErrCat::Internal), &g_words.invalid_error));
    }
    return false;
}

void form_message(const Cell* error, const Cell* message, Cell* buffer, bool syntax) {
    StackTop scope;
    const Cell* block = stack_push(message);
    uint32_t n = static_cast<uint32_t>(series_length(block));
    for (uint32_t i = 0; i < n; i++) {
        if (i > 0) string_append_char(buffer, ' ');
        Cell piece = *block_cell_at(block, block->data1 + i);
        if (type_string_family(piece.type())) {
            append_string(buffer, &piece);
        } else if (piece.is(TYPE_WORD) || piece.is(TYPE_GET_WORD)) {
            int32_t at = context_find_word(error->data1, piece.data2, true);
            Cell v = at < 0 ? Cell{TYPE_NONE, 0, 0, 0} : *field(error, static_cast<uint32_t>(at));
            if (v.type() == 0) cell_set_unset(&v);
            GcRootCell keep(&v);
            if (syntax) append_field(buffer, &v, false, false, false, 80);
            else append_field(buffer, &v, true, false, false, 0xFFFFFFFFu);
        } else {
            append_field(buffer, &piece, false, false, false, 0xFFFFFFFFu);
        }
    }
}

// Whether a call frame is named in a listing of `level`: every visible call
// above level 1, else only the calls of function! values (the word looked
// up in the context it was called through, as the call found it). Reads
// only: it runs while the stacks may be full.
bool call_listed(const CallFrame& f, int32_t level) {
    if (f.symbol == 0) return false;
    if (level > 1) return true;
    Off ctx = f.word_ctx && context_cell(f.word_ctx)->is(TYPE_CONTEXT) ? f.word_ctx : g_global_context;
    int32_t i = context_find_word(ctx, f.symbol, true);
    if (i < 0 && ctx != g_global_context) {
        ctx = g_global_context;
        i = context_find_word(ctx, f.symbol, true);
    }
    const Cell* value = i < 0 ? nullptr : context_value_at(ctx, static_cast<uint32_t>(i));
    return value && value->is(TYPE_FUNCTION);
}

// The end of a listing up to frame-stack depth `depth` (null: every frame).
CallFrame* listing_end(uint32_t depth) { return depth <= stack_depth() ? g_stack.frame_bottom + depth : nullptr; }

struct FormCallsState {
    Cell* buffer;
    int32_t level;
};

// A string for the report of [error], with room for its text arguments
// as they are molded, so that a long one is written without growing it:
// each growth copies all the string holds, at once.
void make_report_buffer(const Cell* error, Cell* out) {
    uint64_t room = 256;
    uint32_t unit = 1;
    for (uint32_t f : {ERR_ARG1, ERR_ARG2, ERR_ARG3, ERR_WHERE}) {
        const Cell* v = field(error, f);
        if (!type_string_family(v->type())) continue;
        room += string_length(v) + 8;
        unit = std::max(unit, node_buffer(v->data2)->unit());
    }
    string_make(out, static_cast<uint32_t>(std::min<uint64_t>(room, 0x7FFFFFF0u / unit)), unit);
}

// The report's first line: "*** " category title ": " message.
void form_headline(const Cell* error, Cell* buffer) {
    append_ascii(buffer, "*** ");
    Cell category{TYPE_NONE, 0, 0, 0}, message{TYPE_NONE, 0, 0, 0};
    GcRootCell keep_category(&category), keep_message(&message);
    if (lookup_template(error, &category, &message)) {
        const Cell* title = context_value_at(category.data1, 1);
        if (title && type_string_family(title->type())) {
            Cell t = *title;
            append_string(buffer, &t);
        }
    }
    append_ascii(buffer, ": ");
    if (type_string_family(message.type())) {
        append_string(buffer, &message);
    } else if (message.is(TYPE_BLOCK)) {
        bool syntax = find_category(field(error, ERR_TYPE)) == static_cast<int32_t>(ErrCat::Syntax);
        form_message(error, &message, buffer, syntax);
    } else {
        Cell type = *field(error, ERR_TYPE);
        set_field(error, ERR_ARG1, &type);
        set_identity(error, static_cast<int32_t>(ErrCat::Internal),
                     find_id(static_cast<int32_t>(ErrCat::Internal), &g_words.invalid_error));
    }
}

void form_report(const Cell* error, Cell* buffer) {
    form_headline(error, buffer);
    append_ascii(buffer, "\n*** Where: ");
    Cell where = *field(error, ERR_WHERE);
    if (word_type_q(where.type())) append_field(buffer, &where, false, false, false, 0xFFFFFFFFu);
    else if (where.is(TYPE_STRING)) append_string(buffer, &where);
    else append_ascii(buffer, "???");
    append_ascii(buffer, "\n*** Near : ");
    Cell near = *field(error, ERR_NEAR);
    GcRootCell keep_near(&near);
    append_field(buffer, &near, true, true, true, 40);
    int32_t level = g_error_stack_trace_level ? g_error_stack_trace_level() : 0;
    Cell stack = *field(error, ERR_STACK);
    if (level > 0 && stack.is(TYPE_INTEGER)) {
        append_ascii(buffer, "\n*** Stack: ");
        FormCallsState state{buffer, level};
        stack_list_calls(listing_end(stack.data2),
                         [](void* s, const CallFrame& f) {
                             auto* st = static_cast<FormCallsState*>(s);
                             if (!call_listed(f, st->level)) return;
                             Cell word{TYPE_WORD, 0, 0, 0};
                             word_make_global_at(f.symbol, &word);
                             append_value(st->buffer, &word, false, false, false, 0xFFFFFFFFu);
                             string_append_char(st->buffer, ' ');
                         },
                         &state);
    } else if (level > 0 && stack.is(TYPE_BLOCK)) {
        append_ascii(buffer, "\n*** Stack: ");
        GcRootCell keep_stack(&stack);
        append_field(buffer, &stack, false, false, false, 0xFFFFFFFFu);
    }
    Cell files = *field(error, ERR_FILES);
    if (files.is(TYPE_BLOCK)) {
        append_ascii(buffer, "\n*** Files: ");
        GcRootCell keep_files(&files);
        append_field(buffer, &files, true, true, true, 40);
    }
}

// ---- the builder behind error_raise -----------------------------------------------------

const char* exit_id(uint32_t code) {
    switch (code) {
    case EXIT_BREAK: return "break";
    case EXIT_CONTINUE: return "continue";
    case EXIT_RETURN: case EXIT_EXIT: return "return";
    default: return "throw";
    }
}

bool g_building = false;

// The category and id an exception reports.
ErrCat thrown_category(const KelThrow& t) { return t.code == EXIT_ERROR ? t.category : ErrCat::Throw; }
const char* thrown_id(const KelThrow& t) { return t.code == EXIT_ERROR ? t.id.c_str() : exit_id(t.code); }

// A bare error! (no fields; the error actions know to handle it): the
// category, and the symbol of the id when it is interned already (every
// id of the catalogue is), so that no memory is needed.
void make_bare(const KelThrow& t, Cell* out) {
    uint32_t sym = 0;
    try {
        if (g_error_id_symbol) sym = g_error_id_symbol(thrown_id(t));
    } catch (const KelThrow&) {
    }
    cell_set(out, TYPE_ERROR, 0, static_cast<uint32_t>(thrown_category(t)), sym);
}

void build_thrown_error(const KelThrow& t, Cell* out) {
    if (g_building || !g_error_catalog.data1) {
        // No catalogue yet, or an error while building one.
        make_bare(t, out);
        return;
    }
    g_building = true;
    struct Reset {
        ~Reset() { g_building = false; }
    } reset;
    Cell made{TYPE_NONE, 0, 0, 0};
    GcRootCell keep_made(&made);
    try {
        if (t.code == EXIT_ERROR) {
            error_create_named(t.category, t.id.c_str(), &t.args[0], &t.args[1], &t.args[2], &made);
        } else {
            error_create_named(ErrCat::Throw, exit_id(t.code), t.code == EXIT_THROW ? &t.value : nullptr, nullptr,
                               nullptr, &made);
        }
        if (word_type_q(t.where.type())) set_field(&made, ERR_WHERE, &t.where);
        if (t.frame_depth > 0) {
            Cell depth{TYPE_INTEGER, 0, t.frame_depth, 0};
            set_field(&made, ERR_STACK, &depth);
        }
        copy_cell(&made, out);
    } catch (const KelThrow&) {
        make_bare(t, out);
    }
}

// What a report says of an error without its arguments: the catalogue's
// message of the id when it takes none, else the id; "(no details)" for no
// id.
std::string_view bare_message(int category, std::string_view id) {
    if (id.empty()) return "(no details)";
    const ErrorCategoryEntry& entry = error_catalog_category(category);
    int pos = error_catalog_find_id(category, id);
    return pos >= 0 && !std::strstr(entry.ids[pos].message, ":arg") ? std::string_view(entry.ids[pos].message) : id;
}

// Writes a report's text where output goes: to the print hooks when there
// are any, else to the console.
void show_report(const Cell* text) {
    if (g_print_hooks.count) {
        output_hooks_call(text, true);
    } else {
        const SeriesBuf* buf = node_buffer(text->data2);
        console_write_units(buf->head_ptr(), buf->used_bytes(), buf->unit(), true);
    }
}

void mark_roots() {
    gc_mark_cells(&g_error_catalog, &g_error_catalog + 1);
    gc_mark_cells(&g_error_proto, &g_error_proto + 1);
}

bool bare(const Cell* error) { return error->data1 == 0; }
int bare_category(const Cell* error) { return static_cast<int>(error->data2 % kErrorCategoryCount); }

}  // namespace

// ---- making ------------------------------------------------------------------------

Cell* error_field(const Cell* error, ErrorField f) { return field(error, f); }

Cell* error_create(const Cell* category, const Cell* id, const Cell* arg1, const Cell* arg2, const Cell* arg3,
                   Cell* out) {
    Cell c = *category, i = *id;
    int32_t cat = find_category(&c);
    if (cat < 0) raise_spec_field(&c);
    int32_t pos = find_id(cat, &i);
    if (pos < 0) raise_spec_field(&i);
    Cell a[3] = {};
    GcRootCell keep0(&a[0]), keep1(&a[1]), keep2(&a[2]);
    const Cell* args[3] = {arg1, arg2, arg3};
    for (int k = 0; k < 3; k++)
        if (args[k]) a[k] = *args[k];
    error_new(out);
    set_identity(out, cat, pos);
    set_arguments(out, arg1 ? &a[0] : nullptr, arg2 ? &a[1] : nullptr, arg3 ? &a[2] : nullptr);
    set_near(out);
    return out;
}

Cell* error_create_named(ErrCat category, const char* id, const Cell* arg1, const Cell* arg2, const Cell* arg3,
                         Cell* out) {
    Cell a[3] = {};
    GcRootCell keep0(&a[0]), keep1(&a[1]), keep2(&a[2]);
    const Cell* args[3] = {arg1, arg2, arg3};
    for (int k = 0; k < 3; k++)
        if (args[k]) a[k] = *args[k];
    int32_t cat = static_cast<int32_t>(category);
    Cell word{TYPE_WORD, 0, 0, 0};
    GcRootCell keep_word(&word);
    word_from_cstring(&word, id);
    int32_t pos = find_id(cat, &word);
    error_new(out);
    if (pos < 0) {
        set_identity(out, static_cast<int32_t>(ErrCat::Internal),
                     find_id(static_cast<int32_t>(ErrCat::Internal), &g_words.invalid_error));
        set_field(out, ERR_ARG1, &word);
    } else {
        set_identity(out, cat, pos);
        set_arguments(out, arg1 ? &a[0] : nullptr, arg2 ? &a[1] : nullptr, arg3 ? &a[2] : nullptr);
    }
    set_near(out);
    return out;
}

void error_set_where(const Cell* error, const Cell* value) {
    if (!bare(error) && field(error, ERR_WHERE)->is(TYPE_NONE)) set_field(error, ERR_WHERE, value);
}

uint32_t error_get_type(const Cell* error) {
    if (bare(error)) return 0;
    const Cell* w = field(error, ERR_TYPE);
    return word_type_q(w->type()) ? w->data2 : 0;
}

uint32_t error_get_id(const Cell* error) {
    if (bare(error)) return 0;
    const Cell* w = field(error, ERR_ID);
    return word_type_q(w->type()) ? w->data2 : 0;
}

int32_t error_listing_level() {
    int32_t level = g_error_stack_trace_level ? g_error_stack_trace_level() : 0;
    return level > 0 ? level : 1;
}

std::vector<uint32_t> error_list_calls(uint32_t depth, int32_t level) {
    struct State {
        std::vector<uint32_t> symbols;
        int32_t level;
    } state{{}, level};
    stack_list_calls(listing_end(depth),
                     [](void* s, const CallFrame& f) {
                         auto* st = static_cast<State*>(s);
                         if (call_listed(f, st->level)) st->symbols.push_back(f.symbol);
                     },
                     &state);
    return std::move(state.symbols);
}

void error_set_stack(const Cell* error_in, const std::vector<uint32_t>* calls_in) {
    if (!error_in->is(TYPE_ERROR) || bare(error_in) || !field(error_in, ERR_STACK)->is(TYPE_INTEGER)) return;
    StackTop scope;
    Cell* error = stack_push(error_in);
    std::vector<uint32_t> listed =
        calls_in ? std::vector<uint32_t>() : error_list_calls(field(error, ERR_STACK)->data2, error_listing_level());
    const std::vector<uint32_t>& symbols = calls_in ? *calls_in : listed;
    Cell* calls = block_push_only(static_cast<int32_t>(std::max<size_t>(20, symbols.size())));
    for (uint32_t symbol : symbols) {
        Cell word{TYPE_WORD, 0, 0, 0};
        word_make_global_at(symbol, &word);
        block_append_value(calls, &word);
    }
    set_field(error, ERR_STACK, calls);
    if (g_error_source_files) {
        Cell* files = stack_push_cell();
        if (g_error_source_files(files)) {
            Cell* copy = block_clone(files, false, false);
            set_field(error, ERR_FILES, copy);
        }
    }
}

void error_prepare_throw(const Cell* error) {
    if (!error->is(TYPE_ERROR) || bare(error)) return;
    Cell where = stack_depth() > 0 ? stack_get_call() : Cell{TYPE_NONE, 0, 0, 0};
    if (word_type_q(where.type())) error_set_where(error, &where);
    if (!field(error, ERR_STACK)->is(TYPE_BLOCK)) {
        Cell depth{TYPE_INTEGER, 0, stack_depth(), 0};
        set_field(error, ERR_STACK, &depth);
    }
}

Cell* error_make(Cell* proto, Cell* spec_in, int32_t type) {
    (void)proto;
    (void)type;
    Cell* result = stack_push_cell();
    Cell* spec = stack_push(spec_in);
    error_new(result);
    switch (spec->type()) {
    case TYPE_INTEGER: {
        int32_t code = static_cast<int32_t>(spec->data2);
        int32_t cat = code / 100;
        uint32_t categories = context_words_count(g_error_catalog.data1);
        if (code < 0 || static_cast<uint32_t>(cat) >= categories) error_raise(ErrCat::Script, "out-of-range", spec);
        int32_t pos = code % 100 + 2;
        Cell category = category_object(cat);
        if (!category.is(TYPE_OBJECT) || static_cast<uint32_t>(pos) >= context_words_count(category.data1))
            error_raise(ErrCat::Script, "out-of-range", spec);
        set_identity(result, cat, pos);
        break;
    }
    case TYPE_BLOCK:
        identity_from_block(result, spec);
        break;
    case TYPE_STRING: {
        Cell s = *spec;
        int32_t user = static_cast<int32_t>(ErrCat::User);
        set_identity(result, user, 2);
        set_field(result, ERR_ARG1, &s);
        break;
    }
    default: {
        Cell dt;
        datatype_set(&dt, TYPE_ERROR);
        error_raise(ErrCat::Script, "bad-make-arg", &dt, spec);
    }
    }
    set_near(result);
    g_stack.top = result + 1;
    return result;
}

// ---- actions -------------------------------------------------------------------------

int32_t error_form(const Cell* value, Cell* buffer, const Cell* part, int32_t limit) {
    (void)part;
    uint32_t before = string_length(buffer);
    StackTop scope;
    Cell* error = stack_push(value);
    if (bare(error)) {
        append_ascii(buffer, "*** ");
        append_ascii(buffer, error_catalog_category(bare_category(error)).title);
        append_ascii(buffer, ": ");
        std::string_view message = bare_message(bare_category(error), error->data3 ? symbol_name(error->data3) : "");
        string_append_ascii(buffer, message.data(), message.size());
    } else {
        // The report is the system's own text about data it did not write:
        // what that data holds must not drive the terminal it goes to.
        Cell* report = stack_push_cell();
        make_report_buffer(error, report);
        form_report(error, report);
        string_append_escaped_controls(buffer, report, false);
    }
    return limit - static_cast<int32_t>(string_length(buffer) - before);
}

int32_t error_mold(const Cell* value, Cell* buffer, bool only, bool all, bool flat, const Cell* part, int32_t limit,
                   int32_t indent) {
    if (!bare(value) && cycles_find(value->data1)) {
        string_append_ascii(buffer, "make error! [...]", 17);
        return limit - 17;
    }
    if (!only) {
        string_append_ascii(buffer, "make error! [", 13);
        limit -= 13;
    }
    if (!bare(value)) limit = object_mold_fields(value, buffer, only, all, flat, part, limit, true, indent + 1, true);
    if (!flat && indent >= 1 && !only) limit = mold_indent(buffer, indent, limit);
    if (!only) {
        string_append_char(buffer, ']');
        limit--;
    }
    return limit;
}

const Cell* error_eval_path(Cell* parent, Cell* element, Cell* value, const EvalPathArgs& args) {
    if (!bare(parent)) return object_eval_path(parent, element, value, args);
    // A bare error answers what it holds: its type, and its id and code
    // when it names one.
    static Cell answer;
    auto asked = [&](const char* name) {
        return !value && element->is(TYPE_WORD) &&
               strcasecmp(std::string(symbol_name(element->data2)).c_str(), name) == 0;
    };
    int cat = bare_category(parent);
    std::string id(parent->data3 ? symbol_name(parent->data3) : "");
    int32_t code = id.empty() ? -1 : error_catalog_code(static_cast<ErrCat>(cat), id);
    if (asked("type")) return word_from_symbol(&answer, symbol_make(error_catalog_category(cat).word));
    if (asked("id") && !id.empty()) return word_from_symbol(&answer, parent->data3);
    if (asked("code") && code >= 0) {
        cell_set(&answer, TYPE_INTEGER, 0, static_cast<uint32_t>(code));
        return &answer;
    }
    error_raise(ErrCat::Script, "invalid-path", args.path ? args.path : element, element);
}

int32_t error_compare(const Cell* value1, const Cell* value2, int32_t op) {
    if (!value2->is(TYPE_ERROR)) return kCompareIncomparable;
    if (bare(value1) || bare(value2)) return value1->data2 == value2->data2 ? 0 : 1;
    return object_compare(value1, value2, op);
}

void error_print(const Cell* value) {
    StackTop scope;
    Cell* error = stack_push(value);
    Cell* text = stack_push_cell();
    string_make(text, 256, 1);
    try {
        error_form(error, text, nullptr, kNoPartLimit);
    } catch (const KelThrow&) {
        // A value in the report that has no mold or form (a tag! in the
        // near block): the report keeps what stood before it. Raising here
        // would escape every handler and end the process.
        string_append_char(text, '?');
    }
    show_report(text);
}

namespace {

// The first line of an error's report made in place, for when memory ran
// out again while the report was being formed: nothing here allocates. An
// argument is written as the report writes it where that needs no memory
// (words, numbers, texts, datatypes), else by its datatype's name.
class FixedHeadline {
public:
    FixedHeadline(char* out, size_t room) : text_(out), room_(room) {
        if (room_) text_[0] = 0;
    }
    void put(std::string_view s) {
        for (char c : s) put_char(static_cast<uint8_t>(c));
    }
    // Control characters as "?": the line goes to a terminal.
    void put_char(uint32_t cp) {
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) cp = '?';
        if ((cp >= 0xD800 && cp < 0xE000) || cp > 0x10FFFF) cp = 0xFFFD;
        uint8_t bytes[4];
        uint32_t k = unicode_put_utf8(cp, bytes);
        if (n_ + k >= room_) return;
        std::memcpy(text_ + n_, bytes, k);
        n_ += k;
        text_[n_] = 0;
    }
    void put_value(const Cell* v) {
        if (word_type_q(v->type())) return put(symbol_name(v->data2));
        if (v->is(TYPE_INTEGER)) {
            char digits[16];
            int k = std::snprintf(digits, sizeof digits, "%d", static_cast<int32_t>(v->data2));
            return put(std::string_view(digits, static_cast<size_t>(k)));
        }
        if (v->is(TYPE_DATATYPE)) return put(datatype_name(static_cast<int32_t>(v->data1)));
        if (type_string_family(v->type())) {
            // As the report molds them, but for escapes: "text", %file.
            if (v->is(TYPE_STRING)) put("\"");
            if (v->is(TYPE_FILE)) put("%");
            const SeriesBuf* buf = node_buffer(v->data2);
            uint32_t n = std::min<uint32_t>(string_length(v), 200);
            for (uint32_t i = 0; i < n; i++) put_char(string_unit_at(buf->head_ptr(), buf->unit(), v->data1 + i));
            if (v->is(TYPE_STRING)) put("\"");
            return;
        }
        put(datatype_name(static_cast<int32_t>(v->type())));
    }
    // "*** " title ": " message, the message's ":argN" taken from [args]
    // (null: the message as a bare error's report says it).
    void make(int cat, std::string_view id, const Cell* const* args) {
        put("*** ");
        put(error_catalog_category(cat).title);
        put(": ");
        int pos = error_catalog_find_id(cat, id);
        if (!args || pos < 0) return put(bare_message(cat, id));
        for (const char* p = error_catalog_category(cat).ids[pos].message; *p; p++) {
            if (p[0] == ':' && std::strncmp(p + 1, "arg", 3) == 0 && p[4] >= '1' && p[4] <= '3') {
                put_value(args[p[4] - '1']);
                p += 4;
            } else {
                put_char(static_cast<uint8_t>(*p));
            }
        }
    }

private:
    char* text_;
    size_t room_;
    size_t n_ = 0;
};

void print_line(const char* text) {
    console_print_cstring(text);
    console_print_cstring("\n");
}

// The report's first line of an exception whose error could not be made.
void print_report_unbuilt(const KelThrow& t) {
    char text[512];
    int cat = static_cast<int>(thrown_category(t)) % kErrorCategoryCount;
    FixedHeadline(text, sizeof text).make(cat, thrown_id(t), nullptr);
    print_line(text);
}

}  // namespace

void error_headline_in_place(const Cell* error, char* out, size_t room) {
    FixedHeadline line(out, room);
    if (!error->is(TYPE_ERROR)) return;
    if (bare(error)) return line.make(bare_category(error), error->data3 ? symbol_name(error->data3) : "", nullptr);
    const Cell* type = field(error, ERR_TYPE);
    const Cell* id = field(error, ERR_ID);
    int cat = word_type_q(type->type()) ? error_catalog_find_category(symbol_name(type->data2)) : -1;
    const Cell* args[3] = {field(error, ERR_ARG1), field(error, ERR_ARG2), field(error, ERR_ARG3)};
    line.make(cat < 0 ? static_cast<int>(ErrCat::Internal) : cat, word_type_q(id->type()) ? symbol_name(id->data2) : "",
              args);
}

void error_print_headline(const Cell* value) {
    Cell error = *value;
    GcRootCell keep(&error);
    if (!error.is(TYPE_ERROR)) return;
    try {
        StackTop scope;
        Cell* text = stack_push_cell();
        string_make(text, 128, 1);
        if (bare(&error)) {
            error_form(&error, text, nullptr, kNoPartLimit);
        } else {
            Cell* line = stack_push_cell();
            string_make(line, 128, 1);
            form_headline(&error, line);
            string_append_escaped_controls(text, line, false);
        }
        show_report(text);
        return;
    } catch (const std::bad_alloc&) {
    } catch (const KelThrow& t) {
        if (t.code != EXIT_ERROR) throw;  // a halt goes on
    }
    char text[512];
    error_headline_in_place(&error, text, sizeof text);
    print_line(text);
}

int error_report_uncaught(const KelThrow& t) {
    ConsoleReport report(kUncaughtErrorStatus);
    try {
        StackTop scope;
        Cell* error = stack_push_cell();
        if (t.code == EXIT_ERROR) error_value_from_throw(t, error);
        else build_thrown_error(t, error);
        error_print(error);
    } catch (const KelThrow&) {
        print_report_unbuilt(t);
    }
    return kUncaughtErrorStatus;
}

// ---- start-up ---------------------------------------------------------------------------

void error_init() {
    TypeRow(TYPE_ERROR)
        .set<ACT_MAKE>(error_make)
        .set<ACT_FORM>(error_form)
        .set<ACT_MOLD>(error_mold)
        .set<ACT_EVAL_PATH>(error_eval_path)
        .set<ACT_COMPARE>(error_compare)
        .inherit({ACT_REFLECT, ACT_COPY, ACT_FIND, ACT_SELECT})
        .commit();
    gc_set_type_marker(TYPE_ERROR, object_gc_mark);
    gc_add_root_callback(mark_roots);
}

void error_catalog_init() {
    error_catalog_make(&g_error_catalog);
    Cell* proto = &g_error_proto;
    object_make_from_context(proto, kErrorFieldCount);
    Cell none{TYPE_NONE, 0, 0, 0};
    for (uint32_t i = 0; i < kErrorFieldCount; i++) {
        Cell word{TYPE_WORD, 0, 0, 0};
        context_set_or_append(proto->data1, word_from_cstring(&word, kFieldNames[i]), &none);
    }
    object_make_at(proto, proto->data1, kErrorClassId, 0, TYPE_ERROR);
    g_error_value_builder = build_thrown_error;
}

void error_catalog_use(const Cell* errors) {
    if (errors->is(TYPE_OBJECT)) g_error_catalog = *errors;
}

}  // namespace kel
