// Making, updating and freeing the widget of a shown face, and the widget
// kinds with their own set-up, drawing and input (window, base, field,
// area, button, progress, text-list, rich-text, group-box, check, radio);
// every other face type gets the generic widget. The kinds that edit text
// are in tui_edit.
#pragma once
#include <cstdint>

#include "runtime/core/cell.h"

namespace kel {

struct TuiWidget;

// Change flags of a face's state block that update-view acts on.
enum TuiChange : uint32_t {
    TUI_CHANGED_OFFSET = 0x2, TUI_CHANGED_SIZE = 0x4, TUI_CHANGED_TEXT = 0x8, TUI_CHANGED_IMAGE = 0x10, TUI_CHANGED_ENABLED = 0x100,
    TUI_CHANGED_VISIBLE = 0x200, TUI_CHANGED_SELECTED = 0x400, TUI_CHANGED_FLAGS = 0x800,
    TUI_CHANGED_RATE = 0x10000, TUI_CHANGED_PARA = 0x40000,
};

// The widget of [face] under [parent] (null for a window): registered,
// linked into its parent and window, its image cells and timer set.
TuiWidget* tui_make_widget(const Cell* face, TuiWidget* parent);
// Applies the face's pending changes (the mask) to its widget.
void tui_update_widget(TuiWidget* widget, uint32_t changes);
// Frees the widget and everything below it; a window leaves the window
// list, and the last window left becomes current.
void tui_free_widget(TuiWidget* widget);
// The widget's window becomes current and takes the focus.
void tui_show_window(TuiWidget* window);
// The widget's image cells from its face's image.
void tui_build_image_cells(TuiWidget* widget);

// The window widget that holds [widget] (itself for a window).
TuiWidget* tui_window_of(TuiWidget* widget);
// The widget that a face's state block names, or null.
TuiWidget* tui_face_widget(const Cell* face);

// Marks the widget for redraw when its window is the current one.
void tui_widget_changed(TuiWidget* widget);

// Sets a field of [face] through its on-change* under a try/all frame; an
// error of its handlers is printed (tui_dispatch.cpp).
void tui_set_face_field(const Cell* face, const char* name, const Cell& value);

// Calls the function [name] of the `TUI-helpers` object with [face] and
// puts a string result in the widget's UI string; nothing while the
// object or the function is missing.
void tui_build_ui(TuiWidget* widget, const char* name);

}  // namespace kel
