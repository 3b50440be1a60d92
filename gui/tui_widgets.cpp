// Widgets of shown faces and their kinds (see tui_widgets.h).
#include "gui/tui_widgets.h"

#include <algorithm>

#include "gui/facets.h"
#include "gui/tui_edit.h"
#include "gui/tui_events.h"
#include "gui/tui_face.h"
#include "gui/tui_input.h"
#include "gui/tui_render.h"
#include "gui/tui_widget.h"
#include "runtime/core/gc.h"
#include "runtime/core/symbols.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/event.h"
#include "runtime/datatypes/handle.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/word.h"

namespace kel {

// Calls [fn] with one argument under a try/all frame (tui_dispatch.cpp).
void tui_call_guarded(const Cell& fn, const Cell& arg, Cell* result);

namespace {

// Float bounds are truncated toward zero: left 2.5 and right 10 give a width of 7.
int widget_width(const TuiWidget* w) { return static_cast<int>(w->right - w->left); }
int widget_height(const TuiWidget* w) { return static_cast<int>(w->bottom - w->top); }

// Whether the widget is still alive after the language ran: a handler may
// have destroyed it.
bool alive(const TuiWidget* w, uint32_t handle) { return tui_widget_of(handle) == w; }

// The state flags that the face's flags, visible? and enabled? give.
uint32_t face_state_flags(const Cell* face) {
    // Facet flag bits are mapped one by one to widget flags. Facet bits with no counterpart here
    // are dropped.
    Cell flags = tui_field(face, "flags");
    uint32_t bits = face_flags_to_bits(&flags), out = 0;
    if (bits & FACET_FLAG_ALL_OVER) out |= TUI_W_ALL_OVER;
    if (bits & FACET_FLAG_FOCUSABLE) out |= TUI_W_FOCUSABLE;
    if (bits & FACET_FLAG_PASSWORD) out |= TUI_W_PASSWORD;
    if (bits & FACET_FLAG_FULLSCREEN) out |= TUI_W_FULLSCREEN;
    Cell visible = tui_field(face, "visible?"), enabled = tui_field(face, "enabled?");
    // Only an explicit logic false hides or disables the widget. none or any other type leaves it
    // visible and enabled.
    if (visible.is(TYPE_LOGIC) && !visible.data1) out |= TUI_W_HIDDEN;
    if (enabled.is(TYPE_LOGIC) && !enabled.data1) out |= TUI_W_DISABLED;
    return out;
}

// Sets left, top, right, bottom from the face's offset and size; a window
// stands at 0x0.
void read_rectangle(TuiWidget* w, bool window) {
    // For a window the face's offset is not read, so it stays at 0x0.
    float x = 0, y = 0, width = 0, height = 0;
    Cell offset = tui_field(&w->face, "offset"), size = tui_field(&w->face, "size");
    if (!window) tui_read_xy(&offset, &x, &y);
    tui_read_xy(&size, &width, &height);
    w->left = x;
    w->top = y;
    w->right = x + width;
    w->bottom = y + height;
}

// ---- button, check, radio ----------------------------------------------------------

void button_event(TuiWidget* w, int32_t type, float, float, int32_t detail) {
    // A space key is turned into a click sent through the normal dispatch. Other keys do nothing
    // here.
    if (type == EVT_KEY && detail == ' ') tui_send_to_widget(w, EVT_CLICK, 0, 0, 0);
}

void focus_reversed_render(int x, int y, TuiWidget* w, uint32_t flags) {
    // Focus adds reverse video to the flags passed down, so the whole face draws inverted.
    if (w->flags & TUI_W_FOCUS) flags |= TUI_REVERSE;
    tui_render_face(x, y, w, flags);
}

void check_render(int x, int y, TuiWidget* w, uint32_t flags) {
    // Check and radio draw with TUI_TEXT_NO_FACE added, then with the same focus reversal as a
    // button.
    focus_reversed_render(x, y, w, flags | TUI_TEXT_NO_FACE);
}

// A check or radio toggled by space or a click: data set, UI rebuilt,
// `change` sent.
void toggle_event(TuiWidget* w, int32_t type, int32_t detail, bool radio) {
    // Only a click or a space key toggles. Every other event is ignored.
    if (!(type == EVT_CLICK || (type == EVT_KEY && detail == ' '))) return;
    Cell data = tui_field(&w->face, "data");
    // A radio always becomes true. A check becomes true from none or false, and false from
    // anything else. For example, data true gives false, and an integer gives false.
    bool value = radio || data.is(TYPE_NONE) || (data.is(TYPE_LOGIC) && !data.data1);
    Cell logic{};
    logic_set(&logic, value);
    tui_set_field(&w->face, "data", logic);
    w->checked = value;
    // The handle is saved before tui_build_ui, because the language code it runs may free the
    // widget. alive() then compares the registry's entry for that handle with w.
    uint32_t handle = w->handle;
    tui_build_ui(w, radio ? "make-radio-ui" : "make-checkbox-ui");
    if (!alive(w, handle)) return;
    tui_widget_changed(w);
    tui_send_to_widget(w, EVT_CHANGE, 0, 0, 0);
}

void check_event(TuiWidget* w, int32_t type, float, float, int32_t detail) { toggle_event(w, type, detail, false); }
void radio_event(TuiWidget* w, int32_t type, float, float, int32_t detail) { toggle_event(w, type, detail, true); }

// ---- text-list ------------------------------------------------------------------

void text_list_select(TuiWidget* w, int32_t row) {
    Cell data = tui_field(&w->face, "data");
    // Data that is not a block counts as empty, and nothing is selected.
    int32_t count = data.is(TYPE_BLOCK) ? series_length(&data) : 0;
    if (count == 0) return;
    // The row is clamped to 1..count. With 5 rows and row 5 selected, a down key asks for 6, which
    // clamps to 5. That equals the selection, so it returns with no event.
    row = std::clamp(row, 1, count);
    Cell selected = tui_field(&w->face, "selected");
    if (selected.is(TYPE_INTEGER) && integer_get(&selected) == row) return;
    Cell value{};
    integer_set_cell(&value, row);
    tui_set_field(&w->face, "selected", value);
    // Scrolls just enough to show the row, with a height of at least 1. For example, with height
    // 3, first_row 0 and row 5: 4 >= 3, so first_row becomes 2 and rows 3 to 5 are shown.
    int32_t height = std::max(1, widget_height(w));
    if (row - 1 < w->first_row) w->first_row = row - 1;
    if (row - 1 >= w->first_row + height) w->first_row = row - height;
    uint32_t handle = w->handle;
    tui_build_ui(w, "make-text-list-ui");
    if (!alive(w, handle)) return;
    tui_widget_changed(w);
    // select goes first. change is sent only when the select handler did not report it as handled
    // and the widget survived.
    bool done = tui_send_to_widget(w, EVT_SELECT, 0, 0, 0);
    if (!done && alive(w, handle)) tui_send_to_widget(w, EVT_CHANGE, 0, 0, 0);
}

// The selected row is highlighted only while the list has the focus.
void text_list_event(TuiWidget* w, int32_t type, float, float y, int32_t detail) {
    // Focus changes only rebuild the UI, which shows or drops the row highlight.
    if (type == EVT_FOCUS || type == EVT_UNFOCUS) {
        uint32_t handle = w->handle;
        tui_build_ui(w, "make-text-list-ui");
        if (alive(w, handle)) tui_widget_changed(w);
        return;
    }
    Cell selected = tui_field(&w->face, "selected");
    // With no integer selected, current is 0. Down then asks for row 1, and up asks for -1, which
    // clamps to 1.
    int32_t current = selected.is(TYPE_INTEGER) ? integer_get(&selected) : 0;
    if (type == EVT_KEY && detail == TUI_KEY_UP) text_list_select(w, current - 1);
    else if (type == EVT_KEY && detail == TUI_KEY_DOWN) text_list_select(w, current + 1);
    else if (type == EVT_CLICK) text_list_select(w, w->first_row + static_cast<int32_t>(y) + 1);
}

// ---- rich-text, group-box, base ---------------------------------------------------------

// One cell a character, on the face colour when it is opaque.
void rich_text_setup(TuiWidget* w, uint32_t) {
    // The laid-out line is rebuilt from scratch on every setup. A text that is not a string leaves
    // it empty.
    w->line.clear();
    Cell text = tui_field(&w->face, "text"), color = tui_field(&w->face, "color");
    if (!text.is(TYPE_STRING)) return;
    uint32_t bg = 0;
    // The background is taken only when the colour's top byte (alpha) is 0. Any transparency
    // leaves the default background.
    if (color.is(TYPE_TUPLE) && (tuple_to_rgba(&color) >> 24) == 0) bg = tui_face_color(&color);
    // Each code point takes one cell, with the default foreground and no style. The styles hook
    // may change them afterwards.
    for (uint32_t code : tui_codepoints(&text)) w->line.push_back(TuiCell{code, bg, 0, 0});
    Cell data = tui_field(&w->face, "data");
    if (g_tui_rich_text_styles && data.is(TYPE_BLOCK)) g_tui_rich_text_styles(w, &data);
}

void group_box_render(int x, int y, TuiWidget* w, uint32_t flags) {
    // The face is drawn first, and the border is written over its edge cells.
    tui_render_face(x, y, w, flags | TUI_TEXT_NO_FACE);
    TuiClip clip = tui_clip_rect(x, y, w);
    int width = widget_width(w), height = widget_height(w);
    // With an empty clip or a zero size, no border is drawn, only the face.
    if (clip.empty() || width < 1 || height < 1) return;
    static const uint32_t round = tui_symbol("round");
    Cell options = tui_field(&w->face, "options");
    Cell corners = tui_option(&options, "border-corners"), border = tui_option(&options, "border-color");
    bool rounded = tui_word_is(&corners, round);
    uint32_t fg = tui_face_color(&border);
    // r and b are the last column and row. With x 0 and width 10, r is 9.
    int r = x + width - 1, b = y + height - 1;
    // Writes only inside the clip, indexing the screen grid row by row. It sets only the code and
    // foreground, so each cell's background and style are kept.
    auto put = [&](int col, int row, uint32_t code) {
        if (col < clip.left || col >= clip.right || row < clip.top || row >= clip.bottom) return;
        TuiCell& cell = g_tui_screen.cells[static_cast<size_t>(row) * g_tui_screen.width + col];
        cell.code = code;
        cell.fg = fg;
    };
    // Edges skip the corner cells. With a width of 1, r equals x, the loops are empty, and the
    // four corners overwrite the same cells.
    for (int col = x + 1; col < r; ++col) {
        put(col, y, 0x2500);
        put(col, b, 0x2500);
    }
    for (int row = y + 1; row < b; ++row) {
        put(x, row, 0x2502);
        put(r, row, 0x2502);
    }
    // Corners are written after the edges. The word round for border-corners selects the arc
    // glyphs; anything else gives square corners.
    put(x, y, rounded ? 0x256D : 0x250C);
    put(r, y, rounded ? 0x256E : 0x2510);
    put(x, b, rounded ? 0x2570 : 0x2514);
    put(r, b, rounded ? 0x256F : 0x2518);
    Cell text = tui_field(&w->face, "text"), font = tui_field(&w->face, "font");
    Cell font_color = tui_field(&font, "color");
    if (!text.is(TYPE_STRING)) return;
    TuiTextOptions o;
    o.flags = flags;
    o.fg = tui_face_color(&font_color);
    // The title is clipped to the top row, starts one column in, and stops before the right
    // corner's column.
    TuiClip edge = clip;
    edge.bottom = std::min(edge.bottom, y + 1);
    edge.right = std::min(edge.right, r);
    tui_draw_text(tui_codepoints(&text), x + 1, y, edge, o);
}

// A base that holds a caret face: pairs of word and face in its options.
void base_setup(TuiWidget* w, uint32_t) {
    Cell options = tui_field(&w->face, "options");
    Cell caret = tui_option(&options, "caret");
    TuiWidget* cw = tui_face_widget(&caret);
    if (!caret.is(TYPE_OBJECT)) return;
    // Both the holder and the caret face are flagged. The caret face is flagged only when it
    // already has a widget.
    w->flags |= TUI_W_HOLDS_CARET;
    if (cw) cw->flags |= TUI_W_CARET;
}

void base_render(int x, int y, TuiWidget* w, uint32_t flags) {
    tui_render_face(x, y, w, flags);
    if (!(w->flags & TUI_W_HOLDS_CARET)) return;
    Cell options = tui_field(&w->face, "options");
    Cell caret = tui_option(&options, "caret");
    TuiWidget* cw = tui_face_widget(&caret);
    // The caret position is recorded only while the caret face has the focus. It is the holder's
    // screen position plus the caret widget's offset.
    if (cw && (cw->flags & TUI_W_FOCUS)) {
        g_tui_screen.caret_col = x + static_cast<int>(cw->left);
        g_tui_screen.caret_row = y + static_cast<int>(cw->top);
    }
}

void no_update(TuiWidget*, uint32_t) {}

void progress_setup(TuiWidget* w, uint32_t) { tui_build_ui(w, "make-progress-ui"); }
void progress_render(int x, int y, TuiWidget* w, uint32_t flags) {
    // Progress output is drawn with TUI_TEXT_ESCAPES cleared from the flags.
    tui_render_face(x, y, w, flags & ~TUI_TEXT_ESCAPES);
}
void text_list_setup(TuiWidget* w, uint32_t) { tui_build_ui(w, "make-text-list-ui"); }
void check_setup(TuiWidget* w, uint32_t) {
    Cell data = tui_field(&w->face, "data");
    // checked is true only for a logic true in data.
    w->checked = data.is(TYPE_LOGIC) && data.data1;
    tui_build_ui(w, "make-checkbox-ui");
}
void radio_setup(TuiWidget* w, uint32_t) {
    Cell data = tui_field(&w->face, "data");
    w->checked = data.is(TYPE_LOGIC) && data.data1;
    tui_build_ui(w, "make-radio-ui");
}

// One widget kind: its face type name, and the setup, render and event handlers that
// tui_make_widget installs.
struct Kind {
    const char* type;
    TuiWidgetUpdateHandler setup;
    TuiWidgetRenderHandler render;
    TuiWidgetEventHandler event;
    bool caret = false;  // it shows a caret while focused
};

// Face types not listed here keep no_update and tui_render_face, with no event handler. base,
// progress, rich-text and group-box also take no events.
const Kind kKinds[] = {
    {"field", tui_field_setup, tui_field_render, tui_field_event, true},
    {"area", tui_area_setup, tui_area_render, tui_area_event, true},
    {"button", no_update, focus_reversed_render, button_event},
    {"base", base_setup, base_render, nullptr},
    {"progress", progress_setup, progress_render, nullptr},
    {"text-list", text_list_setup, tui_render_face, text_list_event},
    {"rich-text", rich_text_setup, tui_render_face, nullptr},
    {"group-box", no_update, group_box_render, nullptr},
    {"check", check_setup, check_render, check_event},
    {"radio", radio_setup, check_render, radio_event},
};

void window_setup(TuiWidget* w, uint32_t) {
    // The window record is made once, and the window joins the loop's list. Later setups only
    // check the full-screen flag again.
    if (!w->window) {
        w->window = new TuiWindowRecord;
        w->window->widget = w;
        g_tui_loop.windows.push_back(w);
    }
    // Only sets full_screen; nothing here clears it.
    if (w->flags & TUI_W_FULLSCREEN) g_tui_screen.full_screen = true;
}

void window_render(int, int, TuiWidget*, uint32_t) {}

// The widget of the face a window's `selected` names, when it is in that
// window and can take the focus; else null. With [none_is_window], none
// names the window itself.
TuiWidget* selected_widget(TuiWidget* window, bool none_is_window) {
    Cell selected = tui_field(&window->face, "selected");
    // With none_is_window, a selected of none names the window itself. Otherwise the face's widget
    // is looked up.
    TuiWidget* target = selected.is(TYPE_NONE) && none_is_window ? window : tui_face_widget(&selected);
    // A target in another window, or one that cannot take the focus, is rejected.
    if (!target || tui_window_of(target) != window || !tui_can_take_focus(target)) return nullptr;
    return target;
}

// The current window closed: the window that was current when it first
// showed is current again (or, when that one is gone too, the window it
// came from, and so on), else the newest one.
void current_after(uint32_t opener) {
    TuiLoop& L = g_tui_loop;
    // An opener of 0, a gone handle, or a handle that now names a non-window widget falls back to
    // the newest window, or none.
    TuiWidget* next = tui_widget_of(opener);
    if (!next || !next->window) next = L.windows.empty() ? nullptr : L.windows.back();
    L.current = next;
    // A redraw is asked only when some window is left to show.
    if (next) tui_mark_redraw();
}

// Forgets the widget wherever the event loop may still name it.
void forget(TuiWidget* w) {
    TuiLoop& L = g_tui_loop;
    if (L.hovered == w) L.hovered = nullptr;
    if (L.captured == w) L.captured = nullptr;
    // Every entry for the widget is removed from the pressed list, not just the first.
    L.pressed.erase(std::remove(L.pressed.begin(), L.pressed.end(), w), L.pressed.end());
    for (TuiWidget* win : L.windows) {
        if (win->window && win->window->focused == w) win->window->focused = nullptr;
    }
    // The widget's timer goes too, so no rate event reaches a freed widget.
    tui_timer_remove(w);
}

}  // namespace

void tui_widget_changed(TuiWidget* w) {
    // Changes in a window that is not current ask for no redraw.
    if (tui_window_of(w) == tui_current_window()) tui_mark_redraw();
}

void tui_build_ui(TuiWidget* w, const char* name) {
    Cell helpers_word{};
    // TUI-helpers is looked up by word on every call. When it has no function of that name,
    // nothing runs and ui keeps its old value.
    word_from_cstring(&helpers_word, "TUI-helpers");
    Cell helpers = *word_get_any(&helpers_word);
    Cell fn = tui_field(&helpers, name);
    if (!fn.is(TYPE_FUNCTION)) return;
    // Local copies of the function, face and result are held as collector roots while the language
    // runs.
    Cell face = w->face, result;
    GcRootCell keep_fn(&fn), keep_face(&face), keep_result(&result);
    uint32_t handle = w->handle;
    tui_call_guarded(fn, face, &result);
    // ui is replaced only when the widget survived the call and the result is a string.
    if (alive(w, handle) && result.is(TYPE_STRING)) w->ui = result;
}

TuiWidget* tui_window_of(TuiWidget* w) {
    while (w && w->parent) w = w->parent;
    return w;
}

TuiWidget* tui_face_widget(const Cell* face) {
    Cell state = tui_field(face, "state");
    // The handle is read from the state block's cell at its current position. It must be a
    // window-kind handle, whose data2 is the widget's handle number.
    if (!state.is(TYPE_BLOCK) || series_length(&state) < 1) return nullptr;
    const Cell* handle = block_cell_at(&state, state.data1);
    if (!handle->is(TYPE_HANDLE) || handle->data1 != HANDLE_WINDOW) return nullptr;
    return tui_widget_of(handle->data2);
}

TuiWidget* tui_make_widget(const Cell* face, TuiWidget* parent) {
    static const uint32_t window_type = tui_symbol("window");
    Cell type = tui_field(face, "type");
    uint32_t flags = face_state_flags(face);  // may raise: before anything is made
    Cell size = tui_field(face, "size"), offset = tui_field(face, "offset");
    // A pair size is remembered in TUI_W_SIZE_PAIR. A pair offset is written back into the face as
    // a point.
    if (size.is(TYPE_PAIR)) flags |= TUI_W_SIZE_PAIR;
    if (offset.is(TYPE_PAIR)) tui_set_field(face, "offset", *pair_to_point2d(&offset));
    auto* w = new TuiWidget;
    w->face = *face;
    w->ui = Cell{TYPE_NONE, 0, 0, 0};
    // face_type is 0 when the face's type is not a word, which matches no kind and no window.
    w->face_type = type.is(TYPE_WORD) ? symbol_resolve(type.data2) : 0;
    w->flags = flags;
    w->on_update = no_update;
    w->on_render = tui_render_face;
    bool window = w->face_type == window_type;
    read_rectangle(w, window);
    // Registered before any setup, so the widget has a handle for alive checks and face lookups
    // during the language calls below.
    tui_widget_register(w);
    if (window) {
        w->on_render = window_render;
        // A window runs its setup with every change bit.
        window_setup(w, ~0u);
    }
    // Each kind's symbol is looked up for each widget. Kind names are distinct, so at most one
    // entry matches.
    for (const Kind& k : kKinds) {
        if (w->face_type != tui_symbol(k.type)) continue;
        w->on_update = k.setup;
        w->on_render = k.render;
        w->on_event = k.event;
        if (k.caret) w->flags |= TUI_W_CARET;
    }
    if (parent) {
        w->parent = parent;
        parent->children.push_back(w);
        TuiWidget* win = tui_window_of(parent);
        // The window's bounds grow to the union of its widgets. The record starts at 0,0,0,0, so
        // the union always holds the origin. For example, a child at 5x2 of size 10x3 gives right
        // 15 and bottom 5.
        if (TuiWindowRecord* r = win->window) {
            r->left = std::min(r->left, w->left);
            r->top = std::min(r->top, w->top);
            r->right = std::max(r->right, w->right);
            r->bottom = std::max(r->bottom, w->bottom);
            if (w->flags & TUI_W_CARET) ++r->carets;
            // The first focusable widget made that can take the focus gets it. Later ones do not.
            if ((w->flags & TUI_W_FOCUSABLE) && !r->focused && tui_can_take_focus(w)) {
                r->focused = w;
                w->flags |= TUI_W_FOCUS;
            }
        }
    }
    uint32_t handle = w->handle;
    // The full setup may run language code that frees the widget. The caller then gets null.
    w->on_update(w, ~0u);
    if (!alive(w, handle)) return nullptr;
    // Image cells and the rate timer are set only after the kind's setup has run.
    tui_build_image_cells(w);
    Cell rate = tui_field(&w->face, "rate");
    if (!rate.is(TYPE_NONE)) tui_set_rate(w, &rate);
    return w;
}

void tui_update_widget(TuiWidget* w, uint32_t changes) {
    static const uint32_t window_type = tui_symbol("window");
    bool window = w->face_type == window_type;
    // A rate change drops the old timer before setting a new one. A rate of none leaves no timer.
    if (changes & TUI_CHANGED_RATE) {
        tui_timer_remove(w);
        Cell rate = tui_field(&w->face, "rate");
        if (!rate.is(TYPE_NONE)) tui_set_rate(w, &rate);
    }
    if (changes & (TUI_CHANGED_OFFSET | TUI_CHANGED_SIZE)) {
        // Parts that did not change keep their values. Changing only the size to 20x5 keeps left
        // and top.
        float x = w->left, y = w->top, width = w->right - w->left, height = w->bottom - w->top;
        Cell offset = tui_field(&w->face, "offset"), size = tui_field(&w->face, "size");
        if ((changes & TUI_CHANGED_OFFSET) && !window) tui_read_xy(&offset, &x, &y);
        if (changes & TUI_CHANGED_SIZE) tui_read_xy(&size, &width, &height);
        w->left = x;
        w->top = y;
        w->right = x + width;
        w->bottom = y + height;
    }
    if ((changes & TUI_CHANGED_SELECTED) && window && w->window) {
        // The focus goes where `selected` says when it can; otherwise it
        // stays, and `selected` names it again.
        TuiWidget* target = selected_widget(w, true);
        uint32_t handle = w->handle;
        // The focus is moved only when the target differs from the focused widget.
        if (target && target != w->window->focused) tui_set_focus(target);
        if (!alive(w, handle)) return;
        tui_note_focus(w->window);
    }
    if (changes & (TUI_CHANGED_ENABLED | TUI_CHANGED_VISIBLE | TUI_CHANGED_FLAGS)) {
        // Only the bits for the facets that changed are replaced. For example, an enabled change
        // copies only TUI_W_DISABLED. FOCUSABLE and FULLSCREEN are not updated here.
        uint32_t now = face_state_flags(&w->face);
        uint32_t mask = 0;
        if (changes & TUI_CHANGED_ENABLED) mask |= TUI_W_DISABLED;
        if (changes & TUI_CHANGED_VISIBLE) mask |= TUI_W_HIDDEN;
        if (changes & TUI_CHANGED_FLAGS) mask |= TUI_W_ALL_OVER | TUI_W_PASSWORD;
        w->flags = (w->flags & ~mask) | (now & mask);
        uint32_t handle = w->handle;
        // Runs after the flags change, since a widget now hidden or disabled may have to give up
        // the focus. This may run handlers that free the widget.
        tui_release_focus(w);
        if (!alive(w, handle)) return;
    }
    if (changes & TUI_CHANGED_IMAGE) tui_build_image_cells(w);
    uint32_t handle = w->handle;
    // The kind's own update runs last, with the same change mask.
    w->on_update(w, changes);
    if (alive(w, handle)) tui_widget_changed(w);
}

void tui_free_widget(TuiWidget* w) {
    // Children are copied first, because freeing each child erases it from w->children.
    std::vector<TuiWidget*> children = w->children;
    for (TuiWidget* c : children) tui_free_widget(c);
    // Every reference the loop holds is cleared before the memory goes.
    forget(w);
    if (TuiWidget* p = w->parent) {
        auto& siblings = p->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), w), siblings.end());
        TuiWidget* win = tui_window_of(p);
        // The window's caret count drops for a caret widget, mirroring the increment at its
        // making.
        if (win->window && (w->flags & TUI_W_CARET)) --win->window->carets;
    }
    if (w->window) {
        TuiLoop& L = g_tui_loop;
        L.windows.erase(std::remove(L.windows.begin(), L.windows.end(), w), L.windows.end());
        // Windows this one opened inherit its opener. If A opened B and B opened C, closing B
        // makes A the opener of C.
        uint32_t opener = w->window->opener;
        for (TuiWidget* win : L.windows) {
            if (win->window->opener == w->handle) win->window->opener = opener;
        }
        // Only the closing of the current window picks a new current one.
        if (L.current == w) current_after(opener);
        delete w->window;
        w->window = nullptr;
    }
    // Unregistered last, so after this every lookup of its handle gives null.
    tui_widget_unregister(w);
    delete w;
}

// Showing a window makes it current at its first showing only: showing it
// again (a facet changed, the windows under a closed modal one enabled
// again) leaves the keys with the window that has them.
void tui_show_window(TuiWidget* window) {
    if (!window->window) return;
    TuiLoop& L = g_tui_loop;
    TuiWindowRecord* r = window->window;
    // An already shown window does not take the keys from another current window; only a redraw is
    // asked.
    if (r->shown && L.current && L.current != window) {
        tui_mark_redraw();
        return;
    }
    if (!r->shown) {
        r->shown = true;
        // The opener is recorded only at the first showing. It is 0 when no other window was
        // current.
        r->opener = L.current && L.current != window ? L.current->handle : 0;
    }
    L.current = window;
    // The face the layout gave the focus (`selected`) takes it from the one
    // that took it at its making, when it can.
    TuiWidget* focus = selected_widget(window, false);
    // Priority: the selected face, then the widget focused at its making, then the window itself.
    if (!focus) focus = r->focused ? r->focused : window;
    const uint32_t handle = window->handle, focus_handle = focus->handle;
    // The old widget loses its focus flag before its unfocus handler runs. The handler may free
    // widgets or move the focus.
    if (TuiWidget* old = r->focused; old && old != focus) {
        old->flags &= ~TUI_W_FOCUS;
        r->focused = focus;
        if (old->on_event) old->on_event(old, EVT_UNFOCUS, 0, 0, 0);
        // Stops when the window or the new focus was freed, or when the handler moved the focus
        // elsewhere.
        if (!alive(window, handle) || !alive(focus, focus_handle) || r->focused != focus) return;
    }
    r->focused = focus;
    focus->flags |= TUI_W_FOCUS;
    // Records the new focus, resets the pointer state and asks for a redraw before the focus
    // handler runs.
    tui_note_focus(r);
    tui_loop_reset_pointer();
    tui_mark_redraw();
    // A widget focused at its making had no face state yet to tell its kind
    // of the focus: what the kind draws from it (a text-list's highlighted
    // row) is drawn now.
    if (focus->on_event) focus->on_event(focus, EVT_FOCUS, 0, 0, 0);
}

}  // namespace kel
