// A font's faces and a window's screen (see face_links.h).
#include "gui/face_links.h"

#include "runtime/core/gc.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/handle.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/word.h"

namespace kel {

namespace {

// The value slot of an object's field, or null without that field. Stale
// after the next allocation.
Cell* field_slot(const Cell* object, const char* name) {
    // The field is found by a word built from its name on each call.
    Cell word;
    word_from_cstring(&word, name);
    int32_t i = object_find_field(object, &word);
    return i < 0 ? nullptr : context_value_at(object->data1, static_cast<uint32_t>(i));
}

Cell field_value(const Cell* object, const char* name) {
    const Cell* slot = object->is(TYPE_OBJECT) ? field_slot(object, name) : nullptr;
    // A copy, so the value outlives the next allocation that could make the slot stale.
    return slot ? *slot : Cell{TYPE_NONE, 0, 0, 0};
}

void set_field_quiet(const Cell* object, const char* name, const Cell* value) {
    // The slot is looked up right before the copy, with no allocation in between; without the
    // field nothing is written, and the owner is not notified.
    if (Cell* slot = field_slot(object, name)) copy_cell(value, slot);
}

// Identity, not equality: both must share the same context in data1.
bool same_object(const Cell* a, const Cell* b) { return a->is(TYPE_OBJECT) && b->is(TYPE_OBJECT) && a->data1 == b->data1; }

// The absolute position of the object in the block, from its first cell,
// or -1.
int32_t find_same(const Cell* block, const Cell* object) {
    // series_length_total counts from the first cell, so values held before the block's head are
    // searched too, as the font's faces are.
    int32_t n = series_length_total(block);
    for (int32_t i = 0; i < n; i++)
        if (same_object(block_cell_at(block, static_cast<uint32_t>(i)), object)) return i;
    return -1;
}

// The screen whose state/1 is the monitor handle, or none!.
Cell screen_of(uint32_t handle) {
    Cell word;
    word_from_cstring(&word, "system");
    Cell system = *word_get_any(&word);
    Cell screens = field_value(&system, "view");
    screens = field_value(&screens, "screens");
    // Without a system/view/screens block no screen matches.
    if (!screens.is(TYPE_BLOCK)) return Cell{TYPE_NONE, 0, 0, 0};
    int32_t n = series_length_total(&screens);
    for (int32_t i = 0; i < n; i++) {
        Cell screen = *block_cell_at(&screens, static_cast<uint32_t>(i));
        Cell state = field_value(&screen, "state");
        // state must hold at least one value from its head, because block_cell_at takes an
        // absolute index and state.data1 is the head, so the next line reads state/1.
        if (!state.is(TYPE_BLOCK) || series_length(&state) < 1) continue;
        const Cell* h = block_cell_at(&state, state.data1);
        if (h->is(TYPE_HANDLE) && h->data1 == HANDLE_MONITOR && h->data2 == handle) return screen;
    }
    return Cell{TYPE_NONE, 0, 0, 0};
}

}  // namespace

void font_link_face(const Cell* face_in, const Cell* font_in) {
    if (!face_in->is(TYPE_OBJECT) || !font_in->is(TYPE_OBJECT)) return;
    // Copies rooted in this frame stay current across the allocations of block_make_at and
    // block_append_value.
    Cell face = *face_in, font = *font_in, faces{TYPE_NONE, 0, 0, 0};
    GcRootCell keep_face(&face), keep_font(&font), keep_faces(&faces);
    // A font without a parent field is left unchanged.
    if (!field_slot(&font, "parent")) return;
    faces = field_value(&font, "parent");
    // An existing block is viewed from its first cell; any other value is replaced by a new block.
    if (faces.is(TYPE_BLOCK)) faces.data1 = 0;
    else block_make_at(&faces, 4);
    // A face already listed is not appended twice.
    if (find_same(&faces, &face) < 0) block_append_value(&faces, &face);
    // The head moves to the tail, so the field reads as an empty block while holding the faces:
    // with 2 faces, data1 is 2 and the length from the head is 0.
    faces.data1 = static_cast<uint32_t>(series_length_total(&faces));
    set_field_quiet(&font, "parent", &faces);
}

void face_move_to_screen(uint32_t handle, const Cell* face_in, const Cell* parent_in) {
    Cell face = *face_in, parent = *parent_in, screen{TYPE_NONE, 0, 0, 0};
    GcRootCell keep_face(&face), keep_parent(&parent), keep_screen(&screen);
    screen = screen_of(handle);
    // Nothing moves when no screen has the handle or the face's parent already is that screen.
    if (!screen.is(TYPE_OBJECT) || same_object(&parent, &screen)) return;
    Cell pane = field_value(&parent, "pane");
    if (pane.is(TYPE_BLOCK)) {
        // The face is removed from the old pane only when found there; it is appended to the
        // screen's pane either way.
        int32_t at = find_same(&pane, &face);
        if (at >= 0) block_remove_at(&pane, at);
    }
    pane = field_value(&screen, "pane");
    if (!pane.is(TYPE_BLOCK)) return;
    // Appended at the pane's tail, and the face's parent field then names the screen, neither
    // owner being notified.
    block_append_value(&pane, &face);
    set_field_quiet(&face, "parent", &screen);
}

}  // namespace kel
