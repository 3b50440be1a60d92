// The end by a signal, and the holds of writes in place (see ending_signals.h).
#include "runtime/platform/ending_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "runtime/platform/process.h"
#include "runtime/platform/temp_files.h"
#include "runtime/platform/terminal.h"

namespace kel {

namespace {

// Both sequentially consistent: a handler stores the signal and then reads
// the holds, the last hold drops its count and then reads the signal, so
// that one of the two always sees the other and the signal is never lost.
std::atomic<int> g_holds{0};
std::atomic<int> g_noted{0};

// The thread that takes the ending signals, once there is one.
pthread_t g_taker;
std::atomic<bool> g_have_taker{false};

static_assert(std::atomic<int>::is_always_lock_free, "handlers read these");

}  // namespace

const sigset_t& ending_signals() {
    static const sigset_t set = [] {
        sigset_t s;
        sigemptyset(&s);
        for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTRAP, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU,
                           SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGSYS})
            sigaddset(&s, signal);
#ifdef SIGSTKFLT
        sigaddset(&s, SIGSTKFLT);
#endif
#ifdef SIGPWR
        sigaddset(&s, SIGPWR);
#endif
        for (int signal = SIGRTMIN; signal <= SIGRTMAX; signal++) sigaddset(&s, signal);
        return s;
    }();
    return set;
}

void ending_signals_install() {
    const sigset_t& ending = ending_signals();
    for (int signal = 1; signal < NSIG; signal++) {
        struct sigaction now = {};
        if (sigismember(&ending, signal) != 1 || sigaction(signal, nullptr, &now) != 0) continue;
        if ((now.sa_flags & SA_SIGINFO) || now.sa_handler != SIG_DFL) continue;
        struct sigaction action = {};
        action.sa_handler = [](int s) { ending_signal_arrived(s); };
        sigemptyset(&action.sa_mask);
        // No SA_RESTART: a wait of the script's thread returns early.
        sigaction(signal, &action, nullptr);
    }
}

void ending_signal_die(int signal) {
    process_end_calls();
    temp_files_remove_all();
    terminal_restore(true);
    signal_take_default(signal);
    _exit(128 + signal);
}

void signal_take_default(int signal) {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    // In its handler the signal is blocked: unblocked, it takes its default
    // action here.
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
}

void ending_signal_arrived(int signal) {
    // Ended from here, the process would leave the script running on its
    // own thread until the end lands, and that code would find the write
    // it was in undone under it.
    if (g_have_taker.load() && !pthread_equal(pthread_self(), g_taker)) {
        pthread_kill(g_taker, signal);
        return;
    }
    int none = 0;
    g_noted.compare_exchange_strong(none, signal);
    if (g_holds.load() == 0) ending_signal_die(g_noted.load());
}

void ending_signals_taken_here() {
    static bool once = [] {
        // A child made by fork has only the thread that forked.
        return pthread_atfork(nullptr, nullptr, [] { g_taker = pthread_self(); }) == 0;
    }();
    (void)once;
    g_taker = pthread_self();
    g_have_taker.store(true);
}

bool ending_signal_noted() { return g_noted.load(std::memory_order_relaxed) != 0; }

EndingHold::EndingHold() { g_holds.fetch_add(1); }

void EndingHold::release() {
    if (!held_) return;
    held_ = false;
    if (g_holds.fetch_sub(1) == 1) {
        if (int signal = g_noted.load()) ending_signal_die(signal);
    }
}

}  // namespace kel
