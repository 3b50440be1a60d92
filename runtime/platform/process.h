// Child processes: a command line run with its standard streams redirected
// to memory or files.
//
// The command is split into words as a POSIX shell splits a simple command
// (blanks separate; single quotes, double quotes and backslashes quote; no
// expansions) and the first word is found on PATH. With `shell`, the whole
// line goes to /bin/sh -c instead, so pipes, redirections, variables and
// built-ins work. Without it no shell ever sees the words: a first word
// that names no program is a failure of its own, never a shell command.
//
// Captured streams are read through pipes by one poll loop that also feeds
// the input, so a child that writes more than a pipe holds, or that reads
// and writes at once, never deadlocks against us. SIGPIPE from a child that
// stops reading is contained; the child itself starts with default signal
// handling.
//
// A waited child runs in a process group of its own, as a shell's job does,
// so that whatever it starts can be ended with it, and holds the terminal
// as a shell's foreground job when it may use it (process_children.h).
//
// Everything a call does before its child runs hears Ctrl-C and the
// signals that end the process: a redirection to a FIFO waits for the
// FIFO's other end as a shell's would, and input held in memory is fed to
// the child a slice at a time as it reads, never copied whole first.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kel {

// Output captured from a child, kept in pieces so that growing it never
// moves what it already holds: a copy of gigabytes would keep Ctrl-C
// waiting.
class ProcessCapture {
public:
    size_t size() const { return size_; }
    // Where the next read goes: room for at least one byte and at most
    // [most] (at least 1); `added` counts what the read put there.
    char* room(size_t most, size_t* length);
    void added(size_t n);
    // The bytes as one string; the capture is empty after.
    std::string take();
    // Visits the bytes in order, a piece at a time, as [visit](string_view).
    template <class Visit> void each(Visit visit) const {
        for (const Piece& p : pieces_) visit(std::string_view(p.bytes.get(), p.used));
    }

private:
    struct Piece {
        std::unique_ptr<char[]> bytes;
        size_t used = 0, capacity = 0;
    };
    std::vector<Piece> pieces_;
    size_t size_ = 0;
};

struct ProcessStream {
    enum Kind : uint8_t {
        Inherit,  // the parent's own stream (the console)
        Null,     // /dev/null
        Memory,   // input: `bytes`; output: appended to `captured`
        File,     // `path`: read from, or the output appended to it
    };
    Kind kind = Null;
    std::string_view bytes;         // Memory input, unless `feed` gives it
    ProcessCapture* captured = nullptr;  // Memory output
    std::string path;               // File
    // Memory input a slice at a time: each call gives the next slice
    // (empty at the end), valid until the next call.
    std::function<std::string_view()> feed;
};

struct ProcessRequest {
    std::string command;
    bool wait = false;
    bool shell = false;
    ProcessStream input, output, error;
    // A Memory output that comes to hold this many bytes ends the call
    // (kProcessCaptureFull): the child and its group are stopped, so that a
    // child that writes without end cannot exhaust the process nor keep
    // it draining for ever.
    size_t capture_limit = SIZE_MAX;
};

// Why a command was not started.
enum class ProcessFailure : uint8_t {
    None,
    BadCommand,   // a NUL (it would run cut short), a quote left open, no words
    NotFound,     // no program of the first word's name
    TooLong,      // more argument bytes than the system takes
    CannotStart,  // anything else: a program that cannot be run, a stream
                  // file that cannot be opened, no process to be had
};

// Runs the command. Waiting (asked, or implied by any redirection to memory
// or a file): the exit status (128 + the signal number when a signal ended
// it). Not waiting: the child's process id; the child stays in this
// process's group and is reaped when it ends (see process_init). -1 when
// it could not be started, the reason in [failure] when given.
//
// Ctrl-C (g_terminal_interrupt) ends a wait early with kProcessInterrupted
// (a redirection's wait for a FIFO's other end too, before any child
// starts), and a capture that reaches its limit with kProcessCaptureFull:
// the child's group is ended (process_children.h) before the call returns.
// When the child was given the terminal, the key reached it alone: its end
// by SIGINT is this process's Ctrl-C too, raised here once the group has
// ended. What the child wrote so far stays captured.
constexpr int32_t kProcessInterrupted = -2;
constexpr int32_t kProcessCaptureFull = -3;
int32_t process_call(const ProcessRequest& request, ProcessFailure* failure = nullptr);

// Installs the SIGCHLD handler that reaps children started without waiting
// as soon as they end. Without it they are reaped at the next call.
void process_init();

// For a signal that ends this process: ends the group of every waited
// call (SIGTERM, a moment for the children to go, then SIGKILL) after
// taking back the terminal a child holds. Async-signal-safe.
void process_end_calls();
// For the handler of a stop (SIGTSTP) before anything else: when a waited
// call's child holds the terminal, the stop is the child's, as Ctrl-Z
// would be: its group gets SIGTSTP, and true. This process then stops
// after it, once the call sees the child stopped, and gives the terminal
// back to it in front before it goes on. Async-signal-safe.
bool process_pass_stop();
// For the handler of a stop (SIGTSTP): the group of every waited call stops
// with this process ([stopping]); one that runs behind goes on once this
// process is continued, one that holds the terminal once its call has
// given the terminal back to it. Async-signal-safe.
void process_stop_calls(bool stopping);

// The command line the program was started with, rebuilt from its
// arguments: items joined by single spaces, an item holding a blank (or an
// empty one) in double quotes, so that splitting at blanks outside double
// quotes gives the items back.
std::string os_command_line();
// The joining itself, of [items].
std::string os_join_command_line(const std::vector<std::string>& items);

struct OsInfo {
    std::string name;     // the kernel's name: "Linux"
    std::string arch;     // "x86-64", "x86-32", "ARM64", "ARM", ... or "Unknown"
    int32_t version[3] = {0, 0, 0};  // the release's leading numbers: 6.1.0
    int32_t build = 0;    // the number after the release's dash: 6.1.0-18 gives 18
};
// What uname tells of the system.
OsInfo os_info();

// The words of a command line as the splitter sees them (false when a quote
// is left open).
bool process_split_command(const std::string& command, std::vector<std::string>& words);

}  // namespace kel
