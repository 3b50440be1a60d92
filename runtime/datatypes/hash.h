// hash!: a block whose cells are indexed by a hash table, so that find and
// select go to the cells equal to the value without scanning.
//
// Cell: header type 36; data1 the head index; data2 the node of the block;
// data3 the node of a block-kind hash table over every cell of the block
// (runtime/core/hashtable.h), 0 only while one is being made.
//
// hash! inherits every series action of block!. Each block modifier reports
// what it changed through `series_hash_edited` (series.h), which keeps the
// index in step; block!'s find and select take the index when it is there.
#pragma once
#include <cstdint>

#include "runtime/core/cell.h"

namespace kel {

// Turns the rooted block-family cell `cell` into a hash! indexing its block.
Cell* hash_index_block(Cell* cell);

void hash_init();

}  // namespace kel
