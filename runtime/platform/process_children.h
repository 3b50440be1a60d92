// What this process owes its children, within the platform layer.
//
// Children started without waiting stay in this process's group and are
// reaped as soon as they end, however many there are: the SIGCHLD handler
// reaps those it finds in a registry that grows as needed.
//
// A waited child is the leader of a process group of its own, so that what
// it starts in turn can be ended with it. The group runs behind this one:
// the terminal's keys (Ctrl-C, Ctrl-Z) come to this process, which passes
// them on (a halt ends the group; its stop stops the group, its continuing
// continues it). A child that touches the terminal from behind (reads it,
// sets its modes) is stopped for it by the terminal: it is then given the
// terminal for the rest of the wait, as a shell gives it to its foreground
// job, and from then on the keys reach it alone. Its stop by Ctrl-Z is
// passed on in turn: this process takes the terminal back and stops as the
// job it is part of, and once continued in front gives the terminal back
// and continues the child. A group that never touches the terminal leaves
// it where it was, so that whatever else shares this process's group (a
// pager this program's output goes to) keeps reading it.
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
    // Takes a place among the waited calls before the child starts, so that
    // an ending signal finds its group, and holds the ending signals back in
    // this thread until its id is known (`started`): a handler that comes
    // meanwhile runs on another thread and waits for the id.
    CallChild();
    ~CallChild();
    CallChild(const CallChild&) = delete;
    CallChild& operator=(const CallChild&) = delete;

    // The child started as [pid], the leader of its group (-1: it did not);
    // the ending signals come in again.
    void started(pid_t pid);

    // How long a wait may last before `watch` must look again: a twentieth
    // of a second when a terminal may stop the child, else no limit.
    const struct timespec* tick() const;
    // A descriptor that turns readable once the child has ended (-1: none,
    // `ended` is asked at each tick instead).
    int end_fd() const { return end_fd_; }
    bool ended() const;
    // Answers a stop of the child that the terminal made (see above).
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
    void mark(uint64_t kind);

    int tty_ = -1;         // the controlling terminal, when there is one
    std::atomic<uint64_t>* slot_ = nullptr;
    pid_t pid_ = -1;
    int end_fd_ = -1;
    bool lent_ = false;    // the child's group holds it
    bool parked_ = false;  // stopped by the terminal, to be continued in front
    bool have_modes_ = false;
    struct termios modes_ = {};  // the terminal's modes before it was lent
    bool holding_ = false;       // the ending signals, until the child's id is known
    sigset_t before_start_;
};

}  // namespace kel
