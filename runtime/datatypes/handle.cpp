// handle!: constructors, text, comparison and registration. Every other
// action is empty: a handle is not a number.
#include "runtime/datatypes/handle.h"

#include <cstring>

#include "runtime/core/datatype.h"
#include "runtime/datatypes/string.h"
#include "runtime/eval/stack.h"

namespace kel {

namespace {
constexpr const char* kKindNames[] = {"null", "fd", "monitor", "window", "font", "rich-text"};
}

Cell* handle_set_cell(Cell* cell, uint32_t value, uint32_t kind) {
    cell_set(cell, TYPE_HANDLE, kind, value, 0xFFFFFFFFu);
    return cell;
}

void handle_set_result(uint32_t value, uint32_t kind) { handle_set_cell(stack_arguments(), value, kind); }

Cell* handle_append_cell(const Cell* block, uint32_t value, uint32_t kind) {
    return handle_set_cell(block_append_slot(block), value, kind);
}

Cell* handle_push(uint32_t value, uint32_t kind) { return handle_set_cell(stack_push_cell(), value, kind); }

Cell* handle_push_null() { return handle_push(0, HANDLE_NULL); }

// Eight upper-case hexadecimal digits and "h": 0000001Ch.
int32_t handle_form(const Cell* value, Cell* buffer, const Cell*, int32_t limit) {
    string_append_ascii(buffer, string_hex_dword(value->data2, false), 8);
    string_append_ascii(buffer, "h", 1);
    return limit - 9;
}

// "handle!"; with /all the constructor form, #[handle! 0000001Ch window].
int32_t handle_mold(const Cell* value, Cell* buffer, bool, bool all, bool, const Cell* part, int32_t limit,
                    int32_t) {
    if (!all) {
        string_append_ascii(buffer, "handle!", 7);
        return limit - 7;
    }
    string_append_ascii(buffer, "#[handle! ", 10);
    limit = handle_form(value, buffer, part, limit - 10);
    uint32_t kind = value->data1;
    if (kind > HANDLE_NULL && kind <= HANDLE_RICH_TEXT) {
        const char* name = kKindNames[kind];
        size_t n = std::strlen(name);
        string_append_ascii(buffer, " ", 1);
        string_append_ascii(buffer, name, n);
        limit -= static_cast<int32_t>(n + 1);
    }
    string_append_ascii(buffer, "]", 1);
    return limit - 1;
}

// By the values as signed integers; any other type is unequal, never an error.
int32_t handle_compare(const Cell* value1, const Cell* value2, int32_t) {
    if (!value2->is(TYPE_HANDLE)) return 1;
    int32_t a = static_cast<int32_t>(value1->data2), b = static_cast<int32_t>(value2->data2);
    return (a > b) - (a < b);
}

void handle_init() {
    TypeRow(TYPE_HANDLE)
        .set<ACT_FORM>(handle_form)
        .set<ACT_MOLD>(handle_mold)
        .set<ACT_COMPARE>(handle_compare)
        .commit();
}

}  // namespace kel
