// The registry of children, the terminal a waited child holds, and the end
// of a waited child's group (see process_children.h).
#include "runtime/platform/process_children.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/platform/ending_signals.h"
#include "runtime/platform/process.h"
#include "runtime/platform/terminal.h"
#include "runtime/platform/time.h"

namespace kel {

namespace {

// The registry: slots that a signal handler may read at any moment. A slot
// holds 0 when free, else a kind in its high half and a child's id in its
// low half (0 while a waited call's child is being started). Chunks are
// added as needed and never freed, so a walk never meets freed memory. A
// waited call's group is kCall while it runs behind this process, which
// stops and continues it; kCallTerminal while it holds the terminal or is to
// hold it, when only its waiter continues it, once the terminal is its.
enum : uint64_t { kUnwaited = 1, kCall = 2, kCallTerminal = 3 };

uint64_t slot_value(uint64_t kind, pid_t pid) { return kind << 32 | static_cast<uint32_t>(pid); }
uint64_t kind_of(uint64_t v) { return v >> 32; }
pid_t pid_of(uint64_t v) { return static_cast<pid_t>(v & 0xFFFFFFFFu); }
bool is_call(uint64_t v) { return kind_of(v) == kCall || kind_of(v) == kCallTerminal; }

struct Chunk {
    std::atomic<uint64_t> slots[64] = {};
    std::atomic<Chunk*> next{nullptr};
};
Chunk g_first_chunk;

static_assert(std::atomic<uint64_t>::is_always_lock_free, "handlers read the slots");

template <class Visit>
void each_slot(Visit visit) {
    for (Chunk* c = &g_first_chunk; c; c = c->next.load())
        for (std::atomic<uint64_t>& s : c->slots) visit(s);
}

// A free slot given [value]; a chunk is added when none is free.
std::atomic<uint64_t>* claim(uint64_t value) {
    for (Chunk* c = &g_first_chunk;;) {
        for (std::atomic<uint64_t>& s : c->slots) {
            uint64_t free = 0;
            if (s.compare_exchange_strong(free, value)) return &s;
        }
        Chunk* next = c->next.load();
        if (!next) {
            Chunk* made = new Chunk();
            if (c->next.compare_exchange_strong(next, made)) next = made;
            else delete made;  // another thread added one: [next] is it
        }
        c = next;
    }
}

// The slot that holds [value], or null.
std::atomic<uint64_t>* find(uint64_t value) {
    for (Chunk* c = &g_first_chunk; c; c = c->next.load())
        for (std::atomic<uint64_t>& s : c->slots)
            if (s.load() == value) return &s;
    return nullptr;
}

// Whether [pid], our child, has ended (it is not reaped).
bool leader_ended(pid_t pid) {
    siginfo_t info = {};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Reaps [pid] once its slot, which holds [kept], is freed: whoever frees
// the slot reaps the child, so a handler and a thread that look at once
// never reap an id twice.
void reap_kept(std::atomic<uint64_t>& slot, uint64_t kept) {
    if (!slot.compare_exchange_strong(kept, 0)) return;
    int status;
    waitpid(pid_of(kept), &status, WNOHANG);
}

// Reaps the ended children kept as unwaited. Each ended child is shown
// first (WNOWAIT shows without reaping) and reaped when it is one of them.
// One that is not (a waited call's, which its caller reaps; one not yet
// kept or not ours) would hide those behind it: then every kept child is
// looked at. Async-signal-safe.
void reap_unwaited() {
    for (;;) {
        siginfo_t info = {};
        if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid <= 0) return;
        uint64_t kept = slot_value(kUnwaited, info.si_pid);
        std::atomic<uint64_t>* slot = find(kept);
        if (slot) {
            reap_kept(*slot, kept);
            continue;
        }
        each_slot([](std::atomic<uint64_t>& s) {
            uint64_t v = s.load();
            if (kind_of(v) == kUnwaited && leader_ended(pid_of(v))) reap_kept(s, v);
        });
        return;
    }
}

void nap_ms(int ms) {
    struct timespec step = {0, ms * 1000L * 1000L};
    nanosleep(&step, nullptr);
}

// [signal] to every member of [group], and SIGCONT, so that a stopped
// member acts on it.
void signal_group(pid_t group, int signal) {
    kill(-group, signal);
    if (signal != SIGKILL) kill(-group, SIGCONT);
}

// Members of [group] left after its leader was reaped: SIGTERM, then
// SIGKILL for those still there after the grace.
void end_leftovers(pid_t group) {
    if (kill(-group, 0) != 0) return;
    signal_group(group, SIGTERM);
    for (int waited = 0; waited < kChildGraceMs; waited += 5) {
        if (kill(-group, 0) != 0) return;
        nap_ms(5);
    }
    kill(-group, SIGKILL);
}

// The controlling terminal, opened once it is there and kept (above the
// standard descriptors, close-on-exec); -1 while there is none.
std::atomic<int> g_tty{-1};

int controlling_terminal() {
    int kept = g_tty.load();
    if (kept >= 0) return kept;
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && fd < 3) {
        int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        close(fd);
        fd = high;
    }
    if (fd < 0) return -1;
    if (!g_tty.compare_exchange_strong(kept, fd)) {
        close(fd);
        return kept;
    }
    return fd;
}

// Makes [group] the terminal's foreground. A process outside the foreground
// that asks gets SIGTTOU, which would stop it: held back meanwhile.
// Async-signal-safe.
void set_foreground(int tty, pid_t group) {
    sigset_t ttou, before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &before);
    tcsetpgrp(tty, group);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// Whether [fd] is the controlling terminal (whose foreground it tells).
bool is_controlling_terminal(int fd) { return tcgetpgrp(fd) != -1; }

bool in_front(int tty) { return tcgetpgrp(tty) == getpgrp(); }

int32_t exit_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

const struct timespec kTick = {0, 50 * 1000 * 1000};

// How long the end of the process waits for a child being started to have
// its id (milliseconds): the start takes far less, on a machine however busy.
constexpr int kChildStartWaitMs = 2000;

}  // namespace

void children_reap_ended() { reap_unwaited(); }

void children_keep_unwaited(pid_t pid) {
    claim(slot_value(kUnwaited, pid));
    reap_unwaited();
}

bool process_pass_stop() {
    int tty = g_tty.load();
    if (tty < 0) return false;
    pid_t front = tcgetpgrp(tty);
    bool passed = false;
    each_slot([&](std::atomic<uint64_t>& s) {
        uint64_t v = s.load();
        if (passed || !is_call(v) || pid_of(v) <= 0 || pid_of(v) != front) return;
        kill(-front, SIGTSTP);
        passed = true;
    });
    return passed;
}

void process_stop_calls(bool stopping) {
    each_slot([stopping](std::atomic<uint64_t>& s) {
        uint64_t v = s.load();
        if (!is_call(v) || pid_of(v) <= 0) return;
        if (stopping) kill(-pid_of(v), SIGTSTP);
        else if (kind_of(v) == kCall) kill(-pid_of(v), SIGCONT);
    });
}

void process_end_calls() {
    sigset_t ttou, before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &before);
    int tty = g_tty.load();
    // A child being started is known once its id is: the thread starting it
    // holds these signals back until then, so it is another one.
    bool starting = true;
    for (int waited = 0; starting && waited < kChildStartWaitMs; waited++) {
        starting = false;
        each_slot([&](std::atomic<uint64_t>& s) { starting |= is_call(s.load()) && pid_of(s.load()) == 0; });
        if (starting) nap_ms(1);
    }
    bool waiting = false;
    each_slot([&](std::atomic<uint64_t>& s) {
        uint64_t v = s.load();
        if (!is_call(v) || pid_of(v) <= 0) return;
        if (tty >= 0 && tcgetpgrp(tty) == pid_of(v)) tcsetpgrp(tty, getpgrp());
        signal_group(pid_of(v), SIGTERM);
        waiting = true;
    });
    for (int waited = 0; waiting && waited < kChildGraceMs; waited += 5) {
        waiting = false;
        each_slot([&](std::atomic<uint64_t>& s) {
            uint64_t v = s.load();
            if (is_call(v) && pid_of(v) > 0 && !leader_ended(pid_of(v))) waiting = true;
        });
        if (waiting) nap_ms(5);
    }
    each_slot([&](std::atomic<uint64_t>& s) {
        uint64_t v = s.load();
        if (is_call(v) && pid_of(v) > 0) kill(-pid_of(v), SIGKILL);
    });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

CallChild::CallChild(bool terminal_streams) : tty_(controlling_terminal()) {
    holds_ = terminal_streams && tty_ >= 0 && is_controlling_terminal(STDIN_FILENO) &&
             is_controlling_terminal(STDOUT_FILENO);
    // In front, the child takes the terminal itself before its program runs
    // (terminal_fd), so that none of it ever runs behind.
    if (holds_ && in_front(tty_)) {
        give_back_holder();
        lent_ = true;
    }
}

CallChild::~CallChild() {
    if (lent_) take_terminal(false);
    if (aside_) terminal_lend_end();
    if (end_fd_ >= 0) close(end_fd_);
    if (slot_) slot_->store(0);
    if (holding_) pthread_sigmask(SIG_SETMASK, &before_start_, nullptr);
}

void CallChild::mark() { slot_->store(slot_value(holds_ ? kCallTerminal : kCall, pid_ > 0 ? pid_ : 0)); }

void CallChild::starting() {
    pthread_sigmask(SIG_BLOCK, &ending_signals(), &before_start_);
    holding_ = true;
    slot_ = claim(slot_value(holds_ ? kCallTerminal : kCall, 0));
}

void CallChild::started(pid_t pid) {
    if (pid > 0) {
        pid_ = pid;
        mark();
#ifdef SYS_pidfd_open
        end_fd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#endif
    } else {
        slot_->store(0);
        slot_ = nullptr;
        // A child whose program could not run may have taken the terminal
        // first: its group is gone, and the terminal comes back here.
        if (lent_) set_foreground(tty_, getpgrp());
        lent_ = false;
    }
    holding_ = false;
    pthread_sigmask(SIG_SETMASK, &before_start_, nullptr);
}

const struct timespec* CallChild::tick() const { return tty_ >= 0 || end_fd_ < 0 ? &kTick : nullptr; }

bool CallChild::ended() const { return leader_ended(pid_); }

bool CallChild::ends_within(int ms) const {
    int64_t deadline = time_monotonic_ms() + ms;
    for (;;) {
        if (leader_ended(pid_)) return true;
        int64_t left = deadline - time_monotonic_ms();
        if (left <= 0) return false;
        if (end_fd_ < 0) {
            nap_ms(5);
            continue;
        }
        struct pollfd p = {end_fd_, POLLIN, 0};
        poll(&p, 1, static_cast<int>(left));
    }
}

void CallChild::take_terminal(bool restore_modes) {
    // Only from the child's group: a terminal that another took meanwhile
    // (the shell, while this process was stopped) is not this process's to
    // take, nor are its modes.
    if (tcgetpgrp(tty_) == pid_) set_foreground(tty_, getpgrp());
    if (restore_modes && have_modes_ && in_front(tty_)) tcsetattr(tty_, TCSADRAIN, &modes_);
    lent_ = false;
    // A resize meanwhile went to the child's group alone.
    g_terminal_resized = 1;
}

void CallChild::give_back_holder() {
    if (!aside_) terminal_lend_begin();
    aside_ = true;
    if (!have_modes_) have_modes_ = tcgetattr(tty_, &modes_) == 0;
}

void CallChild::lend_terminal() {
    give_back_holder();
    lent_ = true;
    set_foreground(tty_, pid_);
}

void CallChild::watch() {
    if (tty_ < 0 || pid_ <= 0) return;
    siginfo_t info = {};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WSTOPPED | WNOHANG) == 0 && info.si_pid == pid_) {
        int stop = info.si_status;
        if (lent_ && tcgetpgrp(tty_) == pid_) {
            // Stopped in front (Ctrl-Z, a stop of its own, a stop of this
            // process passed on): this process stops as the job it is part
            // of, and its shell takes the terminal. The stop returns once
            // continued, or at once when this process may not stop (the
            // signal ignored, no shell to continue it).
            take_terminal(false);
            raise(SIGTSTP);
        } else if (holds_ || stop == SIGTTIN || stop == SIGTTOU) {
            // Stopped behind, for the terminal (or by a stop that it had
            // behind this process): it holds the terminal from now on once
            // this process is in front; until then this process stops too,
            // as the job it is part of.
            holds_ = true;
            mark();
            if (!in_front(tty_)) raise(SIGTSTP);
        }
    }
    // The terminal first, then the continue: a child continued behind
    // would find its terminal calls failing.
    if (holds_ && in_front(tty_)) {
        lend_terminal();
        kill(-pid_, SIGCONT);
    }
}

bool CallChild::end_group(int first_signal) {
    signal_group(pid_, first_signal);
    if (ends_within(kChildGraceMs)) return false;
    if (first_signal != SIGTERM) {
        signal_group(pid_, SIGTERM);
        if (ends_within(kChildGraceMs)) return false;
    }
    kill(-pid_, SIGKILL);
    return true;
}

int32_t CallChild::finish(CallEnd how) {
    // The process is ending by a signal whose handler, on another thread,
    // ends the child's group: nothing that follows the call may run.
    if (ending_signal_noted())
        for (;;) pause();
    bool by_key = false, by_signal = false, killed = false;
    if (how == CallEnd::Ended) {
        siginfo_t info = {};
        while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        by_signal = info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED;
        by_key = lent_ && by_signal && info.si_status == SIGINT;
    } else {
        killed = end_group(how == CallEnd::Interrupted ? SIGINT : SIGTERM);
    }
    bool abandoned = how != CallEnd::Ended || by_key;
    if (lent_) take_terminal(abandoned || by_signal);
    if (aside_) terminal_lend_end();
    aside_ = false;
    pid_t group = pid_;
    int32_t result = how == CallEnd::Interrupted ? kProcessInterrupted : kProcessCaptureFull;
    if (abandoned && !ends_within(kChildGraceMs)) {
        // Held in the kernel past SIGKILL: reaped whenever it ends.
        slot_->store(slot_value(kUnwaited, group));
        slot_ = nullptr;
        reap_unwaited();
        return result;
    }
    slot_->store(0);
    slot_ = nullptr;
    int status = 0;
    while (waitpid(group, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    // Unwaited children that ended behind this one are reaped now.
    reap_unwaited();
    if (abandoned && !killed) end_leftovers(group);
    if (by_key) raise(SIGINT);
    return how == CallEnd::Ended ? exit_code(status) : result;
}

}  // namespace kel
