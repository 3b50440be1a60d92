// map!: construction, lookup and update, removal, comparison, text forms and
// the services of extend and foreach. The cell layout and invariants are in
// map.h.
//
// Lookups go straight to the hash table; the block is only walked by the
// actions that visit every entry (mold, reflect, compare, foreach, copy).
// Anything that allocates may move the block's buffer, so those walks go by
// cell index and re-read the buffer through the map's node.
#include "runtime/datatypes/map.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "runtime/core/cycles.h"
#include "runtime/core/datatype.h"
#include "runtime/core/error.h"
#include "runtime/core/halt.h"
#include "runtime/core/gc.h"
#include "runtime/core/hashtable.h"
#include "runtime/core/symbols.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/key_hashes.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/natives/value_natives.h"
#include "runtime/eval/stack.h"
#include "runtime/loader/lexer_values.h"

namespace kel {

namespace {

constexpr uint64_t kMaxMapCells = 0x7FFFFFF0 / 16;

inline uint32_t cells_in(Off block) { return node_cell_count(block); }
inline const Cell* cell_at(Off block, uint32_t i) { return node_cells(block) + i; }
inline Cell* cell_edit(Off block, uint32_t i) { return node_cells_edit(block) + i; }
// A pair is live while its value cell has a type.
inline bool live_at(Off block, uint32_t key_index) { return cell_at(block, key_index + 1)->header != 0; }

inline bool word_key_type(uint32_t t) { return t >= TYPE_WORD && t <= TYPE_GET_WORD; }
inline bool text_key_type(uint32_t t) { return type_string_family(t) || t == TYPE_BINARY; }

inline uint32_t lookup_mode(bool case_, bool same = false) {
    return same ? HASH_SAME : case_ ? HASH_STRICT : HASH_EQUAL;
}

[[noreturn]] void raise_bad_key(const Cell* accessed, const Cell* key) {
    Cell dt;
    datatype_set(&dt, key->type());
    error_raise(ErrCat::Script, "invalid-path", accessed, &dt);
}

inline void check_key(const Cell* accessed, const Cell* key) {
    uint32_t t = key->type();
    if (t != TYPE_STRING && t != TYPE_INTEGER && !map_valid_key_q(t)) raise_bad_key(accessed, key);
}

// Room for `extra` more cells after the block's tail, so that a pair is
// written whole or not at all.
void reserve_cells(Off block, uint64_t extra) {
    SeriesBuf* b = series_edit(block);
    uint64_t need = uint64_t(b->used_bytes()) + extra * 16;
    if (uint64_t(b->head) + need <= b->data_end()) return;
    if (need > kMaxMapCells * 16) error_raise(ErrCat::Internal, "no-memory");
    series_expand(b, static_cast<int64_t>(std::min<uint64_t>(need * 2, kMaxMapCells * 16)));
}

// Of the stored keys equal? to `key` that `pick` accepts, the first live one
// in the block's order; else the first removed one; else null.
template <typename Pick> Cell* first_entry(const Cell* map, const Cell* key, Pick pick) {
    Cell *live = nullptr, *removed = nullptr;
    HashCursor cursor;
    while (Cell* other = hashtable_get_from(map->data3, key, &cursor)) {
        if (!pick(other)) continue;
        Cell*& first = other[1].header != 0 ? live : removed;
        if (!first || other < first) first = other;
    }
    return live ? live : removed;
}

// The entry of a key equal? to `key`, whose lookup found the removed entry
// `hit` first: a live variant when there is one.
__attribute__((noinline)) Cell* live_variant(const Cell* map, const Cell* key, Cell* hit) {
    Cell* first = first_entry(map, key, [](const Cell*) { return true; });
    return first && first[1].header != 0 ? first : hit;
}

// A key holding a NaN under strict-equal?, which never matches a NaN: the
// stored key it is but for its NaNs.
__attribute__((noinline)) Cell* nan_entry(const Cell* map, const Cell* key) {
    return first_entry(map, key, [&](const Cell* stored) { return key_same_but_nan(stored, key); });
}

// The key cell of the entry of `key` under `mode`: the first live entry in
// the block's order whose key matches, else a removed entry's, else null
// (the table's lookup answers with the first match in the block's order).
// Under equal? a case variant or a near value of a removed key may be live,
// so a removed first answer looks further.
inline Cell* find_entry(const Cell* map, const Cell* key, uint32_t mode) {
    Cell* hit = mode == HASH_SAME ? hashtable_get(map->data3, key, 0, 1, mode)
                                  : hashtable_get_keyed(map->data3, key, mode);
    if (__builtin_expect(hit && (hit[1].header != 0 || mode != HASH_EQUAL), 1)) return hit;
    if (!hit) return mode == HASH_STRICT && key_holds_nan(key) ? nan_entry(map, key) : nullptr;
    return live_variant(map, key, hit);
}

// The key as the map hands it out, into the rooted `out`: a set-word as a
// word!, a text or binary as a copy of its own (a key changed in place would
// no longer be found under its hash).
void key_out(const Cell* stored, Cell* out) {
    *out = *stored;
    out->header &= ~CELL_NEW_LINE;
    uint32_t t = out->type();
    if (t == TYPE_SET_WORD) cell_set_type(out, TYPE_WORD);
    else if (text_key_type(t)) series_copy_range(out, std::max(series_index(out), 0), series_length(out), out, t);
}

// Appends a pair (both cells rooted) and indexes its key, which matches no
// stored key under strict-equal?. A failure while indexing takes the pair
// out again, so the block never keeps a pair the table does not know.
void append_entry(const Cell* map, const Cell* key, const Cell* value) {
    reserve_cells(map->data2, 2);
    SeriesBuf* b = series_edit(map->data2);
    uint32_t at = b->used_bytes() / 16;
    Cell* cells = buf_cells(b) + at;
    cells[0] = *key;
    cells[1] = *value;
    cells[1].header &= ~CELL_NEW_LINE;
    b->tail += 32;
    try {
        hashtable_put_absent(map->data3, cell_at(map->data2, at));
    } catch (...) {
        SeriesBuf* now = series_edit(map->data2);
        now->tail = now->head + at * 16;
        throw;
    }
}

// Stores a value into the entry whose key cell is `entry`, reviving it when
// it was removed. Nothing allocates here.
void set_entry(const Cell* map, Cell* entry, const Cell* value) {
    series_edit(map->data2);  // tells the guards; moves nothing, so `entry` holds
    if (entry[1].header == 0) hashtable_record(map->data3)->entries++;
    entry[1] = *value;
    entry[1].header &= ~CELL_NEW_LINE;
}

// Normalises the keys of the pairs of the rooted block in place and clears
// every new-line flag; `accessed` names the value in errors.
void normalize_block(const Cell* block, const Cell* accessed, bool copy_texts) {
    uint32_t head = uint32_t(std::max(series_index(block), 0));
    uint32_t n = cells_in(block->data2);
    if (head > n) head = n;
    if ((n - head) % 2) error_raise(ErrCat::Script, "invalid-arg", accessed);
    for (uint32_t i = head; i < n; i += 2) check_key(accessed, cell_at(block->data2, i));
    HaltMarks marks;  // the block is a new map's: Ctrl-C may halt between pairs
    for (uint32_t i = head; i < n && i < cells_in(block->data2); i += 2) {
        marks.pass(i);
        Cell* at = cell_edit(block->data2, i);
        at[1].header &= ~CELL_NEW_LINE;
        if (!copy_texts && !word_key_type(at->type())) {
            at->header &= ~CELL_NEW_LINE;
            continue;
        }
        RootedCell key(at);
        map_normalize_key(key.get(), accessed);
        if (i < cells_in(block->data2)) *cell_edit(block->data2, i) = *key;
    }
}

// A new block of the live pairs of `map` (rooted), written into `out`.
Cell* live_pairs(const Cell* map, Cell* out) {
    block_make_at(out, int32_t(std::max<uint32_t>(2 * map_count(map), 1)));
    Off block = map->data2;
    GcRootNode keep(&block);
    HaltMarks marks;  // `out` is new: Ctrl-C may halt between pairs
    for (uint32_t i = 0; i + 1 < cells_in(block); i += 2) {
        marks.pass(i);
        if (!live_at(block, i)) continue;
        Cell pair[2] = {*cell_at(block, i), *cell_at(block, i + 1)};
        GcRootCell keep_pair(pair, 2);
        block_append_value(out, &pair[0]);
        block_append_value(out, &pair[1]);
    }
    return out;
}

// A map keeps its removed pairs (a key put again takes its old place) until
// they outnumber its live ones and this many: then they leave the block,
// so a map that keeps putting and removing keys stays as large as what it
// holds. Decided by the counts alone, on both roads alike.
constexpr uint32_t kRemovedKept = 8;

// A foreach over a map keeps its place as the cell index in its own map
// cell on the data stack (the only map cells whose head is not 0). After
// the pairs of `block` moved down, each such place moves with its pair:
// `live_before[p]` is the number of live pairs before old pair p (p up to
// the old pair count); a place inside a pair that left goes to the pair
// after it.
void move_foreach_places(Off block, const std::vector<uint32_t>& live_before) {
    uint32_t pairs = uint32_t(live_before.size() - 1);
    for (Cell* c = g_stack.data_bottom; c < g_stack.top; c++) {
        if (!c->is(TYPE_MAP) || c->data2 != block || c->data1 == 0) continue;
        uint32_t p = std::min(c->data1 / 2, pairs);
        bool inside_live = c->data1 % 2 && p < pairs && live_before[p + 1] > live_before[p];
        c->data1 = 2 * live_before[p] + (inside_live ? 1 : 0);
    }
}

// After `block` was emptied, a foreach under way goes on with the pairs put
// after that, from the first: as if every pair had been removed and dropped.
void restart_foreach_places(Off block) {
    for (Cell* c = g_stack.data_bottom; c < g_stack.top; c++)
        if (c->is(TYPE_MAP) && c->data2 == block) c->data1 = 0;
}

bool foreach_over(Off block) {
    for (const Cell* c = g_stack.data_bottom; c < g_stack.top; c++)
        if (c->is(TYPE_MAP) && c->data2 == block && c->data1 != 0) return true;
    return false;
}

// Drops the removed pairs of `map` once there are enough of them: the live
// pairs move down in their order and the table indexes them afresh.
// Nothing here runs Kel code.
void drop_removed_pairs(const Cell* map) {
    Off block = map->data2;
    uint32_t pairs = cells_in(block) / 2, live = map_count(map);
    if (pairs - live <= std::max(live, kRemovedKept)) return;
    std::vector<uint32_t> live_before;
    bool places = foreach_over(block);
    if (places) live_before.reserve(pairs + 1);
    SeriesBuf* b = series_edit(block);
    Cell* cells = buf_cells(b);
    uint32_t kept = 0;
    for (uint32_t p = 0; p < pairs; p++) {
        if (places) live_before.push_back(kept);
        if (cells[2 * p + 1].header == 0) continue;
        if (kept != p) std::memcpy(&cells[2 * kept], &cells[2 * p], 32);
        kept++;
    }
    if (places) live_before.push_back(kept);
    b->tail = b->head + kept * 32;
    hashtable_map_reindex(map->data3);
    if (places) move_foreach_places(map->data2, live_before);  // the node as the collector left it
}

// The raw comparison of two values for equality under `op`: a type without
// a compare entry equals only an identical cell.
bool values_equal(const Cell* a, const Cell* b, int32_t op) {
    if (!action_entry(a->type(), ACT_COMPARE)) return std::memcmp(a, b, sizeof(Cell)) == 0;
    return actions_compare_values(a, b, op) == 0;
}

}  // namespace

// ---- the services ---------------------------------------------------------------------

bool map_valid_key_q(uint32_t type) { return lexer_map_key_type_q(type); }

void map_normalize_key(Cell* key, const Cell* accessed) {
    check_key(accessed, key);
    key->header &= ~CELL_NEW_LINE;
    uint32_t t = key->type();
    if (word_key_type(t)) cell_set_type(key, TYPE_SET_WORD);
    else if (text_key_type(t)) series_copy_range(key, std::max(series_index(key), 0), series_length(key), key, t);
}

Cell* map_make_at(Cell* cell, const Cell* block, uint32_t size, bool copy_texts) {
    RootedCell held;
    if (block) {
        *held = *block;
        normalize_block(held.get(), block, copy_texts);
        if (series_index(held.get()) > 0) {
            // The pairs become the block from its first cell.
            int32_t head = series_index(held.get());
            series_copy_range(held.get(), head, series_length(held.get()), held.get(), TYPE_BLOCK);
        }
        size = cells_in(held->data2);
    } else {
        if (size > kMaxMapCells) error_raise(ErrCat::Internal, "no-memory");
        block_make_at(held.get(), int32_t(std::max<uint32_t>(size, 2)));
    }
    held->data1 = 0;
    Off table = hashtable_make(std::max<uint32_t>(size / 2, 1), held.get(), HASH_KIND_MAP, 0);
    cell_set(cell, TYPE_MAP, 0, held->data2, table);
    return cell;
}

void map_index_pairs(Cell* map) {
    normalize_block(map, map, false);
    hashtable_put_all(map->data3, 0, 2);
}

Cell* map_push(const Cell* map) { return stack_push(map); }

uint32_t map_count(const Cell* map) { return hashtable_record(map->data3)->entries; }

const Cell* map_select_value(const Cell* map, const Cell* key, bool case_) {
    check_key(map, key);
    Cell* entry = find_entry(map, key, lookup_mode(case_));
    return entry && entry[1].header != 0 ? entry + 1 : nullptr;
}

void map_put_value(Cell* map, const Cell* key, const Cell* value, bool case_) {
    check_key(map, key);
    Cell* entry = find_entry(map, key, lookup_mode(case_));
    // A removed entry comes back as a live one would be found: under equal?
    // the key's own spelling when that was removed too, else the variant met
    // first, which keeps its spelling and place.
    if (entry && entry[1].header == 0 && !case_)
        if (Cell* own = find_entry(map, key, HASH_STRICT)) entry = own;
    if (entry) {
        set_entry(map, entry, value);
        return;
    }
    RootedCell k(key), v(value);
    map_normalize_key(k.get(), map);
    append_entry(map, k.get(), v.get());
}

void map_extend_from_block(Cell* map, const Cell* spec, bool case_) {
    RootedCell pairs(spec);
    if (spec->is(TYPE_MAP)) live_pairs(spec, pairs.get());
    int32_t head = std::max(series_index(pairs.get()), 0);
    uint32_t n = uint32_t(series_length(pairs.get()));
    if (n % 2) error_raise(ErrCat::Script, "invalid-arg", spec);
    for (uint32_t i = 0; i < n; i += 2) check_key(map, cell_at(pairs->data2, head + i));
    reserve_cells(map->data2, n);
    HaltMarks marks;  // Ctrl-C may halt between pairs: each one is put whole
    for (uint32_t i = 0; i + 1 < n && head + i + 1 < cells_in(pairs->data2); i += 2) {
        marks.pass(i);
        Cell pair[2] = {*cell_at(pairs->data2, head + i), *cell_at(pairs->data2, head + i + 1)};
        GcRootCell keep(pair, 2);
        map_put_value(map, &pair[0], &pair[1], case_);
    }
}

bool map_foreach_next(const Cell* words, Cell* map, uint32_t n) {
    Off wnode = words->data2;
    uint32_t first = uint32_t(std::max(series_index(words), 0));
    for (uint32_t i = 0; i < n; i++) {
        Cell w = *cell_at(wnode, first + i);
        if (!word_key_type(w.type())) error_raise(ErrCat::Script, "invalid-arg", &w);
    }
    std::vector<Cell> taken(n, Cell{TYPE_NONE, 0, 0, 0});
    GcRootCell keep(taken.data(), n);
    GcRootNode keep_words(&wnode);
    uint32_t at = map->data1, got = 0;
    while (got < n && at < cells_in(map->data2)) {
        // A removed pair is passed over from wherever the walk meets it: a
        // round of an odd number of words may start on a value cell, whose
        // pair the body before it removed.
        uint32_t key = at & ~1u;
        if (!live_at(map->data2, key)) {
            at = key + 2;
            continue;
        }
        if (at % 2 == 0) key_out(cell_at(map->data2, at), &taken[got]);
        else taken[got] = *cell_at(map->data2, at);
        taken[got].header &= ~CELL_NEW_LINE;
        got++;
        at++;
    }
    map->data1 = at;
    if (got == 0) return false;
    for (uint32_t i = 0; i < n; i++) {
        Cell w = *cell_at(wnode, first + i);
        word_set(&w, &taken[i]);
    }
    return true;
}

// ---- make and to ------------------------------------------------------------------------

namespace {

// A copy of `map` into `dest` (rooted): the block copied from its head, the
// values deeply with `deep`, those of `types` copied with `types`, and the
// table copied for the new block.
Cell* copy_map(const Cell* map, Cell* dest, bool deep, const Cell* types) {
    RootedCell src(map);
    if (deep && cycles_find(src->data2)) {
        cycles_reset();
        error_raise(ErrCat::Internal, "no-cycle");
    }
    uint32_t n = cells_in(src->data2);
    series_copy_range(src.get(), 0, int32_t(n), dest, TYPE_BLOCK);
    if (deep || types) {
        CycleGuard guard(src->data2);
        if (types) {
            block_copy_typed_values(dest, 1, n, 2, deep, types);
        } else {
            for (uint32_t i = 1; i < n && i < cells_in(dest->data2); i += 2) {
                uint32_t t = cell_at(dest->data2, i)->type();
                if (!type_series(t) && t != TYPE_MAP) continue;
                RootedCell v(cell_at(dest->data2, i)), copy;
                action_fn<ACT_COPY>(t)(v.get(), copy.get(), nullptr, true, nullptr);
                if (i < cells_in(dest->data2)) *cell_edit(dest->data2, i) = *copy;
            }
        }
    }
    Off table = hashtable_copy_for_block(src->data3, dest->data2);
    cell_set(dest, TYPE_MAP, 0, dest->data2, table);
    return dest;
}

Cell* make_or_to(Cell* proto, Cell* spec, bool make) {
    uint32_t from = spec->type();
    RootedCell out;
    if (from == TYPE_BLOCK || from == TYPE_PAREN || from == TYPE_HASH) {
        int32_t head = std::max(series_index(spec), 0);
        int32_t len = series_length(spec);
        if (len % 2) error_raise(ErrCat::Script, "invalid-arg", spec);
        series_copy_range(spec, head, len, out.get(), TYPE_BLOCK);
        map_make_at(out.get(), out.get(), 0);
    } else if (make && (from == TYPE_INTEGER || from == TYPE_FLOAT)) {
        double n = from == TYPE_INTEGER ? double(int32_t(spec->data2)) : cell_get_float(spec);
        if (!(n >= 0 && n < 2147483648.0)) error_raise(ErrCat::Script, "out-of-range", spec);
        map_make_at(out.get(), nullptr, uint32_t(std::min<double>(2 * std::max(std::trunc(n), 1.0), kMaxMapCells + 1.0)));
    } else if (from == TYPE_MAP) {
        copy_map(spec, out.get(), false, nullptr);
    } else {
        Cell dt;
        datatype_set(&dt, TYPE_MAP);
        error_raise(ErrCat::Script, "bad-to-arg", &dt, spec);
    }
    return copy_cell(out.get(), proto);
}

}  // namespace

Cell* map_make(Cell* proto, Cell* spec, int32_t) { return make_or_to(proto, spec, true); }
Cell* map_to(Cell* proto, Cell* spec, int32_t) { return make_or_to(proto, spec, false); }

// ---- access -------------------------------------------------------------------------------

const Cell* map_eval_path(Cell* parent, Cell* element, Cell* value, const EvalPathArgs& args) {
    const Cell* accessed = args.path ? args.path : parent;
    if (!map_valid_key_q(element->type())) raise_bad_key(accessed, element);
    if (value) {
        map_put_value(parent, element, value, args.case_);
        return value;
    }
    const Cell* found = map_select_value(parent, element, args.case_);
    return found ? found : block_none_cell();
}

Cell* map_put(Cell* map, Cell* key, Cell* value, bool case_) {
    map_put_value(map, key, value, case_);
    return value;
}

Cell* map_select(Cell* map, Cell* value, const FindArgs& args) {
    check_key(map, value);
    Cell* entry = find_entry(map, value, lookup_mode(args.case_, args.same));
    if (entry && entry[1].header != 0) return entry + 1;
    cell_set(map, TYPE_NONE);
    return map;
}

Cell* map_find(Cell* map, Cell* value, const FindArgs& args) {
    check_key(map, value);
    Cell* entry = find_entry(map, value, lookup_mode(args.case_, args.same));
    if (!entry || entry[1].header == 0) {
        cell_set(map, TYPE_NONE);
        return map;
    }
    RootedCell key;
    key_out(entry, key.get());
    return copy_cell(key.get(), map);
}

Cell* map_remove(Cell* map, const Cell*, const Cell* key) {
    if (!key) error_raise(ErrCat::Script, "missing-arg");
    check_key(map, key);
    Cell* entry = find_entry(map, key, HASH_STRICT);
    if (entry && entry[1].header != 0) {
        hashtable_delete(map->data3, entry);
        cell_set(entry + 1, 0);  // the old value is no longer kept alive
        drop_removed_pairs(map);
    }
    return map;
}

Cell* map_clear(Cell* map) {
    hashtable_clear(map->data3);
    restart_foreach_places(map->data2);
    return map;
}

int32_t map_length_q(const Cell* map) { return int32_t(map_count(map)); }

Cell* map_copy(Cell* map, Cell* dest, const Cell*, bool deep, const Cell* types) {
    return copy_map(map, dest, deep, types);
}

Cell* map_reflect(Cell* map, int32_t field_symbol) {
    uint32_t field = symbol_resolve(uint32_t(field_symbol));
    bool words = field == symbol_resolve(g_sym.words);
    bool values = field == symbol_resolve(g_sym.values);
    bool body = field == symbol_resolve(g_sym.body);
    if (!words && !values && !body) error_raise(ErrCat::Internal, "not-done");
    Off block = map->data2;
    GcRootNode keep(&block);
    uint32_t count = map_count(map);
    Cell* out = block_push_only(int32_t(std::max<uint32_t>(body ? 2 * count : count, 1)));
    HaltMarks marks;  // `out` is new: Ctrl-C may halt between pairs
    for (uint32_t i = 0; i + 1 < cells_in(block); i += 2) {
        marks.pass(i);
        if (!live_at(block, i)) continue;
        RootedCell key, value(cell_at(block, i + 1));
        value->header &= ~CELL_NEW_LINE;
        if (!values) {
            key_out(cell_at(block, i), key.get());
            if (body) {
                cell_set_type(key.get(), cell_at(block, i)->type());
                key->header |= CELL_NEW_LINE;
            }
            block_append_value(out, key.get());
        }
        if (!words) block_append_value(out, value.get());
    }
    return out;
}

// ---- compare ------------------------------------------------------------------------------

namespace {

// Whether every live entry of `a` has an entry of `b` with an equal value,
// both rooted and as long. Comparing values may allocate.
bool entries_match(const Cell* a, const Cell* b, int32_t op) {
    bool strict = op == COMP_STRICT_EQUAL;
    for (uint32_t i = 0; i + 1 < cells_in(a->data2); i += 2) {
        if (!live_at(a->data2, i)) continue;
        Cell pair[2] = {*cell_at(a->data2, i), *cell_at(a->data2, i + 1)};
        GcRootCell keep(pair, 2);
        if (strict) {
            Cell* other = find_entry(b, &pair[0], HASH_STRICT);
            if (!other || other[1].header == 0) return false;
            Cell theirs = other[1];
            GcRootCell keep_theirs(&theirs);
            if (!values_equal(&pair[1], &theirs, COMP_STRICT_EQUAL)) return false;
            continue;
        }
        bool matched = false;
        for (HashCursor cursor; !matched;) {
            Cell* other = hashtable_get_from(b->data3, &pair[0], &cursor);
            if (!other) break;
            if (other[1].header == 0) continue;
            Cell theirs = other[1];
            GcRootCell keep_theirs(&theirs);
            matched = values_equal(&pair[1], &theirs, COMP_EQUAL);
        }
        if (!matched) return false;
    }
    return true;
}

}  // namespace

int32_t map_compare(const Cell* value1, const Cell* value2, int32_t op) {
    if (!value2->is(TYPE_MAP)) return kCompareIncomparable;
    switch (op) {
    case COMP_SORT:
    case COMP_CASE_SORT: return value1->data2 < value2->data2 ? -1 : value1->data2 > value2->data2 ? 1 : 0;
    case COMP_SAME: return value1->data2 == value2->data2 ? 0 : 1;
    case COMP_EQUAL:
    case COMP_NOT_EQUAL:
    case COMP_STRICT_EQUAL:
    case COMP_FIND: break;
    default: return kCompareIncomparable;
    }
    if (value1->data2 == value2->data2) return 0;
    if (int32_t order = cycles_compare_order(value1->data2, value2->data2); order != 2) return order;
    if (map_count(value1) != map_count(value2)) return 1;
    if (map_count(value1) == 0) return 0;
    RootedCell a(value1), b(value2);
    CycleDepthGuard depth;
    cycles_push(a->data2);
    cycles_push(b->data2);
    return entries_match(a.get(), b.get(), op) ? 0 : 1;
}

// ---- form and mold --------------------------------------------------------------------------

namespace {

// Writes the live entries: one a line under the indentation of `indent` + 1
// in a pretty mold, else separated by a newline (form, mold/only) or a space
// (mold/flat). Keys and values are molded.
int32_t mold_entries(const Cell* map, Cell* buffer, bool pretty, bool flat, bool all, const Cell* part, int32_t limit,
                     int32_t indent) {
    Off block = map->data2;
    GcRootNode keep(&block);
    bool first = true;
    for (uint32_t i = 0; i + 1 < cells_in(block); i += 2) {
        if (part && limit <= 0) break;
        halt_poll();  // the text is a mold's own: Ctrl-C may halt between pairs
        if (!live_at(block, i)) continue;
        if (pretty) {
            limit = mold_indent(buffer, indent + 1, limit);
        } else if (!first) {
            string_append_char(buffer, flat ? ' ' : '\n');
            limit--;
        }
        first = false;
        Cell pair[2] = {*cell_at(block, i), *cell_at(block, i + 1)};
        GcRootCell keep_pair(pair, 2);
        limit = actions_mold_call(&pair[0], buffer, false, all, flat, part, limit, indent + 1);
        string_append_char(buffer, ' ');
        limit = actions_mold_call(&pair[1], buffer, false, all, flat, part, limit - 1, indent + 1);
        if (pretty) {
            string_append_char(buffer, '\n');
            limit--;
        }
    }
    return limit;
}

}  // namespace

int32_t map_mold(const Cell* value, Cell* buffer, bool only, bool all, bool flat, const Cell* part, int32_t limit,
                 int32_t indent) {
    if (cycles_depth() && cycles_mold_marker(value, buffer, limit, true)) return limit;
    CycleGuard guard(value->data2);
    bool pretty = !only && !flat;
    bool filled = map_count(value) > 0;
    if (!only) {
        string_append_ascii(buffer, "#[", 2);
        limit -= 2;
        if (filled && pretty) {
            string_append_char(buffer, '\n');
            limit--;
        }
    }
    limit = mold_entries(value, buffer, pretty, flat, all, part, limit, indent);
    if (!only) {
        if (filled && pretty) limit = mold_indent(buffer, indent, limit);
        string_append_char(buffer, ']');
        limit--;
    }
    return limit;
}

int32_t map_form(const Cell* value, Cell* buffer, const Cell* part, int32_t limit) {
    if (cycles_mold_marker(value, buffer, limit, false)) return limit;
    CycleGuard guard(value->data2);
    return mold_entries(value, buffer, false, false, false, part, limit, 0);
}

// ---- registration ---------------------------------------------------------------------------

namespace {

// A map literal: the lexer's block is private and its keys are checked.
void lexer_make_map(Cell* out, const Cell* block) { map_make_at(out, block, 0, false); }

void extend_service(Cell* map, const Cell* spec, bool case_) { map_extend_from_block(map, spec, case_); }

}  // namespace

void map_init() {
    TypeRow(TYPE_MAP)
        .set<ACT_MAKE>(map_make)
        .set<ACT_REFLECT>(map_reflect)
        .set<ACT_TO>(map_to)
        .set<ACT_FORM>(map_form)
        .set<ACT_MOLD>(map_mold)
        .set<ACT_EVAL_PATH>(map_eval_path)
        .set<ACT_COMPARE>(map_compare)
        .set<ACT_CLEAR>(map_clear)
        .set<ACT_COPY>(map_copy)
        .set<ACT_FIND>(map_find)
        .set<ACT_LENGTH_Q>(map_length_q)
        .set<ACT_PUT>(map_put)
        .set<ACT_REMOVE>(map_remove)
        .set<ACT_SELECT>(map_select)
        .commit();
    g_lexer_constructors.make_map = lexer_make_map;
    g_value_services.map_extend = extend_service;
}

}  // namespace kel
