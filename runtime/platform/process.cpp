// Child processes (see process.h).
#include "runtime/platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "runtime/platform/files.h"
#include "runtime/platform/path_at.h"
#include "runtime/platform/process_children.h"
#include "runtime/platform/shared_links.h"
#include "runtime/platform/terminal.h"

extern char** environ;

namespace kel {

namespace {

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Descriptors of one call, closed on every exit.
struct CallFds {
    int child[3] = {-1, -1, -1};   // ends given to the child
    int parent[3] = {-1, -1, -1};  // our ends of Memory pipes
    ~CallFds() {
        for (int i = 0; i < 3; i++) {
            close_fd(child[i]);
            close_fd(parent[i]);
        }
    }
};

// Opens what stream [i] (0 input, 1 output, 2 error) of the child is to
// be: a file, or a pipe for memory. False (errno set) when it cannot be
// opened; EINTR when Ctrl-C came while a FIFO waited for its other end.
bool open_stream(int i, const ProcessStream& s, CallFds& fds) {
    switch (s.kind) {
    case ProcessStream::Inherit:
    case ProcessStream::Null: return true;
    case ProcessStream::File: {
        int flags = i == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_APPEND;
        // An output file is written as write writes one: through a link
        // in a shared sticky directory only where that may be followed.
        if (i > 0) {
            int pin = shared_links_open_flag(s.path);
            if (pin < 0) return false;
            flags |= pin;
        }
        fds.child[i] = files_open_for_child(s.path, flags, 0666);
        return fds.child[i] >= 0;
    }
    case ProcessStream::Memory: {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) return false;
        fds.child[i] = i == 0 ? p[0] : p[1];
        fds.parent[i] = i == 0 ? p[1] : p[0];
        fcntl(fds.parent[i], F_SETFL, fcntl(fds.parent[i], F_GETFL) | O_NONBLOCK);
        return true;
    }
    }
    return false;
}

// The child's side of stream [i]: what [fds] opened for it, /dev/null, or
// this process's own.
bool give_stream(int i, const ProcessStream& s, const CallFds& fds, posix_spawn_file_actions_t* fa) {
    if (fds.child[i] >= 0) return posix_spawn_file_actions_adddup2(fa, fds.child[i], i) == 0;
    if (s.kind == ProcessStream::Null)
        return posix_spawn_file_actions_addopen(fa, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0) == 0;
    return true;
}

// Reads what [fd] has into [sink] (or nowhere). False once the pipe is
// closed or broken.
bool drain(int fd, ProcessCapture* sink, size_t limit) {
    static thread_local char dropped[65536];
    size_t length = sizeof dropped;
    char* at = sink ? sink->room(limit - sink->size(), &length) : dropped;
    ssize_t r = read(fd, at, length);
    if (r > 0) {
        if (sink) sink->added(static_cast<size_t>(r));
        return true;
    }
    return r < 0 && (errno == EAGAIN || errno == EINTR);
}

// Feeds the input and drains the outputs until every pipe is closed, Ctrl-C
// comes or a capture fills.
CallEnd pump(const ProcessRequest& req, CallFds& fds, CallChild& child) {
    std::string_view input = req.input.kind == ProcessStream::Memory ? req.input.bytes : std::string_view();
    auto next_input = [&] {
        if (input.empty() && req.input.feed) input = req.input.feed();
    };
    next_input();
    if (fds.parent[0] >= 0 && input.empty()) close_fd(fds.parent[0]);
    ProcessCapture* sinks[3] = {nullptr, req.output.captured, req.error.captured};
    for (;;) {
        struct pollfd pfd[3];
        int which[3];
        nfds_t n = 0;
        for (int i = 0; i < 3; i++) {
            if (fds.parent[i] < 0) continue;
            pfd[n] = {fds.parent[i], static_cast<short>(i == 0 ? POLLOUT : POLLIN), 0};
            which[n++] = i;
        }
        if (n == 0) return CallEnd::Ended;
        // Ctrl-C is looked for before every wait, however much the child
        // writes.
        if (terminal_poll(pfd, n, child.tick()) < 0) {
            if (errno != EINTR) return CallEnd::Ended;  // cannot happen with valid descriptors
            if (g_terminal_interrupt) return CallEnd::Interrupted;
            continue;
        }
        child.watch();
        for (nfds_t k = 0; k < n; k++) {
            if (!pfd[k].revents) continue;
            int i = which[k];
            if (i == 0) {
                ssize_t w = write(fds.parent[0], input.data(), input.size());
                if (w > 0) input.remove_prefix(static_cast<size_t>(w));
                next_input();
                if ((w < 0 && errno != EAGAIN && errno != EINTR) || input.empty()) close_fd(fds.parent[0]);
            } else {
                if (!drain(fds.parent[i], sinks[i], req.capture_limit)) close_fd(fds.parent[i]);
                if (sinks[i] && sinks[i]->size() >= req.capture_limit) return CallEnd::Full;
            }
        }
    }
}

// Blocks SIGPIPE in this thread for the duration of a call, so that writing
// to a child that stopped reading gives EPIPE instead of ending the process;
// a SIGPIPE raised meanwhile is consumed before the mask is restored.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, &old_);
        was_blocked_ = sigismember(&old_, SIGPIPE) == 1;
    }
    ~SigpipeBlock() {
        if (!was_blocked_) {
            sigset_t pipe, pending;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            struct timespec zero = {0, 0};
            while (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1)
                if (sigtimedwait(&pipe, nullptr, &zero) < 0 && errno != EINTR) break;
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    const sigset_t& old_mask() const { return old_; }

private:
    sigset_t old_;
    bool was_blocked_ = false;
};

// Waits until the child has ended, or Ctrl-C comes however close to the
// wait's start.
CallEnd wait_for_end(CallChild& child) {
    for (;;) {
        struct pollfd pfd = {child.end_fd(), POLLIN, 0};
        int r = terminal_poll(&pfd, child.end_fd() >= 0 ? 1 : 0, child.tick());
        if (r < 0 && errno == EINTR && g_terminal_interrupt) return CallEnd::Interrupted;
        if (r > 0 || child.ended()) return CallEnd::Ended;
        child.watch();
    }
}

}  // namespace

bool process_split_command(const std::string& s, std::vector<std::string>& words) {
    std::string cur;
    bool in_word = false;
    for (size_t i = 0; i < s.size(); i++) {
        char c = s[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (in_word) words.push_back(std::move(cur));
            cur.clear();
            in_word = false;
            continue;
        }
        in_word = true;
        if (c == '\\') {
            cur += i + 1 < s.size() ? s[++i] : '\\';
        } else if (c == '\'') {
            size_t end = s.find('\'', i + 1);
            if (end == std::string::npos) return false;
            cur.append(s, i + 1, end - i - 1);
            i = end;
        } else if (c == '"') {
            for (i++;; i++) {
                if (i >= s.size()) return false;
                if (s[i] == '"') break;
                if (s[i] == '\\' && i + 1 < s.size() && std::string_view("\"\\$`").find(s[i + 1]) != std::string_view::npos)
                    i++;
                cur += s[i];
            }
        } else {
            cur += c;
        }
    }
    if (in_word) words.push_back(std::move(cur));
    return true;
}

namespace {

// Starts [argv] (found on PATH unless [exact]) with the streams and signal
// set-up of [fa] and [attr]; the child's id, or -1 with errno set.
pid_t spawn(std::vector<std::string>& words, bool exact, const posix_spawn_file_actions_t* fa,
            const posix_spawnattr_t* attr) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = exact ? posix_spawn(&pid, argv[0], fa, attr, argv.data(), environ)
                   : posix_spawnp(&pid, argv[0], fa, attr, argv.data(), environ);
    errno = rc;
    return rc == 0 ? pid : -1;
}

// What a failed spawn's errno says of the command.
ProcessFailure failure_of_spawn(int error) {
    switch (error) {
    case ENOENT: return ProcessFailure::NotFound;
    case E2BIG: return ProcessFailure::TooLong;
    default: return ProcessFailure::CannotStart;
    }
}

// Starts the command of [req] as [words]: the child gets its three
// standard streams (opened in [fds]) and nothing else of ours. A waited
// call's child ([call] given) leads a group of its own, and takes the
// terminal first when it is lent one. The child's id, or -1 with [failure]
// set.
pid_t start(const ProcessRequest& req, std::vector<std::string>& words, CallFds& fds, CallChild* call,
            const SigpipeBlock& sigpipe, ProcessFailure* failure) {
    posix_spawn_file_actions_t fa;
    if (posix_spawn_file_actions_init(&fa) != 0) return *failure = ProcessFailure::CannotStart, -1;
    bool ok = give_stream(0, req.input, fds, &fa) && give_stream(1, req.output, fds, &fa) &&
              give_stream(2, req.error, fds, &fa);
    // The child's group takes the terminal before its program runs (the
    // child holds every signal back meanwhile, so it may from behind).
    if (call && call->terminal_fd() >= 0)
        ok = ok && posix_spawn_file_actions_addtcsetpgrp_np(&fa, call->terminal_fd()) == 0;
    // No descriptor this process holds (a kept-alive connection, a file
    // being written, one inherited from our own parent) reaches the child,
    // whether or not it was marked close-on-exec.
    ok = ok && posix_spawn_file_actions_addclosefrom_np(&fa, 3) == 0;
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The signals this process ignores start with their usual effect in
    // the child, as they would from a shell.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigmask(&attr, &sigpipe.old_mask());
    posix_spawnattr_setsigdefault(&attr, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (call) {
        posix_spawnattr_setpgroup(&attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
        call->starting();
    }
    posix_spawnattr_setflags(&attr, flags);
    pid_t pid = ok ? spawn(words, req.shell, &fa, &attr) : -1;
    if (pid < 0) *failure = ok ? failure_of_spawn(errno) : ProcessFailure::CannotStart;
    if (call) call->started(pid);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    for (int& fd : fds.child) close_fd(fd);
    return pid;
}

}  // namespace

void process_init() {
    struct sigaction sa {};
    sa.sa_handler = [](int) {
        int saved = errno;
        children_reap_ended();
        errno = saved;
    };
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigaction(SIGCHLD, &sa, nullptr);
}

int32_t process_call(const ProcessRequest& req, ProcessFailure* failure) {
    ProcessFailure ignored;
    if (!failure) failure = &ignored;
    *failure = ProcessFailure::None;
    children_reap_ended();
    // The OS takes its arguments as C strings: a command holding NUL would
    // run cut short, as another command than the one asked for.
    std::vector<std::string> words;
    if (req.command.find('\0') != std::string::npos) {
        *failure = ProcessFailure::BadCommand;
    } else if (req.shell) {
        words = {"/bin/sh", "-c", req.command};
    } else if (!process_split_command(req.command, words) || words.empty()) {
        *failure = ProcessFailure::BadCommand;
    }
    if (*failure != ProcessFailure::None) return -1;

    const ProcessStream* streams[3] = {&req.input, &req.output, &req.error};
    bool wait = req.wait;
    for (const ProcessStream* s : streams) wait |= s->kind == ProcessStream::Memory || s->kind == ProcessStream::File;
    CallFds fds;
    SigpipeBlock sigpipe;
    // Every signal is heard while the files open: a FIFO waits for its
    // other end.
    for (int i = 0; i < 3; i++) {
        if (open_stream(i, *streams[i], fds)) continue;
        if (errno == EINTR) return kProcessInterrupted;
        *failure = ProcessFailure::CannotStart;
        return -1;
    }
    if (!wait) {
        pid_t pid = start(req, words, fds, nullptr, sigpipe, failure);
        if (pid > 0) children_keep_unwaited(pid);
        return pid;
    }
    CallChild child(req.input.kind == ProcessStream::Inherit && req.output.kind == ProcessStream::Inherit);
    pid_t pid = start(req, words, fds, &child, sigpipe, failure);
    if (pid < 0) return -1;
    CallEnd how = pump(req, fds, child);
    if (how == CallEnd::Ended) how = wait_for_end(child);
    // A full capture closes its pipes before the group is ended: a member
    // that writes to one gets EPIPE instead of waiting for room. Ctrl-C
    // reaches the group first, as it would from the terminal.
    if (how == CallEnd::Full)
        for (int& fd : fds.parent) close_fd(fd);
    return child.finish(how);
}

std::string os_join_command_line(const std::vector<std::string>& items) {
    std::string line;
    for (const std::string& item : items) {
        if (!line.empty()) line += ' ';
        bool quote = item.empty() || item.find_first_of(" \t") != std::string::npos;
        line += quote ? '"' + item + '"' : item;
    }
    return line;
}

std::string os_command_line() {
    FileBytes raw;
    if (!files_read("/proc/self/cmdline", raw)) return {};
    std::vector<std::string> items;
    std::string_view rest = raw.view();
    for (size_t nul; (nul = rest.find('\0')) != std::string_view::npos; rest.remove_prefix(nul + 1))
        items.emplace_back(rest.substr(0, nul));
    return os_join_command_line(items);
}

// Architecture names as uname's machine field gives them.
OsInfo os_info() {
    OsInfo info;
    struct utsname u;
    if (uname(&u) != 0) return info;
    info.name = u.sysname;
    static const struct {
        const char* machine;
        const char* arch;
    } kArch[] = {{"x86_64", "x86-64"}, {"i386", "x86-32"},  {"i486", "x86-32"},    {"i586", "x86-32"},
                 {"i686", "x86-32"},   {"aarch64", "ARM64"}, {"arm64", "ARM64"},    {"armv6l", "ARM"},
                 {"armv7l", "ARM"},    {"armv8l", "ARM"},    {"ia64", "IA-64"},     {"riscv64", "RISC-V-64"}};
    info.arch = "Unknown";
    for (const auto& a : kArch)
        if (std::strcmp(u.machine, a.machine) == 0) info.arch = a.arch;
    // "6.1.0-18-amd64": the dotted numbers, then the number after the dash.
    const char* p = u.release;
    for (int i = 0; i < 3 && std::isdigit(static_cast<unsigned char>(*p)); i++) {
        info.version[i] = static_cast<int32_t>(std::min(std::strtol(p, const_cast<char**>(&p), 10), 255L));
        if (*p == '.') p++;
    }
    while (*p && *p != '-') p++;
    if (*p == '-' && std::isdigit(static_cast<unsigned char>(p[1])))
        info.build = static_cast<int32_t>(std::min(std::strtol(p + 1, nullptr, 10), 0x7FFFFFFFL));
    return info;
}

}  // namespace kel
