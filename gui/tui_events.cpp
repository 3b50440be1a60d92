// The event loop, timers and the routing of input to widgets.
#include "gui/tui_events.h"

#include <algorithm>

#include "gui/timer.h"
#include "gui/tui_input.h"
#include "gui/tui_screen.h"
#include "gui/tui_terminal.h"
#include "gui/tui_widget.h"
#include "runtime/platform/input.h"
#include "runtime/platform/terminal.h"

namespace kel {

TuiLoop g_tui_loop;

namespace {

constexpr int kClickCounterLimit = 800;
constexpr int kDoubleClickMs = 500;

bool is_ancestor(const TuiWidget* a, const TuiWidget* of) {
    for (const TuiWidget* p = of->parent; p; p = p->parent) {
        if (p == a) return true;
    }
    return false;
}

bool siblings(const TuiWidget* a, const TuiWidget* b) { return a->parent && a->parent == b->parent; }

// The widget's top-left cell in its window.
void origin_in_window(const TuiWidget* w, float* x, float* y) {
    *x = *y = 0;
    for (; w && w->parent; w = w->parent) {
        *x += w->left;
        *y += w->top;
    }
}

TuiWindowRecord* window_record(TuiWidget* w) {
    while (w && w->parent) w = w->parent;
    return w ? w->window : nullptr;
}

// The visible child of [w] under ([x], [y]), the front-most (last) first.
TuiWidget* hit_child(TuiWidget* w, float x, float y) {
    for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) {
        TuiWidget* c = *it;
        if (c->flags & TUI_W_HIDDEN) continue;
        if (c->left <= x && x < c->right && c->top <= y && y < c->bottom) return c;
    }
    return nullptr;
}

// The deepest widget under the window point (*x, *y), which becomes
// relative to it.
TuiWidget* deepest_at(TuiWidget* window, float* x, float* y) {
    TuiWidget* w = window;
    while (TuiWidget* c = hit_child(w, *x, *y)) {
        *x -= c->left;
        *y -= c->top;
        w = c;
    }
    return w;
}

bool in_pressed(const TuiWidget* w) {
    const auto& p = g_tui_loop.pressed;
    return std::find(p.begin(), p.end(), w) != p.end();
}

void send_relative(TuiWidget* w, int32_t type, int x, int y, uint32_t flags) {
    float ox, oy;
    origin_in_window(w, &ox, &oy);
    tui_send_to_widget(w, type, static_cast<float>(x) - ox, static_cast<float>(y) - oy, flags);
}

void route_button(int32_t type, int x, int y, uint32_t flags) {
    TuiLoop& L = g_tui_loop;
    if (!L.current) return;
    if (type == EVT_DOWN) L.captured = L.hovered;
    float px = static_cast<float>(x), py = static_cast<float>(y);
    TuiWidget* w = deepest_at(L.current, &px, &py);
    // A disabled widget, or one inside a disabled panel, is never pressed,
    // so a click neither reaches nor focuses it.
    bool disabled = !tui_takes_input(w);
    if (!disabled) tui_send_to_widget(w, type, px, py, flags);
    if (type == EVT_DOWN && !disabled && !in_pressed(w)) L.pressed.push_back(w);
    if (type != EVT_UP) return;
    if (in_pressed(w) && !disabled) {
        tui_send_to_widget(w, EVT_CLICK, px, py, flags);
        if (L.click_state == 2 && L.click_counter < kDoubleClickMs) {
            tui_send_to_widget(w, EVT_DBL_CLICK, px, py, flags);
            L.click_state = 10;
        }
        if ((w->flags & TUI_W_FOCUSABLE) && !(w->flags & TUI_W_FOCUS) && tui_can_take_focus(w)) tui_set_focus(w);
    }
    if (L.captured && L.captured != w && (L.captured->flags & TUI_W_AWAY)) {
        send_relative(L.captured, EVT_UP, x, y, flags);
    }
    L.captured = nullptr;
    L.pressed.clear();
    L.click_state = L.click_state == 10 ? 0 : 2;
    L.click_counter = 0;
}

void route_over(int x, int y, uint32_t flags) {
    TuiLoop& L = g_tui_loop;
    if (!L.current) return;
    float px = static_cast<float>(x), py = static_cast<float>(y);
    TuiWidget* w = deepest_at(L.current, &px, &py);
    // Nothing hovered yet stands for the window, which holds every widget.
    TuiWidget* old = L.hovered ? L.hovered : L.current;
    bool entered = false;
    if (w != old) {
        if (is_ancestor(w, old) || siblings(w, old)) {
            send_relative(old, EVT_OVER, L.last_x, L.last_y, flags | EVENT_AWAY);
        }
        if (is_ancestor(old, w) || siblings(w, old)) {
            tui_send_to_widget(w, EVT_OVER, px, py, flags);
            entered = true;
        }
        if (old == L.captured) old->flags |= TUI_W_AWAY;
        w->flags &= ~TUI_W_AWAY;
        L.hovered = w;
    }
    if (!entered && (w->flags & TUI_W_ALL_OVER)) tui_send_to_widget(w, EVT_OVER, px, py, flags);
    TuiWidget* c = L.captured;
    if (c && c != w && (c->flags & TUI_W_AWAY) && (c->flags & TUI_W_ALL_OVER)) {
        send_relative(c, EVT_OVER, x, y, flags | EVENT_AWAY);
    }
    L.last_x = x;
    L.last_y = y;
}

void route_wheel(int x, int y, float amount, uint32_t flags) {
    TuiLoop& L = g_tui_loop;
    if (!L.current) return;
    float px = static_cast<float>(x), py = static_cast<float>(y);
    TuiWidget* w = deepest_at(L.current, &px, &py);
    for (; w; w = w->parent) {
        if (tui_widget_has_face(w) && tui_takes_input(w)) tui_send_to_widget(w, EVT_WHEEL, px, py, flags, 0, amount);
        px += w->left;
        py += w->top;
    }
}

// Keys go to the focused widget. With no focus, or a focus that can no
// longer hold it, the window takes them: the disabled widget gets nothing,
// and the window's handlers (Tab, Escape) still run.
void route_key(int32_t code, uint32_t flags) {
    TuiWidget* target = tui_focused_widget();
    if (!target || !tui_can_take_focus(target)) target = g_tui_loop.current;
    if (!target || code == 0 || (target->flags & TUI_W_DISABLED)) return;
    const auto handle = target->handle;
    EventPayload payload{handle, 0, 0, code, 0};
    if (g_tui_dispatch && tui_widget_has_face(target)) {
        // A handler may destroy the widget (a key that closes its window):
        // it is looked up again after each dispatch.
        if (g_tui_dispatch(target, EVT_KEY_DOWN, payload, flags)) return;
        if (handle && !(target = tui_widget_of(handle))) return;
        if (g_tui_dispatch(target, EVT_KEY, payload, flags)) return;
        if (handle && !(target = tui_widget_of(handle))) return;
    }
    // A handler that disabled the widget keeps the key from its own handling.
    if (target->on_event && !(target->flags & TUI_W_DISABLED)) target->on_event(target, EVT_KEY, 0, 0, code);
}

void input_sink(const TuiInputRecord& r) {
    tui_route_input(r.type, r.code, r.x, r.y, r.amount, r.flags);
}

void send_time(TuiWidget* widget) { tui_send_to_widget(widget, EVT_TIME, 0, 0, 0); }

// Starts the outermost loop: the terminal in raw mode, the alternate
// screen in full-screen mode, mouse reporting as the backend asks, and the
// current window drawn afresh (it may have been open since an earlier loop).
void take_terminal() {
    tui_enter_terminal();
    tui_mark_redraw();
    tui_alt_screen_on();
    if (!g_tui_terminal.terminal_mode) return;
    bool wanted = g_tui_mouse_wanted && g_tui_mouse_wanted();
    if (wanted != g_tui_terminal.mouse_on) {
        if (wanted) tui_mouse_on();
        else tui_mouse_off();
    }
}

// Ends the outermost loop: everything the loop changed is put back.
void give_back_terminal() {
    if (!g_tui_screen.alt_screen) tui_leave_frame();
    if (g_tui_terminal.mouse_on) tui_mouse_off();
    if (g_tui_screen.alt_screen) tui_alt_screen_off();
    tui_cursor_show();
    tui_drain_cursor_reports(terminal_cursor_answer_wait_ms());
    tui_leave_terminal();
    tui_poll_console_input(false);
    tui_input_clear();
    tui_screen_reset();
    tui_loop_reset_pointer();
}

}  // namespace

TuiWidget* tui_current_window() { return g_tui_loop.current; }

TuiWidget* tui_focused_widget() {
    TuiWindowRecord* r = window_record(g_tui_loop.current);
    return r ? r->focused : nullptr;
}

bool tui_has_focus(const TuiWidget* widget) { return widget && (widget->flags & TUI_W_FOCUS); }

bool tui_takes_input(const TuiWidget* widget) {
    if (widget->flags & TUI_W_DISABLED) return false;
    for (const TuiWidget* w = widget->parent; w && w->parent; w = w->parent) {
        if (w->flags & TUI_W_DISABLED) return false;
    }
    return true;
}

bool tui_can_take_focus(const TuiWidget* widget) {
    if (!tui_takes_input(widget)) return false;
    for (const TuiWidget* w = widget; w; w = w->parent) {
        if (w->flags & TUI_W_HIDDEN) return false;
    }
    return true;
}

void tui_set_focus(TuiWidget* widget) {
    TuiWindowRecord* r = window_record(widget);
    if (!r) return;
    TuiWidget* old = r->focused;
    r->focused = widget;
    const uint32_t handle = widget->handle;
    if (old && old != widget) {
        old->flags &= ~TUI_W_FOCUS;
        tui_send_to_widget(old, EVT_UNFOCUS, 0, 0, 0);
        // The unfocus handlers may have freed the new widget.
        if (handle && tui_widget_of(handle) != widget) return;
    }
    widget->flags |= TUI_W_FOCUS;
    tui_send_to_widget(widget, EVT_FOCUS, 0, 0, 0);
    tui_mark_redraw();
}

void tui_release_focus(TuiWidget* widget) {
    TuiWindowRecord* r = window_record(widget);
    TuiWidget* focused = r ? r->focused : nullptr;
    if (!focused || focused == r->widget || tui_can_take_focus(focused)) return;
    if (focused == widget || is_ancestor(widget, focused)) tui_set_focus(r->widget);
}

bool tui_send_to_widget(TuiWidget* widget, int32_t type, float x, float y, uint32_t flags, int32_t detail,
                        float amount) {
    if (!widget || (widget->flags & TUI_W_DISABLED)) return false;
    if (widget->on_event) widget->on_event(widget, type, x, y, detail);
    if (!g_tui_dispatch || !tui_widget_has_face(widget)) return false;
    return g_tui_dispatch(widget, type, EventPayload{widget->handle, x, y, detail, amount}, flags);
}

void tui_route_input(int32_t type, int32_t code, int32_t x, int32_t y, float amount, uint32_t flags) {
    switch (type) {
    case 0: route_key(code, flags); break;
    case EVT_OVER: route_over(x, y, flags); break;
    case EVT_WHEEL: route_wheel(x, y, amount, flags); break;
    default: route_button(type, x, y, flags); break;
    }
}

void tui_deliver_resize(int width, int height) {
    std::vector<TuiWidget*> windows = g_tui_loop.windows;  // a handler may close one
    for (TuiWidget* w : windows) {
        tui_send_to_widget(w, EVT_RESIZE, static_cast<float>(width), static_cast<float>(height), 0);
    }
    if (g_tui_screen.alt_screen) tui_refresh();
}

void tui_loop_reset_pointer() {
    TuiLoop& L = g_tui_loop;
    L.hovered = L.captured = nullptr;
    L.pressed.clear();
    L.click_state = 0;
    L.click_counter = 0;
}

// ---- timers ---------------------------------------------------------------

void tui_timer_new(TuiWidget* id, int64_t interval, void (*callback)(TuiWidget*), bool one_shot) {
    TuiTimer t;
    t.one_shot = one_shot;
    t.interval = interval;
    t.id = id;
    t.callback = callback;
    g_tui_loop.timers.push_back(t);
}

void tui_timer_add(TuiWidget* widget, int64_t interval) { tui_timer_new(widget, interval, send_time, false); }

void tui_timer_remove(TuiWidget* id) {
    auto& timers = g_tui_loop.timers;
    for (size_t i = timers.size(); i-- > 0;) {
        if (timers[i].id == id) {
            timers.erase(timers.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

// A callback may add or remove timers: each is found again by position,
// and one added during the tick waits for the next frame.
void tui_timers_advance(int64_t ms) {
    auto& timers = g_tui_loop.timers;
    size_t count = timers.size();
    for (size_t i = 0; i < count && i < timers.size(); ++i) {
        TuiTimer& t = timers[i];
        t.elapsed += ms;
        if (t.stopped || t.elapsed < t.interval) continue;
        t.elapsed = 0;
        if (t.one_shot) t.stopped = true;
        TuiWidget* id = t.id;
        if (t.callback) t.callback(id);
    }
}

// ---- the loop ---------------------------------------------------------------

void tui_post_quit() { --g_tui_loop.depth; }

namespace {

// The first waiting loop is the outermost, whatever windows are open (a
// window of view/no-wait does not make a later view, alert or do-events
// nested): it holds the terminal in raw mode while it runs and gives it
// back when it ends. A loop started inside it (a requester over a view, a
// do-events in an actor) and every no-wait pass share the terminal.
//
// Whatever ends a loop (its exit request, or an error that escapes it), the
// depth drops back, the outermost loop gives the terminal back and a nested
// one leaves no input behind.
struct LoopScope {
    bool waiting;
    bool outermost;
    int remembered;
    bool finished = false;
    LoopScope(bool no_wait, const TuiLoop& L)
        : waiting(!no_wait), outermost(waiting && L.waiting == 0), remembered(L.depth) {
        if (waiting) ++g_tui_loop.waiting;
    }
    ~LoopScope() {
        TuiLoop& L = g_tui_loop;
        if (waiting) --L.waiting;
        if (!finished) L.depth = remembered;
        if (outermost) {
            give_back_terminal();
        } else {
            tui_poll_console_input(false);
            tui_input_clear();
        }
    }
};

}  // namespace

bool tui_do_events_loop(bool no_wait) {
    TuiLoop& L = g_tui_loop;
    LoopScope scope(no_wait, L);
    if (!no_wait) ++L.depth;
    int remembered = scope.remembered;
    g_tui_input.sink = input_sink;
    if (scope.outermost) take_terminal();
    else if (!no_wait) tui_input_clear();
    // Frames go to a terminal only: output that a file or a pipe takes
    // gets no escape sequences.
    bool draws = g_tui_terminal.terminal_mode || tui_output_is_terminal();
    int64_t work = 0;
    for (;;) {
        size_t found = tui_poll_console_input(true);
        L.last_poll_found = found > 0;
        if (no_wait && !found) break;
        // A terminal that is gone (hung up, its input closed) sends nothing
        // more: the loop ends rather than spin on it.
        if (g_tui_terminal.terminal_mode && input_ended()) tui_post_quit();
        int64_t frame = work;
        if (work <= kTuiFrameMs) {
            tui_wait_input(static_cast<int>(kTuiFrameMs - work));
            frame = kTuiFrameMs;
        }
        int64_t start;
        timer_start(&start);
        tui_timers_advance(frame);
        if (draws) tui_refresh();
        tui_process_input();
        if (L.click_state == 2 && L.click_counter < kClickCounterLimit) L.click_counter += kTuiFrameMs;
        work = static_cast<int64_t>(timer_elapsed(start));
        if (g_terminal_interrupt) {
            g_terminal_interrupt = 0;
            tui_post_quit();
        }
        if (no_wait || L.depth <= remembered) break;
    }
    scope.finished = true;
    return L.last_poll_found;
}

bool tui_do_events() { return g_tui_terminal.terminal_mode && tui_do_events_loop(true); }

}  // namespace kel
