// The reactive framework's index (see reactive_index.h).
//
// One table is indexed at a time: the block last asked about, held as a
// collector root so that its node is never another series' while the index
// names it. The index keeps a copy of the table's cells as it last read them
// and gives each relation an id, ascending in table order (an append takes
// the next one, a removal keeps the others'), so that a removal moves no
// other relation's id: the ids in table order (`ids`, where a binary search
// finds a relation's place), and lists of ids in ascending order by source
// field (the source's identity and the field's spelling, case ignored, as
// `=` compares words), by source, and by the identity of all four cells (the
// hash that agrees with `same?`).
//
// It keeps step with the table thus:
//  - its own edits (relation-add appending, relation-remove taking whole
//    relations at a boundary) update it in place;
//  - any other change shows in the log of watched series (runtime/core/
//    key_watch.h): the table is then compared with the copy, and an append
//    or a removal of whole relations at a boundary is followed in place;
//    any other edit has it built again. A collection that renumbers nodes
//    changes the bits of the cells that name them, so it is such an edit.
// Every answer is a function of the cells' bits and of the symbol table,
// which only grows: a cell that equals the copy's in its bits answers as the
// copy's did, whatever it refers to now.
//
// A table the index cannot describe (a length that is no multiple of four,
// a source that is no object!, a field that is no word!) is left to the
// caller's walk, and so is the plain mode, an owned table (its owner hears of
// each edit) and a table that is not a block!.
#include "library/reactive_index.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "library/routines.h"
#include "runtime/core/gc.h"
#include "runtime/core/key_watch.h"
#include "runtime/core/plain_mode.h"
#include "runtime/core/symbols.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/series.h"
#include "runtime/eval/actions.h"
#include "runtime/eval/natives/value_natives.h"

namespace kel {

namespace {

constexpr Cell kNone = {TYPE_NONE, 0, 0, 0};

using Ids = std::vector<uint64_t>;  // relation ids, ascending

// A vector whose removals near the front move the front instead of the
// rest: taking the table's relations from its head, one by one, then costs
// no more than taking them from its tail.
template <typename T>
class Rows {
public:
    size_t size() const { return items_.size() - front_; }
    T& operator[](size_t i) { return items_[front_ + i]; }
    const T* data() const { return items_.data() + front_; }
    const T* begin() const { return data(); }
    const T* end() const { return items_.data() + items_.size(); }
    void push_back(const T& item) { items_.push_back(item); }
    void append(const T* first, const T* last) { items_.insert(items_.end(), first, last); }
    void clear() {
        items_.clear();
        front_ = 0;
    }
    void erase(size_t first, size_t count) {
        auto at = items_.begin() + ptrdiff_t(front_ + first);
        if (first < size() - first - count) {
            std::move_backward(items_.begin() + ptrdiff_t(front_), at, at + ptrdiff_t(count));
            front_ += count;
            // The room left at the front is given back once it outgrows the rows.
            if (front_ > size()) {
                items_.erase(items_.begin(), items_.begin() + ptrdiff_t(front_));
                front_ = 0;
            }
        } else {
            items_.erase(at, at + ptrdiff_t(count));
        }
    }

private:
    std::vector<T> items_;
    size_t front_ = 0;
};

struct Relation {
    uint32_t source;  // the object's identity (what same? compares of it)
    uint32_t field;   // the canonical symbol of the field word
    uint64_t identity;
};

// A block! or function! value as `find/same` tells it apart: a block by
// its buffer and position, a function by its identity.
struct ValueKey {
    uint32_t type, a, b;
    bool operator==(const ValueKey&) const = default;
};
struct ValueKeyHash {
    size_t operator()(const ValueKey& k) const {
        return size_t((uint64_t(k.a) << 32 | k.b) * 0x9E3779B97F4A7C15ull ^ k.type);
    }
};
bool value_key(const Cell* c, ValueKey* key) {
    if (c->is(TYPE_BLOCK)) *key = {TYPE_BLOCK, c->data2, c->data1};
    else if (c->is(TYPE_FUNCTION)) *key = {TYPE_FUNCTION, c->data3, 0};
    else return false;
    return true;
}

struct Index {
    Cell table = kNone;  // a collector root
    bool stamped = false;
    uint32_t era = 0;
    size_t log_size = 0;
    bool describable = false;
    Rows<Cell> cells;
    Rows<Relation> relations;  // in table order
    Rows<uint64_t> ids;        // in table order
    uint64_t next_id = 0;
    std::unordered_map<uint64_t, Ids> by_field;
    std::unordered_map<uint32_t, Ids> by_source;
    std::unordered_map<uint64_t, Ids> by_identity;
    // The cells holding each block! and function! value, as id * 4 + column.
    std::unordered_map<ValueKey, Ids, ValueKeyHash> by_value;
};

Index g_index;

void mark_table() { gc_mark_cells(&g_index.table, &g_index.table + 1); }

uint64_t field_key(uint32_t source, uint32_t field) { return uint64_t(source) << 32 | field; }

bool describable_relation(const Cell* c) { return c[0].is(TYPE_OBJECT) && c[1].is(TYPE_WORD); }

uint64_t identity_of(const Cell* c) {
    uint64_t h = 0;
    for (int i = 0; i < 4; i++) h = (h ^ natives_same_hash(c + i)) * 0x100000001B3ull;
    return h;
}

bool same_relation(const Cell* a, const Cell* b) {
    for (int i = 0; i < 4; i++)
        if (!natives_same_values(a + i, b + i)) return false;
    return true;
}

// Notes the next relation of the copy in the lists.
void note_relation() {
    size_t k = g_index.relations.size();
    const Cell* c = &g_index.cells[k * 4];
    Relation r{c[0].data1, symbol_resolve(c[1].data2), identity_of(c)};
    uint64_t id = g_index.next_id++;
    g_index.relations.push_back(r);
    g_index.ids.push_back(id);
    g_index.by_field[field_key(r.source, r.field)].push_back(id);
    g_index.by_source[r.source].push_back(id);
    g_index.by_identity[r.identity].push_back(id);
    ValueKey key;
    for (uint64_t column = 0; column < 4; column++)
        if (value_key(c + column, &key)) g_index.by_value[key].push_back(id * 4 + column);
}

template <typename Map, typename Key>
void forget_in(Map& map, Key key, uint64_t id) {
    auto it = map.find(key);
    Ids& list = it->second;
    list.erase(std::lower_bound(list.begin(), list.end(), id));
    if (list.empty()) map.erase(it);
}

// Takes relations [first, first + count) out of the copy and the lists.
void forget_relations(uint32_t first, uint32_t count) {
    for (uint32_t k = first; k < first + count; k++) {
        const Relation& r = g_index.relations[k];
        uint64_t id = g_index.ids[k];
        forget_in(g_index.by_field, field_key(r.source, r.field), id);
        forget_in(g_index.by_source, r.source, id);
        forget_in(g_index.by_identity, r.identity, id);
        ValueKey key;
        for (uint64_t column = 0; column < 4; column++)
            if (value_key(&g_index.cells[size_t(k) * 4 + column], &key)) forget_in(g_index.by_value, key, id * 4 + column);
    }
    g_index.relations.erase(first, count);
    g_index.ids.erase(first, count);
    g_index.cells.erase(size_t(first) * 4, size_t(count) * 4);
}

// The place in the table of the relation `id`.
uint32_t place_of(uint64_t id) {
    return uint32_t(std::lower_bound(g_index.ids.begin(), g_index.ids.end(), id) - g_index.ids.begin());
}

// The ids from the relation at place `from` on (the table's tail: none).
uint64_t id_at(uint32_t from) { return from < g_index.ids.size() ? g_index.ids[from] : UINT64_MAX; }

// Appends cells to the copy and notes the relations they make; false when
// one cannot be described.
bool append_relations(const Cell* now, uint32_t count) {
    g_index.cells.append(now, now + count);
    for (uint32_t k = uint32_t(g_index.relations.size()); size_t(k) * 4 < g_index.cells.size(); k++) {
        if (!describable_relation(&g_index.cells[size_t(k) * 4])) return false;
        note_relation();
    }
    return true;
}

void rebuild(const Cell* now, uint32_t count) {
    g_index.cells.clear();
    g_index.relations.clear();
    g_index.ids.clear();
    g_index.by_field.clear();
    g_index.by_source.clear();
    g_index.by_identity.clear();
    g_index.by_value.clear();
    g_index.describable = count % 4 == 0 && append_relations(now, count);
    if (!g_index.describable) {
        g_index.cells.clear();
        g_index.cells.append(now, now + count);
    }
}

bool same_bits(const Cell* a, const Cell* b, uint32_t count) {
    return count == 0 || std::memcmp(a, b, size_t(count) * sizeof(Cell)) == 0;
}

// The table changed since the copy was taken: an append, or a removal of
// whole relations at a boundary, is followed; anything else rebuilds.
void follow(const Cell* now, uint32_t count) {
    const Cell* old = g_index.cells.data();
    uint32_t size = uint32_t(g_index.cells.size());
    if (!g_index.describable) return rebuild(now, count);
    uint32_t prefix = 0;
    while (prefix < std::min(count, size) && same_bits(now + prefix, old + prefix, 1)) prefix++;
    if (count == size && prefix == size) return;
    if (count > size && prefix == size && (count - size) % 4 == 0) {
        if (!append_relations(now + size, count - size)) rebuild(now, count);
        return;
    }
    if (count < size && (size - count) % 4 == 0) {
        // Whatever removal at a boundary at or before the first difference
        // made this table, taking the cells at the last such boundary makes
        // it too.
        uint32_t at = prefix / 4 * 4, removed = size - count;
        if (same_bits(now + at, old + at + removed, count - at)) return forget_relations(at / 4, removed / 4);
    }
    rebuild(now, count);
}

// The table's cells now.
void read_table(const Cell** cells, uint32_t* count) {
    const SeriesBuf* b = node_buffer(g_index.table.data2);
    *cells = buf_cells(b);
    *count = (b->tail - b->head) >> 4;
}

void stamp() {
    key_watch(g_index.table.data2);
    g_index.era = key_log_era();
    g_index.log_size = key_log_size();
    g_index.stamped = true;
}

// Whether the index may answer for `table`, a series value.
bool indexable(const Cell* table) {
    return !g_plain_mode && table->is(TYPE_BLOCK) && !(series_flags(table->data2) & SERIES_OWNED);
}

// Brings the index into step with the block `table`.
void sync(const Cell* table) {
    static bool rooted = (gc_add_root_callback(mark_table), true);
    (void)rooted;
    Off node = table->data2;
    bool other = !g_index.table.is(TYPE_BLOCK) || g_index.table.data2 != node;
    if (other) {
        g_index.table = *table;
        g_index.table.data1 = 0;
    }
    const Cell* now;
    uint32_t count;
    read_table(&now, &count);  // closes a gap a walk left in it
    if (other) rebuild(now, count);
    else if (!g_index.stamped || key_changed_since(node, g_index.era, g_index.log_size)) follow(now, count);
    stamp();
}

// After an edit of the index's own, which allocates: a collection meanwhile
// that renumbered nodes (the log's era moved on) changed the bits of cells,
// and the index is built again.
bool renumbered(uint32_t era) {
    if (key_log_era() == era) return false;
    const Cell* now;
    uint32_t count;
    read_table(&now, &count);
    rebuild(now, count);
    stamp();
    return true;
}

// The relation number of a position at a boundary, or -1.
int64_t boundary_of(const Cell* pos) { return pos->data1 % 4 ? -1 : int64_t(pos->data1 / 4); }

}  // namespace

const Cell* lib_relation_next(Cell* const* args, uint32_t) {
    const Cell *pos = args[0], *obj = args[1], *field = args[2];
    int64_t from = boundary_of(pos);
    if (!indexable(pos) || !obj->is(TYPE_OBJECT) || from < 0) return routine_return_logic(false);
    sync(pos);
    if (!g_index.describable) return routine_return_logic(false);
    const Ids* list = nullptr;
    if (field->is(TYPE_WORD) || field->is(TYPE_SET_WORD)) {
        auto it = g_index.by_field.find(field_key(obj->data1, symbol_resolve(field->data2)));
        if (it != g_index.by_field.end()) list = &it->second;
    } else {
        auto it = g_index.by_source.find(obj->data1);
        if (it != g_index.by_source.end()) list = &it->second;
    }
    if (!list) return routine_return(kNone);
    auto at = std::lower_bound(list->begin(), list->end(), id_at(uint32_t(from)));
    if (at == list->end()) return routine_return(kNone);
    Cell found = *pos;
    cell_clear_newline(&found);
    found.data1 = place_of(*at) * 4;
    return routine_return(found);
}

const Cell* lib_relation_find(Cell* const* args, uint32_t) {
    const Cell *pos = args[0], *value = args[1];
    ValueKey key;
    if (!indexable(pos) || !value_key(value, &key)) return routine_return_logic(false);
    sync(pos);
    if (!g_index.describable) return routine_return_logic(false);
    auto it = g_index.by_value.find(key);
    uint32_t place = pos->data1 / 4;
    if (it == g_index.by_value.end() || place >= g_index.ids.size()) return routine_return(kNone);
    uint64_t from = g_index.ids[place] * 4 + pos->data1 % 4;
    auto at = std::lower_bound(it->second.begin(), it->second.end(), from);
    if (at == it->second.end()) return routine_return(kNone);
    Cell found = *pos;
    cell_clear_newline(&found);
    found.data1 = place_of(*at / 4) * 4 + uint32_t(*at % 4);
    return routine_return(found);
}

const Cell* lib_relation_add(Cell* const* args, uint32_t) {
    Cell relation[4] = {*args[1], *args[2], *args[3], *args[4]};
    int64_t from = boundary_of(args[0]);
    if (!indexable(args[0]) || from < 0 || !describable_relation(relation)) return routine_return_logic(false);
    RootedCell table(args[0]);
    sync(table.get());
    if (!g_index.describable) return routine_return_logic(false);
    if (auto it = g_index.by_identity.find(identity_of(relation)); it != g_index.by_identity.end()) {
        for (auto id = std::lower_bound(it->second.begin(), it->second.end(), id_at(uint32_t(from)));
             id != it->second.end(); ++id)
            if (same_relation(&g_index.cells[size_t(place_of(*id)) * 4], relation)) return routine_return_logic(true);
    }
    uint32_t era = g_index.era;
    RootedCell kept[4] = {RootedCell(&relation[0]), RootedCell(&relation[1]), RootedCell(&relation[2]),
                          RootedCell(&relation[3])};
    // As `append table reduce [...]` puts them: without new-line marks.
    for (RootedCell& c : kept) {
        cell_clear_newline(c.get());
        block_append_value(table.get(), c.get());
    }
    if (renumbered(era)) return routine_return_logic(true);
    const Cell* now;
    uint32_t count;
    read_table(&now, &count);
    append_relations(now + count - 4, 4);
    stamp();
    return routine_return_logic(true);
}

const Cell* lib_relation_remove(Cell* const* args, uint32_t) {
    int64_t at = boundary_of(args[0]);
    if (!indexable(args[0]) || at < 0) return routine_return_logic(false);
    RootedCell pos(args[0]);
    sync(pos.get());
    if (!g_index.describable || size_t(at) >= g_index.relations.size()) return routine_return_logic(false);
    uint32_t era = g_index.era;
    Cell part{TYPE_INTEGER, 0, 4, 0};
    action_fn<ACT_REMOVE>(pos->type())(pos.get(), &part, nullptr);
    if (renumbered(era)) return routine_return_logic(true);
    forget_relations(uint32_t(at), 1);
    stamp();
    return routine_return_logic(true);
}

}  // namespace kel
