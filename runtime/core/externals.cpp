// External-resource table and value slots.
#include "runtime/core/externals.h"

#include <cstdlib>
#include <cstring>

#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/core/memory.h"
#include "runtime/core/series_access.h"

namespace kel {

// Starts with no table: capacity 0 and both list heads -1.
ExternalTable g_externals = {{}, 0, nullptr, 0, -1, -1};
// Until valslots_init runs, data2 is 0, so valslots_capacity reports 0 and every index is
// rejected.
Cell g_valslots = {TYPE_NONE, 0, 0, 0};
// -1: no free slot yet.
int32_t g_valslots_free_head = -1;

namespace {

// Checks only that the index lies inside the table, not whether the entry is in use.
bool entry_valid(int32_t entry) {
    return entry >= 0 && static_cast<uint32_t>(entry) < g_externals.capacity;
}

// The mark bit plays no part here: in use just means not on the free list.
bool entry_in_use(int32_t entry) {
    return entry_valid(entry) && !(g_externals.entries[entry].flags & EXTERNAL_FREE);
}

// The table grows from 0 to 1000 entries, then 2000, 4000 and so on. The cap keeps every index
// within int32_t. Linking the new half replaces the free head, so this may only run when the free
// list is empty, as in externals_init and externals_add. Entry indexes survive the move, but
// pointers into the old array do not.
void grow_entries() {
    uint32_t old = g_externals.capacity;
    uint64_t grown = old ? uint64_t(old) * 2 : kExternalInitialEntries;
    if (grown > 0x7FFFFFFF) fatal_runtime_error(94);
    void* p = std::realloc(g_externals.entries, grown * sizeof(ExternalEntry));
    if (!p) fatal_runtime_error(94);
    g_externals.entries = static_cast<ExternalEntry*>(p);
    g_externals.capacity = static_cast<uint32_t>(grown);
    externals_link_free(static_cast<int32_t>(old), static_cast<uint32_t>(grown - old));
}

// Unlinks `entry` from the in-use list; `prev` is its predecessor or -1.
void unlink_in_use(int32_t entry, int32_t prev) {
    // `prev` must be the entry's real predecessor. The entry's own `next` is left as is for
    // push_free to overwrite.
    ExternalEntry* e = g_externals.entries;
    if (prev < 0) g_externals.in_use_head = e[entry].next;
    else e[prev].next = e[entry].next;
}

// Kinds are numbered from 1. Kind 0, an unregistered kind, a null object or a kind without a
// weight function all weigh 0.
uint64_t entry_weight(const ExternalEntry& e) {
    uint32_t kind = e.flags & EXTERNAL_KIND_MASK;
    if (kind < 1 || kind > g_externals.kind_count || !e.object) return 0;
    ExternalWeight weight = g_externals.kinds[kind - 1].weight;
    return weight ? weight(e.object) : 0;
}

// Setting the flags to EXTERNAL_FREE alone also clears the kind and the mark.
void push_free(int32_t entry) {
    ExternalEntry& e = g_externals.entries[entry];
    e.flags = EXTERNAL_FREE;
    e.object = nullptr;
    e.next = g_externals.free_head;
    g_externals.free_head = entry;
}

}  // namespace

// Installs the sweep as the collector's hook, drops any earlier table without calling releases,
// and forgets all kinds, so they must be registered again. Ends with 1000 free entries, head 0.
void externals_init() {
    g_gc_sweep_externals = externals_sweep;
    std::free(g_externals.entries);
    g_externals.entries = nullptr;
    g_externals.capacity = 0;
    g_externals.kind_count = 0;
    g_externals.free_head = -1;
    g_externals.in_use_head = -1;
    grow_entries();
}

// The first kind gets 1. At most 20 kinds fit, although the kind mask could hold 255.
uint32_t externals_register_kind(const char* name, ExternalRelease release, ExternalWeight weight) {
    if (g_externals.kind_count == kExternalKindMax) return 0;
    g_externals.kinds[g_externals.kind_count++] = ExternalKind{name, release, weight};
    return g_externals.kind_count;
}

// The kind is masked to 8 bits but not checked against the registered kinds; an unknown kind
// simply weighs 0 and is never released. The first add after init returns 0.
int32_t externals_add(void* object, uint32_t kind) {
    if (g_externals.free_head < 0) {
        // Grown entries are linked from the old capacity on, so allocation
        // continues in the added half.
        grow_entries();
    }
    int32_t entry = g_externals.free_head;
    ExternalEntry& e = g_externals.entries[entry];
    g_externals.free_head = e.next;
    e.flags = kind & EXTERNAL_KIND_MASK;
    e.object = object;
    e.next = g_externals.in_use_head;
    g_externals.in_use_head = entry;
    memory_outside_taken(entry_weight(e));
    return entry;
}

void externals_release(uint32_t kind, void* object) {
    if (kind < 1 || kind > g_externals.kind_count) return;
    ExternalRelease release = g_externals.kinds[kind - 1].release;
    if (release) release(object);
}

// Releases the object but keeps the entry in use, still holding the same pointer.
void externals_release_entry(int32_t entry) {
    if (!entry_in_use(entry)) return;
    const ExternalEntry& e = g_externals.entries[entry];
    externals_release(e.flags & EXTERNAL_KIND_MASK, e.object);
}

// Storing the same pointer again releases nothing.
void externals_set_object(int32_t entry, void* object) {
    if (!entry_in_use(entry)) return;
    ExternalEntry& e = g_externals.entries[entry];
    void* old = e.object;
    e.object = object;
    if (old != object) externals_release(e.flags & EXTERNAL_KIND_MASK, old);
}

// Finding the predecessor walks the in-use list from its head. entry_in_use guarantees the entry
// is on that list, so the walk ends at it.
void externals_remove(int32_t entry, bool release) {
    if (!entry_in_use(entry)) return;
    if (release) externals_release_entry(entry);
    int32_t prev = -1;
    for (int32_t i = g_externals.in_use_head; i >= 0 && i != entry; i = g_externals.entries[i].next) prev = i;
    unlink_in_use(entry, prev);
    push_free(entry);
}

// Returns true only on the first mark of a collection, which tells the caller the entry is newly
// reached. A non-null object replaces the stored one even when the entry was already marked.
bool externals_mark(int32_t entry, void* object) {
    if (!entry_in_use(entry)) return false;
    ExternalEntry& e = g_externals.entries[entry];
    if (object) e.object = object;
    if (e.flags & EXTERNAL_MARK) return false;
    e.flags |= EXTERNAL_MARK;
    return true;
}

// `prev` only advances past kept entries, so each removal unlinks against the right predecessor.
// `next` is saved first because push_free overwrites it. The weights of the kept entries are
// summed and reported.
void externals_sweep() {
    ExternalEntry* e = g_externals.entries;
    int32_t prev = -1;
    int32_t i = g_externals.in_use_head;
    uint64_t held = 0;
    while (i >= 0) {
        int32_t next = e[i].next;
        if (e[i].flags & EXTERNAL_MARK) {
            e[i].flags &= ~EXTERNAL_MARK;
            held += entry_weight(e[i]);
            prev = i;
        } else {
            externals_release(e[i].flags & EXTERNAL_KIND_MASK, e[i].object);
            unlink_in_use(i, prev);
            push_free(i);
        }
        i = next;
    }
    memory_outside_held(held);
}

// A count of 0 leaves the free head as it was. Otherwise the head becomes `first`, dropping
// whatever the list held before.
void externals_link_free(int32_t first, uint32_t count) {
    if (!count) return;
    ExternalEntry* e = g_externals.entries;
    for (uint32_t k = 0; k < count; k++) {
        int32_t i = first + static_cast<int32_t>(k);
        e[i].flags = EXTERNAL_FREE;
        e[i].object = nullptr;
        e[i].next = k + 1 < count ? i + 1 : -1;
    }
    g_externals.free_head = first;
}

// ---- value slots -----------------------------------------------------------

namespace {

// The pointer goes stale whenever the slot block is expanded.
Cell* slot_cells() { return record_cells(g_valslots.data2); }

}  // namespace

// Counts cells up to the end of the allocation, not up to the tail.
uint32_t valslots_capacity() {
    if (!g_valslots.data2) return 0;
    const SeriesBuf* buf = node_buffer(g_valslots.data2);
    return (buf->data_end() - buf->head) / sizeof(Cell);
}

// The collector marks the slot block with its cells among its own roots.
void valslots_init() {
    Off node = alloc_cells(kValslotsInitial);
    cell_set(&g_valslots, TYPE_BLOCK, 0, node, 0);
    valslots_link_free(0);
}

// Moving the tail to the end of the capacity makes every allocated cell a member of the block.
// Example with capacity 100 and first 0: slot 0 links to 1, and so on up to slot 99, which holds
// -1 (stored as 0xFFFFFFFF and read back as -1).
void valslots_link_free(uint32_t first) {
    SeriesBuf* buf = series_edit(g_valslots.data2);
    uint32_t capacity = valslots_capacity();
    buf->tail = buf->data_end();
    Cell* cells = slot_cells();
    for (uint32_t i = first; i < capacity; i++) {
        int32_t next = i + 1 < capacity ? static_cast<int32_t>(i + 1) : -1;
        cell_set(&cells[i], TYPE_INTEGER, 0, static_cast<uint32_t>(next), 0);
    }
    // A `first` at or past the capacity leaves no free slot.
    g_valslots_free_head = first < capacity ? static_cast<int32_t>(first) : -1;
}

uint32_t valslots_store(const Cell* value) {
    Cell copy = *value;  // the value may live in the block about to move
    GcRootCell keep(&copy);
    // Grows only when no slot is free, so relinking from the old capacity drops nothing from the
    // free list.
    if (g_valslots_free_head < 0) {
        uint32_t capacity = valslots_capacity();
        series_expand(series_edit(g_valslots.data2), int64_t(capacity) * 2 * sizeof(Cell));
        valslots_link_free(capacity);
    }
    int32_t index = g_valslots_free_head;
    Cell* slot = slot_cells() + index;
    // The next free index is read before the slot is overwritten.
    g_valslots_free_head = static_cast<int32_t>(slot->data2);
    copy_cell(&copy, slot);
    // 1-based, so 0 never names a slot: the first store after init returns 1.
    return static_cast<uint32_t>(index) + 1;
}

void valslots_free(uint32_t index) {
    if (index == 0 || index > valslots_capacity()) return;
    // A slot already on the free list stays there once: linked twice, the
    // list would hand it to two stores and one value would overwrite the other.
    Cell* cells = slot_cells();
    uint32_t capacity = valslots_capacity();
    int32_t i = g_valslots_free_head;
    // Walking at most `capacity` steps ends even if the list were to loop.
    for (uint32_t steps = 0; i >= 0 && steps < capacity; steps++) {
        if (static_cast<uint32_t>(i) == index - 1) return;
        i = static_cast<int32_t>(cells[i].data2);
    }
    Cell* slot = cells + (index - 1);
    // The freed slot becomes an integer marker, and its value is no longer held by the block.
    // Freed slots are reused last in, first out.
    cell_set(slot, TYPE_INTEGER, 0, static_cast<uint32_t>(g_valslots_free_head), 0);
    g_valslots_free_head = static_cast<int32_t>(index - 1);
}

Cell* valslots_at(uint32_t index) {
    if (index == 0 || index > valslots_capacity()) return nullptr;
    // Converts the 1-based index to the 0-based cell.
    return slot_cells() + (index - 1);
}

}  // namespace kel
