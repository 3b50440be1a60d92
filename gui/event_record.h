// The backend's event record: what an event! value made by the GUI backend
// refers to, and the readers of the fields that come from it (face, window,
// offset, key, picked, orientation).
//
// Records live in a ring of kEventRecordCount slots. A backend event's data
// word is its record's number (1, 2, 3 ..., never 0); the slot is number
// modulo the ring's size. An event kept after kEventRecordCount newer events
// finds its slot reused: its record fields then read as if it had none
// (face none!, offset 0x0, key none!, picked 0), never another event's.
//
// The face cell of each slot is a collector root while the slot holds it.
//
// Use from the event loop (one dispatch):
//     EventPayload p{widget, x, y, key_or_detail, wheel_amount};
//     Cell event;
//     event_record_make(&event, EVT_CLICK, p, &face, flags);
//     ... pass `event` (event_push) to system/view/awake ...
#pragma once
#include <cstdint>

#include "runtime/core/cell.h"

namespace kel {

constexpr uint32_t kEventRecordCount = 64;

// What one backend event carries besides its type and flags.
struct EventPayload {
    uint32_t widget = 0;  // the backend's number of the widget (its own table)
    float x = 0, y = 0;   // pointer position in cells, relative to the widget
    int32_t detail = 0;   // a key event's code (a special key's negative code with
                          // EVENT_SPECIAL_KEY), else an integer detail
    float amount = 0;     // a wheel event's amount: +1 up, -1 down
};

struct EventRecord {
    uint32_t number = 0;  // the event this slot holds; 0 for none yet
    uint32_t type = 0;    // event type code (EventType)
    uint32_t flags = 0;   // flags word, as the event cell carries it
    EventPayload payload;
    Cell face{TYPE_NONE, 0, 0, 0};  // the widget's face, none! without one
};

// Fills the next record and writes the event! cell that refers to it into
// `out`. `face` is the widget's face (null or none! when it has none);
// `flags` never holds EVENT_MADE (it is cleared).
Cell* event_record_make(Cell* out, uint32_t type, const EventPayload& payload, const Cell* face, uint32_t flags);

// The record of a backend event, or null for a made event or one whose slot
// was reused.
const EventRecord* event_record_of(const Cell* event);

// The word of a special-key code (-20 `up` ... -42 `F12`) into `out`;
// none! for any other code.
Cell* event_special_key_word(int32_t code, Cell* out);

}  // namespace kel
