// Terminal modes through termios, the window size through TIOCGWINSZ, and
// the signals a user sends from the terminal.
#include "runtime/platform/terminal.h"

#include <pthread.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "runtime/platform/ending_signals.h"
#include "runtime/platform/process.h"

namespace kel {

volatile sig_atomic_t g_terminal_interrupt = 0;
volatile sig_atomic_t g_terminal_resized = 0;
volatile sig_atomic_t g_terminal_continues = 0;
uint32_t g_terminal_halt_catchers = 0;

namespace {

// The modes to put back: the terminal's as they stood when the process
// first held it in front, read again after each continue (a shell that
// starts a job behind it keeps its own modes on the terminal meanwhile).
struct termios g_saved;
volatile bool g_have_saved = false;
volatile sig_atomic_t g_saved_in_front = 0;

// The mode in force before raw mode, while raw mode is on.
struct termios g_before_raw;
volatile sig_atomic_t g_raw = 0;
// Whether the raw mode in force lets Ctrl-C raise SIGINT.
volatile sig_atomic_t g_raw_interrupts = 0;

const char* volatile g_leave_sequence = nullptr;
const char* volatile g_stop_sequence = nullptr;

// The thread that takes Ctrl-C and resizes, once the handlers are installed.
pthread_t g_taker;
bool g_installed = false;

void put_back_before_raw() {
    if (g_raw) tcsetattr(STDIN_FILENO, TCSADRAIN, &g_before_raw);
}

// Whether the process's group holds the terminal of standard input in
// front (or no job control reaches it there).
bool in_front() {
    pid_t front = tcgetpgrp(STDIN_FILENO);
    return front < 0 || front == getpgrp();
}

// Reads the modes to put back, unless they were read in front already and
// not [again]; from behind, only notes that they are still to be read.
// Never in raw mode, whose modes are not the user's. Async-signal-safe.
void read_saved_modes(bool again) {
    if (g_raw || !isatty(STDIN_FILENO) || (g_saved_in_front && !again)) return;
    struct termios now;
    g_saved_in_front = in_front() && tcgetattr(STDIN_FILENO, &now) == 0;
    if (!g_saved_in_front) return;
    g_saved = now;
    g_have_saved = true;
}

// A process behind the terminal stops until its shell brings it to the
// front, as its first change of the terminal's modes would stop it: first,
// so that what it reads of the terminal is what it finds in front. Nothing
// when the stop could not come (SIGTTOU ignored or held back, a group that
// no shell continues).
void wait_in_front() {
    if (in_front()) return;
    struct sigaction ttou;
    sigset_t held;
    if (sigaction(SIGTTOU, nullptr, &ttou) != 0 || ttou.sa_handler == SIG_IGN) return;
    if (pthread_sigmask(SIG_BLOCK, nullptr, &held) != 0 || sigismember(&held, SIGTTOU)) return;
    // From behind, the kernel stops the group for this call; made again
    // once continued, it changes nothing in front.
    while (tcsetpgrp(STDIN_FILENO, getpgrp()) != 0 && errno == EINTR) {
    }
}

// A signal that another thread received goes on to the taker, whose
// blocking call it must interrupt.
bool forwarded(int signal) {
    if (pthread_equal(pthread_self(), g_taker)) return false;
    pthread_kill(g_taker, signal);
    return true;
}

// When the unserved Ctrl-C came (CLOCK_MONOTONIC milliseconds).
int64_t g_interrupt_since = 0;
// How long a Ctrl-C may go unserved before another one ends the process:
// long enough that keys pressed twice in a hurry are one halt.
constexpr int64_t kUnservedInterruptMs = 2000;

// When the waiting request came, in nanoseconds: CLOCK_MONOTONIC and the
// process's CPU clock (terminal_interrupt_stamp).
TerminalInterruptStamp g_interrupt_stamp;

int64_t nanoseconds(clockid_t clock) {
    struct timespec now;
    clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t monotonic_ms() { return nanoseconds(CLOCK_MONOTONIC) / 1000000; }

void on_interrupt(int signal) {
    if (forwarded(signal)) return;
    int64_t now = monotonic_ms();
    if (g_terminal_interrupt) {
        if (now - g_interrupt_since >= kUnservedInterruptMs) ending_signal_arrived(signal);
        return;
    }
    g_interrupt_since = now;
    g_interrupt_stamp = {nanoseconds(CLOCK_MONOTONIC), nanoseconds(CLOCK_PROCESS_CPUTIME_ID)};
    g_terminal_interrupt = 1;
}

void on_resize(int signal) {
    if (forwarded(signal)) return;
    g_terminal_resized = 1;
}

void on_terminate(int signal) { ending_signal_arrived(signal); }

void write_all(const char* bytes) {
    for (size_t n = bytes ? strlen(bytes) : 0; n > 0;) {
        ssize_t w = write(STDOUT_FILENO, bytes, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        bytes += w;
        n -= static_cast<size_t>(w);
    }
}

void drain_owed_answers();

// Gives the terminal back as the program's end would: the answers owed
// read, the stop and leave sequences written, the mode before raw mode put
// back.
void give_back() {
    drain_owed_answers();
    write_all(g_stop_sequence);
    write_all(g_leave_sequence);
    put_back_before_raw();
    g_raw = 0;
}

// Takes the terminal again after give_back: raw mode on again when [raw]
// (letting Ctrl-C raise SIGINT when [interrupts]), and one more count of
// g_terminal_continues, for the holder to take the rest back.
void take_again(bool raw, bool interrupts) {
    if (raw) terminal_raw_on(interrupts);
    g_terminal_continues = g_terminal_continues + 1;
}

// Ctrl-Z reaches the process only outside raw mode, but a stop sent by
// another program may come at any time: the shell gets the terminal as the
// program's end leaves it while the process is stopped, and the holder
// takes it back after. The signal is blocked while its handler runs: it is
// unblocked for the default action to stop the process here, not once the
// handler returns (which would find the handler installed again and start
// over).
void on_stop(int signal) {
    if (forwarded(signal)) return;
    int saved_errno = errno;
    // A child that holds the terminal stops first; this process follows.
    if (process_pass_stop()) {
        errno = saved_errno;
        return;
    }
    bool was_raw = g_raw;
    bool interrupts = g_raw_interrupts;
    give_back();
    // A waited call's child, in a process group of its own, stops and goes
    // on with this process.
    process_stop_calls(true);
    signal_take_default(signal);
    // Continued: the shell may have left other modes.
    read_saved_modes(true);
    process_stop_calls(false);
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = on_stop;
    sigaction(signal, &action, nullptr);
    take_again(was_raw, interrupts);
    errno = saved_errno;
}

// A signal that the process was started with ignored stays ignored (a
// background job's Ctrl-C, a hang-up under nohup).
void install(int signal, void (*handler)(int)) {
    struct sigaction before;
    if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) return;
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read or a sleep of the taker returns early.
    sigaction(signal, &action, nullptr);
}

}  // namespace

bool terminal_input_is_console() { return isatty(STDIN_FILENO) != 0; }

void terminal_save() { read_saved_modes(false); }

void terminal_set_leave_sequence(const char* bytes) { g_leave_sequence = bytes; }

void terminal_set_stop_sequence(const char* bytes) { g_stop_sequence = bytes; }

void terminal_restore(bool attributes) {
    if (!g_have_saved) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    g_raw = 0;
    if (const char* leave = g_leave_sequence) {
        (void)!write(STDOUT_FILENO, leave, strlen(leave));
        g_leave_sequence = nullptr;
    }
    if (attributes && isatty(STDOUT_FILENO)) {
        // Plain attributes and a visible cursor.
        static const char reset[] = "\x1b[0m\x1b[?25h";
        (void)!write(STDOUT_FILENO, reset, sizeof reset - 1);
    }
}

bool terminal_is_editor() {
    if (!isatty(STDIN_FILENO)) return false;
    const char* term = std::getenv("TERM");
    return term && *term && std::strcmp(term, "dumb") != 0;
}

bool terminal_raw_on(bool ctrl_c_interrupts) {
    if (!g_raw) {
        wait_in_front();
        read_saved_modes(false);
    }
    struct termios raw;
    if (tcgetattr(STDIN_FILENO, &raw) != 0) return false;
    g_before_raw = raw;
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
    raw.c_cflag |= CS8;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
    if (ctrl_c_interrupts) {
        // The signal alone: the terminal's queues are kept, as they hold
        // what the program still reads (a cursor position answer it waits
        // for, keys typed ahead) and frames it has written.
        raw.c_lflag |= ISIG | NOFLSH;
        raw.c_cc[VINTR] = 3;
        raw.c_cc[VQUIT] = _POSIX_VDISABLE;
        raw.c_cc[VSUSP] = _POSIX_VDISABLE;
    }
    g_raw_interrupts = ctrl_c_interrupts;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // TCSADRAIN keeps the keys typed ahead while code ran.
    if (tcsetattr(STDIN_FILENO, TCSADRAIN, &raw) != 0) return false;
    g_raw = 1;
    return true;
}

void terminal_raw_off() {
    put_back_before_raw();
    g_raw = 0;
}

namespace {

// What the holder had while a child holds the terminal: its raw mode, and
// its sequences, which a stop or an end meanwhile must not write again.
struct Lent {
    bool raw = false, interrupts = false;
    const char* leave = nullptr;
    const char* stop = nullptr;
};
Lent g_lent;
bool g_lending = false;

}  // namespace

void terminal_lend_begin() {
    if (g_lending || (!g_raw && !g_leave_sequence && !g_stop_sequence)) return;
    TerminalStopHold held;
    g_lending = true;
    g_lent = {static_cast<bool>(g_raw), static_cast<bool>(g_raw_interrupts), g_leave_sequence, g_stop_sequence};
    give_back();
    g_leave_sequence = nullptr;
    g_stop_sequence = nullptr;
}

void terminal_lend_end() {
    if (!g_lending) return;
    TerminalStopHold held;
    g_lending = false;
    g_leave_sequence = g_lent.leave;
    g_stop_sequence = g_lent.stop;
    take_again(g_lent.raw, g_lent.interrupts);
}

bool terminal_size(int* columns, int* rows) {
    struct winsize ws;
    for (int fd : {STDOUT_FILENO, STDIN_FILENO}) {
        if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
            *columns = ws.ws_col;
            *rows = ws.ws_row;
            return true;
        }
    }
    return false;
}

namespace {
int64_t g_interrupt_served = INT64_MIN / 2;
constexpr int64_t kRepeatedInterruptMs = 1000;
}  // namespace

int terminal_poll(struct pollfd* fds, unsigned long n, const struct timespec* timeout) {
    sigset_t interrupt, before;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt, &before);
    int r = -1;
    if (g_terminal_interrupt) errno = EINTR;
    else r = ppoll(fds, static_cast<nfds_t>(n), timeout, &before);
    int saved = errno;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = saved;
    return r;
}

TerminalInterruptStamp terminal_interrupt_stamp() { return g_interrupt_stamp; }

TerminalInterruptStamp terminal_stamp_now() {
    return {nanoseconds(CLOCK_MONOTONIC), nanoseconds(CLOCK_PROCESS_CPUTIME_ID)};
}

void terminal_interrupt_served() { g_interrupt_served = monotonic_ms(); }

bool terminal_interrupt_just_served() { return monotonic_ms() - g_interrupt_served < kRepeatedInterruptMs; }

void terminal_signals_install() {
    if (g_installed) return;
    g_installed = true;
    g_taker = pthread_self();
    install(SIGINT, on_interrupt);
    install(SIGWINCH, on_resize);
    for (int s : {SIGTERM, SIGHUP, SIGQUIT}) install(s, on_terminate);
    install(SIGTSTP, on_stop);
}

void terminal_signals_wait_begin(sigset_t* saved) {
    sigset_t user;
    sigemptyset(&user);
    if (!g_installed || !pthread_equal(pthread_self(), g_taker)) {
        sigaddset(&user, SIGINT);
        sigaddset(&user, SIGWINCH);
    }
    pthread_sigmask(SIG_BLOCK, &user, saved);
}

void terminal_signals_wait_end(const sigset_t* saved) { pthread_sigmask(SIG_SETMASK, saved, nullptr); }

TerminalStopHold::TerminalStopHold() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    pthread_sigmask(SIG_BLOCK, &stop, &saved_);
}

TerminalStopHold::~TerminalStopHold() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

namespace {
enum class CursorAnswers { Unknown, Given, Silent };
CursorAnswers g_cursor_answers = CursorAnswers::Unknown;
}  // namespace

int terminal_cursor_answer_wait_ms() {
    switch (g_cursor_answers) {
    case CursorAnswers::Given: return 5000;
    case CursorAnswers::Unknown: return 1000;
    case CursorAnswers::Silent: return 0;
    }
    return 0;
}

bool terminal_cursor_silent() { return g_cursor_answers == CursorAnswers::Silent; }

void terminal_cursor_answer_seen() { g_cursor_answers = CursorAnswers::Given; }

void terminal_cursor_answer_missed() {
    if (g_cursor_answers == CursorAnswers::Unknown) g_cursor_answers = CursorAnswers::Silent;
}

namespace {

volatile sig_atomic_t g_answers_owed = 0;

// Where the scan of the bytes read stands in an answer, ESC [ row ; column
// R, which the reads may cut anywhere.
enum class AnswerScan { Idle, Escape, Bracket, Row, Column };
AnswerScan g_answer_scan = AnswerScan::Idle;

void scan_answer_byte(uint8_t b) {
    AnswerScan& at = g_answer_scan;
    bool digit = b >= '0' && b <= '9';
    if (b == 0x1B) at = AnswerScan::Escape;
    else if (at == AnswerScan::Escape && b == '[') at = AnswerScan::Bracket;
    else if ((at == AnswerScan::Bracket || at == AnswerScan::Row) && digit) at = AnswerScan::Row;
    else if (at == AnswerScan::Row && b == ';') at = AnswerScan::Column;
    else if (at == AnswerScan::Column && digit) at = AnswerScan::Column;
    else {
        if (at == AnswerScan::Column && b == 'R') {
            if (g_answers_owed > 0) g_answers_owed = g_answers_owed - 1;
            g_cursor_answers = CursorAnswers::Given;
        }
        at = AnswerScan::Idle;
    }
}

// From the stop's handler: reads standard input while answers are owed,
// for as long as an answer is waited for; what it reads goes, as the input
// left at a program's end goes.
void drain_owed_answers() {
    if (g_answers_owed <= 0 || !isatty(STDIN_FILENO)) return;
    int64_t end = monotonic_ms() + terminal_cursor_answer_wait_ms();
    uint8_t bytes[256];
    while (g_answers_owed > 0) {
        int64_t left = end - monotonic_ms();
        if (left <= 0) break;
        struct pollfd p = {STDIN_FILENO, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
        if (n <= 0) break;
        terminal_cursor_answers_read(bytes, static_cast<size_t>(n));
    }
    if (g_answers_owed > 0) terminal_cursor_answer_missed();
    terminal_cursor_answers_forget();
}

}  // namespace

void terminal_cursor_asked() { g_answers_owed = g_answers_owed + 1; }

void terminal_cursor_answers_read(const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; i++) scan_answer_byte(bytes[i]);
}

int terminal_cursor_answers_owed() { return g_answers_owed; }

void terminal_cursor_answers_forget() {
    g_answers_owed = 0;
    g_answer_scan = AnswerScan::Idle;
}

}  // namespace kel
