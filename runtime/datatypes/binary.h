// binary!: a series of bytes, written #{...} in hexadecimal.
//
// Cell: header type 41; data1 the head index in bytes; data2 the node of a
// unit-1 buffer; data3 0 (the string layout: binary! is a child of string!
// and inherits its series actions). The value's bytes run from the head to
// the buffer's tail; a head past the tail reads as the tail.
//
// This module overrides what bytes need (conversion to bytes, the #{} text,
// byte comparison, appending values as bytes, the bitwise actions, trimming
// zero bytes) and holds the base-2, 16, 58 and 64 codecs (binary_base.cpp)
// behind `enbase` and `debase`.
//
// Invariants:
//  - a pointer into a buffer is stale after any call that may allocate or
//    run script code (an owner's on-deep-change* does): edits size their
//    value first, tell the owner, then grow the buffer and write;
//  - no byte count is trusted before it is checked against the largest
//    series (internal `no-memory` beyond it).
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/eval/actions.h"
#include "runtime/core/cell.h"

namespace kel {

// ---- byte-series services -------------------------------------------------------------

// Bytes from the head to the tail (0 when the head lies past it).
uint32_t binary_length(const Cell* bin);
// Address of the byte at the (clamped) head: stale after any allocation.
const uint8_t* binary_head(const Cell* bin);
// The byte at an index counted from the buffer's first byte.
uint8_t binary_get_byte_at(const Cell* bin, uint32_t index);
// An empty binary! with room for n bytes in `cell`, or in a new cell pushed
// on the evaluation stack when `cell` is null. Returns the cell.
Cell* binary_make_at(Cell* cell, uint32_t n);
// A new binary! holding a copy of n bytes (which must not lie in a series
// buffer) in `out`, written after the allocation. Returns `out`.
Cell* binary_from_bytes(Cell* out, const void* bytes, size_t n);
// Copies n bytes (not from a series buffer) to the tail, growing the buffer;
// returns where they were written (stale after the next allocation).
uint8_t* binary_append_raw_bytes(Cell* bin, const void* bytes, uint32_t n);
// Inserts n bytes at head + offset (clamped to the tail), the bytes behind
// moving up; returns where they were written.
uint8_t* binary_insert_raw_bytes(Cell* bin, uint32_t offset, const void* bytes, uint32_t n);
// The same with room for n bytes whose content is left to the caller (it
// holds what the buffer held there before); returns where it starts.
uint8_t* binary_insert_room(Cell* bin, uint32_t offset, uint32_t n);

// ---- the base codecs (binary_base.cpp) -------------------------------------------------

// Encoders: write the text of n bytes at `out` (room as binary_encoded_size
// gives) without line breaks and return the end of the text.
char* binary_encode_base2(char* out, const uint8_t* bytes, size_t n);
char* binary_encode_base16(char* out, const uint8_t* bytes, size_t n);  // upper case
char* binary_encode_base58(char* out, const uint8_t* bytes, size_t n);
char* binary_encode_base64(char* out, const uint8_t* bytes, size_t n);  // "=" padded
// Characters the encoding of n bytes takes in base 2, 16, 58 (at most) or
// 64; -1 for another base.
int64_t binary_encoded_size(int32_t base, uint64_t n);

// Decoders: read `count` code points of `unit` bytes each (1, 2 or 4) and
// write the bytes at `out`, which has room for binary_decode_room(base,
// count) bytes. ";" starts a comment that runs to the next line feed.
// Return the bytes written, or -1 when the text is not valid. They read
// nothing past the text and write nothing past the room.
int64_t binary_decode_base2(const uint8_t* text, uint32_t count, uint32_t unit, uint8_t* out);
int64_t binary_decode_base16(const uint8_t* text, uint32_t count, uint32_t unit, uint8_t* out);
int64_t binary_decode_base58(const uint8_t* text, uint32_t count, uint32_t unit, uint8_t* out);
int64_t binary_decode_base64(const uint8_t* text, uint32_t count, uint32_t unit, uint8_t* out);
// Room the decoder of `base` needs for `count` code points; -1 for another base.
int64_t binary_decode_room(int32_t base, uint64_t count);
// The decoder and the encoder of a base (2, 16, 58; any other is 64).
int64_t binary_decode(int32_t base, const uint8_t* text, uint32_t count, uint32_t unit, uint8_t* out);
char* binary_encode(int32_t base, char* out, const uint8_t* bytes, size_t n);

// The text of a string value from its head decoded in `base` into a new
// binary! in `out` (a rooted cell): false when the text is not valid in
// that base. Raises script `invalid-arg` with `base_cell` for another base.
bool binary_decode_text(const Cell* text, int32_t base, const Cell* base_cell, Cell* out);
// The bytes of a binary! (or the UTF-8 of a string) from its head encoded
// in `base` into a new string! in `out` (a rooted cell). Raises script
// `invalid-arg` with `base_cell` for another base and `too-long` when the
// text would not fit a series.
void binary_encode_value(const Cell* value, int32_t base, const Cell* base_cell, Cell* out);

// ---- PARSE on binary input -------------------------------------------------------------

// -1/0/1 order of a binary! against b; -2 when b cannot be compared. With
// `match` (PARSE) b may be any text type too, only b's length counts, and 0
// means the input begins with b.
int32_t binary_compare_core(const Cell* a, const Cell* b, int32_t op, bool match);
// The value (any text, binary! or char!) matches at the input's head.
bool binary_match_value(const Cell* input, const Cell* value, int32_t op);
// The byte at the input's head is a member of the bitset.
bool binary_byte_in_bitset_q(const Cell* input, const Cell* bitset);

// ---- actions ----------------------------------------------------------------------------

Cell* binary_to(Cell* proto, Cell* spec, int32_t type);
int32_t binary_form(const Cell* value, Cell* buffer, const Cell* part, int32_t limit);
int32_t binary_mold(const Cell* value, Cell* buffer, bool only, bool all, bool flat, const Cell* part,
                    int32_t limit, int32_t indent);
int32_t binary_compare(const Cell* value1, const Cell* value2, int32_t op);
void binary_and();
void binary_or();
void binary_xor();
Cell* binary_complement(Cell* value);
Cell* binary_append(Cell* series, Cell* value, int32_t part, bool only, int32_t dup, bool is_append);
Cell* binary_change(Cell* series, Cell* value, int32_t part, bool only, int32_t dup);
Cell* binary_trim(Cell* series, const TrimArgs& args);

// Registers binary! (after string!, its parent).
void binary_init();

}  // namespace kel
