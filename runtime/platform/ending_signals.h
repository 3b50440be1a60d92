// How a signal that ends the process ends it, and the writes that make it
// wait.
//
// Every signal whose default action ends the process, and that no fault of
// the program raises (`ending_signals`: SIGTERM, SIGHUP, SIGQUIT, SIGUSR1,
// SIGALRM, SIGXCPU, the real-time ones and the rest), a second Ctrl-C that
// went unserved, and SIGINT where nothing serves it end the process from
// their handlers: the groups of waited calls' children are ended, the
// temporaries of writes go (temp_files), the terminal gets its modes back,
// and the process ends by the same signal, so that its parent sees the
// status the signal gives (143 for SIGTERM, 138 for SIGUSR1). The faults
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) have the runtime's error
// report instead (signals.h).
//
// A file written over in place (or appended to) cannot be put back from a
// handler: only the writer holds the bytes it writes over, and it may be
// writing on another thread. While such a write stands it holds an
// EndingHold; a signal that comes then is noted instead, the write sees it
// between slices (`ending_signal_noted`), fails and puts the file back as
// any failed write does, and the last hold to go ends the process by the
// noted signal. The wait is a slice of writing and the putting back.
//
// Whatever thread the kernel gives the signal to, it is handled on the
// thread that runs scripts (`ending_signals_taken_here`): there the handler
// interrupts the script's own work, so that no script code runs once the
// signal came, and a write that holds sees it. A handler on any other thread
// only passes the signal on.
#pragma once
#include <signal.h>

namespace kel {

// The one list of the ending signals, which the handlers below serve, a
// child's start holds back (process_children) and the terminal's modes are
// put back for. SIGPIPE and SIGXFSZ are among them, but the process ignores
// both from its start (a closed reader and a file size limit fail the write
// instead), and an ignored signal is left ignored. The two real-time
// signals below SIGRTMIN belong to the C library, which takes no handler
// for them.
const sigset_t& ending_signals();

// Gives each ending signal whose action is still the default the handler
// that ends the process as above. One ignored (from the process's start, as
// a background job's SIGINT or SIGHUP under nohup, or by the process itself)
// stays ignored; one that already has a handler (a library's, a profiler's)
// keeps it. Called once the thread that runs scripts is known.
void ending_signals_install();

// Ends the process by [signal] as its default action would, after the
// groups of waited calls' children (process_end_calls), the temporaries
// and the terminal's modes. Async-signal-safe.
[[noreturn]] void ending_signal_die(int signal);

// From the handler of [signal]: takes the signal's default action now
// (ending or stopping the process) rather than once the handler returns,
// which would find the handler installed again. Returns only when the
// default lets the process go on (a stop, then a continue); the handler
// must then install itself again. Async-signal-safe.
void signal_take_default(int signal);

// For a handler of an ending signal: ends the process now, or notes
// [signal] for the last EndingHold to act on; on another thread than the
// one that takes the ending signals, passes it on to that one.
// Async-signal-safe.
void ending_signal_arrived(int signal);

// Makes the calling thread (the one that runs scripts) the one that takes
// the ending signals.
void ending_signals_taken_here();

// Whether an ending signal waits for the holds to go: a write that holds
// one stops and undoes what it changed.
bool ending_signal_noted();

// Keeps ending signals from ending the process while it stands (see
// above). Holds nest and may stand on several threads.
class EndingHold {
public:
    EndingHold();
    ~EndingHold() { release(); }
    EndingHold(const EndingHold&) = delete;
    EndingHold& operator=(const EndingHold&) = delete;
    // Lets go before the end of the scope; once only. Ends the process when
    // this was the last hold and a signal was noted.
    void release();

private:
    bool held_ = true;
};

}  // namespace kel
