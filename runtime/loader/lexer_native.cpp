// The `transcode` native and the lexer's calls into the evaluator: running
// an event callback and reading the event words at the head of its body.
#include <cstring>

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/function.h"
#include "runtime/core/error.h"
#include "runtime/eval/interpreter.h"
#include "runtime/loader/lexer.h"
#include "runtime/core/memory.h"
#include "runtime/eval/natives.h"
#include "runtime/core/number_convert.h"
#include "runtime/eval/stack.h"
#include "runtime/core/symbols.h"
#include "runtime/eval/typecheck.h"
#include "runtime/datatypes/series.h"

namespace kel {

namespace {

inline bool has(const int32_t* refs, int i) { return refs[i] >= 0; }

// Runs a function! or routine! callback with the five event arguments; its
// `input` (the second) may come back moved.
bool call_callback(const Cell* callback, Cell* args) {
    Cell result;
    interp_call_back(callback, &g_words.lexer_callback, args, 5, &result);
    return !(result.is(TYPE_NONE) || (result.is(TYPE_LOGIC) && result.data1 == 0));
}

bool callback_body(const Cell* callback, Cell* body) {
    if (!callback->is(TYPE_FUNCTION)) return false;
    *body = *node_cells(callback->data3);
    return true;
}

// A block of the two given values (stack cells: they are read after the
// block is made).
Cell* make_pair_block(Cell* out, const Cell* a, const Cell* b) {
    block_make_at(out, 2);
    SeriesBuf* buf = series_edit(out->data2);
    Cell* c = (buf_cells(buf) + (buf->used_bytes() >> 4));
    c[0] = *a;
    c[1] = *b;
    c[0].header &= ~CELL_NEW_LINE;
    c[1].header &= ~CELL_NEW_LINE;
    buf->tail += 2 * sizeof(Cell);
    return out;
}

}  // namespace

void lexer_install_evaluator_hooks() {
    if (!g_lexer_callback_call) g_lexer_callback_call = call_callback;
    if (!g_lexer_callback_body) g_lexer_callback_body = callback_body;
}

// transcode src /next /one /prescan /scan /part length /into dst /trace callback
void native_transcode(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(106, refs);
    lexer_init();
    Cell* args = stack_arguments();
    Cell* src = args;
    bool is_binary = src->is(TYPE_BINARY);
    if (!is_binary && !type_string_family(src->type())) error_raise(ErrCat::Script, "invalid-arg", src);
    bool next = has(refs, 0), one = has(refs, 1), prescan = has(refs, 2), scan = has(refs, 3);
    if (is_binary) {
        // A UTF-8 byte-order mark is skipped: the source's head moves past it.
        const SeriesBuf* b = node_buffer(src->data2);
        if (b->used_bytes() >= src->data1 + 3 && std::memcmp(b->head_ptr() + src->data1, "\xEF\xBB\xBF", 3) == 0)
            src->data1 += 3;
    }
    int32_t length = -1;
    if (has(refs, 4)) {
        const Cell* part = args + refs[4];
        if (part->is(TYPE_INTEGER)) {
            int32_t n = static_cast<int32_t>(part->data2);
            length = n < 0 ? 0 : n;
        } else if (part->type() == src->type()) {
            int64_t d = int64_t(part->data1) - int64_t(src->data1);
            length = d < 0 ? 0 : static_cast<int32_t>(d);
        } else if (part->is(TYPE_BINARY) || type_string_family(part->type())) {
            error_raise(ErrCat::Script, "not-same-type");
        } else {
            error_raise(ErrCat::Script, "invalid-arg", part);
        }
    }
    Cell* into = has(refs, 5) ? args + refs[5] : nullptr;
    const Cell* callback = has(refs, 6) ? args + refs[6] : nullptr;
    bool one_value = next || one || scan;
    bool load = !prescan;
    bool not_scan = !scan;

    Cell* out = stack_push_cell();
    cell_set(out, TYPE_NONE);
    uint32_t consumed = 0;
    int32_t type = is_binary ? lexer_load_binary(out, src, length, one_value, load, not_scan, false, &consumed,
                                                 callback, into)
                             : lexer_load_string(out, src, length, one_value, load, not_scan, false, &consumed,
                                                 callback, into);
    args = stack_arguments();
    src = args;
    if (prescan || scan) {
        if (type > 0) cell_set(out, TYPE_DATATYPE, static_cast<uint32_t>(type));
        else cell_set(out, TYPE_NONE);
    }
    if (next) {
        Cell* result = stack_push_cell();
        make_pair_block(result, out, src);  // reads both cells after allocating
        Cell* rest = block_cell_edit(result, 1);
        rest->data1 += consumed;
        copy_cell(result, args);
    } else {
        copy_cell(out, args);
    }
    stack_keep();
}

}  // namespace kel
