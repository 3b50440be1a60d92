// event!: one user-interface event, from the GUI backend to the language
// (awake, the global event functions, the actors) or made by a script with
// `make event! [...]`.
//
// Cell (type 54, no parent):
//   data1  the event type code, 1 to 35 (`down` .. `scroll`); 0 when a
//          made event was given no type
//   data2  a made event (EVENT_MADE set): the node of its four-cell block
//          [face window offset picked], or 0 when none of them was given;
//          a backend event: the number of its record in the backend's
//          record table (gui/event_record.h), never a node
//   data3  the flags word: the modifier and button bits below; bits 0-15
//          the key of a made event; bit 0 the special-key flag of a
//          backend event; EVENT_MADE
//
// Fields 1 (type) and 7-14 (flags and the flag tests) are read from the
// cell alike for both kinds; the other fields of a backend event come from
// the backend's reader (g_event_backend_field).
#pragma once
#include <cstdint>

#include "runtime/core/cell.h"
#include "runtime/eval/actions.h"

namespace kel {

// Flags word bits.
constexpr uint32_t EVENT_KEY_MASK = 0xFFFF;        // a made event's key character
constexpr uint32_t EVENT_SPECIAL_KEY = 0x1;        // a backend event's key is a special-key code
constexpr uint32_t EVENT_MADE = 0x10000;           // made by `make event!`; the backend never sets it
constexpr uint32_t EVENT_AUX_DOWN = 0x400000;
constexpr uint32_t EVENT_ALT_DOWN = 0x800000;
constexpr uint32_t EVENT_MID_DOWN = 0x1000000;
constexpr uint32_t EVENT_DOWN = 0x2000000;
constexpr uint32_t EVENT_AWAY = 0x4000000;
constexpr uint32_t EVENT_CONTROL = 0x10000000;
constexpr uint32_t EVENT_SHIFT = 0x20000000;
constexpr uint32_t EVENT_ALT = 0x40000000;
constexpr uint32_t EVENT_COMMAND = 0x80000000;

// Event type codes (the words are those of the table in event.cpp).
enum EventType : uint32_t {
    EVT_DOWN = 1, EVT_UP, EVT_MID_DOWN, EVT_MID_UP, EVT_ALT_DOWN, EVT_ALT_UP, EVT_AUX_DOWN, EVT_AUX_UP,
    EVT_CLICK, EVT_DBL_CLICK, EVT_WHEEL, EVT_OVER, EVT_KEY, EVT_KEY_DOWN, EVT_KEY_UP, EVT_IME, EVT_FOCUS,
    EVT_UNFOCUS, EVT_ENTER, EVT_ZOOM, EVT_PAN, EVT_ROTATE, EVT_TWO_TAP, EVT_PRESS_TAP, EVT_SELECT,
    EVT_CHANGE, EVT_MENU, EVT_CLOSE, EVT_MOVE, EVT_RESIZE, EVT_MOVING, EVT_RESIZING, EVT_TIME, EVT_DRAWING,
    EVT_SCROLL,
};
constexpr uint32_t kEventTypeCount = EVT_SCROLL;

// Field indexes (pick and path access).
enum EventField : int32_t {
    EVF_TYPE = 1, EVF_FACE, EVF_WINDOW, EVF_OFFSET, EVF_KEY, EVF_PICKED, EVF_FLAGS, EVF_AWAY_Q, EVF_DOWN_Q,
    EVF_MID_DOWN_Q, EVF_ALT_DOWN_Q, EVF_AUX_DOWN_Q, EVF_CTRL_Q, EVF_SHIFT_Q, EVF_ORIENTATION,
};
constexpr int32_t kEventFieldCount = EVF_ORIENTATION;

// Reads field `index` (2-6 or 15) of a backend event into `out` and returns
// it. Set by the backend when it makes its first event; while it is null
// those fields read as none!.
extern Cell* (*g_event_backend_field)(const Cell* event, int32_t index, Cell* out);

// Registers event! (slots make, form, mold, path, compare and pick; all
// others empty) and learns the symbols of its words. Once, at the start-up's
// event stage.
void event_init();

// An event cell: type code, data word (see above), flags.
inline Cell* event_set_cell(Cell* out, uint32_t type, uint32_t data, uint32_t flags) {
    cell_set(out, TYPE_EVENT, type, data, flags);
    return out;
}
// Pushes a copy of the event on the evaluation stack.
Cell* event_push(const Cell* event);

// The field index 1-15 of a word (ignoring case), -1 when it names none.
int32_t event_field_index(const Cell* word);
// Writes field `index` (1-15) of the event into `out` (which must not be
// inside a series buffer: the flags block is made there) and returns it.
Cell* event_get_field(const Cell* event, int32_t index, Cell* out);
// The word of a type code into `out`; none! for a code outside 1-35.
Cell* event_type_to_word(uint32_t code, Cell* out);
// The type code of a word (ignoring case), 0 when it names no event type.
uint32_t event_type_code(const Cell* word);
// The flag bit of a flag word (`control` .. `aux-down`); 0 for any other.
uint32_t event_flag_word_to_bit(const Cell* word);
// The block of the flag words whose bits are set, in the listing order
// (`command` is never listed), into `out`.
Cell* event_flags_block(uint32_t flags, Cell* out);

Cell* event_make(Cell* proto, Cell* spec, int32_t type);
int32_t event_form(const Cell* value, Cell* buffer, const Cell* part, int32_t limit);
int32_t event_mold(const Cell* value, Cell* buffer, bool only, bool all, bool flat, const Cell* part,
                   int32_t limit, int32_t indent);
const Cell* event_eval_path(Cell* parent, Cell* element, Cell* value, const EvalPathArgs& args);
int32_t event_compare(const Cell* value1, const Cell* value2, int32_t op);
Cell* event_pick(Cell* event, int32_t index, const Cell* index_cell);

}  // namespace kel
