// Child processes (see process.h).
#include "runtime/platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "runtime/platform/files.h"
#include "runtime/platform/path_at.h"
#include "runtime/platform/shared_links.h"
#include "runtime/platform/terminal.h"

extern char** environ;

namespace kel {

namespace {

// Children started without waiting, by process id (0: a free slot). The
// SIGCHLD handler and the next call reap those that ended, so none stays a
// zombie; slots are atomics because the handler may run at any moment.
constexpr size_t kUnwaitedSlots = 256;
std::atomic<pid_t> g_unwaited[kUnwaitedSlots];
// Ids that found no free slot (only touched outside the handler).
std::vector<pid_t> g_unwaited_overflow;

bool reaped(pid_t pid) {
    int status;
    pid_t r = waitpid(pid, &status, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
}

void reap_slots() {
    for (auto& slot : g_unwaited) {
        pid_t pid = slot.load();
        if (pid > 0 && reaped(pid)) slot.compare_exchange_strong(pid, 0);
    }
}

void on_child_ended(int) {
    int saved = errno;
    reap_slots();
    errno = saved;
}

void reap_finished() {
    reap_slots();
    std::erase_if(g_unwaited_overflow, reaped);
}

// Keeps [pid] for reaping; a child that ended before it was kept is reaped
// here, as its SIGCHLD found nothing to do.
void keep_unwaited(pid_t pid) {
    bool kept = false;
    for (auto& slot : g_unwaited) {
        pid_t free = 0;
        if (slot.compare_exchange_strong(free, pid)) {
            kept = true;
            break;
        }
    }
    if (!kept) g_unwaited_overflow.push_back(pid);
    reap_finished();
}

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

// Prepares stream [i] (0 input, 1 output, 2 error). False when a file or a
// pipe cannot be opened.
bool prepare_stream(int i, const ProcessStream& s, CallFds& fds, posix_spawn_file_actions_t* fa) {
    switch (s.kind) {
    case ProcessStream::Inherit: return true;
    case ProcessStream::Null:
        return posix_spawn_file_actions_addopen(fa, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0) == 0;
    case ProcessStream::File: {
        int flags = i == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_APPEND;
        // An output file is written as write writes one: through a link
        // in a shared sticky directory only where that may be followed.
        if (i > 0) {
            int pin = shared_links_open_flag(s.path);
            if (pin < 0) return false;
            flags |= pin;
        }
        int fd = path_open(s.path, flags | O_CLOEXEC, 0666);
        if (fd < 0) return false;
        fds.child[i] = fd;
        return posix_spawn_file_actions_adddup2(fa, fd, i) == 0;
    }
    case ProcessStream::Memory: {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) return false;
        fds.child[i] = i == 0 ? p[0] : p[1];
        fds.parent[i] = i == 0 ? p[1] : p[0];
        fcntl(fds.parent[i], F_SETFL, fcntl(fds.parent[i], F_GETFL) | O_NONBLOCK);
        return posix_spawn_file_actions_adddup2(fa, fds.child[i], i) == 0;
    }
    }
    return false;
}

// Feeds the input and drains the outputs until every pipe is closed. False
// when Ctrl-C ended the wait first.
bool pump(const ProcessRequest& req, CallFds& fds) {
    std::string_view input = req.input.kind == ProcessStream::Memory ? req.input.bytes : std::string_view();
    if (fds.parent[0] >= 0 && input.empty()) close_fd(fds.parent[0]);
    std::string* sinks[3] = {nullptr, req.output.captured, req.error.captured};
    static thread_local char chunk[65536];
    for (;;) {
        struct pollfd pfd[3];
        int which[3];
        nfds_t n = 0;
        for (int i = 0; i < 3; i++) {
            if (fds.parent[i] < 0) continue;
            pfd[n] = {fds.parent[i], static_cast<short>(i == 0 ? POLLOUT : POLLIN), 0};
            which[n++] = i;
        }
        if (n == 0) return true;
        if (terminal_poll(pfd, n, nullptr) < 0) {
            if (errno == EINTR) {
                if (g_terminal_interrupt) return false;
                continue;
            }
            return true;  // cannot happen with valid descriptors; give up on the pipes
        }
        for (nfds_t k = 0; k < n; k++) {
            if (!pfd[k].revents) continue;
            int i = which[k];
            if (i == 0) {
                ssize_t w = write(fds.parent[0], input.data(), input.size());
                if (w > 0) input.remove_prefix(static_cast<size_t>(w));
                if ((w < 0 && errno != EAGAIN && errno != EINTR) || input.empty()) close_fd(fds.parent[0]);
            } else {
                ssize_t r = read(fds.parent[i], chunk, sizeof chunk);
                if (r > 0) {
                    if (sinks[i] && sinks[i]->size() < req.capture_limit)
                        sinks[i]->append(chunk, std::min(static_cast<size_t>(r), req.capture_limit - sinks[i]->size()));
                } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                    close_fd(fds.parent[i]);
                }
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

// Waits until the child has ended (its process descriptor turns readable),
// so that Ctrl-C can end the wait however close it comes to its start. False
// when Ctrl-C asked. Without process descriptors (an old kernel) the
// waitpid that follows waits, and Ctrl-C ends that one when it comes during it.
bool wait_for_end(pid_t pid) {
#ifdef SYS_pidfd_open
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return true;
    struct pollfd pfd = {fd, POLLIN, 0};
    int r;
    do r = terminal_poll(&pfd, 1, nullptr);
    while (r < 0 && errno == EINTR && !g_terminal_interrupt);
    close(fd);
    return r >= 0 || !g_terminal_interrupt;
#else
    (void)pid;
    return true;
#endif
}

// How long an interrupted child may take to end by itself.
constexpr int kInterruptedChildGraceMs = 250;

// Leaves a child whose wait Ctrl-C ended: it had the key's SIGINT too when
// the key came from the terminal (it is in our process group), so it may be
// ending already; otherwise it is asked to end. Reaped whenever it ends.
void abandon(pid_t pid) {
    int status;
    for (int waited = 0; waited < kInterruptedChildGraceMs; waited += 10) {
        if (waitpid(pid, &status, WNOHANG) == pid) return;
        struct timespec step = {0, 10 * 1000 * 1000};
        nanosleep(&step, nullptr);
    }
    kill(pid, SIGTERM);
    keep_unwaited(pid);
}

int32_t exit_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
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

}  // namespace

void process_init() {
    struct sigaction sa {};
    sa.sa_handler = on_child_ended;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigaction(SIGCHLD, &sa, nullptr);
}

int32_t process_call(const ProcessRequest& req, ProcessFailure* failure) {
    ProcessFailure ignored;
    if (!failure) failure = &ignored;
    *failure = ProcessFailure::None;
    reap_finished();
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

    bool wait = req.wait;
    for (const ProcessStream* s : {&req.input, &req.output, &req.error})
        wait |= s->kind == ProcessStream::Memory || s->kind == ProcessStream::File;
    CallFds fds;
    posix_spawn_file_actions_t fa;
    if (posix_spawn_file_actions_init(&fa) != 0) return *failure = ProcessFailure::CannotStart, -1;
    // The child gets its three standard streams and nothing else: no
    // descriptor this process holds (a kept-alive connection, a file being
    // written, one inherited from our own parent) reaches it, whether or
    // not it was marked close-on-exec.
    bool ok = prepare_stream(0, req.input, fds, &fa) && prepare_stream(1, req.output, fds, &fa) &&
              prepare_stream(2, req.error, fds, &fa) && posix_spawn_file_actions_addclosefrom_np(&fa, 3) == 0;
    SigpipeBlock sigpipe;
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
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = ok ? spawn(words, req.shell, &fa, &attr) : -1;
    if (pid < 0) *failure = ok ? failure_of_spawn(errno) : ProcessFailure::CannotStart;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    for (int& fd : fds.child) close_fd(fd);
    if (pid < 0) return -1;
    if (!wait) {
        keep_unwaited(pid);
        return static_cast<int32_t>(pid);
    }
    int status = 0;
    bool interrupted = !pump(req, fds) || !wait_for_end(pid);
    while (!interrupted && waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
        interrupted = g_terminal_interrupt;
    }
    if (!interrupted) return exit_code(status);
    abandon(pid);
    return kProcessInterrupted;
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
