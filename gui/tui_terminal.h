// The text-mode backend's terminal: raw mode on standard input while the
// outermost event loop runs, the control sequences it writes (alternate
// screen, mouse reporting, cursor visibility, cursor position query), the
// window's size, and input polling into the parser's buffer.
//
// The modes saved at start are put back at every exit of the process,
// including a fatal signal: while the backend has the alternate screen or
// mouse reporting on, the sequences that switch them off are registered
// with the terminal layer, which writes them on its way out. Every stop
// gives the terminal back the same way, the cursor below an inline frame;
// once the terminal is taken back after the continue, the loop takes the
// rest again and draws a whole frame anew.
//
// Frames go to the terminal the keys come from: when standard output is a
// file or a pipe, to that terminal opened apart, and console printing then
// leaves the frame alone.
#pragma once
#include <cstddef>
#include <string>

namespace kel {

struct TuiTerminal {
    bool terminal_mode = false;  // between enter and leave
    bool cursor_hidden = false;
    bool mouse_on = false;       // the terminal reports the mouse (the backend's mouse-event? as last taken)
    int width = 80, height = 24;  // console size in cells
    int out_fd = -1;             // where frames go in terminal mode (terminal_draw_fd); -1 the console's output
    int continues_seen = 0;      // g_terminal_continues when the terminal was last taken
    // A stop gave the terminal back: the state says what it left, and what
    // to take again once the terminal is back (the alternate screen, mouse
    // reporting).
    bool to_take_again = false;
    bool alt_again = false, mouse_again = false;
};

extern TuiTerminal g_tui_terminal;

// Registers with the terminal layer what undoes the modes now on (the
// alternate screen, mouse reporting), for an exit or a stop while they
// are, and what brings the cursor below the inline frame on the screen,
// for a stop. Called with stops held, whenever either changes.
void tui_register_leave_sequence();

// Writes bytes to standard output (the console's output descriptor), whole
// even while Ctrl-C waits: a frame cut short would leave its colours on
// and the cursor anywhere.
void tui_raw_write(const char* bytes, size_t n);
inline void tui_raw_write(const std::string& s) { tui_raw_write(s.data(), s.size()); }

void tui_dec_mode_set(int n);
void tui_dec_mode_reset(int n);
// Asks where the cursor stands; the answer is owed until it is read.
void tui_query_cursor();
// Reads and drops the answers to cursor queries still on their way (for at
// most [timeout_ms]), so that none reaches the shell as text once raw mode
// is given back.
void tui_drain_cursor_reports(int timeout_ms);
void tui_mouse_on();
void tui_mouse_off();
void tui_cursor_hide();
void tui_cursor_show();
void tui_cursor_down(int count);

// Raw mode when standard input is a terminal; then, unless full-screen,
// asks for the cursor position (the inline frame's origin). 0, or the
// errno of a terminal call that failed (nothing changed then).
int tui_enter_terminal();
void tui_leave_terminal();
// Whether standard output is a terminal (frames are drawn only there).
bool tui_output_is_terminal();
// Whether console printing goes where the frames go, and so passes
// through an inline frame; and whether the frames go to a terminal apart
// from the console's output (a file), where printing leaves them alone.
bool tui_prints_cross_frame();
bool tui_draws_apart();

// The console's size in cells; 80 x 24 and false when it cannot be read or
// either side is below 1.
bool platform_console_size(int* width, int* height);
// Reads the size again; sets the first screen face's size; in terminal
// mode tells every window (resize) and redraws.
void tui_update_screen_size();
// After a stop: the state becomes what the stop left on the terminal (no
// frame, the cursor shown, the normal screen, mouse reporting off), once.
// Nothing when no stop came since the terminal was last taken.
void tui_note_terminal_given_back();
// After a stop and the continue that took the terminal back: takes it
// again as the loop held it (mouse reporting as it was, the alternate
// screen cleared in full screen) and has the frame drawn anew, inline at
// the cursor (below what the shell printed meanwhile), whose position it
// asks. While the terminal is still given back (the process behind the
// foreground), it stays noted and nothing is drawn.
void tui_take_terminal_after_stop();
// Reads the pending input into the parser's buffer (or drops it when
// [process] is false); a continue after a stop and a pending resize are
// handled first. Gives the number of bytes read.
size_t tui_poll_console_input(bool process);
// Waits at most [ms] for input (or a resize, or Ctrl-C).
void tui_wait_input(int ms);

// The first screen face's size (`system/view/screens/1/size`), written
// without change handlers: the screen is the backend's own.
void tui_set_screen_face_size(int width, int height);

// Called for a resize in terminal mode: every window gets `resize`.
extern void (*g_tui_on_resize)(int width, int height);

}  // namespace kel
