// Terminal set-up and input for the text-mode backend, on the POSIX
// terminal layer (termios raw mode, TIOCGWINSZ, SIGWINCH) and the shared
// standard-input buffer.
#include "gui/tui_terminal.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "gui/tui_events.h"
#include "gui/tui_input.h"
#include "gui/tui_screen.h"
#include "runtime/core/output.h"
#include "runtime/eval/exits.h"
#include "runtime/platform/console.h"
#include "runtime/platform/input.h"
#include "runtime/platform/terminal.h"
#include "runtime/platform/time.h"

namespace kel {

TuiTerminal g_tui_terminal;
void (*g_tui_on_resize)(int width, int height) = tui_deliver_resize;

namespace {

void write_mode(int n, char final) {
    char buf[24];
    int len = std::snprintf(buf, sizeof buf, "\033[?%d%c", n, final);
    tui_raw_write(buf, static_cast<size_t>(len));
}

// What puts the terminal back if the process ends while the backend holds
// it: the alternate screen and mouse reporting off, the cursor shown.
constexpr const char* kLeave[2][2] = {
    {"\033[?25h", "\033[?1000l\033[?1003l\033[?1015l\033[?1006l\033[?25h"},
    {"\033[?1049l\033[?25h", "\033[?1000l\033[?1003l\033[?1015l\033[?1006l\033[?1049l\033[?25h"},
};

constexpr int kMouseModes[] = {1000, 1003, 1015, 1006};

}  // namespace

void tui_register_leave_sequence() {
    const TuiTerminal& t = g_tui_terminal;
    const TuiScreen& s = g_tui_screen;
    terminal_set_leave_sequence(t.terminal_mode ? kLeave[s.alt_screen][t.mouse_on] : nullptr);
    terminal_set_stop_sequence(nullptr);
    if (!t.terminal_mode || s.alt_screen || !s.frame_on_screen) return;
    // Down to the frame's last row, wherever the caret left the cursor, and
    // on to the start of the next, as the loop's end leaves it.
    static char below[32];
    int down = s.height - 1 - s.inline_offset;
    if (down > 0) std::snprintf(below, sizeof below, "\033[%dB\r\n", down);
    else std::snprintf(below, sizeof below, "\r\n");
    terminal_set_stop_sequence(below);
}

void tui_raw_write(const char* bytes, size_t n) {
    if (!n) return;
    if (tui_draws_apart()) {
        terminal_write(bytes, n);
        return;
    }
    HaltCatchersHidden whole;
    console_write_raw(bytes, n);
}

void tui_dec_mode_set(int n) { write_mode(n, 'h'); }
void tui_dec_mode_reset(int n) { write_mode(n, 'l'); }
void tui_query_cursor() {
    TerminalStopHold held;
    terminal_cursor_asked();
    tui_raw_write("\033[6n", 4);
}

void tui_drain_cursor_reports(int timeout_ms) {
    TerminalStopHold held;
    if (!g_tui_terminal.terminal_mode) {
        terminal_cursor_answers_forget();
        return;
    }
    const int step = 10;
    for (int waited = 0; terminal_cursor_answers_owed() > 0 && waited < timeout_ms; waited += step) {
        if (!input_wait(step)) continue;
        uint8_t bytes[256];
        terminal_cursor_answers_read(bytes, input_read_ready(bytes, sizeof bytes));
    }
    if (terminal_cursor_answers_owed() > 0) terminal_cursor_answer_missed();
    terminal_cursor_answers_forget();
}

void tui_mouse_on() {
    TerminalStopHold held;
    for (int m : kMouseModes) tui_dec_mode_set(m);
    g_tui_terminal.mouse_on = true;
    tui_register_leave_sequence();
}

void tui_mouse_off() {
    TerminalStopHold held;
    for (int m : kMouseModes) tui_dec_mode_reset(m);
    g_tui_terminal.mouse_on = false;
    tui_register_leave_sequence();
}

void tui_cursor_hide() {
    if (g_tui_terminal.cursor_hidden) return;
    tui_dec_mode_reset(25);
    g_tui_terminal.cursor_hidden = true;
}

void tui_cursor_show() {
    if (!g_tui_terminal.cursor_hidden) return;
    tui_dec_mode_set(25);
    g_tui_terminal.cursor_hidden = false;
}

void tui_cursor_down(int count) {
    if (count < 1) return;
    char buf[24];
    int len = std::snprintf(buf, sizeof buf, "\033[%dB", count);
    tui_raw_write(buf, static_cast<size_t>(len));
}

int tui_enter_terminal() {
    TuiTerminal& t = g_tui_terminal;
    TerminalStopHold held;
    if (!t.terminal_mode) {
        // Input from a pipe or a file: no terminal to take.
        if (!terminal_input_is_console()) return errno == ENOTTY || errno == EINVAL ? 0 : errno;
        terminal_signals_install();
        g_tui_suspend_for_print = tui_suspend_for_print;
        g_tui_resume_after_print = tui_resume_after_print;
        // Ctrl-C halts an actor that runs too long, and ends the loop.
        if (!terminal_raw_on(true)) return errno ? errno : EIO;
        t.out_fd = terminal_draw_fd();
        tui_update_screen_size();  // before terminal mode: no window is told
        t.terminal_mode = true;
        t.to_take_again = false;
        t.continues_seen = g_terminal_continues;
        terminal_cursor_answers_forget();  // the last hold drained what it asked
        tui_register_leave_sequence();
    }
    // The answer comes back as input, which only raw mode keeps from the
    // screen.
    if (t.terminal_mode && !g_tui_screen.full_screen) tui_query_cursor();
    return 0;
}

bool tui_output_is_terminal() { return isatty(console_output_fd()) != 0; }

bool tui_prints_cross_frame() {
    const TuiTerminal& t = g_tui_terminal;
    return t.terminal_mode && !tui_draws_apart();
}

bool tui_draws_apart() {
    const TuiTerminal& t = g_tui_terminal;
    return t.terminal_mode && t.out_fd >= 0 && t.out_fd != console_output_fd();
}

void tui_leave_terminal() {
    if (!g_tui_terminal.terminal_mode) return;
    TerminalStopHold held;
    terminal_raw_off();
    g_tui_terminal.terminal_mode = false;
    g_tui_terminal.to_take_again = false;
    g_tui_terminal.out_fd = -1;
    tui_register_leave_sequence();
}

bool platform_console_size(int* width, int* height) {
    int w = 0, h = 0;
    if (terminal_size(&w, &h) && w >= 1 && h >= 1) {
        *width = w;
        *height = h;
        return true;
    }
    *width = 80;
    *height = 24;
    return false;
}

void tui_update_screen_size() {
    TuiTerminal& t = g_tui_terminal;
    platform_console_size(&t.width, &t.height);
    tui_set_screen_face_size(t.width, t.height);
    if (!t.terminal_mode) return;
    // The terminal moves its rows as it resizes (scrolling, wrapping them
    // again): an inline frame is found again where it is drawn next.
    tui_relocate_inline_frame();
    if (g_tui_on_resize) g_tui_on_resize(t.width, t.height);
    tui_mark_redraw();
}

void tui_note_terminal_given_back() {
    TuiTerminal& t = g_tui_terminal;
    TuiScreen& s = g_tui_screen;
    if (!t.terminal_mode || t.to_take_again) return;
    if (t.continues_seen == g_terminal_continues && !terminal_given_back()) return;
    TerminalStopHold held;
    t.to_take_again = true;
    t.alt_again = s.alt_screen;
    t.mouse_again = t.mouse_on;
    // The stop showed the cursor and left the alternate screen and mouse
    // reporting; the shell may write below the frame.
    t.cursor_hidden = false;
    t.mouse_on = false;
    s.alt_screen = false;
    s.frame_on_screen = false;
    s.inline_offset = 0;
    tui_register_leave_sequence();
}

void tui_take_terminal_after_stop() {
    TuiTerminal& t = g_tui_terminal;
    TuiScreen& s = g_tui_screen;
    if (!t.terminal_mode) return;
    if (!t.to_take_again && t.continues_seen == g_terminal_continues && !terminal_given_back()) return;
    TerminalStopHold held;
    tui_note_terminal_given_back();
    if (!t.to_take_again) return;
    // Back in the foreground without a continue (a called child gave it
    // back), or still behind it.
    if (terminal_given_back() && !terminal_take_back()) return;
    t.to_take_again = false;
    if (t.alt_again) tui_alt_screen_on();
    if (t.mouse_again) tui_mouse_on();
    // A resize while stopped signalled the shell, the terminal's owner then.
    int width = 0, height = 0;
    platform_console_size(&width, &height);
    if (width != t.width || height != t.height) g_terminal_resized = 1;
    if (!s.full_screen) tui_query_cursor();
    tui_mark_redraw();
    t.continues_seen = g_terminal_continues;
    tui_register_leave_sequence();
}

size_t tui_poll_console_input(bool process) {
    tui_take_terminal_after_stop();
    if (g_terminal_resized) {
        g_terminal_resized = 0;
        tui_update_screen_size();
    }
    // Redirected input is no console: it is left for the script to read.
    // A terminal given back is the shell's.
    if (!g_tui_terminal.terminal_mode || g_tui_terminal.to_take_again) return 0;
    // The answers among what is read are owed no more, whatever a stop
    // finds in between.
    TerminalStopHold held;
    uint8_t bytes[512];
    size_t total = 0;
    while (size_t n = input_read_ready(bytes, sizeof bytes)) {
        terminal_cursor_answers_read(bytes, n);
        if (process) tui_input_append(bytes, n);
        total += n;
        if (n < sizeof bytes) break;
    }
    return total;
}

void tui_wait_input(int ms) {
    if (ms <= 0) return;
    const TuiTerminal& t = g_tui_terminal;
    if (t.terminal_mode && !t.to_take_again) input_wait(ms);
    else time_sleep(ms / 1000.0);
}

}  // namespace kel
