// Where the text-mode backend meets the language: events handed to the view
// system's `awake`, and the fields of `system/view` the loop reads.
//
// An event goes to `awake` under a try/all frame with tracing off: nothing
// an actor raises or throws (an error, a break, a throw, a halt) leaves the
// dispatch, so the event loop goes on whatever a handler does. The answers
// `done` and `stop` end the event's delivery. Ctrl-C never lands outside
// the dispatch: it halts an actor, or waits for the loop.
#include <algorithm>

#include "gui/event_record.h"
#include "gui/tui_events.h"
#include "gui/tui_terminal.h"
#include "gui/tui_widget.h"
#include "runtime/boot/system_object.h"
#include "runtime/core/gc.h"
#include "runtime/core/symbols.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/error.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/time.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/exits.h"
#include "runtime/eval/interpreter.h"
#include "runtime/eval/stack.h"

namespace kel {

namespace {

// The field [name] of the object [object] into [out]; none! when the
// object is none or has no such field.
Cell* field_named(const Cell* object, const char* name, Cell* out) {
    cell_set(out, TYPE_NONE);
    if (!object->is(TYPE_OBJECT)) return out;
    Cell word;
    word_from_cstring(&word, name);
    if (object_find_field(object, &word) < 0) return out;
    *out = *object_get_field(object, &word);
    return out;
}

// `system/view/<name>`.
Cell view_field(const char* name) {
    Cell view, out;
    field_named(system_object(), "view", &view);
    field_named(&view, name, &out);
    return out;
}

// Switches tracing off for its lifetime: the dispatch's own steps are no
// steps of the script.
struct TracingOff {
    bool saved = g_interp.on;
    TracingOff() { g_interp.on = false; }
    ~TracingOff() { g_interp.on = saved; }
};

// Runs [body] under a try/all frame: nothing it raises or throws leaves
// here, and the guard pops what it left on the stack. With [report], an
// error is printed as an actor's is; other throws end here quietly.
// Ctrl-C lands only on a catch made inside (an actor's guard): otherwise
// the request waits for the event loop, which serves it once.
template <class Body>
void run_guarded(Body&& body, bool report = false) {
    HaltCatchersHidden hidden;
    exits_take_interrupt_landed();  // what landed before is no answer for this run
    StackGuard guard;
    stack_mark(&g_words.try_, FRAME_TRY_ALL);
    stack_push_cell();
    try {
        body();
        if (exit_pending()) exits_throw_pending();
    } catch (const KelThrow& t) {
        if (!report || t.code != EXIT_ERROR) return;
        Cell error = t.value;
        GcRootCell keep(&error);
        if (!error.is(TYPE_ERROR)) error_value_from_throw(t, &error);
        error_print(&error);
    }
}

// Calls [awake] with [event] (its /with off, its face none) under a try/all
// frame; the result into [result], none! when the call did not end well.
void call_awake(const Cell& awake_in, const Cell& event_in, Cell* result) {
    Cell awake = awake_in, event = event_in, label;
    GcRootCell keep_awake(&awake), keep_event(&event), keep_label(&label);
    word_from_cstring(&label, "awake");
    cell_set(result, TYPE_NONE);
    run_guarded([&] { interp_call_back(&awake, &label, &event, 1, result); });
}

bool word_named(const Cell& value, const char* name) {
    if (!value.is(TYPE_WORD)) return false;
    Cell word;
    word_from_cstring(&word, name);
    return symbol_resolve(value.data2) == symbol_resolve(word.data2);
}

bool dispatch_to_language(TuiWidget* widget, int32_t type, const EventPayload& payload, uint32_t flags) {
    Cell awake = view_field("awake");
    if (!awake.is(TYPE_FUNCTION)) return false;
    GcRootCell keep_awake(&awake);
    Cell event, result;
    GcRootCell keep_event(&event), keep_result(&result);
    event_record_make(&event, static_cast<uint32_t>(type), payload, &widget->face, flags);
    TracingOff tracing_off;
    call_awake(awake, event, &result);
    return word_named(result, "done") || word_named(result, "stop");
}

}  // namespace

void tui_call_guarded(const Cell& fn, const Cell& arg, Cell* result) {
    TracingOff tracing_off;
    call_awake(fn, arg, result);
}

void tui_set_face_field(const Cell* face_in, const char* name, const Cell& value_in) {
    Cell face = *face_in, value = value_in, word;
    GcRootCell keep_face(&face), keep_value(&value);
    word_from_cstring(&word, name);
    int32_t index = face.is(TYPE_OBJECT) ? object_find_field(&face, &word) : -1;
    if (index < 0) return;
    TracingOff tracing_off;
    run_guarded([&] { object_set_field(&face, static_cast<uint32_t>(index), &value); }, true);
}

namespace {

bool mouse_wanted() {
    Cell platform = view_field("platform"), wanted;
    field_named(&platform, "mouse-event?", &wanted);
    return wanted.is(TYPE_LOGIC) && wanted.data1;
}

}  // namespace

void tui_set_rate(TuiWidget* widget, const Cell* rate) {
    if (rate->is(TYPE_NONE)) {
        tui_timer_remove(widget);
        return;
    }
    int64_t interval;
    if (rate->is(TYPE_INTEGER) && integer_get(rate) > 0) {
        interval = 1000 / integer_get(rate);
    } else if (rate->is(TYPE_TIME) && time_get(rate) > 0) {
        // Beyond a 32-bit count of milliseconds a timer never fires anyway.
        interval = static_cast<int64_t>(std::min(time_get(rate) * 1000.0, 2147483647.0));
    } else {
        error_raise(ErrCat::Script, "invalid-facet-type", rate);
    }
    tui_timer_add(widget, interval);
}

void tui_set_screen_face_size(int width, int height) {
    Cell screens = view_field("screens");
    if (!screens.is(TYPE_BLOCK) || block_length_from_head(&screens) < 1) return;
    Cell screen = *block_head(&screens), word;
    if (!screen.is(TYPE_OBJECT)) return;
    word_from_cstring(&word, "size");
    int32_t index = object_find_field(&screen, &word);
    if (index < 0) return;
    pair_make_at(object_get_values(&screen) + index, width, height);
}

bool (*g_tui_dispatch)(TuiWidget*, int32_t, const EventPayload&, uint32_t) = dispatch_to_language;
bool (*g_tui_mouse_wanted)() = mouse_wanted;

}  // namespace kel
