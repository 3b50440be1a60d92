// handle!: an opaque reference to an operating-system or GUI-backend object
// (a window, a font, rich text) that scripts store and compare but do not
// compute with.
//
// Cell: header type 46; data1 the kind (0 null, 1 fd, 2 monitor, 3 window,
// 4 font, 5 rich-text); data2 the handle's value: an index into the owning
// module's table, never a machine address; data3 -1.
#pragma once
#include <cstdint>

#include "runtime/core/cell.h"

namespace kel {

enum HandleKind : uint32_t {
    HANDLE_NULL = 0, HANDLE_FD, HANDLE_MONITOR, HANDLE_WINDOW, HANDLE_FONT, HANDLE_RICH_TEXT,
};

Cell* handle_set_cell(Cell* cell, uint32_t value, uint32_t kind);
// The result slot becomes a handle.
void handle_set_result(uint32_t value, uint32_t kind);
Cell* handle_append_cell(const Cell* block, uint32_t value, uint32_t kind);
Cell* handle_push(uint32_t value, uint32_t kind);
// Value 0 of kind null.
Cell* handle_push_null();

int32_t handle_form(const Cell* value, Cell* buffer, const Cell* part, int32_t limit);
int32_t handle_mold(const Cell* value, Cell* buffer, bool only, bool all, bool flat, const Cell* part,
                    int32_t limit, int32_t indent);
int32_t handle_compare(const Cell* value1, const Cell* value2, int32_t op);

// Registers handle! (inheriting nothing from integer!, its parent).
void handle_init();

}  // namespace kel
