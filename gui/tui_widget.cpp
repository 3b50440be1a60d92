// The registry of live widgets: handle numbers and the faces' roots.
#include "gui/tui_widget.h"

#include <algorithm>

#include "runtime/core/gc.h"

namespace kel {

namespace {

// Registered widgets in registration order. Lookups by handle and alive checks scan this list, so
// their cost grows with the number of live widgets.
std::vector<TuiWidget*> g_widgets;
uint32_t g_last_handle = 0;

// Root callback for the collector: marks each registered widget's face and ui cells, so they stay
// alive while the widget does.
void mark_faces() {
    for (TuiWidget* w : g_widgets) {
        gc_mark_cells(&w->face, &w->face + 1);
        gc_mark_cells(&w->ui, &w->ui + 1);
    }
}

}  // namespace

void tui_widget_register(TuiWidget* widget) {
    // The root callback is added once, at the first registration.
    static bool rooted = false;
    if (!rooted) {
        rooted = true;
        gc_add_root_callback(mark_faces);
    }
    // The counter skips 0 when it wraps: after 0xFFFFFFFF the next handle is 1.
    if (++g_last_handle == 0) g_last_handle = 1;  // 0 names no widget
    widget->handle = g_last_handle;
    g_widgets.push_back(widget);
}

void tui_widget_unregister(TuiWidget* widget) {
    // A widget that is not registered is ignored.
    auto it = std::find(g_widgets.begin(), g_widgets.end(), widget);
    if (it != g_widgets.end()) g_widgets.erase(it);
}

TuiWidget* tui_widget_of(uint32_t handle) {
    if (!handle) return nullptr;
    for (TuiWidget* w : g_widgets) {
        if (w->handle == handle) return w;
    }
    return nullptr;
}

// Compares pointers only and never reads the widget.
bool tui_widget_alive(const TuiWidget* widget) {
    return std::find(g_widgets.begin(), g_widgets.end(), widget) != g_widgets.end();
}

}  // namespace kel
