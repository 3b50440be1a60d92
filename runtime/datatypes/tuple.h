// tuple!: 3 to 12 unsigned bytes written with dots (1.2.3, 255.0.0.128):
// versions, colours (R.G.B or R.G.B.T, T the transparency) and the like.
//
// Cell: header type 39 with the length (3..12) in bits 19-22; the bytes in
// data1..data3 in order, byte 1 the lowest byte of data1; bytes past the
// length are 0, so two tuples of equal bytes have equal words. Arithmetic
// saturates every byte at 0 and 255.
#pragma once
#include <cstdint>

#include "runtime/eval/actions.h"
#include "runtime/core/cell.h"

namespace kel {

constexpr uint32_t kTupleMaxLength = 12;
constexpr uint32_t kTupleLengthShift = 19;
constexpr uint32_t kTupleLengthMask = 0xFu << kTupleLengthShift;

// The length field, never above 12 whatever a cell holds.
inline uint32_t tuple_length(const Cell* t) {
    uint32_t n = (t->header & kTupleLengthMask) >> kTupleLengthShift;
    return n < kTupleMaxLength ? n : kTupleMaxLength;
}
inline void tuple_set_length(Cell* t, uint32_t n) {
    t->header = (t->header & ~kTupleLengthMask) | (n << kTupleLengthShift);
}
// Byte i (0-based, below 12) of the payload, by explicit shifts.
inline uint8_t tuple_byte(const Cell* t, uint32_t i) {
    uint32_t word = i < 4 ? t->data1 : i < 8 ? t->data2 : t->data3;
    return static_cast<uint8_t>(word >> (8 * (i & 3)));
}
inline void tuple_set_byte(Cell* t, uint32_t i, uint8_t b) {
    uint32_t& word = i < 4 ? t->data1 : i < 8 ? t->data2 : t->data3;
    uint32_t shift = 8 * (i & 3);
    word = (word & ~(0xFFu << shift)) | (uint32_t(b) << shift);
}
// Copies the tuple's bytes up to its length into `out` (room for 12);
// returns the length.
inline uint32_t tuple_bytes(const Cell* t, uint8_t* out) {
    uint32_t n = tuple_length(t);
    for (uint32_t i = 0; i < n; i++) out[i] = tuple_byte(t, i);
    return n;
}

// Writes a tuple of the n bytes (n above 12 keeps 12; fewer than 3 are
// padded with zeros) into `cell`.
Cell* tuple_make_at(Cell* cell, const uint8_t* bytes, uint32_t n);
// Pushes a tuple of a length (3..12) from its three payload words.
Cell* tuple_push(uint32_t length, uint32_t word1, uint32_t word2, uint32_t word3);
// Pushes a tuple whose bytes are the low bytes of n integers.
Cell* tuple_push_bytes(uint32_t n, const int32_t* values);
// A colour: r.g.b, or r.g.b.a when a is not -1.
Cell* tuple_make_rgba(Cell* cell, int32_t r, int32_t g, int32_t b, int32_t a);
// Up to 12 bytes from the binary's head.
Cell* tuple_from_binary(const Cell* binary, Cell* cell);
// The issue's name read as hexadecimal: 3 digits give one byte each, 6
// digits three bytes, 8 digits four; anything else raises `invalid-data`.
Cell* tuple_from_issue(const Cell* issue, Cell* cell);
// Every byte up to the length is 0.
bool tuple_zero_q(const Cell* t);
// The math action [op] on the two frame arguments (the first may be a
// number, whose action handed the operation over with the operands in
// their written order).
void tuple_do_math(int32_t op);

Cell* tuple_to(Cell* proto, Cell* spec, int32_t type);
Cell* tuple_random(Cell* value, bool seed, bool secure, bool only);
int32_t tuple_form(const Cell* value, Cell* buffer, const Cell* part, int32_t limit);
int32_t tuple_mold(const Cell* value, Cell* buffer, bool only, bool all, bool flat, const Cell* part,
                   int32_t limit, int32_t indent);
const Cell* tuple_eval_path(Cell* parent, Cell* element, Cell* value, const EvalPathArgs& args);
int32_t tuple_compare(const Cell* value1, const Cell* value2, int32_t op);
Cell* tuple_complement(Cell* value);
int32_t tuple_length_q(const Cell* value);
Cell* tuple_pick(Cell* value, int32_t index, const Cell* index_cell);
Cell* tuple_reverse(Cell* value, const Cell* part, const Cell* skip);

void tuple_init();

}  // namespace kel
