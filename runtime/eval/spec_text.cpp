// The spec-text reader.
//
// Every function that takes a block's node and allocates keeps its copy of
// the node in a root scope: the block being filled is reachable from nothing
// else until its parent takes it.
#include "runtime/eval/spec_text.h"

#include <charconv>
#include <cstring>
#include <string>

#include "runtime/datatypes/string.h"
#include "runtime/core/error.h"
#include "runtime/eval/eval_deps.h"
#include "runtime/core/gc.h"
#include "runtime/core/memory.h"

namespace kel {

namespace {

// NUL counts as a delimiter, so every scan stops at the end of the text. Brackets and parens also
// end a token, so "[a]" reads a word without needing spaces.
bool is_delimiter(char c) { return c == 0 || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '[' || c == ']' || c == '(' || c == ')'; }

// Appends a new cell to the block whose node is `node`; valid until the next
// allocation.
Cell* append(Off node) { return block_buffer_append_slot(series_edit(node)); }

// node and word stay rooted while the symbol and the global binding may allocate. The append slot
// is taken last because it stays valid only until the next allocation.
void make_word(Off node, const char* name, size_t n, TypeId type) {
    GcRootNode keep(&node);
    uint32_t sym = symbol_make_len(name, static_cast<uint32_t>(n));
    Cell word{TYPE_WORD, 0, 0, 0};
    GcRootCell keep_word(&word);
    word_make_global_at(sym, &word);
    cell_set_type(&word, type);
    copy_cell(&word, append(node));
}

// The error quotes at most 20 characters, starting at the offending position.
[[noreturn]] void bad_text(const char* at) {
    Cell str;
    string_make(&str, 16);
    string_append_ascii(&str, at, std::strlen(at) < 20 ? std::strlen(at) : 20);
    error_raise(ErrCat::Syntax, "invalid-chars", &str);
}

// Reads one token at `p` into the block `node`; returns the position after it.
const char* read_token(const char* p, Off node);

// p starts just after the opener. The child block joins its parent only once the closer is found,
// and a NUL before the closer raises an error.
const char* read_series(const char* p, Off node, char close, TypeId type) {
    GcRootNode keep(&node);
    Cell series{TYPE_NONE, 0, 0, 0};
    GcRootCell keep_series(&series);
    Off inner = alloc_cells(4);
    cell_set(&series, type, 0, inner, 0);
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') p++;
        if (*p == 0) bad_text(p);
        if (*p == close) break;
        p = read_token(p, series.data2);
    }
    copy_cell(&series, append(node));
    return p + 1;
}

// A prefix character picks the type. The name ends at a delimiter, at a slash, or at a colon
// followed by a delimiter, so "a:b" stays one word. A prefixed word ignores the path branch:
// "'a/b" reads as lit-word a, and then the next token is the refinement b.
const char* read_word_like(const char* p, Off node) {
    GcRootNode keep(&node);
    const char* start = p;
    TypeId type = TYPE_WORD;
    if (*p == '\'') type = TYPE_LIT_WORD, start = ++p;
    else if (*p == ':') type = TYPE_GET_WORD, start = ++p;
    else if (*p == '/') type = TYPE_REFINEMENT, start = ++p;
    else if (*p == '#') type = TYPE_ISSUE, start = ++p;
    while (!is_delimiter(*p) && *p != '/' && !(*p == ':' && is_delimiter(p[1]))) p++;
    size_t n = static_cast<size_t>(p - start);
    if (n == 0 && type != TYPE_REFINEMENT) bad_text(start);
    if (*p == ':' && type == TYPE_WORD) {
        make_word(node, start, n, TYPE_SET_WORD);
        return p + 1;
    }
    // Path segments end only at a delimiter or slash. A segment starting with a digit becomes an
    // integer, so "a/2/b" gives the path [a 2 b].
    if (*p == '/' && type == TYPE_WORD) {
        // A path of words: a/b/c.
        Cell path{TYPE_NONE, 0, 0, 0};
        GcRootCell keep_path(&path);
        Off inner = alloc_cells(4);
        cell_set(&path, TYPE_PATH, 0, inner, 0);
        make_word(path.data2, start, n, TYPE_WORD);
        while (*p == '/') {
            const char* s = ++p;
            while (!is_delimiter(*p) && *p != '/') p++;
            if (p == s) bad_text(s);
            if (*s >= '0' && *s <= '9') {
                int32_t v = 0;
                std::from_chars(s, p, v);
                cell_set(append(path.data2), TYPE_INTEGER, 0, static_cast<uint32_t>(v), 0);
            } else {
                make_word(path.data2, s, static_cast<size_t>(p - s), TYPE_WORD);
            }
        }
        copy_cell(&path, append(node));
        return p;
    }
    make_word(node, start, n, type);
    return p;
}

// Any '.', 'e' or 'E' makes the token a float. Any other character besides digits and signs raises
// an error.
const char* read_number(const char* p, Off node) {
    const char* start = p;
    if (*p == '-' || *p == '+') p++;
    bool decimal = false;
    while (!is_delimiter(*p)) {
        if (*p == '.' || *p == 'e' || *p == 'E') decimal = true;
        else if ((*p < '0' || *p > '9') && *p != '-' && *p != '+') bad_text(start);
        p++;
    }
    // from_chars does not accept a leading '+', so it is skipped.
    const char* first = *start == '+' ? start + 1 : start;
    if (decimal) {
        double d = 0;
        auto r = std::from_chars(first, p, d);
        // The parse must consume the whole token. For example, "1-2" stops at '-' and raises an
        // error.
        if (r.ptr != p) bad_text(start);
        Cell* c = append(node);
        cell_set(c, TYPE_FLOAT);
        cell_put_float(c, d);
    } else {
        int32_t v = 0;
        auto r = std::from_chars(first, p, v);
        if (r.ptr != p) bad_text(start);
        cell_set(append(node), TYPE_INTEGER, 0, static_cast<uint32_t>(v), 0);
    }
    return p;
}

const char* read_token(const char* p, Off node) {
    char c = *p;
    if (c == '[') return read_series(p + 1, node, ']', TYPE_BLOCK);
    if (c == '(') return read_series(p + 1, node, ')', TYPE_PAREN);
    // A string has no escapes: the bytes between the quotes are taken as UTF-8. An unterminated
    // string is quoted from its opening quote.
    if (c == '"') {
        const char* s = ++p;
        while (*p && *p != '"') p++;
        if (!*p) bad_text(s - 1);
        GcRootNode keep(&node);
        Cell str{TYPE_NONE, 0, 0, 0};
        GcRootCell keep_str(&str);
        string_make(&str, static_cast<uint32_t>(p - s) + 1);
        string_append_utf8(&str, s, static_cast<size_t>(p - s));
        copy_cell(&str, append(node));
        return p + 1;
    }
    // A sign counts as a number only before a digit, so "-" and "+x" read as words.
    if ((c >= '0' && c <= '9') || ((c == '-' || c == '+') && p[1] >= '0' && p[1] <= '9')) return read_number(p, node);
    if (c == ']' || c == ')') bad_text(p);
    // A lone slash reads as the word "/".
    if (c == '/' && is_delimiter(p[1])) {
        make_word(node, p, 1, TYPE_WORD);
        return p + 1;
    }
    return read_word_like(p, node);
}

}  // namespace

// The block is rooted while tokens are read into it, up to the terminating NUL.
Cell* block_from_text(const char* text, Cell* out) {
    Cell block{TYPE_NONE, 0, 0, 0};
    GcRootCell keep(&block);
    Off node = alloc_cells(8);
    cell_set(&block, TYPE_BLOCK, 0, node, 0);
    const char* p = text;
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') p++;
        if (*p == 0) break;
        p = read_token(p, block.data2);
    }
    return copy_cell(&block, out);
}

}  // namespace kel
