// map!: a dictionary of key/value entries, looked up through a hash table.
//
// Cell: header type 40; data1 0 (the head index of the block); data2 the node
// of a block holding the entries as consecutive pairs of cells, key then
// value; data3 the node of a map-kind hash table over that block
// (runtime/core/hashtable.h).
//
// Invariants:
//  - the block holds whole pairs (an even number of cells);
//  - a removed entry keeps its pair in the block, its value cell's header 0,
//    and its key in the table, so putting the key again reuses its place
//    (and its spelling: put without /case finds it ignoring case, as it
//    finds a live entry);
//  - two keys are two entries unless they are strict-equal?, also in a map
//    made from a block, so "a" and "A" put with /case stay apart through
//    mold and load, body-of and Kelbin;
//    the table's entry count is the number of live entries (`map_count`);
//  - keys are normalised before they enter: texts and binaries become
//    private copies from their head, word keys become set-words; a key never
//    changes in place (the map hands out copies of its text keys), so its
//    hash stays true;
//  - every pointer into the block is stale after anything that allocates.
#pragma once
#include <cstdint>

#include "runtime/core/cell.h"

namespace kel {

// Writes a map! into `cell` over `block` (a block-family cell; its cells from
// the head become the map's pairs in place, so no one else may refer to it),
// or over a new empty block with room for `size` cells when `block` is null.
// With `copy_texts`, text and binary keys are replaced by copies. An odd
// block raises script `invalid-arg`, a refused key `invalid-path`.
Cell* map_make_at(Cell* cell, const Cell* block, uint32_t size, bool copy_texts = true);
// Indexes the pairs put into the block of `map` (rooted) after it was made
// over that block while empty, as map_make_at would index them (text keys
// not copied); raises as map_make_at does.
void map_index_pairs(Cell* map);
Cell* map_push(const Cell* map);
// The number of live entries.
uint32_t map_count(const Cell* map);
// True when a value of `type` may serve as a key.
bool map_valid_key_q(uint32_t type);
// Normalises the rooted key cell in place (copies texts, retypes words);
// a refused type raises script `invalid-path` naming `accessed`.
void map_normalize_key(Cell* key, const Cell* accessed);

// The value stored under `key` (equal? unless `case_`: strict-equal?), or
// null when the key is absent or removed. Stale after any allocation.
const Cell* map_select_value(const Cell* map, const Cell* key, bool case_);
// Stores `value` under `key` (both rooted), adding the entry when absent.
void map_put_value(Cell* map, const Cell* key, const Cell* value, bool case_);
// Adds the key/value pairs of `spec` (block!, paren!, hash! or map!): a key
// already present takes the new value. Every key is checked first, so a
// refused one changes nothing.
void map_extend_from_block(Cell* map, const Cell* spec, bool case_);
// One step of foreach over a map: sets the `n` loop words of the block
// `words` to the next cells from the map's head, set-word keys as word!, and
// moves the head past them. False when nothing was left. The head is a cell
// index, so a round of an odd number of words may start on a value cell;
// a removed pair's two cells are passed over wherever the walk meets them.
// While removed pairs leave the block (or clear empties it), the head moves
// with the pair it stands in, to the next live pair when that one left (to
// the first pair put after the clear): the walk then goes on with what it
// would have met, and a key put again after the pairs moved is a new pair at
// the end, met there.
bool map_foreach_next(const Cell* words, Cell* map, uint32_t n);

void map_init();

}  // namespace kel
