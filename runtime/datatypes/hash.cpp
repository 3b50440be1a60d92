// hash!: construction, text form, copying, and the upkeep of the index that
// every block modifier calls (see hash.h for the cell).
#include "runtime/datatypes/hash.h"

#include <algorithm>

#include "runtime/core/datatype.h"
#include "runtime/core/error.h"
#include "runtime/core/hashtable.h"
#include "runtime/core/held.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/key_hashes.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/eval/stack.h"

namespace kel {

// Appended cells are indexed one by one, and cells cut from the tail leave
// the index. Cells replaced one for one (up to a quarter of the block, past
// which a rebuild costs less) first all leave the index, then are indexed
// again where they stand: a chain of equal cells is matched through its
// first member, which must not be a cell that changed. Any other edit moved
// cells, whose indexes the table holds, so the index is rebuilt from the
// block. The index of the block's blocks by content (hash_records.cpp)
// follows the same edits.
void hash_settle_index(const Cell* s) {
    if (!s->data3) return;
    (void)node_buffer(s->data2);  // closes the gap
    hash_records_drop(s);
    hashtable_reset(s->data3, 0);
    series_clear_flags(s->data2, SERIES_INDEX_STALE);
}

void series_gap_edited(const Cell* s) {
    if (s->is(TYPE_HASH) && s->data3) series_set_flags(s->data2, SERIES_INDEX_STALE);
}

void series_hash_edited(Cell* s, uint32_t at, uint32_t removed, uint32_t inserted) {
    if (!s->is(TYPE_HASH) || !s->data3) return;
    // A stale index is built again whole, this edit included.
    if (series_flags(s->data2) & SERIES_INDEX_STALE) return hash_settle_index(s);
    uint32_t len = node_cell_count(s->data2);
    if (inserted == 0 && at == len) {
        hashtable_forget_cells(s->data3, at, removed);
        return;
    }
    bool appended = removed == 0 && uint64_t(at) + inserted == len;
    bool in_place = removed == inserted && uint64_t(at) + inserted <= len && inserted <= len / 4;
    if (!appended && !in_place) {
        hash_records_drop(s);
        hashtable_reset(s->data3, 0);
        return;
    }
    hash_records_added(s, at, inserted);
    if (!appended) hashtable_forget_cells(s->data3, at, removed);
    for (uint32_t i = at; i < at + inserted && i < node_cell_count(s->data2); i++) {
        int code;
        hashtable_put_key(s->data3, node_cells(s->data2) + i, &code);
        if (code == HASH_PUT_REBUILT) return;  // the rebuild indexed every cell
    }
}

Cell* hash_index_block(Cell* cell) {
    cell_set_type(cell, TYPE_HASH);
    cell->data3 = 0;
    uint32_t cells = node_cell_count(cell->data2);
    Off table = hashtable_make(std::max<uint32_t>(cells, 1), cell, HASH_KIND_BLOCK, 0);
    cell->data3 = table;
    return cell;
}

namespace {

// A copy of the whole hash (rooted) into `dest` (rooted): the table is
// copied for the new block rather than built again.
Cell* copy_whole(const Cell* hash, Cell* dest) {
    series_copy_range(hash, 0, int32_t(node_cell_count(hash->data2)), dest, TYPE_BLOCK);
    Off table = hashtable_copy_for_block(hash->data3, dest->data2);
    cell_set(dest, TYPE_HASH, 0, dest->data2, table);
    return dest;
}

}  // namespace

Cell* hash_copy(Cell* series, Cell* dest, const Cell* part, bool deep, const Cell* types) {
    hash_settle(series);
    if (!part && !deep && !types && series_index(series) == 0 && series->data3) {
        RootedCell src(series);
        return copy_whole(src.get(), dest);
    }
    block_copy(series, dest, part, deep, types);
    dest->header &= ~CELL_NEW_LINE;
    return hash_index_block(dest);
}

Cell* hash_to(Cell* proto, Cell* spec, int32_t) {
    if (spec->is(TYPE_HASH)) {
        RootedCell src(spec);
        Cell* dest = stack_push_cell();
        hash_copy(src.get(), dest, nullptr, false, nullptr);
        return copy_cell(dest, proto);
    }
    block_to(proto, spec, TYPE_BLOCK);
    return hash_index_block(proto);
}

Cell* hash_make(Cell* proto, Cell* spec, int32_t type) {
    uint32_t from = spec->type();
    if (from == TYPE_HASH) return hash_to(proto, spec, type);
    if (from != TYPE_INTEGER && from != TYPE_FLOAT && !type_block_family(from)) return hash_to(proto, spec, type);
    block_make(proto, spec, TYPE_BLOCK);
    return hash_index_block(proto);
}

int32_t hash_mold(const Cell* value, Cell* buffer, bool only, bool all, bool flat, const Cell* part, int32_t limit,
                  int32_t indent) {
    if (!only) {
        string_append_ascii(buffer, "make hash! ", 11);
        limit -= 11;
    }
    return block_mold(value, buffer, only, all, flat, part, limit, indent);
}

namespace {

// The key test of hash! and map! tables: the comparison action, asked of the
// key. The table's walk holds pointers into its buffers, so the comparison
// runs held; an error it raises (two vectors of different element types) is
// raised on when the walk is a lookup, and makes the two keys unequal when
// it is an insertion, which must leave the index whole.
bool key_test(const Cell* stored, const Cell* key, uint32_t op, bool quiet) {
    int32_t asked = int32_t(key_test_operator(key, op));
    bool equal = false;
    KelThrow failed;
    if (!run_held([&] { equal = compare_cells(key, stored, asked) == 0; }, &failed)) return equal;
    if (quiet && failed.code == EXIT_ERROR) return false;
    raise_held(failed);
}

}  // namespace

void hash_init() {
    TypeRow(TYPE_HASH)
        .set<ACT_MAKE>(hash_make)
        .set<ACT_TO>(hash_to)
        .set<ACT_MOLD>(hash_mold)
        .set<ACT_COPY>(hash_copy)
        // block!'s own sort and trim report their edits, so the index follows.
        .set<ACT_SORT>(block_sort)
        .set<ACT_TRIM>(block_trim)
        .inherit({ACT_REFLECT, ACT_FORM, ACT_EVAL_PATH, ACT_COMPARE, ACT_APPEND, ACT_AT, ACT_BACK, ACT_CHANGE,
                  ACT_CLEAR, ACT_FIND, ACT_HEAD, ACT_HEAD_Q, ACT_INDEX_Q, ACT_INSERT, ACT_LENGTH_Q, ACT_MOVE,
                  ACT_NEXT, ACT_PICK, ACT_POKE, ACT_PUT, ACT_REMOVE, ACT_REVERSE, ACT_SELECT, ACT_SKIP, ACT_SWAP,
                  ACT_TAIL, ACT_TAIL_Q, ACT_TAKE, ACT_MODIFY})
        .commit();
    if (g_hash_seams.key_test == hash_default_key_test) g_hash_seams.key_test = key_test;
    hash_records_init();
    key_hashes_init();
}

}  // namespace kel
