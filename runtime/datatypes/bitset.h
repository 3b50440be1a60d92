// bitset!: a set of non-negative integers (most often code points) kept as
// a bit array: the character classes of PARSE, find and trim, and set
// arithmetic.
//
// Cell: header type 30; data2 the node of a unit-1 buffer holding the bits;
// data1 and data3 0. Bit n lives in byte n / 8 under the mask
// 0x80 >> (n mod 8), so the first byte's top bit is number 0; the bit count
// is 8 x the stored bytes (tail minus head).
//
// Negation: the buffer's SERIES_COMPLEMENT flag says whether the numbers at
// or past the bit count are members. The stored bits always say membership
// directly. Growing for n makes the buffer hold n / 8 + 1 bytes, the new
// bytes 0xFF under the flag and 0 otherwise, so no membership changes.
#pragma once
#include <cstdint>

#include "runtime/eval/actions.h"
#include "runtime/core/cell.h"

namespace kel {

// What bitset_process_spec does with the numbers a spec names.
enum BitsetMode : int32_t { BITSET_SIZE = 0, BITSET_SET = 1, BITSET_TEST = 2, BITSET_CLEAR = 3 };
// Which error a spec of a refused type raises: make's bad-make-arg, to's
// bad-to-arg, or invalid-arg with the value for the other actions.
enum class BitsetSpecError { Make, To, Arg };

// Applies a spec value (char!, integer!, float!, string!, or a block of
// those and `low - high` ranges) to a bitset. Size mode returns the highest
// number named (-1 for none) and needs no bitset; test mode returns 1 when
// every number named is a member, else 0; set and clear return 0. Raises
// `out-of-range` for a negative number (outside test mode), `past-end` for
// a range that ends early or runs backwards, and `too-deep` for nesting
// beyond the cycle stack.
int64_t bitset_process_spec(Cell* bitset, const Cell* spec, BitsetMode mode, BitsetSpecError error);
// Membership of one number.
bool bitset_has(const Cell* bitset, uint64_t n);
bool bitset_negated_q(const Cell* bitset);
// Inverts every stored byte.
void bitset_invert_bytes(Cell* bitset);
// The set operations on the frame's two arguments (or~ 5, and~ 6, xor~ 7,
// unique 8, union 9, intersect 10, exclude 11, difference 12); the result
// goes into the result slot.
void bitset_do_math(int32_t op);

Cell* bitset_make(Cell* proto, Cell* spec, int32_t type);
Cell* bitset_to(Cell* proto, Cell* spec, int32_t type);
int32_t bitset_form(const Cell* value, Cell* buffer, const Cell* part, int32_t limit);
int32_t bitset_mold(const Cell* value, Cell* buffer, bool only, bool all, bool flat, const Cell* part,
                    int32_t limit, int32_t indent);
const Cell* bitset_eval_path(Cell* parent, Cell* element, Cell* value, const EvalPathArgs& args);
int32_t bitset_compare(const Cell* value1, const Cell* value2, int32_t op);
Cell* bitset_complement(Cell* value);
Cell* bitset_append(Cell* series, Cell* value, int32_t part, bool only, int32_t dup, bool is_append);
Cell* bitset_clear(Cell* value);
Cell* bitset_copy(Cell* value, Cell* dest, const Cell* part, bool deep, const Cell* types);
Cell* bitset_find(Cell* series, Cell* value, const FindArgs& args);
int32_t bitset_length_q(const Cell* value);
Cell* bitset_pick(Cell* series, int32_t index, const Cell* index_cell);
Cell* bitset_poke(Cell* series, int32_t index, Cell* value, const Cell* index_cell);
Cell* bitset_remove(Cell* series, const Cell* part, const Cell* key);

void bitset_init();

}  // namespace kel
