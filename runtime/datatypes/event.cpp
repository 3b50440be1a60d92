// event!: making an event from a spec block, reading its fields by path and
// pick, setting its type, and its text ("event") and comparison (any two
// events are equal). Every other action is empty.
#include "runtime/datatypes/event.h"

#include "runtime/core/datatype.h"
#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/core/symbols.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/char.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/scalar_support.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/stack.h"

namespace kel {

Cell* (*g_event_backend_field)(const Cell* event, int32_t index, Cell* out) = nullptr;

namespace {

// Type code n is kTypeNames[n - 1].
constexpr const char* kTypeNames[kEventTypeCount] = {
    "down", "up", "mid-down", "mid-up", "alt-down", "alt-up", "aux-down", "aux-up", "click",
    "dbl-click", "wheel", "over", "key", "key-down", "key-up", "ime", "focus", "unfocus",
    "enter", "zoom", "pan", "rotate", "two-tap", "press-tap", "select", "change", "menu",
    "close", "move", "resize", "moving", "resizing", "time", "drawing", "scroll",
};

// Field n is kFieldNames[n - 1].
constexpr const char* kFieldNames[kEventFieldCount] = {
    "type", "face", "window", "offset", "key", "picked", "flags", "away?",
    "down?", "mid-down?", "alt-down?", "aux-down?", "ctrl?", "shift?", "orientation",
};

struct FlagWord {
    const char* name;
    uint32_t bit;
};
// In the order `event/flags` lists them; `command` last, never listed.
constexpr FlagWord kFlagWords[] = {
    {"away", EVENT_AWAY},       {"down", EVENT_DOWN},   {"mid-down", EVENT_MID_DOWN},
    {"alt-down", EVENT_ALT_DOWN}, {"aux-down", EVENT_AUX_DOWN}, {"control", EVENT_CONTROL},
    {"shift", EVENT_SHIFT},     {"alt", EVENT_ALT},     {"command", EVENT_COMMAND},
};
constexpr size_t kListedFlags = 8;
constexpr size_t kFlagCount = sizeof kFlagWords / sizeof kFlagWords[0];

// The bit tested by fields 8-14 (away? .. shift?).
constexpr uint32_t kFlagTests[] = {EVENT_AWAY, EVENT_DOWN, EVENT_MID_DOWN, EVENT_ALT_DOWN,
                                   EVENT_AUX_DOWN, EVENT_CONTROL, EVENT_SHIFT};

// Symbols of the words above, learnt at registration: the spelling listed
// (to make words) and its canonical id (to match words ignoring case).
struct Names {
    uint32_t type[kEventTypeCount], type_canon[kEventTypeCount];
    uint32_t field_canon[kEventFieldCount];
    uint32_t flag[kFlagCount], flag_canon[kFlagCount];
};
Names names;

uint32_t learn(const char* name, uint32_t* canon) {
    uint32_t symbol = symbol_make(name);
    *canon = symbol_resolve(symbol);
    return symbol;
}

void learn_names() {
    for (uint32_t i = 0; i < kEventTypeCount; i++) names.type[i] = learn(kTypeNames[i], &names.type_canon[i]);
    for (int32_t i = 0; i < kEventFieldCount; i++) learn(kFieldNames[i], &names.field_canon[i]);
    for (size_t i = 0; i < kFlagCount; i++) names.flag[i] = learn(kFlagWords[i].name, &names.flag_canon[i]);
}

// The position of a word's canonical symbol in `canon`, or -1.
int32_t find_canon(const Cell* word, const uint32_t* canon, size_t n) {
    if (!word_type_q(word->type())) return -1;
    uint32_t symbol = symbol_resolve(word->data2);
    for (size_t i = 0; i < n; i++)
        if (canon[i] == symbol) return static_cast<int32_t>(i);
    return -1;
}

Cell none_cell() { return Cell{TYPE_NONE, 0, 0, 0}; }

Cell* word_at(uint32_t symbol, Cell* out) {
    cell_set(out, TYPE_NONE);
    return word_make_global_at(symbol, out);
}

// ---- making -------------------------------------------------------------------------------

// What a spec gives for the event's block: face, window, offset, picked.
struct MadeParts {
    Cell cells[4];
    bool any = false;
};

// A word! or get-word! bound to a context stands for its value; anything
// else, a lit-word! too, stands for itself.
Cell spec_value(const Cell* value) {
    if ((value->is(TYPE_WORD) || value->is(TYPE_GET_WORD)) && value->data1) return *word_get_any(value);
    return *value;
}

void keep_part(MadeParts& parts, int slot, const Cell& value) {
    parts.cells[slot] = value;
    parts.any = true;
}

// Applies one `name: value` of the make block to the event and the parts.
void apply_spec_entry(Cell* event, MadeParts& parts, const Cell* name, const Cell& value) {
    switch (find_canon(name, names.field_canon, kEventFieldCount) + 1) {
    case EVF_TYPE:
        if (value.is(TYPE_WORD) || value.is(TYPE_LIT_WORD)) {
            uint32_t code = event_type_code(&value);
            if (!code) error_raise(ErrCat::Script, "not-event-type", &value);
            event->data1 = code;
        }
        break;
    case EVF_KEY:
        if (value.is(TYPE_CHAR)) event->data3 |= char_get(&value) & EVENT_KEY_MASK;
        break;
    case EVF_FLAGS:
        if (value.is(TYPE_BLOCK)) {
            int32_t n = series_length(&value);
            for (int32_t i = 0; i < n; i++) {
                const Cell* c = block_cell_at(&value, value.data1 + static_cast<uint32_t>(i));
                if (c->is(TYPE_WORD)) event->data3 |= event_flag_word_to_bit(c);
            }
        }
        break;
    case EVF_FACE:
        if (value.is(TYPE_OBJECT)) keep_part(parts, 0, value);
        break;
    case EVF_WINDOW:
        if (value.is(TYPE_OBJECT)) keep_part(parts, 1, value);
        break;
    case EVF_OFFSET:
        if (value.is(TYPE_PAIR) || value.is(TYPE_POINT2D)) keep_part(parts, 2, value);
        break;
    case EVF_PICKED:
        if (value.is(TYPE_INTEGER)) keep_part(parts, 3, value);
        break;
    default:
        break;
    }
}

// The four-cell block of a made event, its node into the event.
void attach_block(Cell* event, MadeParts& parts) {
    Cell block = none_cell();
    GcRootCell keep_parts(parts.cells, 4), keep_block(&block);
    block_make_at(&block, 4);
    for (const Cell& c : parts.cells) block_append_value(&block, &c);
    event->data2 = block.data2;
}

}  // namespace

// ---- words and fields -------------------------------------------------------------------------

int32_t event_field_index(const Cell* word) {
    int32_t i = find_canon(word, names.field_canon, kEventFieldCount);
    return i < 0 ? -1 : i + 1;
}

uint32_t event_type_code(const Cell* word) {
    return static_cast<uint32_t>(find_canon(word, names.type_canon, kEventTypeCount) + 1);
}

uint32_t event_flag_word_to_bit(const Cell* word) {
    int32_t i = find_canon(word, names.flag_canon, kFlagCount);
    return i < 0 ? 0 : kFlagWords[i].bit;
}

// An event made without a type (code 0) has no type word: it reads none!.
Cell* event_type_to_word(uint32_t code, Cell* out) {
    if (code < 1 || code > kEventTypeCount) {
        cell_set(out, TYPE_NONE);
        return out;
    }
    return word_at(names.type[code - 1], out);
}

Cell* event_flags_block(uint32_t flags, Cell* out) {
    GcRootCell keep(out);
    block_make_at(out, static_cast<int32_t>(kListedFlags));
    for (size_t i = 0; i < kListedFlags; i++)
        if (flags & kFlagWords[i].bit) word_append_global(out, names.flag[i]);
    return out;
}

namespace {

// Fields 2-6 and 15 of a made event: from its block, or their defaults.
Cell* made_field(const Cell* event, int32_t index, Cell* out) {
    static constexpr int kBlockSlot[] = {0, 0, 0, 1, 2, 0, 3};  // by field index
    switch (index) {
    case EVF_FACE: case EVF_WINDOW: case EVF_OFFSET: case EVF_PICKED:
        if (event->data2) return copy_cell(node_cells(event->data2) + kBlockSlot[index], out);
        if (index == EVF_OFFSET) return pair_make_at(out, 0, 0);
        if (index == EVF_PICKED) return integer_set_cell(out, 0);
        cell_set(out, TYPE_NONE);
        return out;
    case EVF_KEY:
        if (uint32_t key = event->data3 & EVENT_KEY_MASK) cell_set(out, TYPE_CHAR, 0, key);
        else cell_set(out, TYPE_NONE);
        return out;
    default:  // orientation
        cell_set(out, TYPE_NONE);
        return out;
    }
}

}  // namespace

Cell* event_get_field(const Cell* event, int32_t index, Cell* out) {
    const Cell ev = *event;
    switch (index) {
    case EVF_TYPE:
        return event_type_to_word(ev.data1, out);
    case EVF_FLAGS:
        return event_flags_block(ev.data3, out);
    case EVF_AWAY_Q: case EVF_DOWN_Q: case EVF_MID_DOWN_Q: case EVF_ALT_DOWN_Q: case EVF_AUX_DOWN_Q:
    case EVF_CTRL_Q: case EVF_SHIFT_Q:
        logic_set(out, ev.data3 & kFlagTests[index - EVF_AWAY_Q]);
        return out;
    default:
        if (ev.data3 & EVENT_MADE) return made_field(&ev, index, out);
        if (g_event_backend_field) return g_event_backend_field(&ev, index, out);
        cell_set(out, TYPE_NONE);
        return out;
    }
}

Cell* event_push(const Cell* event) { return copy_cell(event, stack_push_cell()); }

// ---- actions ------------------------------------------------------------------------------

// Any spec but a block gives an empty event; see apply_spec_entry for what
// each name takes. A set-word! in the last cell has no value and is skipped.
Cell* event_make(Cell* proto, Cell* spec, int32_t) {
    Cell event;
    event_set_cell(&event, 0, 0, EVENT_MADE);
    MadeParts parts;
    for (Cell& c : parts.cells) c = none_cell();
    pair_make_at(&parts.cells[2], 0, 0);
    integer_set_cell(&parts.cells[3], 0);
    if (spec->is(TYPE_BLOCK)) {
        uint32_t head = spec->data1, n = static_cast<uint32_t>(series_length(spec));
        for (uint32_t i = 0; i < n; i++) {
            const Cell name = *block_cell_at(spec, head + i);
            if (!name.is(TYPE_SET_WORD) || i + 1 >= n) continue;
            const Cell value = spec_value(block_cell_at(spec, head + ++i));
            apply_spec_entry(&event, parts, &name, value);
        }
    }
    if (parts.any) attach_block(&event, parts);
    return copy_cell(&event, proto);
}

int32_t event_form(const Cell*, Cell* buffer, const Cell*, int32_t limit) {
    string_append_ascii(buffer, "event", 5);
    return limit - 5;
}

int32_t event_mold(const Cell* value, Cell* buffer, bool, bool, bool, const Cell* part, int32_t limit, int32_t) {
    return event_form(value, buffer, part, limit);
}

// Events carry no order and no identity worth comparing: any two are equal.
int32_t event_compare(const Cell*, const Cell* value2, int32_t op) {
    if (!value2->is(TYPE_EVENT)) return kCompareIncomparable;
    switch (op) {
    case COMP_EQUAL: case COMP_NOT_EQUAL: case COMP_STRICT_EQUAL: case COMP_SAME: case COMP_FIND:
    case COMP_SORT: case COMP_CASE_SORT:
        return 0;
    default:
        return kCompareIncomparable;
    }
}

// e/field reads a field; e/type: word sets the type, the only field that
// can be set.
const Cell* event_eval_path(Cell* parent, Cell* element, Cell* value, const EvalPathArgs& args) {
    static Cell result;
    const Cell none = none_cell();
    const Cell* path = args.path ? args.path : &none;
    int32_t index = element->is(TYPE_WORD) ? event_field_index(element) : -1;
    if (!value) {
        if (index < 0) error_raise(ErrCat::Script, "invalid-path", path, element);
        return event_get_field(parent, index, &result);
    }
    if (index != EVF_TYPE) error_raise(ErrCat::Script, "bad-path-set", path, element);
    if (!value->is(TYPE_WORD)) error_raise(ErrCat::Script, "bad-path-set", path, value);
    uint32_t code = event_type_code(value);
    if (!code) error_raise(ErrCat::Script, "not-event-type", value);
    parent->data1 = code;
    return value;
}

Cell* event_pick(Cell* event, int32_t index, const Cell* index_cell) {
    if (index_cell->is(TYPE_WORD)) {
        index = event_field_index(index_cell);
        if (index < 0) error_raise(ErrCat::Script, "cannot-use", index_cell, event);
    } else if (index < 1 || index > kEventFieldCount) {
        error_raise(ErrCat::Script, "out-of-range", index_cell);
    }
    const Cell ev = *event;
    return event_get_field(&ev, index, event);
}

void event_init() {
    learn_names();
    TypeRow(TYPE_EVENT)
        .set<ACT_MAKE>(event_make)
        .set<ACT_FORM>(event_form)
        .set<ACT_MOLD>(event_mold)
        .set<ACT_EVAL_PATH>(event_eval_path)
        .set<ACT_COMPARE>(event_compare)
        .set<ACT_PICK>(event_pick)
        .commit();
}

}  // namespace kel
