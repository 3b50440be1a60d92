// Fuzz target for the text-mode backend's input: the parser, and the
// routing of what it reads to the widgets of a live window.
//
// The first byte gives the poll size (1 to 16 bytes, its low four bits) and
// the mode (its top bit).
//
// Parser mode: any bytes, arriving in polls of that size, are parsed
// without a crash or a read outside the buffer; every record is a key or a
// mouse event of a known kind; a poll that consumes everything leaves the
// buffer empty, and one that does not keeps the unfinished item at its
// front.
//
// Window mode: the bytes drive a script of events (clicks, presses and
// releases of each button, drags, motion, the wheel, keys, timer ticks),
// sent as a terminal sends them (SGR mouse reports, key bytes) and routed
// as the event loop routes them, over a window whose actors close it, close
// every window, remove their own faces, re-create them, open another
// window, hide, disable and focus faces and raise errors; its area is
// typed into, clicked, resized and removed under its caret. Nothing may crash
// or read freed memory, and after every event the loop's state (hovered,
// captured and pressed widgets, the current window, each window's focus)
// names only live widgets.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "gui/tui_events.h"
#include "gui/tui_input.h"
#include "gui/tui_screen.h"
#include "gui/tui_widget.h"
#include "runtime/core/gc.h"
#include "runtime/eval/stack.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_run.h"

using namespace kel;

namespace {

void record(const TuiInputRecord& r) {
    uint32_t type = static_cast<uint32_t>(r.type);
    check(type == 0 || (type >= EVT_DOWN && type <= EVT_ALT_UP) || type == EVT_OVER || type == EVT_WHEEL);
    if (r.type == 0) check(r.code != 0 && r.code <= 0x10FFFF && r.code >= -42);
    if (r.type == EVT_WHEEL) check(r.amount == 1.0f || r.amount == -1.0f);
}

// Feeds [bytes] in polls of [poll] bytes, checking the buffer after each.
void feed(const uint8_t* bytes, size_t size, size_t poll) {
    for (size_t at = 0; at < size; at += poll) {
        size_t n = size - at < poll ? size - at : poll;
        tui_input_append(bytes + at, n);
        if (tui_process_input()) {
            check(g_tui_input.buffer.empty() && g_tui_input.pos == 0);
        } else {
            check(g_tui_input.incomplete && g_tui_input.pos == 0 && !g_tui_input.buffer.empty());
        }
    }
}

int parser_mode(const uint8_t* data, size_t size, size_t poll) {
    tui_input_clear();
    g_tui_input.last_button_state = 1;
    g_tui_input.sink = record;
    feed(data, size, poll);
    // What is left is one unfinished item; a last poll of nothing more
    // keeps it (or finishes a lone Escape).
    tui_process_input();
    return 0;
}

// ---- window mode ----------------------------------------------------------

// Opens the window afresh (closing every window left from the last input).
const char kWindow[] = R"(
fz-open: does [
    unview/all
    fz-win: layout [
        p: panel [
            button "x" [unview]
            button "r" [remove find/same p/pane face]
            button "+" [append p/pane make-face/spec 'button ["y" [remove find/same p/pane face]]]
            base 3x1 all-over on-over [remove find/same face/parent/pane face]
            base 2x1 loose on-drop [unview]
        ]
        button "a" [unview/all]
        button "n" [
            view/no-wait [
                button "c" [unview] field 5 "f" on-change [unview/all] button "m" [unview/only fz-win]
            ]
        ]
        button "e" [1 / 0]
        return
        f: field 6 "t" on-enter [p/pane: copy []] on-unfocus [remove find/same face/parent/pane face]
        check "k" on-change [p/enabled?: not p/enabled?]
        tl: text-list 6x3 data ["a" "b" "c"] on-change [remove tl/data] on-select [if 2 = face/selected [unview]]
        button "h" on-down [f/visible?: not f/visible?] on-up [unview]
        return
        button "d" on-dbl-click [unview] on-wheel [p/pane: reduce [make-face/spec 'button ["z" [unview]]]]
        radio "o" on-focus [clear p/pane]
        button "s" [fz-win/selected: f]
        button "v" on-over [p/visible?: not p/visible?] [p/pane: copy []]
        base 2x1 rate 20 on-time [remove find/same face/parent/pane face]
        button "q" [fz-win/pane: copy []]
        return
        area 8x2 "a^/b" on-change [if 5 < length? face/text [remove find/same face/parent/pane face]]
            on-click [face/text: copy "c^/d^/e"] on-focus [face/size: 8x1]
    ]
    view/no-wait fz-win
]
)";

// The keys a user presses: Tab, Enter, space, Escape, a letter, backspace,
// Shift-Tab, the arrows, Home, End, Delete and a character two cells wide.
const char* const kKeys[] = {"\t", "\r", " ", "\x1b", "a", "\x7f", "\x1b[Z", "\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D",
                             "\x1b[H", "\x1b[F", "\x1b[3~", "\xe4\xb8\x80"};

bool live(const TuiWidget* w) { return !w || tui_widget_alive(w); }

// The loop's state names only live widgets.
void check_loop_state() {
    const TuiLoop& L = g_tui_loop;
    check(live(L.hovered));
    check(live(L.captured));
    check(live(L.current));
    for (const TuiWidget* w : L.pressed) check(tui_widget_alive(w));
    for (const TuiWidget* w : L.windows) {
        check(tui_widget_alive(w));
        check(w->window && live(w->window->focused));
    }
    for (const TuiTimer& t : L.timers) check(live(t.id));
}

void routed(const TuiInputRecord& r) {
    record(r);
    tui_route_input(r.type, r.code, r.x, r.y, r.amount, r.flags);
    check_loop_state();
}

// Reads the script's bytes, one at a time, 0 past the end.
struct Reader {
    const uint8_t* data;
    size_t size, at = 0;
    bool more() const { return at < size; }
    uint8_t next() { return at < size ? data[at++] : 0; }
};

void mouse(std::string& out, int button, int x, int y, bool release) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "\x1b[<%d;%d;%d%c", button, x, y, release ? 'm' : 'M');
    out += buf;
}

// One event of the script as the terminal's bytes; a tick advances the
// timers instead and gives nothing.
std::string event(Reader& in) {
    std::string out;
    uint8_t op = in.next() % 10;
    int x = 1 + in.next() % 48, y = 1 + in.next() % 14;
    int modifiers = (in.next() % 8) * 4;  // shift, alt, control
    switch (op) {
    case 0: mouse(out, modifiers, x, y, false); mouse(out, modifiers, x, y, true); break;
    case 1: mouse(out, modifiers, x, y, false); break;
    case 2: mouse(out, modifiers, x, y, true); break;
    case 3: mouse(out, 35 | modifiers, x, y, false); break;
    case 4: mouse(out, 32 | modifiers, x, y, false); break;
    case 5: mouse(out, 64 + (x & 1), x, y, false); break;
    case 6: out = kKeys[in.next() % (sizeof kKeys / sizeof kKeys[0])]; break;
    case 7: {
        int button = 1 + (x & 1);
        mouse(out, button, x, y, false);
        mouse(out, button, x, y, true);
        break;
    }
    case 8:
        tui_timers_advance(33 * (1 + y));
        check_loop_state();
        tui_mark_redraw();
        tui_refresh();
        break;
    default:
        for (int i = 0; i < 2; ++i) {
            mouse(out, 0, x, y, false);
            mouse(out, 0, x, y, true);
        }
    }
    return out;
}

void run_window(const uint8_t* data, size_t size, size_t poll) {
    StackGuard guard;
    Cell* block = stack_push_cell();
    Cell* out = stack_push_cell();
    static bool defined = false;
    if (!defined) {
        fuzz::load_and_do(kWindow, block, out);
        defined = true;
    }
    fuzz::load_and_do("fz-open", block, out);
    tui_input_clear();
    g_tui_input.last_button_state = 1;
    g_tui_input.sink = routed;
    g_tui_screen.frame_row = 0;
    check_loop_state();
    Reader in{data, size};
    while (in.more()) {
        std::string bytes = event(in);
        feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), poll);
    }
    tui_process_input();
    check_loop_state();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t poll = 1 + data[0] % 16;
    if (!(data[0] & 0x80)) return parser_mode(data + 1, size - 1, poll);
    if (size > 400) return 0;
    fuzz::boot_quiet_once();
    run_window(data + 1, size - 1, poll);
    return 0;
}
