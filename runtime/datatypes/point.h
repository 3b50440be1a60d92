// point2D! and point3D!: two or three single-precision coordinates written
// (x, y) and (x, y, z); the floating counterpart of pair!.
//
// Cell: header type 51 (point2D!) or 52 (point3D!); data1 x, data2 y and
// data3 z (0 for point2D!), each the bits of a float32, read and written
// with std::bit_cast. Every computation works on doubles and stores the
// result back as float32.
#pragma once
#include <bit>
#include <cstdint>

#include "runtime/eval/actions.h"
#include "runtime/core/cell.h"

namespace kel {

// Coordinates of a point of either type (count 2 or 3).
inline uint32_t point_count(const Cell* p) { return p->is(TYPE_POINT3D) ? 3 : 2; }
inline float point_coord(const Cell* p, uint32_t i) {
    return std::bit_cast<float>(i == 0 ? p->data1 : i == 1 ? p->data2 : p->data3);
}
inline void point_set_coord(Cell* p, uint32_t i, float f) {
    (i == 0 ? p->data1 : i == 1 ? p->data2 : p->data3) = std::bit_cast<uint32_t>(f);
}

Cell* point2d_make_at(Cell* cell, float x, float y);
Cell* point3d_make_at(Cell* cell, float x, float y, float z);
Cell* point2d_push(float x, float y);
Cell* point3d_push(float x, float y, float z);
// Append at the tail of [block]; valid until the next allocation.
Cell* point2d_append_cell(const Cell* block, float x, float y);
Cell* point3d_append_cell(const Cell* block, float x, float y, float z);
// The coordinate a path element or pick index names for a point of
// [count] coordinates: 1..count for the integer or `x`, `y`, `z`; 0 else.
int32_t point_field_index(const Cell* element, uint32_t count);

// The math action [op] (OP_ADD .. OP_REM) on the two frame arguments, the
// first a point of either type.
void point_do_math(int32_t op);

Cell* point_make(Cell* proto, Cell* spec, int32_t type);
Cell* point_random(Cell* value, bool seed, bool secure, bool only);
int32_t point_form(const Cell* value, Cell* buffer, const Cell* part, int32_t limit);
int32_t point_mold(const Cell* value, Cell* buffer, bool only, bool all, bool flat, const Cell* part,
                   int32_t limit, int32_t indent);
const Cell* point_eval_path(Cell* parent, Cell* element, Cell* value, const EvalPathArgs& args);
int32_t point_compare(const Cell* value1, const Cell* value2, int32_t op);
Cell* point_negate(Cell* value);
Cell* point_round(Cell* value, const RoundArgs& args);
Cell* point_pick(Cell* value, int32_t index, const Cell* index_cell);
Cell* point_reverse(Cell* value, const Cell* part, const Cell* skip);

// Register point2D! and point3D!.
void point2d_init();
void point3d_init();

}  // namespace kel
