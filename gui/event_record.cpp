// The ring of backend event records and the readers of their fields.
#include "gui/event_record.h"

#include <cmath>

#include "runtime/core/gc.h"
#include "runtime/datatypes/char.h"
#include "runtime/datatypes/event.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/word.h"

namespace kel {

namespace {

// Slot n % kEventRecordCount holds the record numbered n, so with 64 slots events 5 and 69 share
// slot 5 and the later one overwrites the earlier.
EventRecord ring[kEventRecordCount];
// The number given to the latest record; event_record_make skips 0 when it wraps.
uint32_t last_number = 0;

// Special-key code -20 - i is kKeyNames[i]; -30 has no key.
constexpr const char* kKeyNames[] = {
    "up", "down", "right", "left", "end", "home", "insert", "delete", "page-up", "page-down", nullptr,
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
};
// Index i = kFirstKeyCode - code: code -20 gives 0 (`up`), -30 gives the null entry 10, and -42
// gives 22 (`F12`).
constexpr int32_t kFirstKeyCode = -20;
constexpr int32_t kKeyCount = sizeof kKeyNames / sizeof kKeyNames[0];

void mark_faces() {
    // Every slot's face is marked, stale or not, so a face stays alive until a newer event
    // overwrites its slot.
    for (EventRecord& r : ring) gc_mark_cells(&r.face, &r.face + 1);
}

// A coordinate in cells truncated toward zero; one no integer holds gives 0.
int32_t whole_cells(float v) {
    double t = std::trunc(static_cast<double>(v));
    // The range check keeps the cast defined: NaN, infinities and values such as 3e9 all read as
    // 0, while -2.7 gives -2.
    return std::isfinite(t) && std::fabs(t) <= 2147483647.0 ? static_cast<int32_t>(t) : 0;
}

Cell* set_none(Cell* out) {
    cell_set(out, TYPE_NONE);
    return out;
}

Cell* key_field(const EventRecord& r, Cell* out) {
    if (r.flags & EVENT_SPECIAL_KEY) return event_special_key_word(r.payload.detail, out);
    uint32_t code = static_cast<uint32_t>(r.payload.detail);
    // A negative detail casts to a large unsigned code, so it reads none! like any code above
    // kCharMax.
    if (code > kCharMax) return set_none(out);
    cell_set(out, TYPE_CHAR, 0, code);
    return out;
}

// The reader of fields 2-6 and 15 of a backend event (see event.h).
Cell* record_field(const Cell* event, int32_t index, Cell* out) {
    // Stands in for a missing or reused record, so the fields read face none!, offset 0x0 and
    // picked 0.
    static const EventRecord kNone{};
    const EventRecord* found = event_record_of(event);
    const EventRecord& r = found ? *found : kNone;
    switch (index) {
    case EVF_FACE: return copy_cell(&r.face, out);
    case EVF_OFFSET: return pair_make_at(out, whole_cells(r.payload.x), whole_cells(r.payload.y));
    // Without a record the key is none!, not the char of kNone's detail 0.
    case EVF_KEY: return found ? key_field(r, out) : set_none(out);
    case EVF_PICKED:
        // Only a wheel event's picked is a float (its amount); any other event gives its integer
        // detail.
        if (r.type == EVT_WHEEL) return float_set_cell(out, r.payload.amount);
        return integer_set_cell(out, r.payload.detail);
    default: return set_none(out);  // window, orientation
    }
}

void install_once() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    // From the first made event on, event.h's readers of fields 2-6 and 15 go through
    // record_field.
    g_event_backend_field = record_field;
    gc_add_root_callback(mark_faces);
}

}  // namespace

Cell* event_record_make(Cell* out, uint32_t type, const EventPayload& payload, const Cell* face, uint32_t flags) {
    install_once();
    // After 2^32 - 1 events the number wraps to 0, which is skipped to 1 because event_record_of
    // treats 0 as no record.
    if (++last_number == 0) last_number = 1;  // 0 never names a record
    EventRecord& r = ring[last_number % kEventRecordCount];
    r.number = last_number;
    r.type = type;
    // Clearing EVENT_MADE makes event_record_of look the record up instead of treating the cell as
    // a made event.
    r.flags = flags & ~EVENT_MADE;
    r.payload = payload;
    // A face that is not an object! is stored as none!.
    if (face && face->is(TYPE_OBJECT)) r.face = *face;
    else set_none(&r.face);
    return event_set_cell(out, type, last_number, r.flags);
}

const EventRecord* event_record_of(const Cell* event) {
    if (!event->is(TYPE_EVENT) || (event->data3 & EVENT_MADE) || !event->data2) return nullptr;
    const EventRecord& r = ring[event->data2 % kEventRecordCount];
    // A slot whose number differs was overwritten: event 5 read after event 69 finds 69 there and
    // gets null.
    return r.number == event->data2 ? &r : nullptr;
}

Cell* event_special_key_word(int32_t code, Cell* out) {
    int32_t i = kFirstKeyCode - code;
    // Codes outside -20..-42, and -30 with its null entry, give none!.
    if (i < 0 || i >= kKeyCount || !kKeyNames[i]) return set_none(out);
    set_none(out);
    Cell word;
    word_from_cstring(&word, kKeyNames[i]);
    return word_make_global_at(word.data2, out);
}

}  // namespace kel
