// Terminal modes through termios, the window size through TIOCGWINSZ, and
// the signals a user sends from the terminal.
#include "runtime/platform/terminal.h"

#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "runtime/platform/console.h"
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

// While raw mode is on (or is to be on again once a stop gave the terminal
// back): the mode in force before it, put back when it ends or at a stop,
// and the mode it set, set again at the continue. Both kept from when the
// holder took raw mode: a shell may leave either in force while stopped.
struct termios g_before_raw;
struct termios g_raw_modes;
volatile sig_atomic_t g_raw = 0;

const char* volatile g_leave_sequence = nullptr;
const char* volatile g_stop_sequence = nullptr;

// Where the sequences go (terminal_draw_fd); -1: standard output.
volatile int g_draw_fd = -1;

// A stop gave the terminal back, and no continue has taken it yet.
volatile sig_atomic_t g_given_back = 0;
// A called child holds the terminal (terminal_lend_begin): a continue
// meanwhile takes nothing back, the lend's end does.
volatile sig_atomic_t g_lending = 0;
// How many continues the handler heard.
volatile sig_atomic_t g_continues_heard = 0;
// Stop holds standing (on the taker), and a stop sent from outside while
// one stood, for the last to take.
volatile sig_atomic_t g_stop_holds = 0;
volatile sig_atomic_t g_stop_waiting = 0;

constexpr int kStops[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// The thread that takes Ctrl-C and resizes, once the handlers are installed.
pthread_t g_taker;
bool g_installed = false;

// The modes of a terminal (standard input's unless named), read and set;
// a call that a signal interrupted is made again. Async-signal-safe.
bool get_modes(struct termios* modes, int fd = STDIN_FILENO) {
    for (;;) {
        if (tcgetattr(fd, modes) == 0) return true;
        if (errno != EINTR) return false;
    }
}

bool is_terminal(int fd) {
    struct termios modes;
    return get_modes(&modes, fd);
}

bool set_modes(int when, const struct termios* modes) {
    for (;;) {
        if (tcsetattr(STDIN_FILENO, when, modes) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// Whether this process's group holds the terminal's foreground (or
// standard input is no terminal, where nobody else could).
bool in_front() {
    pid_t front = tcgetpgrp(STDIN_FILENO);
    return front < 0 || front == getpgrp();
}

// Reads the modes to put back, unless they were read in front already and
// not [again]; from behind, only notes that they are still to be read.
// Never while raw mode is in force, whose modes are not the user's.
// Async-signal-safe.
void read_saved_modes(bool again) {
    if ((g_raw && !g_given_back) || (g_saved_in_front && !again)) return;
    struct termios now;
    if (!in_front() || !get_modes(&now)) return;
    g_saved = now;
    std::atomic_signal_fence(std::memory_order_seq_cst);  // the modes, then the flags a handler reads
    g_have_saved = true;
    g_saved_in_front = 1;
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

void write_sequence(const char* bytes) {
    if (bytes) terminal_write(bytes, strlen(bytes));
}

void drain_owed_answers();

// Gives the terminal back as the program's end leaves it, once for a stop:
// the cursor below an inline frame, the full screen's modes undone, the
// answers owed read (else the shell would take them for typed text), the
// mode before raw mode. [late]: the stop came unseen (SIGSTOP) and this is
// its continue; the shell may have read the answers meanwhile, which are
// not waited for. Only a process in the foreground touches the terminal.
void give_back(bool late) {
    if (g_given_back) return;
    g_given_back = 1;
    if (in_front()) {
        if (!late) drain_owed_answers();
        write_sequence(g_stop_sequence);
        write_sequence(g_leave_sequence);
        if (g_raw) set_modes(TCSADRAIN, &g_before_raw);
    }
    terminal_cursor_answers_forget();
    g_stop_sequence = nullptr;
    g_leave_sequence = nullptr;
}

void on_stop(int signal, siginfo_t* info, void*);

void install_stop(int signal) {
    struct sigaction action = {};
    action.sa_sigaction = on_stop;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (int s : kStops) sigaddset(&action.sa_mask, s);
    sigaction(signal, &action, nullptr);
}

// Ctrl-Z reaches the process only outside raw mode, but a stop sent by
// another program may come at any time, and the kernel sends SIGTTIN and
// SIGTTOU to a process behind the foreground that reads or sets the
// terminal: the shell gets the terminal as the program's end leaves it
// while the process is stopped, and the continue's handler, which runs as
// soon as the process goes on, takes it back. The stops are blocked while
// the handler runs: the signal is unblocked for the default action to stop
// the process here, not once the handler returns (which would find the
// handler installed again and start over).
void on_stop(int signal, siginfo_t* info, void*) {
    if (forwarded(signal)) return;
    // Sent from outside while a hold stands (SIGTSTP waits by the mask).
    bool sent = info && (info->si_code == SI_USER || info->si_code == SI_QUEUE);
    if (sent && g_stop_holds > 0) {
        g_stop_waiting = signal;
        return;
    }
    int saved_errno = errno;
    // A child that holds the terminal stops first; this process follows.
    if (process_pass_stop()) {
        errno = saved_errno;
        return;
    }
    give_back(false);
    int heard = g_continues_heard;
    // A waited call's child, in a process group of its own, stops and goes
    // on with this process.
    process_stop_calls(true);
    signal_take_default(signal);
    process_stop_calls(false);
    install_stop(signal);
    // A stop that the kernel let pass (an orphaned group has no shell to
    // continue it) brought no continue: the terminal is taken back now.
    // A continue held back by a hold is still to come.
    sigset_t pending;
    sigpending(&pending);
    if (heard == g_continues_heard && !sigismember(&pending, SIGCONT)) terminal_take_back();
    errno = saved_errno;
}

void on_continue(int signal) {
    if (forwarded(signal)) return;
    int saved_errno = errno;
    g_continues_heard = g_continues_heard + 1;
    terminal_take_back();
    errno = saved_errno;
}

// A signal that the process was started with ignored stays ignored (a
// background job's Ctrl-C, a hang-up under nohup).
bool ignored(int signal) {
    struct sigaction before;
    return sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN;
}

void install(int signal, void (*handler)(int)) {
    if (ignored(signal)) return;
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read or a sleep of the taker returns early.
    sigaction(signal, &action, nullptr);
}

}  // namespace

bool terminal_input_is_console() { return is_terminal(STDIN_FILENO); }

void terminal_save() { read_saved_modes(false); }

void terminal_set_leave_sequence(const char* bytes) { g_leave_sequence = bytes; }

void terminal_set_stop_sequence(const char* bytes) { g_stop_sequence = bytes; }

int terminal_draw_fd() {
    static int opened = -2;  // the terminal opened for writing; -1: none could be
    int out = console_output_fd();
    int fd = out;
    if (!is_terminal(out)) {
        if (opened == -2) {
            opened = -1;
            char name[256];
            if (terminal_input_is_console() && ttyname_r(STDIN_FILENO, name, sizeof name) == 0) {
                opened = open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
            }
        }
        if (opened >= 0) fd = opened;
    }
    g_draw_fd = fd;
    return fd;
}

void terminal_write(const char* bytes, size_t n) {
    int fd = g_draw_fd >= 0 ? g_draw_fd : STDOUT_FILENO;
    while (n > 0) {
        ssize_t w = write(fd, bytes, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd p = {fd, POLLOUT, 0};
            if (poll(&p, 1, -1) < 0 && errno != EINTR) return;
            continue;
        }
        if (w <= 0) return;
        bytes += w;
        n -= static_cast<size_t>(w);
    }
}

void terminal_restore(bool attributes) {
    bool front = in_front();
    if (front && !g_given_back) {
        write_sequence(g_stop_sequence);
        write_sequence(g_leave_sequence);
    }
    g_stop_sequence = nullptr;
    g_leave_sequence = nullptr;
    if (front) {
        if (g_have_saved) set_modes(TCSANOW, &g_saved);
        else if (g_raw) set_modes(TCSANOW, &g_before_raw);
    }
    g_raw = 0;
    int fd = g_draw_fd >= 0 ? g_draw_fd : STDOUT_FILENO;
    if (front && attributes && is_terminal(fd)) {
        // Plain attributes and a visible cursor.
        static const char reset[] = "\x1b[0m\x1b[?25h";
        terminal_write(reset, sizeof reset - 1);
    }
}

bool terminal_is_editor() {
    if (!isatty(STDIN_FILENO)) return false;
    const char* term = std::getenv("TERM");
    return term && *term && std::strcmp(term, "dumb") != 0;
}

bool terminal_raw_on(bool ctrl_c_interrupts) {
    // Before the hold, which would keep the continue from this stop.
    if (!g_raw) wait_in_front();
    TerminalStopHold held;
    // Given back at a stop and in the foreground again without a continue
    // (a called child gave it back): taken here.
    if (g_given_back) terminal_take_back();
    // The modes to put back at the end, unless read in front before: the
    // ones the first program to take raw mode finds (the start-up read
    // failed, or came from behind).
    read_saved_modes(false);
    struct termios before;
    if (!get_modes(&before)) return false;
    if (!g_have_saved) {
        g_saved = before;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        g_have_saved = true;
    }
    struct termios raw = before;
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
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // TCSADRAIN keeps the keys typed ahead while code ran.
    if (!set_modes(TCSADRAIN, &raw)) return false;
    g_before_raw = before;
    g_raw_modes = raw;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_raw = 1;
    return true;
}

void terminal_raw_off() {
    TerminalStopHold held;
    if (g_raw && !g_given_back) set_modes(TCSADRAIN, &g_before_raw);
    g_raw = 0;
}

bool terminal_size(int* columns, int* rows) {
    struct winsize ws;
    for (int fd : {STDOUT_FILENO, STDIN_FILENO}) {
        int r;
        do r = ioctl(fd, TIOCGWINSZ, &ws);
        while (r != 0 && errno == EINTR);
        if (r == 0 && ws.ws_col > 0) {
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
    // The ending signals have ending_signals_install's handler, which puts
    // the modes back before the process ends.
    ending_signals_install();
    for (int s : kStops) {
        if (!ignored(s)) install_stop(s);
    }
    // Ignored or not, SIGCONT continues the process: it is always heard.
    struct sigaction action = {};
    action.sa_handler = on_continue;
    sigemptyset(&action.sa_mask);
    sigaction(SIGCONT, &action, nullptr);
}

namespace {

// [continued]: after a stop, when the shell hands over the terminal with
// the modes the user left it in, read as the ones to put back.
bool take_back(bool continued) {
    if (!g_given_back) give_back(true);
    if (g_lending || !in_front()) return false;
    if (continued) read_saved_modes(true);
    g_given_back = 0;
    if (g_raw) set_modes(TCSADRAIN, &g_raw_modes);
    g_terminal_continues = g_terminal_continues + 1;
    return true;
}

}  // namespace

bool terminal_take_back() { return take_back(true); }

void terminal_lend_begin() {
    if (g_lending || (!g_raw && !g_leave_sequence && !g_stop_sequence)) return;
    TerminalStopHold held;
    give_back(false);
    g_lending = 1;
}

void terminal_lend_end() {
    if (!g_lending) return;
    TerminalStopHold held;
    g_lending = 0;
    take_back(false);
}

bool terminal_given_back() { return g_given_back; }

void terminal_signals_wait_begin(sigset_t* saved) {
    sigset_t user;
    sigemptyset(&user);
    if (!g_installed || !pthread_equal(pthread_self(), g_taker)) {
        for (int s : {SIGINT, SIGWINCH, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT}) sigaddset(&user, s);
    }
    pthread_sigmask(SIG_BLOCK, &user, saved);
}

void terminal_signals_wait_end(const sigset_t* saved) { pthread_sigmask(SIG_SETMASK, saved, nullptr); }

// SIGTSTP and SIGCONT wait in the mask. SIGTTIN and SIGTTOU cannot: held
// back, they would let a read from behind the foreground fail and a change
// of modes from there pass; one sent from outside is noted by the handler
// and raised again here.
TerminalStopHold::TerminalStopHold() {
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGTSTP);
    sigaddset(&held, SIGCONT);
    pthread_sigmask(SIG_BLOCK, &held, &saved_);
    g_stop_holds = g_stop_holds + 1;
}

TerminalStopHold::~TerminalStopHold() {
    g_stop_holds = g_stop_holds - 1;
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    if (g_stop_holds == 0 && g_stop_waiting) {
        int signal = g_stop_waiting;
        g_stop_waiting = 0;
        raise(signal);
    }
}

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
