// Value builders and readers (see sys_values.h).
#include "runtime/eval/natives/sys_values.h"

#include <algorithm>
#include <cstring>

#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/core/memory.h"
#include "runtime/core/symbols.h"
#include "runtime/eval/actions.h"
#include "runtime/eval/exits.h"

namespace kel {

std::string value_bytes(const Cell* value) {
    if (value->is(TYPE_BINARY)) {
        const SeriesBuf* buf = node_buffer(value->data2);
        uint32_t used = buf->used_bytes();
        // A head index at or past the used bytes, as with a binary moved past its tail, gives an
        // empty string instead of an underflowing length.
        if (value->data1 >= used) return {};
        return std::string(reinterpret_cast<const char*>(buf->head_ptr()) + value->data1, used - value->data1);
    }
    return string_to_utf8(value);
}

std::string value_formed_text(const Cell* value) {
    if (type_string_family(value->type())) return string_to_utf8(value);
    // Form works on a copy, and both the copy and the text are rooted so the collector sees them
    // while string_make and the form call allocate.
    Cell copy = *value, text{TYPE_NONE, 0, 0, 0};
    GcRootCell root_copy(&copy), root_text(&text);
    string_make(&text, 32, 1);
    actions_form_call(&copy, &text, nullptr, kNoPartLimit);
    return string_to_utf8(&text);
}

uint32_t series_count_checked(size_t n) {
    // For example, n = 0x80000000 raises here instead of wrapping when it is cast to 32 bits.
    if (n > kSeriesMaxBytes) error_raise(ErrCat::Internal, "no-memory");
    return static_cast<uint32_t>(n);
}

Cell* binary_make_bytes(Cell* out, const void* bytes, size_t n) {
    Cell made;
    binary_make_at(&made, series_count_checked(n));
    // Nothing allocates from here on: [made] needs no root.
    const auto* p = static_cast<const uint8_t*>(bytes);
    // The halt check is the loop's step, so it runs after each slice of at most kTerminalHaltSlice
    // bytes; n = 0 copies nothing and never checks.
    for (size_t done = 0; done < n; exits_check_halt()) {
        size_t slice = std::min(n - done, kTerminalHaltSlice);
        binary_append_raw_bytes(&made, p + done, static_cast<uint32_t>(slice));
        done += slice;
    }
    // [out] is written only here, after the last slice, so a halt leaves it untouched.
    return copy_cell(&made, out);
}

Cell* string_make_utf8(Cell* out, std::string_view text, uint32_t type) {
    Cell s;
    string_make(&s, series_count_checked(text.size()), 1, type);
    GcRootCell root(&s);
    string_append_utf8(&s, text.data(), text.size());
    return copy_cell(&s, out);
}

Cell* block_make_empty(Cell* out, uint32_t capacity) {
    // A capacity of 0 still allocates one cell, so the block always has a node.
    Off node = alloc_cells(capacity ? capacity : 1);
    cell_set(out, TYPE_BLOCK, 0, node, 0);
    return out;
}

void string_append_bytes(Cell* str, std::string_view text) { string_append_ascii(str, text.data(), text.size()); }

uint32_t sys_symbol(const char* name) { return symbol_make(name); }

bool word_is(const Cell* word, const char* name) {
    // Both spellings are resolved to their canonical ids, so words that differ only in case match.
    return symbol_resolve(word->data2) == symbol_resolve(sys_symbol(name));
}

}  // namespace kel
