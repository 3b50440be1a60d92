// The widget kinds that edit their face's text: the one-line field and the
// area of several lines. Both keep a caret record (the caret's index in
// characters and its cell in the laid-out text), count a character by its
// width in cells, and hand every edit to the face as a new text through its
// on-change*, then send `change`.
#pragma once
#include <cstdint>

namespace kel {

struct TuiWidget;

// Set-up from the face text: the caret goes after the last character when
// [changes] holds the text's bit, else it keeps its index (within the text).
void tui_field_setup(TuiWidget* widget, uint32_t changes);
void tui_field_render(int x, int y, TuiWidget* widget, uint32_t flags);
void tui_field_event(TuiWidget* widget, int32_t type, float x, float y, int32_t detail);

// An area wraps its text at its width and scrolls it by rows so that the
// caret stays in view.
void tui_area_setup(TuiWidget* widget, uint32_t changes);
void tui_area_render(int x, int y, TuiWidget* widget, uint32_t flags);
void tui_area_event(TuiWidget* widget, int32_t type, float x, float y, int32_t detail);

}  // namespace kel
