// What this process owes its children, within the platform layer.
//
// Children started without waiting stay in this process's group and are
// reaped as soon as they end, however many there are: the SIGCHLD handler
// reaps those it finds in a registry that grows as needed.
//
// A waited child is the leader of a process group of its own, so that what
// it starts in turn can be ended with it. A call that may use the terminal
// (its standard input and output are the controlling terminal) is the
// terminal's foreground job whenever this process is, as a shell's job is:
// its group is made foreground in the child before the program runs, the
// terminal's keys (Ctrl-C, Ctrl-Z) reach it alone, and the terminal comes
// back when it ends. Any other call runs behind this process, which passes
// the keys on (a halt ends the group; its stop stops the group, its
// continuing continues it); a child of such a call that touches the
// terminal from behind (reads it, sets its modes) is stopped for it by the
// terminal, and is then given the terminal for the rest of the wait. A
// group that never touches the terminal leaves it where it was, so that
// whatever else shares this process's group (a pager this program's output
// goes to) keeps reading it.
//
// A child that holds the terminal and stops (Ctrl-Z, or a stop of its own,
// or a stop sent to this process and passed on to it) stops this process
// too, as the job it is part of: the terminal comes back first, and once
// this process is continued in front the terminal goes to the child's
// group before the group is continued, so that the child resumes in front.
// A child that stopped, or started, while another held the terminal is
// given it the same way once this process is in front again. Whatever
// holds the terminal in this process (a window's raw mode and frame) gives
// it back around the child's hold, as at a stop (terminal_lend_begin).
//
// A call abandoned (Ctrl-C, a capture that filled) ends its group: SIGINT
// (or SIGTERM), SIGTERM once a grace has passed, then SIGKILL, each with
// SIGCONT for a stopped member. The leader is reaped only once its group
// has had these, so that its id, which names the group, cannot meet another
// process's meanwhile; members left after it then get SIGTERM and, after
// the grace, SIGKILL. The end of this process by a signal ends every waited
// call's group the same way (process_end_calls).
#pragma once
#include <signal.h>
#include <sys/types.h>
#include <termios.h>
#include <time.h>

#include <atomic>
#include <cstdint>

namespace kel {

// How long an abandoned child's group has to end after each signal.
constexpr int kChildGraceMs = 250;

// Keeps [pid], started without waiting, for reaping when it ends; one that
// ended before it was kept is reaped here.
void children_keep_unwaited(pid_t pid);
// Reaps the kept children that ended: the SIGCHLD handler's work, and the
// work of each call. Async-signal-safe.
void children_reap_ended();

// How a wait for a child ended.
enum class CallEnd : uint8_t {
    Ended,        // the child ended
    Interrupted,  // Ctrl-C
    Full,         // a capture reached its limit
};

// One waited call's child, from before its start to its reaping.
class CallChild {
public:
    // [terminal_streams]: the child's standard input and output are this
    // process's own, whatever they are; the call may use the terminal when
    // both are the controlling terminal. When this process is in front, the
    // child is then to be given the terminal at its start: the terminal is
    // lent from here on (`terminal_fd`).
    explicit CallChild(bool terminal_streams);
    ~CallChild();
    CallChild(const CallChild&) = delete;
    CallChild& operator=(const CallChild&) = delete;

    // Just before the child starts: takes a place among the waited calls,
    // so that an ending signal finds its group, and holds the ending
    // signals back in this thread until its id is known (`started`): a
    // handler that comes meanwhile runs on another thread and waits for the
    // id.
    void starting();
    // The child started as [pid], the leader of its group (-1: it did not);
    // the ending signals come in again.
    void started(pid_t pid);
    // The terminal whose foreground the child takes before its program
    // runs, or -1.
    int terminal_fd() const { return lent_ ? tty_ : -1; }

    // How long a wait may last before `watch` must look again: a twentieth
    // of a second when a terminal may stop the child, else no limit.
    const struct timespec* tick() const;
    // A descriptor that turns readable once the child has ended (-1: none,
    // `ended` is asked at each tick instead).
    int end_fd() const { return end_fd_; }
    bool ended() const;
    // Answers a stop of the child, and gives it the terminal when it is to
    // hold it and this process is in front (see above).
    void watch();

    // Ends the call: the group ended when the call is abandoned, or when
    // the child, holding the terminal, ended by its Ctrl-C (which then
    // stands for this process's Ctrl-C too, and is raised here); the
    // terminal taken back; the child reaped. Its exit status, or
    // kProcessInterrupted / kProcessCaptureFull.
    int32_t finish(CallEnd how);

private:
    bool ends_within(int ms) const;
    // True when it came to SIGKILL, which no member outlives.
    bool end_group(int first_signal);
    void take_terminal(bool restore_modes);
    void lend_terminal();
    void give_back_holder();
    void mark();

    int tty_ = -1;          // the controlling terminal, when there is one
    std::atomic<uint64_t>* slot_ = nullptr;
    pid_t pid_ = -1;
    int end_fd_ = -1;
    bool holds_ = false;    // to hold the terminal whenever this process is in front
    bool lent_ = false;     // given the terminal, to be taken back
    bool aside_ = false;    // this process's own holder gave the terminal back
    bool have_modes_ = false;
    struct termios modes_ = {};  // the terminal's modes before it was lent
    bool holding_ = false;       // the ending signals, until the child's id is known
    sigset_t before_start_;
};

}  // namespace kel
