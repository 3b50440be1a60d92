// The terminal: its modes, its size and the signals a user sends from it.
//
// The modes are saved when the process first holds the terminal in front
// (at start, or once its shell brings it there; else when a program first
// takes raw mode, if that read failed), read again after each continue,
// and put back whenever the process ends
// (quit, a fatal error, a fault, a terminating signal), so that the line
// editor's raw mode or a full-screen backend never leaves the user's shell
// in its modes. Raw mode is on only while a line is being edited or a
// window's event loop runs; outside those the terminal is in the user's
// own mode, where Ctrl-C raises SIGINT.
//
// Ctrl-C during an evaluation sets `g_terminal_interrupt`, which the
// evaluator polls to halt the evaluation and which ends blocking calls
// early; another Ctrl-C while the first has gone unserved for two seconds
// (code that polls nothing, such as a long native) ends the process as an
// unhandled Ctrl-C would, while one that follows at once is the same halt.
// A resize sets `g_terminal_resized`.
// Both signals are taken by the thread that installed the handlers (the one
// that runs Kel code), so that its blocking reads and sleeps return early.
//
// Job control: every stop (SIGTSTP, SIGTTIN, SIGTTOU) gives the terminal
// back as the program's end would before the process stops, and every
// continue (SIGCONT) takes it again, whatever stopped the process: a stop
// that no handler saw (SIGSTOP) is given back at the continue. What a give
// back writes is what the terminal holds then, and it holds none of it
// afterwards: a second stop, or an end while it is given back, writes
// nothing more.
#pragma once
#include <poll.h>
#include <time.h>

#include <csignal>
#include <cstddef>
#include <cstdint>

namespace kel {

// Whether standard input is a terminal (else a pipe, a file or nothing).
// A check that a signal interrupted is made again; false leaves errno
// telling why: ENOTTY (or EINVAL) for no terminal, another for a terminal
// whose check failed (EIO once it is gone).
bool terminal_input_is_console();
// Saves the modes of standard input when it is a terminal that the process
// holds in front; else they are read once it does (raw mode waits for it).
void terminal_save();
// The end of the process: writes the stop and leave sequences unless a
// stop gave the terminal back, puts the saved modes back (else the mode
// before raw mode), and with [attributes] also plain text attributes and a
// visible cursor (after a fault, whatever was drawing is gone). A process
// that does not hold the terminal in the foreground leaves it alone.
// Async-signal-safe: the fatal-signal handler calls it.
void terminal_restore(bool attributes);

// Where a program draws on the terminal it reads keys from: the console's
// output descriptor when that is a terminal; when it is taken by a file or
// a pipe and standard input is a terminal, that terminal opened for
// writing (once, then kept), so that the script's own output still goes
// to the file; else the console's output descriptor. The stop and leave
// sequences are written there from then on.
int terminal_draw_fd();
// Writes bytes whole to the descriptor `terminal_draw_fd` gave (standard
// output before it was asked); a failed write is dropped. Async-signal-safe.
void terminal_write(const char* bytes, size_t n);

// Bytes written whenever the terminal is given back, at the process's end
// or at a stop (a full-screen program's way back: alternate screen and
// mouse reporting off). [bytes] must stay valid until replaced; null
// writes nothing. A give back forgets them: the terminal holds none of it.
void terminal_set_leave_sequence(const char* bytes);

// Bytes written before the leave sequence at the same times: what brings
// the cursor below a frame drawn inline, as its program's end would. The
// same rules as above.
void terminal_set_stop_sequence(const char* bytes);

// True when standard input is a terminal that can edit lines: a tty whose
// TERM is set and not "dumb".
bool terminal_is_editor();

// Raw mode for the line editor: keys arrive one at a time, unechoed, with
// Ctrl-C, Ctrl-Z and Return as plain keys; output processing stays on, so a
// line feed still starts a new row. With [ctrl_c_interrupts] (a window's
// event loop, which runs actors while it holds the terminal) Ctrl-C still
// raises SIGINT, so that it halts code that polls no keys; Ctrl-Z and
// Ctrl-\ stay plain keys. `terminal_raw_off` puts back the mode that was in
// force before. A process behind the terminal first stops until its shell
// brings it to the front, as the change of modes would stop it, so that the
// modes it keeps are those it finds there. A call that a signal interrupted
// is made again. False when standard input is no terminal (errno ENOTTY)
// or a terminal call failed (errno telling why), nothing changed.
bool terminal_raw_on(bool ctrl_c_interrupts = false);
void terminal_raw_off();

// Around a child's hold on the terminal (a waited call lends it): the
// holder in this process (a window's raw mode and frame) gives the terminal
// back as at a stop (the stop and leave sequences written, the answers
// owed read, raw mode left), and a stop or an end meanwhile writes none of
// that again; after, raw mode is on again and `g_terminal_continues` counts
// one more, for the holder to take the rest back as after a continue.
// Nothing when nothing holds the terminal.
void terminal_lend_begin();
void terminal_lend_end();

// The window's size in cells, read from standard output or else standard
// input; false (and nothing written) when neither is a terminal.
bool terminal_size(int* columns, int* rows);

// Whether the terminal answers a cursor position query ("ESC [ 6 n"): the
// line editor and the text-mode backend ask where the cursor stands. Until
// one answer was seen a query is waited for a second; once one was, a few
// seconds, so that a busy machine's delay is not taken for no answer (an
// answer taken for none reaches the reader as keys, or the shell as text).
// A terminal that let a wait of the first kind pass unanswered is silent:
// its queries are waited for no more, until an answer comes after all.
int terminal_cursor_answer_wait_ms();
bool terminal_cursor_silent();
void terminal_cursor_answer_seen();
void terminal_cursor_answer_missed();

// The answers owed to the queries a program sent (`terminal_cursor_asked`)
// and did not yet read: whoever reads standard input on its behalf hands
// what it read to `terminal_cursor_answers_read`, which counts the answers
// among it (seen ones included). A stop reads and drops the answers still
// owed before it gives the terminal to the shell, which would take them
// for typed text; `terminal_cursor_answers_forget` forgets the debt.
void terminal_cursor_asked();
void terminal_cursor_answers_read(const uint8_t* bytes, size_t n);
int terminal_cursor_answers_owed();
void terminal_cursor_answers_forget();

// Installs the handlers of Ctrl-C (SIGINT), resizes (SIGWINCH), the
// ending signals (ending_signals.h: the modes are put back before the
// process ends) and job control: a stop (SIGTSTP, SIGTTIN,
// SIGTTOU) gives the shell the terminal as the program's end would (the
// stop and leave sequences written, the answers owed read, raw mode left),
// and a continue (SIGCONT) takes it again (`terminal_take_back`). A signal
// the process was started with ignored keeps being ignored (but SIGCONT,
// which continues the process either way). Once; the calling thread takes
// the interrupts and the stops from then on.
void terminal_signals_install();

// After any continue: when a stop gave the terminal back (or one that no
// handler saw left it, which is given back now) and the process holds the
// terminal's foreground, raw mode is on again if it was and
// `g_terminal_continues` counts one more, for the holder of the terminal
// to take the rest back (its modes, a frame drawn anew below what the
// shell printed). While another process group holds the foreground (the
// shell, after `bg`; a called child) nothing is taken: the next continue,
// or whoever gives this process the foreground again, calls it. True when
// the terminal is not given back. Async-signal-safe.
bool terminal_take_back();
// Whether a stop gave the terminal back and it was not taken again: what
// was drawn is gone, and nothing is drawn until it is.
bool terminal_given_back();

// While one stands, a stop and a continue wait: around a write and the
// note of what it changed (a frame and where it left the cursor, a mode
// and its leave sequence), so that neither lands between the two, nor in
// the middle of a sequence. A stop that the kernel sends for the
// terminal call made meanwhile (reading or setting modes from behind) is
// taken at once: the call has not happened. Nests.
class TerminalStopHold {
public:
    TerminalStopHold();
    ~TerminalStopHold();
    TerminalStopHold(const TerminalStopHold&) = delete;
    TerminalStopHold& operator=(const TerminalStopHold&) = delete;

private:
    sigset_t saved_;
};

// Around a wait of a thread that only waits while another runs Kel code:
// unless it is the thread that takes Ctrl-C and resizes, it holds those
// back meanwhile, and the stops and continues. The kernel hands a signal
// sent to the process to a thread that does not hold it back, the first
// thread before others: a waiting one would pass it on to the taker only
// once it is scheduled, when keys typed after the signal may already have
// been read, and the stop the kernel sends for the taker's own terminal
// call would come back to it as one sent from outside. [saved] keeps the
// mask for `terminal_signals_wait_end` to put back.
void terminal_signals_wait_begin(sigset_t* saved);
void terminal_signals_wait_end(const sigset_t* saved);

// poll(2) on [fds] (n may be 0) for at most [timeout] (null: no limit), in
// which Ctrl-C is never lost: SIGINT is held back while the request is
// checked and let in only inside the wait, so one that comes just before
// ends it as surely as one that comes during it. -1 with errno EINTR when
// Ctrl-C asked (or another signal woke the wait), else poll's result.
int terminal_poll(struct pollfd* fds, unsigned long n, const struct timespec* timeout);

// A halt served the Ctrl-C request. A Ctrl-C key that follows within a
// second is the same request pressed twice in a hurry, not a new one.
void terminal_interrupt_served();
bool terminal_interrupt_just_served();

// When the waiting Ctrl-C request came (its handler ran), and now: the
// monotonic clock and the process's CPU clock, in nanoseconds. What lies
// between tells how long a halt took to land, the CPU time whatever else
// the machine runs meanwhile.
struct TerminalInterruptStamp {
    int64_t wall_ns = 0;
    int64_t cpu_ns = 0;
};
TerminalInterruptStamp terminal_interrupt_stamp();
TerminalInterruptStamp terminal_stamp_now();

extern volatile sig_atomic_t g_terminal_interrupt;
extern volatile sig_atomic_t g_terminal_resized;
// How many times the holder of the terminal is to take it back: the
// terminal was taken back after a stop, or after a child's hold on it
// (terminal_lend_end).
extern volatile sig_atomic_t g_terminal_continues;

// The places where a halt can land (catches named console, which the
// evaluator counts: exits.h). With none the Ctrl-C request waits and the
// work goes on, as the evaluator's own check leaves it.
extern uint32_t g_terminal_halt_catchers;

// Whether long work should stop for Ctrl-C now: a request waits and a halt
// would land. Work whose time grows with its input (a codec, a digest, a
// sort, a big read or write) asks between slices of its work, stops with
// whatever it changed put back or out of sight, and the evaluator then
// serves the halt. One load and a compare: cheap enough for any slice of a
// few thousand steps.
inline bool terminal_halt_due() { return g_terminal_interrupt && g_terminal_halt_catchers; }
// The bytes of plain linear work (a copy, a checksum, a codec's output)
// between two asks: a millisecond or so of it.
constexpr size_t kTerminalHaltSlice = size_t(1) << 20;

}  // namespace kel
