// pair!: two signed 32-bit integers written XxY, a size or a position.
//
// Cell: header type 37; data1 0; data2 x and data3 y, each the bits of an
// int32. Arithmetic that leaves the integers (an overflow, an inexact
// division, a float factor) gives a point2D! instead (runtime/point.h).
#pragma once
#include <cstdint>

#include "runtime/eval/actions.h"
#include "runtime/core/cell.h"

namespace kel {

inline int32_t pair_x(const Cell* p) { return static_cast<int32_t>(p->data2); }
inline int32_t pair_y(const Cell* p) { return static_cast<int32_t>(p->data3); }
inline Cell* pair_make_at(Cell* cell, int32_t x, int32_t y) {
    cell_set(cell, TYPE_PAIR, 0, static_cast<uint32_t>(x), static_cast<uint32_t>(y));
    return cell;
}
Cell* pair_push(int32_t x, int32_t y);
// Appends a pair! at the tail of [block]; valid until the next allocation.
Cell* pair_append_cell(const Cell* block, int32_t x, int32_t y);
// Turns the pair in [cell] into the point2D! of its coordinates.
void pair_to_point(Cell* cell);
// The coordinate a path element or pick index names: 1 for `x`, 2 for `y`,
// the integer itself, or 0 for anything else.
int32_t pair_field_index(const Cell* element);

// The math action [op] (OP_ADD .. OP_XOR) on the two frame arguments.
void pair_do_math(int32_t op);

Cell* pair_make(Cell* proto, Cell* spec, int32_t type);
Cell* pair_random(Cell* value, bool seed, bool secure, bool only);
int32_t pair_form(const Cell* value, Cell* buffer, const Cell* part, int32_t limit);
int32_t pair_mold(const Cell* value, Cell* buffer, bool only, bool all, bool flat, const Cell* part,
                  int32_t limit, int32_t indent);
const Cell* pair_eval_path(Cell* parent, Cell* element, Cell* value, const EvalPathArgs& args);
int32_t pair_compare(const Cell* value1, const Cell* value2, int32_t op);
Cell* pair_negate(Cell* value);
Cell* pair_round(Cell* value, const RoundArgs& args);
Cell* pair_pick(Cell* value, int32_t index, const Cell* index_cell);
Cell* pair_reverse(Cell* value, const Cell* part, const Cell* skip);

void pair_init();

}  // namespace kel
