// vector!: a packed array of numbers of one element type and one width.
//
// Cell: header type 35; data1 the head index in elements; data2 the node of a
// series buffer whose unit (the low five bits of its flags) is the element
// width in bytes; data3 the element datatype: char! (10), integer! (11),
// float! (12) or percent! (38).
//
// Elements: integer! 1, 2 or 4 bytes, signed two's complement; char! 1, 2 or
// 4 bytes, the code point unsigned; float! 4 bytes (single) or 8 (double);
// percent! 8 bytes, the fraction (50% is 0.5). All little-endian. Defaults:
// char! and integer! 32 bits, float! and percent! 64.
//
// A value stored into an element must be of the element type and fit its
// width (a float! too large for a single is refused): nothing is truncated
// on the way in. Arithmetic on integer elements wraps to the width, as
// packed machine numbers do; on char elements it never wraps (a wrapped
// code point is another character, or none): a result that is no code
// point, or that the element cannot hold, is a math `overflow`. So every
// char element is a code point its width holds, however it was written.
//
// vector! inherits the series actions of string!, which read and write the
// elements through the hooks of series.h that this module installs.
#pragma once
#include <cstdint>

#include "runtime/core/cell.h"
#include "runtime/core/memory.h"
#include "runtime/datatypes/char.h"

namespace kel {

// The element width in bytes, the number of elements in the buffer, the
// head clamped to them, and the address of element `i` (stale after any
// allocation).
inline uint32_t vector_width(const Cell* v) { return node_buffer(v->data2)->unit(); }
inline uint32_t vector_total(const Cell* v) { return node_buffer(v->data2)->used_bytes() / vector_width(v); }
inline uint32_t vector_head(const Cell* v) { return v->data1 < vector_total(v) ? v->data1 : vector_total(v); }
inline const uint8_t* vector_at(const Cell* v, uint64_t i) { return node_buffer(v->data2)->head_ptr() + i * vector_width(v); }
// Element i about to change.
inline uint8_t* vector_at_edit(const Cell* v, uint64_t i) { return series_edit(v->data2)->head_ptr() + i * vector_width(v); }

inline bool vector_element_type_q(uint32_t t) {
    return t == TYPE_CHAR || t == TYPE_INTEGER || t == TYPE_FLOAT || t == TYPE_PERCENT;
}
inline uint32_t vector_default_width(uint32_t type) { return type == TYPE_CHAR || type == TYPE_INTEGER ? 4 : 8; }
// The largest code point a char element of [width] bytes holds.
inline uint32_t vector_char_max(uint32_t width) { return width == 1 ? 0xFFu : width == 2 ? 0xFFFFu : kCharMax; }

// An empty vector with room for `count` elements of `type` and `width`
// bytes; a size beyond the series limit raises internal `no-memory`.
Cell* vector_make_at(Cell* cell, uint32_t count, uint32_t type, uint32_t width);
// Appends one value (script `invalid-arg` unless of the element type,
// `out-of-range` unless it fits), growing the buffer.
void vector_append_value(Cell* vector, const Cell* value);
// The element at `at` as a signed integer (1- and 2-byte elements sign
// extended).
int32_t vector_get_value(const uint8_t* at, uint32_t width);
// The element at `at` as a value of `type`, into `out`.
Cell* vector_read(Cell* out, const uint8_t* at, uint32_t type, uint32_t width);
Cell* vector_push_value(const uint8_t* at, uint32_t width, uint32_t type);
// Stores a value already checked by vector_check_value.
void vector_set_value(uint8_t* at, const Cell* value, uint32_t width);
// Raises unless `value` may be stored into an element of `vector`.
void vector_check_value(const Cell* vector, const Cell* value);
// A new block! of the elements from the head, into `out`.
Cell* vector_to_block(const Cell* vector, Cell* out);
// The current frame's vector (argument 1) combined in place with the scalar
// (argument 2) under a MathOp code; the vector is the result.
void vector_do_math_scalar(int32_t op);

// Actions of vector_math.cpp.
int32_t vector_compare(const Cell* value1, const Cell* value2, int32_t op);
void vector_add();
void vector_subtract();
void vector_multiply();
void vector_divide();
void vector_remainder();
void vector_and();
void vector_or();
void vector_xor();

void vector_init();

}  // namespace kel
