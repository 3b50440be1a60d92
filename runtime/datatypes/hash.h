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
#include <vector>

#include "runtime/core/cell.h"

namespace kel {

// Turns the rooted block-family cell `cell` into a hash! indexing its block.
Cell* hash_index_block(Cell* cell);

// The hash!'s index of its blocks by content (hash_records.cpp), which the
// default road keeps beside the table for find/only and select/only of a
// block. Fills `out` with the cells of the rooted hash! `hash` that may
// equal the block `key` under find's equality or strict-equal? (every cell
// that does is among them; in no order), and answers true; answers false
// when the index does not take the key (the plain mode, a key whose
// comparison could raise an error, a comparison already under way): then
// the caller scans.
bool hash_record_candidates(const Cell* hash, const Cell* key, std::vector<int32_t>& out);
// Edits the index follows: cells [at, at + count) appended or replaced one
// for one; any other edit drops it.
void hash_records_added(const Cell* hash, uint32_t at, uint32_t count);
void hash_records_drop(const Cell* hash);
void hash_records_init();

void hash_init();

}  // namespace kel
