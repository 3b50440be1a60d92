// The event loop, timers and the routing of input to widgets.
#include "gui/tui_events.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "gui/timer.h"
#include "gui/tui_face.h"
#include "gui/tui_input.h"
#include "gui/tui_screen.h"
#include "gui/tui_terminal.h"
#include "gui/tui_widget.h"
#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/eval/natives/sys_values.h"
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

// The widget named [handle] when it still lives, else null: a handler may
// have freed it. A widget never registered (no handle) is taken as it is.
TuiWidget* again(TuiWidget* w, uint32_t handle) { return handle ? tui_widget_of(handle) : w; }

void send_relative(TuiWidget* w, int32_t type, int x, int y, uint32_t flags) {
    float ox, oy;
    origin_in_window(w, &ox, &oy);
    tui_send_to_widget(w, type, static_cast<float>(x) - ox, static_cast<float>(y) - oy, flags);
}

// Every dispatch below may run an actor that frees widgets (its own, its
// window, every window), opens a window and runs a loop inside it: after
// each one the widget is looked up again by its handle and left alone when
// it is gone. The loop's own state never names a freed widget (freeing it
// forgets it), so it is read afresh rather than kept across a dispatch.
void route_button(int32_t type, int x, int y, uint32_t flags) {
    TuiLoop& L = g_tui_loop;
    if (!L.current) return;
    if (type == EVT_DOWN) L.captured = L.hovered;
    float px = static_cast<float>(x), py = static_cast<float>(y);
    TuiWidget* w = deepest_at(L.current, &px, &py);
    const uint32_t handle = w->handle;
    // A disabled widget, or one inside a disabled panel, is never pressed,
    // so a click neither reaches nor focuses it.
    const bool disabled = !tui_takes_input(w);
    if (!disabled) {
        tui_send_to_widget(w, type, px, py, flags);
        w = again(w, handle);
    }
    if (type == EVT_DOWN && w && !disabled && !in_pressed(w)) L.pressed.push_back(w);
    if (type != EVT_UP) return;
    if (w && !disabled && in_pressed(w)) {
        // Whether this click makes a double click is settled before its
        // actor runs: a loop the actor opens sees clicks of its own.
        const bool double_click = L.click_state == 2 && L.click_counter < kDoubleClickMs;
        tui_send_to_widget(w, EVT_CLICK, px, py, flags);
        w = again(w, handle);
        if (w && double_click) {
            L.click_state = 10;
            tui_send_to_widget(w, EVT_DBL_CLICK, px, py, flags);
            w = again(w, handle);
        }
        if (w && (w->flags & TUI_W_FOCUSABLE) && !(w->flags & TUI_W_FOCUS) && tui_can_take_focus(w)) {
            tui_set_focus(w);
            w = again(w, handle);
        }
    }
    TuiWidget* captured = L.captured;
    if (captured && captured != w && (captured->flags & TUI_W_AWAY)) send_relative(captured, EVT_UP, x, y, flags);
    L.captured = nullptr;
    L.pressed.clear();
    L.click_state = L.click_state == 10 ? 0 : 2;
    L.click_counter = 0;
}

// The hover state is settled before any `over` is sent, so that what the
// handlers do (free the widgets, open a window) finds it current.
void route_over(int x, int y, uint32_t flags) {
    TuiLoop& L = g_tui_loop;
    if (!L.current) return;
    float px = static_cast<float>(x), py = static_cast<float>(y);
    TuiWidget* w = deepest_at(L.current, &px, &py);
    const uint32_t handle = w->handle;
    // Nothing hovered yet stands for the window, which holds every widget.
    TuiWidget* old = L.hovered ? L.hovered : L.current;
    const int last_x = L.last_x, last_y = L.last_y;
    L.last_x = x;
    L.last_y = y;
    bool leaving = false, entering = false;
    if (w != old) {
        leaving = is_ancestor(w, old) || siblings(w, old);
        entering = is_ancestor(old, w) || siblings(w, old);
        if (old == L.captured) old->flags |= TUI_W_AWAY;
        w->flags &= ~TUI_W_AWAY;
        L.hovered = w;
    }
    if (leaving) send_relative(old, EVT_OVER, last_x, last_y, flags | EVENT_AWAY);
    w = again(w, handle);
    if (!w) return;
    if (entering || (w->flags & TUI_W_ALL_OVER)) {
        tui_send_to_widget(w, EVT_OVER, px, py, flags);
        w = again(w, handle);
    }
    TuiWidget* c = L.captured;
    if (c && c != w && (c->flags & TUI_W_AWAY) && (c->flags & TUI_W_ALL_OVER)) {
        send_relative(c, EVT_OVER, x, y, flags | EVENT_AWAY);
    }
}

void route_wheel(int x, int y, float amount, uint32_t flags) {
    TuiLoop& L = g_tui_loop;
    if (!L.current) return;
    float px = static_cast<float>(x), py = static_cast<float>(y);
    TuiWidget* w = deepest_at(L.current, &px, &py);
    // The chain up to the window is taken before any handler runs; each
    // widget of it is looked up again when its turn comes.
    struct Step {
        TuiWidget* widget;
        uint32_t handle;
        float x, y;
    };
    std::vector<Step> chain;
    for (; w; w = w->parent) {
        chain.push_back({w, w->handle, px, py});
        px += w->left;
        py += w->top;
    }
    for (const Step& s : chain) {
        TuiWidget* at = again(s.widget, s.handle);
        if (at && tui_widget_has_face(at) && tui_takes_input(at)) {
            tui_send_to_widget(at, EVT_WHEEL, s.x, s.y, flags, 0, amount);
        }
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

// Once the innermost loop is ending (its window closed, an exit request,
// Ctrl-C), the input left in its frame is dropped with the rest of what
// the terminal holds: no key reaches a window the user did not see it for.
void input_sink(const TuiInputRecord& r) {
    const auto& loops = g_tui_loop.loops;
    if (!loops.empty() && loops.back().ended) return;
    tui_route_input(r.type, r.code, r.x, r.y, r.amount, r.flags);
}

void send_time(TuiWidget* widget) { tui_send_to_widget(widget, EVT_TIME, 0, 0, 0); }

// Starts the outermost loop: the terminal in raw mode, the alternate
// screen in full-screen mode, mouse reporting as the backend asks, and the
// current window drawn afresh (it may have been open since an earlier loop).
void take_terminal() {
    TerminalStopHold held;
    if (int error = tui_enter_terminal()) {
        // Before anything is drawn: the view fails, saying why.
        std::string cause = std::string("terminal: ") + std::strerror(error);
        Cell text{TYPE_NONE, 0, 0, 0};
        GcRootCell keep(&text);
        string_make_utf8(&text, cause);
        error_raise(ErrCat::Access, "cannot-open", &text);
    }
    tui_mark_redraw();
    tui_alt_screen_on();
    if (!g_tui_terminal.terminal_mode) return;
    bool wanted = g_tui_mouse_wanted && g_tui_mouse_wanted();
    if (wanted != g_tui_terminal.mouse_on) {
        if (wanted) tui_mouse_on();
        else tui_mouse_off();
    }
}

// Ends the outermost loop: everything the loop changed and the terminal
// still holds is put back (after a stop, nothing the stop put back
// already). A stop that comes meanwhile finds the terminal given back.
void give_back_terminal() {
    TerminalStopHold held;
    tui_note_terminal_given_back();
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

void tui_note_focus(TuiWindowRecord* record) {
    TuiWidget* window = record ? record->widget : nullptr;
    // Only a registered widget's face is a live object (a collector root).
    if (!window || !window->handle || !tui_widget_has_face(window)) return;
    TuiWidget* f = record->focused;
    Cell selected = f && f != window && tui_widget_has_face(f) ? f->face : Cell{TYPE_NONE, 0, 0, 0};
    tui_set_field(&window->face, "selected", selected);
}

void tui_set_focus(TuiWidget* widget) {
    TuiWindowRecord* r = window_record(widget);
    if (!r) return;
    TuiWidget* old = r->focused;
    r->focused = widget;
    tui_note_focus(r);
    const uint32_t handle = widget->handle;
    if (old && old != widget) {
        old->flags &= ~TUI_W_FOCUS;
        tui_send_to_widget(old, EVT_UNFOCUS, 0, 0, 0);
        // The unfocus handlers may have freed the new widget, or given the
        // focus to another one, which then keeps it.
        if (!(widget = again(widget, handle)) || window_record(widget)->focused != widget) return;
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
    if (widget->on_event) {
        // The built-in handler may run the language (a check's `change`),
        // which may free the widget.
        const uint32_t handle = widget->handle;
        widget->on_event(widget, type, x, y, detail);
        if (!(widget = again(widget, handle))) return false;
    }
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
    // A handler may close any window: each is looked up again in its turn.
    std::vector<std::pair<TuiWidget*, uint32_t>> windows;
    for (TuiWidget* w : g_tui_loop.windows) windows.emplace_back(w, w->handle);
    for (const auto& [w, handle] : windows) {
        TuiWidget* at = again(w, handle);
        if (at) tui_send_to_widget(at, EVT_RESIZE, static_cast<float>(width), static_cast<float>(height), 0);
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

namespace {

// The innermost waiting loop that is not ending yet, or null.
TuiLoopFrame* innermost_running() {
    auto& loops = g_tui_loop.loops;
    for (auto it = loops.rbegin(); it != loops.rend(); ++it) {
        if (!it->ended) return &*it;
    }
    return nullptr;
}

}  // namespace

bool tui_loop_running() { return !g_tui_loop.loops.empty(); }

void tui_post_quit() {
    if (TuiLoopFrame* f = innermost_running()) f->ended = true;
}

void tui_halt_loop(bool keep_request) {
    auto& loops = g_tui_loop.loops;
    if (loops.empty()) return;
    // A loop already ending for another reason takes the halt too: one
    // Ctrl-C never reaches past the innermost loop.
    loops.back().ended = true;
    loops.back().halted = true;
    if (keep_request) g_terminal_interrupt = 1;
}

void tui_window_closed(uint32_t handle) {
    TuiLoop& L = g_tui_loop;
    for (TuiLoopFrame& f : L.loops) {
        if ((handle && f.waited == handle) || L.windows.empty()) f.ended = true;
    }
}

uint32_t tui_take_halted_window() {
    uint32_t h = g_tui_loop.halted_window;
    g_tui_loop.halted_window = 0;
    return h;
}

bool tui_take_loop_halted() {
    bool halted = g_tui_loop.halted;
    g_tui_loop.halted = false;
    return halted;
}

namespace {

// The first waiting loop is the outermost, whatever windows are open (a
// window of view/no-wait does not make a later view, alert or do-events
// nested): it holds the terminal in raw mode while it runs and gives it
// back when it ends. A loop started inside it (a requester over a view, a
// do-events in an actor) and every no-wait pass share the terminal.
//
// A waiting loop has its frame on the loop stack while it runs, whatever
// ends it (its end, or an error that escapes it); the outermost loop gives
// the terminal back and a nested one leaves no input behind.
struct LoopScope {
    bool waiting;
    bool outermost;
    size_t index;
    explicit LoopScope(bool no_wait)
        : waiting(!no_wait), outermost(waiting && g_tui_loop.loops.empty()), index(g_tui_loop.loops.size()) {
        TuiLoop& L = g_tui_loop;
        if (!waiting) return;
        TuiLoopFrame f;
        f.waited = L.windows.empty() ? 0 : L.windows.back()->handle;
        L.loops.push_back(f);
    }
    bool ended() const { return !waiting || g_tui_loop.loops[index].ended; }
    ~LoopScope() {
        TuiLoop& L = g_tui_loop;
        if (waiting) {
            TuiLoopFrame f = L.loops[index];
            L.loops.resize(index);
            L.halted = f.halted;
            L.halted_window = f.halted ? f.waited : 0;
            // Served: kept up only for the loop's last frame.
            if (f.halted) g_terminal_interrupt = 0;
        }
        if (outermost) {
            give_back_terminal();
        } else {
            tui_poll_console_input(false);
            tui_input_clear();
        }
    }
};

// Ctrl-C that no actor took is served at the end of the frame: the
// innermost waiting loop ends, halted. With no waiting loop (a no-wait pass
// run by a script) the request is left for the script.
void serve_interrupt() {
    if (!g_terminal_interrupt || !tui_loop_running()) return;
    g_terminal_interrupt = 0;
    terminal_interrupt_served();
    tui_halt_loop(false);
}

}  // namespace

bool tui_do_events_loop(bool no_wait) {
    TuiLoop& L = g_tui_loop;
    LoopScope scope(no_wait);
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
        serve_interrupt();
        if (no_wait || scope.ended()) break;
    }
    return L.last_poll_found;
}

bool tui_do_events() { return g_tui_terminal.terminal_mode && tui_do_events_loop(true); }

}  // namespace kel
