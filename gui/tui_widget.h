// The widget record: what the text-mode backend keeps for each shown face.
// The event loop routes input through these records and the screen draws
// them; making, updating and drawing a widget of each kind is the widget
// code's (it fills the handlers).
//
// Rectangles are in cells, relative to the parent widget (right = left +
// width, bottom = top + height); a window's own offset is 0x0. A widget's
// children are kept in the order of its face's pane (later ones in front).
#pragma once
#include <cstdint>
#include <vector>

#include "gui/tui_screen.h"
#include "runtime/core/cell.h"

namespace kel {

// Widget state flags.
enum TuiWidgetFlag : uint32_t {
    TUI_W_SIZE_PAIR = 0x10000,
    TUI_W_HIDDEN = 0x20000,
    TUI_W_DISABLED = 0x40000,
    TUI_W_ALL_OVER = 0x100000,
    TUI_W_CARET = 0x200000,
    TUI_W_FOCUSABLE = 0x400000,
    TUI_W_AWAY = 0x1000000,
    TUI_W_FOCUS = 0x2000000,
    TUI_W_PASSWORD = 0x10000000,
    TUI_W_FULLSCREEN = 0x40000000,
    TUI_W_HOLDS_CARET = 0x80000000,
};

struct TuiWidget;

// A built-in event handler: (widget, event type, x, y, key or detail).
using TuiWidgetEventHandler = void (*)(TuiWidget* widget, int32_t type, float x, float y, int32_t detail);
// Re-runs a kind's set-up after its face changed: [changes] is the face's
// change mask (every bit at the widget's making).
using TuiWidgetUpdateHandler = void (*)(TuiWidget* widget, uint32_t changes);
// Draws the widget with its top-left cell at screen (x, y).
using TuiWidgetRenderHandler = void (*)(int x, int y, TuiWidget* widget, uint32_t flags);

// The caret of a field or an area: its index in characters, its column and
// row in cells in the laid-out text (an area's rows from the text's first,
// scrolled or not; a field's row 0), and a field's text width in cells.
struct TuiCaret {
    int32_t index = 0;
    int32_t column = 0;
    int32_t row = 0;
    int32_t text_width = 0;
};

struct TuiWindowRecord {
    float left = 0, top = 0, right = 0, bottom = 0;  // union of its widgets
    TuiWidget* widget = nullptr;
    TuiWidget* focused = nullptr;
    int32_t carets = 0;  // widgets that show a caret
    bool shown = false;   // it became current at its first showing
    uint32_t opener = 0;  // the window current then (its handle), current again when this one closes
};

struct TuiWidget {
    uint32_t face_type = 0;  // symbol id of the face's type
    uint32_t flags = 0;
    float left = 0, top = 0, right = 0, bottom = 0;
    TuiWidget* parent = nullptr;
    TuiWindowRecord* window = nullptr;  // set on window widgets (their kind data)
    TuiWidgetEventHandler on_event = nullptr;
    TuiWidgetUpdateHandler on_update = nullptr;
    TuiWidgetRenderHandler on_render = nullptr;
    Cell face = {};  // object!, or none! for a widget without a face
    Cell ui = {};    // string! the widget helpers built, or none!
    std::vector<TuiCell> extra;  // image cells, width x height, row by row
    std::vector<TuiCell> line;   // a rich-text face's text laid out, one cell a character
    TuiCaret caret;              // fields and areas
    int32_t first_row = 0;       // text-lists and areas: the first visible row
    bool checked = false;        // check and radio
    std::vector<TuiWidget*> children;  // in pane order
    uint32_t handle = 0;  // value of the handle! that names this widget
};

inline bool tui_widget_has_face(const TuiWidget* widget) { return widget->face.is(TYPE_OBJECT); }

// Every live widget is registered: it gets its handle number (1, 2, ...),
// and its face cell is a collector root until it is unregistered.
void tui_widget_register(TuiWidget* widget);
void tui_widget_unregister(TuiWidget* widget);
// The widget of a handle number, or null.
TuiWidget* tui_widget_of(uint32_t handle);
// Whether [widget] is registered, without reading it (it may be freed).
bool tui_widget_alive(const TuiWidget* widget);

}  // namespace kel
