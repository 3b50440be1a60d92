// word! and its variants: the global words, reading and writing values, and
// the actions make/to, form, mold, compare and index?.
#include "runtime/datatypes/word.h"

#include <cstring>
#include <string>

#include "runtime/eval/actions.h"
#include "runtime/core/datatype.h"
#include "runtime/datatypes/char.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/core/gc.h"
#include "runtime/core/hashtable.h"
#include "runtime/eval/stack.h"
#include "runtime/core/symbols.h"

namespace kel {

// Starts as the fallback scanner below. Every load of word text in this file goes through this
// pointer, including make from a string and word_scan_name, so whichever loader is installed
// decides what those accept.
bool (*g_word_load_text)(const char*, uint32_t, Cell*) = word_load_text_fallback;

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_delimiter(char c) {
    // Blanks, brackets, parens, braces, the double quote, semicolon and slash end a word.
    // std::strchr also matches the terminating NUL, so a zero byte counts as a delimiter too.
    return is_blank(c) || std::strchr("[](){}\";/", c) != nullptr;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Builds a datatype! cell for the target type so the error can name both the type asked for and
// the value refused; it never returns.
[[noreturn]] void raise_bad_to(int32_t type, const Cell* value) {
    Cell dt;
    datatype_set(&dt, type);
    error_raise(ErrCat::Script, "bad-to-arg", &dt, value);
}

uint32_t utf8_chars(std::string_view s) {
    uint32_t n = 0;
    // Counts characters by counting every byte that is not a UTF-8 continuation byte (10xxxxxx).
    // For example, "é" is the two bytes C3 A9, and only C3 is counted, giving 1.
    for (char c : s) n += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
    return n;
}

// Appends the word's name; returns the characters appended. A name made
// from a string (an issue!) may hold lone surrogates in the form that
// string_to_utf8 gives them; they come back as the characters they were.
int32_t append_name(const Cell* word, Cell* buffer) {
    std::string name(symbol_name(word->data2));  // appending may allocate
    string_append_utf8_own(buffer, name);
    // The count is in characters, not bytes, so form and mold lower their limit by what a reader
    // sees.
    return static_cast<int32_t>(utf8_chars(name));
}

int32_t mold_marked(const Cell* value, Cell* buffer, const char* before, const char* after, int32_t limit) {
    if (before) string_append_ascii(buffer, before);
    limit -= append_name(value, buffer);
    if (after) string_append_ascii(buffer, after);
    // The name's characters are subtracted, then one more for the single mark each caller passes.
    // For example, the set-word ab: with limit 10 gives 10 - 2 - 1 = 7.
    return limit - 1;
}

// The global word true or false.
Cell* logic_word(Cell* out, bool value) {
    uint32_t sym = value ? g_sym.true_ : g_sym.false_;
    // A zero cached symbol means the cache is not filled yet, so the symbol is made by name
    // instead.
    if (!sym) sym = symbol_make(value ? "true" : "false");
    return word_from_symbol(out, sym);
}

// The text of a string! from its head index, or of a char!, as UTF-8.
std::string text_of(const Cell* spec) {
    if (spec->is(TYPE_CHAR)) {
        Cell s;
        // A char! is first turned into a one-character string whose unit width is chosen for that
        // code point, so the UTF-8 conversion sees the full character.
        string_make(&s, 1, unit_for_codepoint(char_get(spec)));
        string_append_char(&s, char_get(spec));
        return string_to_utf8(&s);
    }
    return string_to_utf8(spec);
}

}  // namespace

// ---- the stand-in word scanner ---------------------------------------------------

bool word_load_text_fallback(const char* utf8, uint32_t length, Cell* out) {
    // Surrounding blanks are trimmed first, so " a " reads as a, and all-blank text fails.
    std::string_view text(utf8, length);
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    if (text.empty()) return false;
    uint32_t type = TYPE_WORD;
    switch (text.front()) {
    case '\'': type = TYPE_LIT_WORD; break;
    case ':': type = TYPE_GET_WORD; break;
    case '/': type = TYPE_REFINEMENT; break;
    case '#': type = TYPE_ISSUE; break;
    default: break;
    }
    // The sigil is dropped before the checks, so ' alone or # alone leaves empty text and fails
    // below.
    if (type != TYPE_WORD) text.remove_prefix(1);
    // Only a plain word can take a trailing colon. 'a: and :a: keep their colon and fail at the
    // character check below.
    if (type == TYPE_WORD && text.size() > 1 && text.back() == ':') {
        type = TYPE_SET_WORD;
        text.remove_suffix(1);
    }
    if (text.empty()) return false;
    for (char c : text) {
        // Any delimiter, colon or quote left inside the name rejects the whole text, because the
        // text must be exactly one word.
        if (is_delimiter(c) || c == ':' || c == '\'') return false;
    }
    char first = text[0];
    // Text reads as numeric when it starts with a digit, or with +, - or . followed by a digit. So
    // -1 and .5 are rejected, while - and . alone are words.
    bool numeric = is_digit(first) ||
                   ((first == '+' || first == '-' || first == '.') && text.size() > 1 && is_digit(text[1]));
    // Only issue! may start like a number: #1 is an issue, but 1 and /1 fail.
    if (numeric && type != TYPE_ISSUE) return false;
    uint32_t sym = symbol_make_len(text.data(), static_cast<uint32_t>(text.size()));
    if (type == TYPE_REFINEMENT) {
        word_set_cell(out, TYPE_REFINEMENT, 0, sym, -1);
    } else if (type == TYPE_ISSUE) {
        word_set_cell(out, TYPE_ISSUE, g_global_context, sym, -1);
    } else {
        // The lit-, get- and set-word kinds bind through the global context with exact spelling,
        // then only the type is changed. Refinements stay unbound, and issues are unresolved in
        // the global context.
        context_add_global(out, sym, false, true);
        cell_set_type(out, type);
    }
    return true;
}

// ---- words of the global context ---------------------------------------------------

Cell* context_add_global(Cell* out, uint32_t symbol, bool nocase, bool keep_spelling) {
    Off g = g_global_context;
    // The node is rooted because adding a slot or growing the values can collect, and the loop
    // below keeps reading g.
    GcRootNode keep(&g);
    int32_t pos = context_slot_position(context_words_table(g), symbol, nocase);
    if (pos >= 0) {
        Cell w = context_word_at(g, static_cast<uint32_t>(pos));
        // When a case-insensitive search found another spelling, keep_spelling makes the result
        // carry the symbol asked for, while it still points at the found slot's value.
        if (keep_spelling) w.data2 = symbol;
        return copy_cell(&w, out);
    }
    // A new spelling of a known name shares that name's value.
    int32_t twin = nocase ? -1 : context_slot_position(context_words_table(g), symbol, true);
    int32_t shared = twin >= 0 ? static_cast<int32_t>(context_word_cell_at(g, static_cast<uint32_t>(twin))->data3) : -1;
    context_add_slot(g, symbol, false, &pos);
    int32_t index = shared >= 0 ? shared : pos;
    Off table = context_words_own(g);
    record_cells(hashtable_record(table)->block)[pos].data3 = static_cast<uint32_t>(index);
    // The values are grown to cover the new slot's position even when a shared index is used,
    // which keeps slot position and value count in step.
    context_values_ensure(g, static_cast<uint32_t>(pos) + 1);
    return word_set_cell(out, TYPE_WORD, g, symbol, index);
}

Cell* word_from_cstring(Cell* out, const char* name) {
    // The search ignores case, so an existing name of any case is reused. keep_spelling still
    // gives the result the new spelling.
    return context_add_global(out, symbol_make(name), true, true);
}

Cell* word_from_symbol(Cell* out, uint32_t symbol) { return context_add_global(out, symbol, false, true); }

uint32_t word_global_symbol(const char* name, uint32_t length) {
    // The word cell is made only to register the name in the global context; the cell itself is
    // discarded.
    uint32_t sym = symbol_make_len(name, length);
    Cell w;
    word_from_symbol(&w, sym);
    return sym;
}

Cell* word_make_global_at(uint32_t symbol, Cell* cell) {
    Cell w;
    word_from_symbol(&w, symbol);
    // Only the type bits are replaced; the flag bits already in the target cell are kept.
    w.header = (cell->header & ~CELL_TYPE_MASK) | TYPE_WORD;
    return copy_cell(&w, cell);
}

Cell* word_append_global(const Cell* block, uint32_t symbol) {
    Cell w;
    word_from_symbol(&w, symbol);
    GcRootCell keep(&w);  // the append may collect
    return copy_cell(&w, block_append_slot(block));
}

Cell* word_push_global(uint32_t symbol) {
    Cell w;
    word_from_symbol(&w, symbol);
    return stack_push(&w);
}

Cell* word_append_cstring(const Cell* block, const char* name, uint32_t type) {
    Cell w;
    word_from_cstring(&w, name);
    // The header is overwritten whole, so the stored cell has only the given type and no flags.
    w.header = type;
    GcRootCell keep(&w);  // the append may collect
    return copy_cell(&w, block_append_slot(block));
}

Cell* word_push(const Cell* word, uint32_t type) {
    Cell* c = stack_push(word);
    if (type) cell_set_type(c, type);
    return c;
}

Cell* word_of_current_call(Cell* out) {
    // none! is the result when the stack is not set up, when no frame is open, or when the
    // innermost frame has no symbol.
    if (!stack_ready() || g_stack.frame_top <= g_stack.frame_bottom || !stack_current_frame()->symbol)
        return copy_cell(&static_none_cell, out);
    const CallFrame* f = stack_current_frame();
    // The result is unresolved, so reading it looks the name up in the frame's word context.
    return word_set_cell(out, TYPE_WORD, f->word_ctx, f->symbol, -1);
}

Cell* refinement_from_cstring(Cell* out, const char* name) {
    return word_set_cell(out, TYPE_REFINEMENT, 0, symbol_make(name), -1);
}

Cell* issue_make_at(Cell* out, const char* name) {
    // Making the symbol may collect and move the global context: read its
    // node only afterwards.
    uint32_t symbol = symbol_make(name);
    return word_set_cell(out, TYPE_ISSUE, g_global_context, symbol, -1);
}

// ---- reading and writing values -------------------------------------------------------

void word_raise_unbound(const Cell* word) { error_raise(ErrCat::Script, "not-in-context", word); }

Cell* word_get_any_slow(const Cell* word) {
    Off ctx = word->data1;
    GcRootNode keep(&ctx);
    // This path is reached only when the inline fast read in the header fails: the word is
    // unbound, unresolved, or its index is past the stored values.
    if (word->data3 != kWordUnresolved) {
        // A resolved word needs a context that has values; otherwise it raises not-in-context.
        if (!ctx || !context_cell(ctx)->data2) word_raise_unbound(word);
        // A heap context whose values fall short of its words (a maker that
        // has not set them yet): the missing values read unset!.
        Cell w = *word;
        context_values_ensure(ctx, w.data3 + 1);
        return context_value_at(ctx, w.data3);
    }
    // An unresolved self reads as the context's owner. Any other unresolved word raises no-value,
    // so this function returns only a value cell.
    if (word_is_self(word)) return context_owner_cell(ctx);
    error_raise(ErrCat::Script, "no-value", word);
}

bool word_is_self(const Cell* word) {
    // Matches self through symbol_resolve, the same test word_compare uses for its
    // case-insensitive equality, so any casing of self qualifies.
    return word->data1 && word->data3 == kWordUnresolved && g_sym.self &&
           symbol_resolve(word->data2) == symbol_resolve(g_sym.self);
}

Cell* word_get(const Cell* word) {
    const Cell* v = word_get_any(word);
    if (v->is(TYPE_UNSET)) error_raise(ErrCat::Script, "no-value", word);
    return stack_push(v);
}

Cell* get_word_push_value(const Cell* word) { return stack_push(word_get_any(word)); }

Cell* word_set_slow(Cell* word, const Cell* value) {
    // An unbound word cannot be set. context_set_in is called with notification on, and it also
    // handles objects and unresolved words.
    if (!word->data1) error_raise(ErrCat::Script, "not-defined", word);
    return context_set_in(word, value, word->data1, true);
}

Cell* word_set_from_args() {
    Cell* args = stack_arguments();
    // The value is checked before the store. The copy into argument 1's slot comes after word_set,
    // because word_set still needs the word held there.
    if (args[1].is(TYPE_UNSET)) error_raise(ErrCat::Script, "need-value", &args[0]);
    word_set(&args[0], &args[1]);
    return copy_cell(&args[1], &args[0]);
}

Cell* word_value_at(Off ctx, uint32_t index) {
    Cell* v = context_value_at(ctx, index);
    // A null value cell means the context has no value at that index. The word at that slot is
    // fetched only to name it in the error.
    if (!v) {
        Cell word = context_word_at(ctx, index);
        error_raise(ErrCat::Script, "not-defined", &word);
    }
    return v;
}

Cell* word_push_at_index(Off ctx, uint32_t index, uint32_t type) {
    Cell w = context_word_at(ctx, index);
    cell_set_type(&w, type);
    return stack_push(&w);
}

Cell* word_push_local(Off ctx, uint32_t index) { return stack_push(word_value_at(ctx, index)); }

Cell* word_find_in_context(Cell* out, Off ctx, uint32_t symbol) {
    // The search ignores case here. When the name is absent, the global word is used, spelled as
    // already stored, because keep_spelling is false.
    int32_t pos = context_slot_position(context_words_table(ctx), symbol, true);
    if (pos >= 0) {
        Cell w = context_word_at(ctx, static_cast<uint32_t>(pos));
        return copy_cell(&w, out);
    }
    return context_add_global(out, symbol, true, false);
}

namespace {

void store_field(Off ctx, uint32_t index, const Cell* value) {
    Cell v = *value;
    Cell* slot = word_value_at(ctx, index);
    // Only contexts not on the stack pass through the code guard before the store.
    if (!context_on_stack(ctx)) code_guard_store(slot, &v);
    copy_cell(&v, slot);
    // Object fields are marked as changed, so field-level change tracking sees this store.
    if (context_kind(ctx) == CTX_OBJECT) context_field_mark_changed(ctx, index);
}

}  // namespace

void word_set_local(Off ctx, uint32_t index) { store_field(ctx, index, stack_top()); }

void word_set_local_keep_old(Off ctx, uint32_t index) {
    // The old value is copied out before the push, since the push may move the slot. After the
    // push, the value to store lies one below the new top.
    Cell old = *word_value_at(ctx, index);
    stack_push(&old);
    store_field(ctx, index, stack_top() - 1);
}

// The field is copied into argument 1's slot, which serves as the frame's result.
void word_get_local_result(Off ctx, uint32_t index) { copy_cell(word_value_at(ctx, index), stack_arguments()); }

Cell* word_push_name_string(const Cell* word) {
    uint32_t sym = word->data2;
    // The symbol's string is created first if needed. The pushed string! then points at that same
    // series at head 0, so it is not a copy.
    symbol_ensure_string(sym);
    Cell s{TYPE_STRING, 0, symbol_cell(sym)->data2, 0};
    return stack_push(&s);
}

uint32_t word_scan_name(const Cell* word, Cell* read) {
    std::string name(symbol_name(word->data2));
    Cell v;
    if (!read) read = &v;
    // The result is the loaded value's type, or 0 when the loader rejects the name. Because the
    // loader is g_word_load_text, the answer follows whichever loader is installed.
    return g_word_load_text(name.data(), static_cast<uint32_t>(name.size()), read) ? read->type() : 0;
}

// ---- actions -----------------------------------------------------------------------

Cell* word_make(Cell* proto, Cell* spec, int32_t type) {
    Cell r;
    switch (spec->type()) {
    case TYPE_DATATYPE: {
        int32_t t = static_cast<int32_t>(spec->data1);
        const char* name = datatype_name(t);
        // A datatype with an empty name cannot become a word.
        if (!*name) raise_bad_to(type, spec);
        // The type's cached symbol is used when set; otherwise the symbol is made from the type's
        // name.
        uint32_t sym = g_type_names[t].symbol ? g_type_names[t].symbol
                                              : symbol_make_len(name, static_cast<uint32_t>(std::strlen(name)));
        word_from_symbol(&r, sym);
        break;
    }
    case TYPE_LOGIC:
        logic_word(&r, spec->data1 == 1);
        break;
    case TYPE_STRING:
    case TYPE_CHAR: {
        std::string text = text_of(spec);
        // The text must load as one value of a word kind. "/a" loads as a refinement with no
        // context, so make word! "/a" gives a word with context 0. "1" fails with invalid-chars.
        if (!g_word_load_text(text.data(), static_cast<uint32_t>(text.size()), &r) || !word_type_q(r.type()))
            error_raise(ErrCat::Script, "invalid-chars", spec);
        break;
    }
    case TYPE_WORD: case TYPE_SET_WORD: case TYPE_LIT_WORD: case TYPE_GET_WORD:
        r = *spec;
        break;
    case TYPE_REFINEMENT:
    case TYPE_ISSUE: {
        // The name must read as one word of the four plain kinds; the result
        // takes the symbol read, so the issue #a: gives the word a and not a
        // word spelled with the colon, whose text would load as a set-word.
        Cell scanned;
        uint32_t read = word_scan_name(spec, &scanned);
        // Only the four plain word kinds are accepted. A name that scans as a number, an issue or
        // a refinement raises bad-to.
        if (read < TYPE_WORD || read > TYPE_GET_WORD) raise_bad_to(type, spec);
        uint32_t sym = scanned.data2;
        // The scanned symbol is looked up in the global context. If it is present, the result is
        // resolved to its index; otherwise it is unbound.
        int32_t index = context_find_word(g_global_context, sym, true);
        if (index >= 0) word_set_cell(&r, type, g_global_context, sym, index);
        else word_set_cell(&r, type, 0, sym, -1);
        break;
    }
    default:
        raise_bad_to(type, spec);
    }
    // The header is replaced whole by the target type, dropping any flags of the source cell, so
    // each case above only has to fill the data fields.
    r.header = static_cast<uint32_t>(type);
    return copy_cell(&r, proto);
}

Cell* issue_make(Cell* proto, Cell* spec, int32_t type) {
    uint32_t sym;
    if (spec->is(TYPE_STRING) || spec->is(TYPE_CHAR)) {
        std::string text = text_of(spec);
        // Text becomes the issue's symbol as it is, with no scanning, so characters that would not
        // load as a word are kept.
        sym = symbol_make_len(text.data(), static_cast<uint32_t>(text.size()));
    } else if (word_type_q(spec->type())) {
        sym = spec->data2;
    } else {
        // Any other spec gets word_make's handling of datatype and logic values, and its errors.
        return word_make(proto, spec, type);
    }
    // Every issue made here is unresolved in the global context.
    return word_set_cell(proto, TYPE_ISSUE, g_global_context, sym, -1);
}

int32_t word_form(const Cell* value, Cell* buffer, const Cell*, int32_t limit) {
    return limit - append_name(value, buffer);
}

int32_t word_mold(const Cell* value, Cell* buffer, bool, bool, bool, const Cell* part, int32_t limit, int32_t) {
    // Molding a plain word is the same as forming it; the mold flags and indent do not change the
    // output.
    return word_form(value, buffer, part, limit);
}

int32_t set_word_mold(const Cell* value, Cell* buffer, bool, bool, bool, const Cell*, int32_t limit, int32_t) {
    return mold_marked(value, buffer, nullptr, ":", limit);
}

int32_t lit_word_mold(const Cell* value, Cell* buffer, bool, bool, bool, const Cell*, int32_t limit, int32_t) {
    return mold_marked(value, buffer, "'", nullptr, limit);
}

int32_t get_word_mold(const Cell* value, Cell* buffer, bool, bool, bool, const Cell*, int32_t limit, int32_t) {
    return mold_marked(value, buffer, ":", nullptr, limit);
}

int32_t refinement_mold(const Cell* value, Cell* buffer, bool, bool, bool, const Cell*, int32_t limit, int32_t) {
    return mold_marked(value, buffer, "/", nullptr, limit);
}

int32_t issue_mold(const Cell* value, Cell* buffer, bool, bool, bool, const Cell*, int32_t limit, int32_t) {
    return mold_marked(value, buffer, "#", nullptr, limit);
}

int32_t word_compare(const Cell* value1, const Cell* value2, int32_t op) {
    uint32_t t1 = value1->type(), t2 = value2->type();
    // Incomparable when the second value is not of a word kind, or when an issue meets a non-issue
    // on the right. A result of 0 means a match and 1 a mismatch; other ops order by name.
    if ((t2 == TYPE_ISSUE && t1 != TYPE_ISSUE) || !word_type_q(t2)) return kCompareIncomparable;
    uint32_t s1 = value1->data2, s2 = value2->data2;
    bool same_type = t1 == t2;
    bool word_vs_lit = (t1 == TYPE_WORD && t2 == TYPE_LIT_WORD) || (t1 == TYPE_LIT_WORD && t2 == TYPE_WORD);
    bool nocase_equal = symbol_resolve(s1) == symbol_resolve(s2);
    switch (op) {
    case COMP_EQUAL: case COMP_NOT_EQUAL: case COMP_FIND:
        // Plain equality and find ignore both the word kind and case: a, 'a, a: and A all match.
        return nocase_equal ? 0 : 1;
    case COMP_STRICT_EQUAL:
        return same_type && s1 == s2 ? 0 : 1;
    case COMP_SAME:
        // Sameness also requires the same context node, so two a words bound to different contexts
        // differ.
        return s1 == s2 && same_type && value1->data1 == value2->data1 ? 0 : 1;
    case COMP_FIND_WORD:
        // Word and lit-word match each other here; other kinds must match exactly. COMP_FIND_WORD
        // compares exact symbols, while COMP_FIND_WORD_CASE uses the case-insensitive match.
        return (word_vs_lit || same_type) && s1 == s2 ? 0 : 1;
    case COMP_FIND_WORD_CASE:
        return (word_vs_lit || same_type) && nocase_equal ? 0 : 1;
    default:
        return symbol_names_compare(s1, s2, op);
    }
}

int32_t issue_compare(const Cell* value1, const Cell* value2, int32_t op) {
    // An issue compares only with another issue, which word_compare alone would not ensure when
    // the issue is on the left.
    if (!value2->is(TYPE_ISSUE)) return kCompareIncomparable;
    return word_compare(value1, value2, op);
}

namespace {

// A word keeps its context alive.
void mark_word_cell(Cell* c) {
    // An unbound word has context 0 and marks nothing.
    if (c->data1) gc_mark_node_cells(&c->data1);
}

}  // namespace

void word_index_q() {
    Cell* a = stack_arguments();
    // An unresolved word's index? is none!. A resolved one reports a 1-based position, so data3 =
    // 4 gives 5.
    if (a->data3 == kWordUnresolved) copy_cell(&static_none_cell, a);
    else cell_set(a, TYPE_INTEGER, 0, a->data3 + 1);
}

void word_init() {
    // One marker covers all six types, word! through issue!, so each keeps its context alive.
    for (uint32_t t = TYPE_WORD; t <= TYPE_ISSUE; t++) gc_set_type_marker(t, mark_word_cell);
    // to integer! reads an issue!'s name as hexadecimal digits.
    g_number_services.word_spelling = [](const Cell* word) { return std::string(symbol_name(word->data2)); };
    // word! is committed first, so the rows after it can inherit its actions.
    TypeRow(TYPE_WORD)
        .set<ACT_MAKE>(word_make)
        .set<ACT_TO>(word_make)
        .set<ACT_FORM>(word_form)
        .set<ACT_MOLD>(word_mold)
        .set<ACT_COMPARE>(word_compare)
        .set<ACT_INDEX_Q>(word_index_q)
        .commit();
    TypeRow(TYPE_LIT_WORD)
        .set<ACT_MOLD>(lit_word_mold)
        .inherit({ACT_MAKE, ACT_TO, ACT_FORM, ACT_COMPARE, ACT_INDEX_Q})
        .commit();
    TypeRow(TYPE_SET_WORD)
        .set<ACT_MOLD>(set_word_mold)
        .inherit({ACT_MAKE, ACT_TO, ACT_FORM, ACT_COMPARE, ACT_INDEX_Q})
        .commit();
    TypeRow(TYPE_GET_WORD)
        .set<ACT_MOLD>(get_word_mold)
        .inherit({ACT_MAKE, ACT_TO, ACT_FORM, ACT_COMPARE, ACT_INDEX_Q})
        .commit();
    // refinement! inherits all but index?.
    TypeRow(TYPE_REFINEMENT)
        .set<ACT_MOLD>(refinement_mold)
        .inherit({ACT_MAKE, ACT_TO, ACT_FORM, ACT_COMPARE})
        .commit();
    // issue! has its own make, to, mold and compare, and inherits only form from word!.
    TypeRow(TYPE_ISSUE)
        .set<ACT_MAKE>(issue_make)
        .set<ACT_TO>(issue_make)
        .set<ACT_MOLD>(issue_mold)
        .set<ACT_COMPARE>(issue_compare)
        .inherit({ACT_FORM})
        .commit();
}

}  // namespace kel
