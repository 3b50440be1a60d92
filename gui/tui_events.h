// The text-mode backend's event loop: frames of at least 33 ms on the
// monotonic clock, in which it polls the terminal, advances the timers,
// redraws the current window and turns the parsed input into events.
//
// Pointer events go to the widget under the pointer (hover, press, click,
// double click, wheel), keys to the focused widget; each event goes both to
// the widget's built-in handler and, through the view system's `awake`, to
// the language. An answer `done` or `stop` from the language ends a key's
// delivery.
#pragma once
#include <cstdint>
#include <vector>

#include "gui/event_record.h"
#include "runtime/core/cell.h"

namespace kel {

struct TuiWidget;
struct TuiWindowRecord;

// A timer: the callback gets the id when [interval] ms have elapsed, at
// most once a frame.
struct TuiTimer {
    bool one_shot = false;
    bool stopped = false;
    int64_t elapsed = 0;   // ms
    int64_t interval = 0;  // ms
    TuiWidget* id = nullptr;
    void (*callback)(TuiWidget* id) = nullptr;
};

constexpr int kTuiFrameMs = 33;

// A waiting event loop: the window it waits for (a widget handle, 0 for
// none), whether it ends after its current frame, and whether Ctrl-C ended
// it.
struct TuiLoopFrame {
    uint32_t waited = 0;
    bool ended = false;
    bool halted = false;
};

struct TuiLoop {
    std::vector<TuiLoopFrame> loops;  // the waiting loops running, innermost last; the first holds the terminal
    uint32_t halted_window = 0;       // the window of the last loop Ctrl-C ended, until asked
    bool halted = false;              // the last loop to end was ended by Ctrl-C, until asked
    int click_state = 0;    // 0 none, 2 a click was just seen, 10 a double click was sent
    int click_counter = 0;  // ms since the last click, in steps of 33 up to 800
    TuiWidget* hovered = nullptr;
    TuiWidget* captured = nullptr;
    int last_x = 0, last_y = 0;
    std::vector<TuiWidget*> pressed;
    std::vector<TuiWidget*> windows;
    TuiWidget* current = nullptr;  // the current window's widget
    std::vector<TuiTimer> timers;
    bool last_poll_found = false;
};

extern TuiLoop g_tui_loop;

// Delivery of one event to the language (`system/view/awake`): gives true
// when it answered `done` or `stop`. Without an `awake` function events
// reach only the widgets' built-in handlers. Tests put a recorder in its
// place.
extern bool (*g_tui_dispatch)(TuiWidget* widget, int32_t type, const EventPayload& payload, uint32_t flags);

// Whether the backend asks for mouse reporting (its `mouse-event?`).
extern bool (*g_tui_mouse_wanted)();

// The event loop; gives whether the last poll found input. A waiting loop
// waits for the newest window.
bool tui_do_events_loop(bool no_wait);
// One polling pass in terminal mode, else false (the do-events native).
bool tui_do_events();
// Whether a waiting loop runs.
bool tui_loop_running();
// An exit request: the innermost waiting loop that is not ending yet ends
// after its current frame.
void tui_post_quit();
// Ctrl-C: the innermost waiting loop ends after its current frame, halted,
// and no more input is routed to it. With [keep_request] (an actor's guard
// took the request) the request is put up again until the loop ends, so
// that every actor still to run in the frame is halted at once.
void tui_halt_loop(bool keep_request);
// A window was freed: the loops that wait for it end, and when no window
// is left, every loop ends.
void tui_window_closed(uint32_t handle);
// The window that the last loop ended by Ctrl-C waited for (its handle), or
// 0; asking forgets it.
uint32_t tui_take_halted_window();
// Whether the last loop to end was ended by Ctrl-C; asking forgets it.
bool tui_take_loop_halted();

TuiWidget* tui_current_window();
TuiWidget* tui_focused_widget();
bool tui_has_focus(const TuiWidget* widget);
// Whether input may reach the widget: it is enabled, and no panel around
// it, short of its window, is disabled. A window disabled under a modal
// one keeps its focus for when it is enabled again.
bool tui_takes_input(const TuiWidget* widget);
// Whether the widget may hold the focus: enabled, taking input, and
// neither it nor a widget around it hidden.
bool tui_can_take_focus(const TuiWidget* widget);
// Moves the focus; the window face's `selected` follows it.
void tui_set_focus(TuiWidget* widget);
// Writes into the window face's `selected` (quietly: the backend already
// shows it) the face that has the window's focus, none while the window
// has it itself.
void tui_note_focus(TuiWindowRecord* record);
// When the focus of [widget]'s window is on it or inside it and can no
// longer stay there, the window takes it, so that keys always reach the
// window's handlers.
void tui_release_focus(TuiWidget* widget);

// Timers.
void tui_timer_new(TuiWidget* id, int64_t interval, void (*callback)(TuiWidget*), bool one_shot);
void tui_timer_add(TuiWidget* widget, int64_t interval);
void tui_timer_remove(TuiWidget* id);
void tui_timers_advance(int64_t ms);
// A face's `rate`: an integer n > 0 ticks every 1000 / n ms, a time! above
// zero every that long, none removes the widget's timer; anything else
// raises invalid-facet-type.
void tui_set_rate(TuiWidget* widget, const Cell* rate);

// Routing of one parsed input record (the parser's sink).
void tui_route_input(int32_t type, int32_t code, int32_t x, int32_t y, float amount, uint32_t flags);
// Every window gets resize with the new size.
void tui_deliver_resize(int width, int height);
// Sends [type] to [widget]: built-in handler, then the language.
bool tui_send_to_widget(TuiWidget* widget, int32_t type, float x, float y, uint32_t flags,
                        int32_t detail = 0, float amount = 0);

// Forgets hover, capture, clicks and the pressed list. Windows still open
// when the outermost loop ends stay known, with their focus, so that a
// later loop runs them.
void tui_loop_reset_pointer();

}  // namespace kel
