// The platform services: files, environment, clock and child processes.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "runtime/platform/ending_signals.h"
#include "runtime/platform/env.h"
#include "runtime/platform/files.h"
#include "runtime/platform/process.h"
#include "runtime/platform/shared_library.h"
#include "runtime/platform/temp_files.h"
#include "runtime/platform/terminal.h"
#include "runtime/platform/time.h"
#include "thread_state.h"

using namespace kel;

namespace {

// A fresh directory under /tmp, removed with its files afterwards.
class TempDir : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        char name[] = "/tmp/kel_platform_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = std::string(name) + "/";
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string path(const char* name) const { return dir + name; }
};

std::string text(const FileBytes& v) { return std::string(v.view()); }

}  // namespace

using Files = TempDir;

TEST_F(Files, WriteReadAppendAndSeek) {
    std::string f = path("a.txt");
    ASSERT_TRUE(files_write(f, reinterpret_cast<const uint8_t*>("hello"), 5));
    ASSERT_TRUE(files_write(f, reinterpret_cast<const uint8_t*>(" world"), 6, true));
    FileBytes out;
    ASSERT_TRUE(files_read(f, out));
    EXPECT_EQ(text(out), "hello world");
    out.release();
    ASSERT_TRUE(files_read(f, out, 6, 3));
    EXPECT_EQ(text(out), "wor");
    ASSERT_TRUE(files_write(f, reinterpret_cast<const uint8_t*>("J"), 1, false, 0));  // over, not replacing
    out.release();
    ASSERT_TRUE(files_read(f, out));
    EXPECT_EQ(text(out), "Jello world");
    EXPECT_EQ(files_size(f), 11);
    FileInfo info = files_query(f);
    EXPECT_EQ(info.kind, FileKind::File);
    EXPECT_EQ(info.size, 11);
    EXPECT_GT(info.modified_sec, 0);
    // An empty write replaces the file with nothing.
    ASSERT_TRUE(files_write(f, nullptr, 0));
    EXPECT_EQ(files_size(f), 0);
}

TEST_F(Files, FailuresAreReportedNotRaised) {
    FileBytes out;
    EXPECT_FALSE(files_read(path("missing"), out));
    EXPECT_EQ(files_size(path("missing")), -1);
    EXPECT_EQ(files_size(dir), -1);  // a directory has no file size
    EXPECT_FALSE(files_read(dir, out));
    EXPECT_EQ(files_query(path("missing")).kind, FileKind::Missing);
    EXPECT_FALSE(files_write(path("no/such/dir/f"), nullptr, 0));
    EXPECT_FALSE(files_delete(path("missing")));
    EXPECT_FALSE(files_rename(path("missing"), path("other")));
    EXPECT_FALSE(files_write(dir, nullptr, 0));
}

// Limits files to [bytes] while alive: writes beyond fail with EFBIG, as a
// full disk fails them with ENOSPC.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        struct rlimit lim = old_;
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old_); }

private:
    struct rlimit old_;
};

std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    files_list_dir(dir, names);
    return names;
}

// A write that fails part way leaves the file as it was: a replacement is
// never renamed over it, an append is cut back, and no temporary is left.
TEST_F(Files, FailedWritesLeaveTheFileWhole) {
    std::string f = path("keep.txt");
    ASSERT_TRUE(files_write(f, reinterpret_cast<const uint8_t*>("old"), 3));
    ASSERT_EQ(chmod(f.c_str(), 0640), 0);
    std::vector<uint8_t> big(10000, 'n');
    {
        FileSizeLimit limit(4096);
        EXPECT_FALSE(files_write(f, big.data(), big.size()));
        EXPECT_FALSE(files_write(f, big.data(), big.size(), true));
        EXPECT_FALSE(files_write(f, big.data(), big.size(), false, 1));
    }
    FileBytes out;
    ASSERT_TRUE(files_read(f, out));
    EXPECT_EQ(text(out), "old");
    EXPECT_EQ(listing(dir), std::vector<std::string>{"keep.txt"});
    // A replacement that succeeds keeps the file's permissions.
    ASSERT_TRUE(files_write(f, big.data(), big.size()));
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_size, 10000);
    EXPECT_EQ(listing(dir), std::vector<std::string>{"keep.txt"});
    // A device is written in place, and its failure is reported.
    EXPECT_FALSE(files_write("/dev/full", big.data(), 10));
    // A file with a second name is written over in place: a failure says
    // why and puts back every byte it wrote over.
    ASSERT_EQ(link(f.c_str(), path("second").c_str()), 0);
    std::vector<uint8_t> bigger(20000, 'm');
    {
        FileSizeLimit limit(4096);
        int why = 0;
        EXPECT_FALSE(files_write(f, bigger.data(), bigger.size(), false, -1, &why));
        EXPECT_EQ(why, EFBIG);
    }
    out.release();
    ASSERT_TRUE(files_read(path("second"), out));
    EXPECT_EQ(text(out), std::string(10000, 'n'));
}

// Replacing through a symbolic link writes the file it names and keeps the
// link; a file with several names is written in place so every name sees it.
TEST_F(Files, ReplacingKeepsLinks) {
    ASSERT_TRUE(files_write(path("target"), reinterpret_cast<const uint8_t*>("t"), 1));
    ASSERT_EQ(symlink(path("target").c_str(), path("link").c_str()), 0);
    ASSERT_TRUE(files_write(path("link"), reinterpret_cast<const uint8_t*>("via link"), 8));
    struct stat st;
    ASSERT_EQ(lstat(path("link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    FileBytes out;
    ASSERT_TRUE(files_read(path("target"), out));
    EXPECT_EQ(text(out), "via link");

    ASSERT_EQ(link(path("target").c_str(), path("second").c_str()), 0);
    ASSERT_TRUE(files_write(path("second"), reinterpret_cast<const uint8_t*>("both"), 4));
    out.release();
    ASSERT_TRUE(files_read(path("target"), out));
    EXPECT_EQ(text(out), "both");
}

// A signal that ends the process while a replacement is written removes
// the temporary, whichever handler ends it: the default one replaced at
// start, or the terminal's. One the process lives through (Ctrl-C under
// the terminal's handlers, even twice at once: only one left unserved for
// two seconds ends the process) lets the write finish.
TEST_F(Files, SignalsEndingAWriteLeaveNoTemporary) {
    struct Case {
        int signal;
        bool terminal;
        int times;
        bool ends;
    };
    const Case cases[] = {
        {SIGINT, false, 1, true},  {SIGTERM, false, 1, true},      {SIGHUP, false, 1, true},
        {SIGUSR1, false, 1, true}, {SIGALRM, false, 1, true},      {SIGRTMIN + 2, false, 1, true},
        {SIGTERM, true, 1, true},  {SIGUSR2, true, 1, true},       {SIGINT, true, 2, false},
        {SIGINT, true, 1, false},
    };
    std::string f = path("f");
    for (const Case& c : cases) {
        ASSERT_TRUE(files_write(f, reinterpret_cast<const uint8_t*>("old"), 3));
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            signal(c.signal, SIG_DFL);
            ending_signals_install();
            if (c.terminal) terminal_signals_install();
            FileWriter w;
            if (!w.open(f, false) || !w.write("new", 3)) _exit(90);
            for (int i = 0; i < c.times; i++) raise(c.signal);
            _exit(w.commit() ? 0 : 91);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        bool ended = WIFSIGNALED(status) && WTERMSIG(status) == c.signal;
        EXPECT_EQ(ended, c.ends) << "signal " << c.signal << " status " << status;
        EXPECT_EQ(listing(dir), std::vector<std::string>{"f"}) << "signal " << c.signal;
        FileBytes out;
        ASSERT_TRUE(files_read(f, out));
        EXPECT_EQ(text(out), c.ends ? "old" : "new") << "signal " << c.signal;
    }
}

// A signal that would end the process while a file is written in place (a
// file with a second name, an overwrite at a position, an append) waits for
// the write to put the file back, then ends it. Raised under a hold of the
// test's own, the signal is waiting before each write begins: the write
// must see it, stop and undo, and leave the end to the last hold.
TEST_F(Files, SignalsWaitForAWriteInPlaceToBackOut) {
    enum class Road { Whole, AtOffset, Append };
    std::string f = path("f"), g = path("g");
    ASSERT_TRUE(files_write(f, reinterpret_cast<const uint8_t*>("old"), 3));
    ASSERT_EQ(link(f.c_str(), g.c_str()), 0);
    for (int sig : {SIGTERM, SIGHUP, SIGVTALRM, SIGRTMAX}) {
        for (Road road : {Road::Whole, Road::AtOffset, Road::Append}) {
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                signal(sig, SIG_DFL);
                ending_signals_install();
                if (sig == SIGTERM) terminal_signals_install();
                EndingHold hold;
                raise(sig);
                if (!ending_signal_noted()) _exit(90);
                static const char kNew[] = "new bytes, more than before";
                bool written = false;
                if (road == Road::AtOffset) {
                    written = files_write(f, reinterpret_cast<const uint8_t*>(kNew), sizeof kNew, false, 1);
                } else {
                    FileWriter w;
                    written = w.open(f, road == Road::Append) && w.write(kNew, sizeof kNew) && w.commit();
                }
                if (written) _exit(91);
                hold.release();
                _exit(92);
            }
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig)
                << "signal " << sig << " road " << int(road) << " status " << status;
            FileBytes out;
            ASSERT_TRUE(files_read(g, out));
            EXPECT_EQ(text(out), "old") << "signal " << sig << " road " << int(road);
            EXPECT_EQ(listing(dir), (std::vector<std::string>{"f", "g"}));
        }
    }
}

// The ending signals get the handler that cleans up only where they still
// have their default action: one the process was started with ignored
// stays ignored, and one a library handles keeps its handler. Neither the
// faults nor the signals that stop or are ignored by default are taken.
TEST(EndingSignals, OnlyThoseAtTheirDefaultAreTaken) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        void (*library)(int) = [](int) {};
        signal(SIGUSR1, library);
        signal(SIGUSR2, SIG_IGN);
        for (int s : {SIGALRM, SIGQUIT, SIGRTMIN, SIGRTMAX, SIGSEGV, SIGTSTP, SIGCHLD, SIGCONT}) signal(s, SIG_DFL);
        ending_signals_install();
        auto handler = [](int s) {
            struct sigaction now = {};
            sigaction(s, nullptr, &now);
            return now.sa_handler;
        };
        int wrong = 0;
        if (handler(SIGUSR1) != library) wrong |= 1;
        if (handler(SIGUSR2) != SIG_IGN) wrong |= 2;
        for (int s : {SIGALRM, SIGQUIT, SIGRTMIN, SIGRTMAX})
            if (handler(s) == SIG_DFL || handler(s) == SIG_IGN) wrong |= 4;
        for (int s : {SIGSEGV, SIGTSTP, SIGCHLD, SIGCONT})
            if (handler(s) != SIG_DFL) wrong |= 8;
        _exit(wrong);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a library's handler replaced, 2: an ignored signal taken, "
                                         "4: an ending signal left at its default, 8: another signal taken";
}

// A FIFO is read to its end once, however its writer splits the data.
TEST_F(Files, FifoReadsEverything) {
    std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string sent;
    for (int i = 0; i < 300000; i++) sent += static_cast<char>('a' + i % 23);
    std::thread writer([&] {
        int fd = open(fifo.c_str(), O_WRONLY);
        for (size_t at = 0; at < sent.size(); at += 7001) {
            (void)!write(fd, sent.data() + at, std::min<size_t>(7001, sent.size() - at));
            if (at % 70010 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        close(fd);
    });
    FileBytes out;
    EXPECT_TRUE(files_read(fifo, out));
    writer.join();
    EXPECT_EQ(text(out), sent);
}

// Files whose size the kernel does not know are read whole, once.
TEST_F(Files, UnknownSizeReadsWhole) {
    FileBytes out;
    ASSERT_TRUE(files_read("/proc/self/status", out));
    EXPECT_NE(text(out).find("Name:"), std::string::npos);
    EXPECT_EQ(text(out).find("Name:"), text(out).rfind("Name:"));
}

// Sizing a FIFO that no process writes to answers at once: it must not wait
// for a writer. The helper opens the write end once the size query waits in
// its open, and says so; a query that does not wait ends the helper.
TEST_F(Files, SizeOfFifoDoesNotWaitForAWriter) {
    std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    pid_t asking = test::this_thread_id();
    std::atomic<bool> answered{false}, waited{false};
    std::thread release([&] {
        while (!answered) {
            if (test::thread_sleeps_in(asking, SYS_openat)) {
                waited = true;
                int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // fails at once when no reader waits
                if (fd >= 0) close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_EQ(files_size(fifo), 0);
    answered = true;
    release.join();
    EXPECT_FALSE(waited);
}

TEST_F(Files, DirectoriesListDeleteRename) {
    ASSERT_TRUE(files_make_dir(path("sub")));
    ASSERT_TRUE(files_write(path("b"), nullptr, 0));
    ASSERT_TRUE(files_write(path("a"), nullptr, 0));
    std::vector<std::string> names;
    ASSERT_TRUE(files_list_dir(dir, names));
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "sub/"}));
    EXPECT_EQ(files_query(path("sub")).kind, FileKind::Directory);
    // A rename never replaces what already has the name.
    EXPECT_FALSE(files_rename(path("a"), path("b")));
    EXPECT_FALSE(files_rename(path("a"), path("sub")));
    EXPECT_EQ(files_query(path("a")).kind, FileKind::File);
    ASSERT_TRUE(files_rename(path("a"), path("sub/c")));
    EXPECT_FALSE(files_delete(path("sub/")));  // not empty
    ASSERT_TRUE(files_delete(path("sub/c")));
    EXPECT_FALSE(files_delete(path("sub")));  // a directory goes only by its directory spelling
    ASSERT_TRUE(files_delete(path("sub/")));
    EXPECT_EQ(files_query(path("sub")).kind, FileKind::Missing);
    EXPECT_FALSE(files_list_dir(path("sub"), names));
}

// Past 4,096 bytes a path is walked a stretch at a time: a stretch may end
// amid a run of slashes or before a "..", and whatever cannot be reached
// fails as a short path would, with its errno.
TEST_F(Files, LongPathsAreWalkedLikeShortOnes) {
    const std::string name(200, 'd');
    std::string deep = dir;
    for (int i = 0; i < 45; i++) {
        deep += name + "//";
        ASSERT_TRUE(files_make_dir(deep)) << i;
    }
    ASSERT_GT(deep.size(), 2u * PATH_MAX);
    const uint8_t data[] = {'x', 'y'};
    ASSERT_TRUE(files_write(deep + "f", data, 2));
    // Up and down again across the stretches.
    std::string round = deep;
    for (int i = 0; i < 30; i++) round += "../";
    for (int i = 0; i < 30; i++) round += name + "/";
    FileBytes got;
    ASSERT_TRUE(files_read(round + "f", got));
    EXPECT_EQ(text(got), "xy");
    std::vector<std::string> names;
    ASSERT_TRUE(files_list_dir(round, names));
    EXPECT_EQ(names, std::vector<std::string>{"f"});
    // A missing folder on the way, and one name longer than any can be.
    int error = 0;
    EXPECT_FALSE(files_write(deep + "missing/" + name + "/f", data, 2, false, 0, &error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(files_query(deep + "missing/f").kind, FileKind::Missing);
    EXPECT_FALSE(files_write(dir + std::string(PATH_MAX, 'n'), data, 2, false, 0, &error));
    EXPECT_EQ(error, ENAMETOOLONG);
    EXPECT_FALSE(files_make_dir(deep + std::string(PATH_MAX, 'n')));
    EXPECT_TRUE(files_delete(deep + "f"));
    EXPECT_TRUE(files_delete(deep));
    EXPECT_EQ(files_query(deep).kind, FileKind::Missing);
}

TEST_F(Files, DirectorySpellingAndCurrentDir) {
    for (const char* p : {"a/", ".", "..", "a/.", "a/..", "/."}) EXPECT_TRUE(files_path_is_dir(p)) << p;
    // A backslash is a character of a name.
    for (const char* p : {"", "a", "./a", "..a", "a.", "a/...", "a/.b", "a\\", "a\\.."})
        EXPECT_FALSE(files_path_is_dir(p)) << p;
    std::string old = files_current_dir();
    ASSERT_FALSE(old.empty());
    EXPECT_EQ(old.back(), '/');
    ASSERT_TRUE(files_change_dir(dir));
    char real[4096];
    ASSERT_NE(realpath(dir.c_str(), real), nullptr);
    EXPECT_EQ(files_current_dir(), std::string(real) + "/");
    ASSERT_TRUE(files_change_dir(old));
    EXPECT_FALSE(files_change_dir(path("missing")));
}

TEST(Env, GetSetRemoveList) {
    std::string v = "a value é";
    ASSERT_TRUE(env_set("KEL_TEST_VAR", &v));
    EXPECT_EQ(env_get("KEL_TEST_VAR"), v);
    bool listed = false;
    for (auto& [name, value] : env_list()) listed |= name == "KEL_TEST_VAR" && value == v;
    EXPECT_TRUE(listed);
    ASSERT_TRUE(env_set("KEL_TEST_VAR", nullptr));
    EXPECT_FALSE(env_get("KEL_TEST_VAR").has_value());
    EXPECT_FALSE(env_set("", &v));
    EXPECT_FALSE(env_set("A=B", &v));
    std::string with_nul("x\0y", 3);
    EXPECT_FALSE(env_set("KEL_TEST_VAR", &with_nul));
    EXPECT_FALSE(env_get("A=B").has_value());
    // An entry another program put there whose name begins with "=" keeps it.
    static char odd[] = "=KEL:=v=w";
    ASSERT_EQ(putenv(odd), 0);
    listed = false;
    for (auto& [name, value] : env_list()) listed |= name == "=KEL:" && value == "v=w";
    EXPECT_TRUE(listed);
}

TEST(Clock, ReadingsAndSleep) {
    ClockReading u = time_now(true);
    EXPECT_EQ(u.zone_sec, 0);
    EXPECT_GE(u.year, 2024);
    EXPECT_TRUE(u.month >= 1 && u.month <= 12 && u.day >= 1 && u.day <= 31);
    EXPECT_TRUE(u.weekday >= 1 && u.weekday <= 7);
    EXPECT_EQ(u.hour * 3600 + u.minute * 60 + u.second, u.epoch_sec % 86400);
    ClockReading l = time_now(false);
    EXPECT_EQ(time_zone_quarters(l), l.zone_sec / 900);
    int64_t t0 = time_monotonic_ms();
    time_sleep(0.02);
    EXPECT_GE(time_monotonic_ms() - t0, 20);
    time_sleep(-1);  // 1 ms, no error
    time_sleep(0.0 / 0.0);
}

// Ctrl-C that came just before a wait began ends it as surely as one that
// comes during it; a child whose wait it ended is asked to end and reaped.
// Each wait would last an hour: that it ends shows Ctrl-C ended it.
TEST(Interrupt, EndsWaitsThatBeginAfterIt) {
    g_terminal_interrupt = 1;
    time_sleep(3600);
    ProcessRequest req;
    req.command = "sleep 3600";
    req.wait = true;
    EXPECT_EQ(process_call(req), kProcessInterrupted);
    // A child that ignores SIGINT, waited on through its output: Ctrl-C
    // comes once the caller has read what the child wrote and waits again.
    g_terminal_interrupt = 0;
    ProcessCapture out;
    std::string mark = "/tmp/kel_interrupt_started_" + std::to_string(getpid());
    unlink(mark.c_str());
    req.command = "trap '' INT; echo started; touch '" + mark + "'; exec sleep 3600";
    req.shell = true;
    req.output.kind = ProcessStream::Memory;
    req.output.captured = &out;
    terminal_signals_install();
    pthread_t waiter = pthread_self();
    pid_t waiter_id = test::this_thread_id();
    std::thread later([waiter, waiter_id, mark] {
        while (access(mark.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        test::wait_until_thread_sleeps(waiter_id, SYS_ppoll);
        pthread_kill(waiter, SIGINT);
    });
    EXPECT_EQ(process_call(req), kProcessInterrupted);
    later.join();
    EXPECT_EQ(out.take(), "started\n");
    unlink(mark.c_str());
    g_terminal_interrupt = 0;
    req.command = "exit 3";
    req.output = ProcessStream{};
    EXPECT_EQ(process_call(req), 3);
}

TEST(Process, SplitsLikeAShell) {
    struct Case {
        const char* line;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"  ls   -l  ", {"ls", "-l"}},
        {"sh -c 'exit 3'", {"sh", "-c", "exit 3"}},
        {"echo \"a \\\"b\\\" $x\" c\\ d", {"echo", "a \"b\" $x", "c d"}},
        {"a''b \"\"", {"ab", ""}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> w;
        ASSERT_TRUE(process_split_command(c.line, w)) << c.line;
        EXPECT_EQ(w, c.words) << c.line;
    }
    std::vector<std::string> w;
    EXPECT_FALSE(process_split_command("echo 'open", w));
    EXPECT_FALSE(process_split_command("echo \"open", w));
}

TEST(Process, ExitStatusAndStartFailures) {
    ProcessRequest r;
    r.wait = true;
    r.command = "sh -c 'exit 3'";
    EXPECT_EQ(process_call(r), 3);
    r.command = "true";
    EXPECT_EQ(process_call(r), 0);
    r.command = "sh -c 'kill -TERM $$'";
    EXPECT_EQ(process_call(r), 128 + 15);
    r.command = "";
    EXPECT_EQ(process_call(r), -1);
    r.command = "exit 4";
    r.shell = true;
    EXPECT_EQ(process_call(r), 4);
}

// The command line is rebuilt so that splitting at blanks outside double
// quotes gives the items back; this process's own starts with its program.
TEST(Process, CommandLine) {
    EXPECT_EQ(os_join_command_line({"kel", "a b", "", "x\ty", "--catch"}), "kel \"a b\" \"\" \"x\ty\" --catch");
    EXPECT_NE(os_command_line().find("kel_unit"), std::string::npos) << os_command_line();
}

// Without the shell option no shell sees the command: a word that names no
// program (a built-in too) fails as not found, and its arguments are never
// expanded; a command that cannot be what it says is refused before
// anything starts.
TEST_F(Files, CommandsNeverReachAShellUnasked) {
    std::string marker = path("ran");
    struct Case {
        std::string command;
        bool shell;
        int32_t status;
        ProcessFailure failure;
    };
    const Case cases[] = {
        {"exit 4", false, -1, ProcessFailure::NotFound},
        {"kel-no-such-program \"$(touch " + marker + ")\"", false, -1, ProcessFailure::NotFound},
        {"/dev/null", false, -1, ProcessFailure::CannotStart},
        {"touch '" + marker + "", false, -1, ProcessFailure::BadCommand},
        {"   ", false, -1, ProcessFailure::BadCommand},
        {std::string("touch ") + marker + '\0' + "x", false, -1, ProcessFailure::BadCommand},
        {std::string("exit 4") + '\0' + "; touch " + marker, true, -1, ProcessFailure::BadCommand},
        {"echo " + std::string(200000, 'x'), false, -1, ProcessFailure::TooLong},
        {"echo " + std::string(200000, 'x'), true, -1, ProcessFailure::TooLong},
        {"exit 4", true, 4, ProcessFailure::None},
    };
    for (const Case& c : cases) {
        ProcessRequest r;
        r.wait = true;
        r.shell = c.shell;
        r.command = c.command;
        ProcessFailure why = ProcessFailure::CannotStart;
        EXPECT_EQ(process_call(r, &why), c.status) << c.command.substr(0, 40);
        EXPECT_EQ(why, c.failure) << c.command.substr(0, 40);
    }
    EXPECT_EQ(files_size(marker), -1);
}

// Output not redirected goes nowhere, unless the child shares this
// process's console.
TEST(Process, UnredirectedOutputIsDiscardedUnlessShared) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int saved = dup(1);
    dup2(fds[1], 1);
    ProcessRequest r;
    r.wait = true;
    r.command = "echo discarded";
    EXPECT_EQ(process_call(r), 0);
    r.command = "echo shared";
    r.output.kind = ProcessStream::Inherit;
    EXPECT_EQ(process_call(r), 0);
    dup2(saved, 1);
    close(saved);
    close(fds[1]);
    char buf[64];
    ssize_t n = read(fds[0], buf, sizeof buf);
    close(fds[0]);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(std::max<ssize_t>(n, 0))), "shared\n");
}

// Children started without waiting are reaped as they end, without a
// later call, however many live at once: 300 sleepers ended together leave
// no zombie. Only the SIGCHLD handler reaps them.
TEST(Children, DetachedChildrenAreReaped) {
    process_init();
    ProcessRequest r;
    r.command = "sleep 600";
    std::vector<pid_t> pids;
    for (int i = 0; i < 300; i++) {
        pid_t pid = process_call(r);
        ASSERT_GT(pid, 0);
        pids.push_back(pid);
    }
    for (pid_t pid : pids) kill(pid, SIGTERM);
    bool none = false;
    for (int i = 0; i < 30000 && !none; i++) {  // a minute at most
        // WNOWAIT looks without reaping: no child at all is left once
        // every one has ended and been reaped.
        siginfo_t info{};
        none = waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD;
        if (!none) time_sleep(0.002);
    }
    EXPECT_TRUE(none);
}

// Both streams far beyond a pipe's capacity, written interleaved, while the
// input is fed: nothing deadlocks and nothing is lost.
TEST(Process, LargeStreamsWithoutDeadlock) {
    ProcessRequest r;
    r.wait = true;
    r.shell = true;
    ProcessCapture out, err;
    r.command = "head -c 1048576 /dev/zero | tr '\\0' x; head -c 300000 /dev/zero >&2";
    r.output = {ProcessStream::Memory, {}, &out, {}, {}};
    r.error = {ProcessStream::Memory, {}, &err, {}, {}};
    ASSERT_EQ(process_call(r), 0);
    EXPECT_EQ(out.take(), std::string(1048576, 'x'));
    EXPECT_EQ(err.size(), 300000u);

    std::string input(2 << 20, 'q');
    input[12345] = '!';
    ProcessCapture echoed;
    ProcessRequest cat;
    cat.command = "cat";
    cat.input = {ProcessStream::Memory, input, nullptr, {}, {}};
    cat.output = {ProcessStream::Memory, {}, &echoed, {}, {}};
    ASSERT_EQ(process_call(cat), 0);  // waits: the output is captured
    EXPECT_EQ(echoed.take(), input);
}

// Whether process group [group] comes to have no live member (a zombie is
// not one): a member signalled to end may still be ending.
bool group_ends(pid_t group) {
    for (int i = 0; i < 1000; i++) {  // ten seconds at most
        bool live = false;
        DIR* proc = opendir("/proc");
        while (struct dirent* entry = proc ? readdir(proc) : nullptr) {
            FILE* f = std::fopen(("/proc/" + std::string(entry->d_name) + "/stat").c_str(), "r");
            if (!f) continue;
            char line[1024] = {};
            size_t n = std::fread(line, 1, sizeof line - 1, f);
            std::fclose(f);
            // After the name in parentheses: the state, the parent, the group.
            const char* close = std::strrchr(line, ')');
            char state = 0;
            long parent = 0, in_group = 0;
            if (n && close && std::sscanf(close + 1, " %c %ld %ld", &state, &parent, &in_group) == 3)
                live |= in_group == group && state != 'Z' && state != 'X';
        }
        if (proc) closedir(proc);
        if (!live) return true;
        time_sleep(0.01);
    }
    return false;
}

// A capture that reaches its limit ends the call there, rather than
// draining a child that writes without end: the child's whole group goes,
// also what ignores SIGTERM and outlives the closed pipe.
TEST(Process, CaptureEndsAtItsLimit) {
    const char* commands[] = {
        "echo $$ >&2; yes",
        "echo $$ >&2; trap '' TERM PIPE; sleep 600 & yes; sleep 600",
    };
    for (const char* command : commands) {
        ProcessRequest r;
        r.wait = true;
        r.shell = true;
        r.command = command;
        ProcessCapture out, err;
        r.output = {ProcessStream::Memory, {}, &out, {}, {}};
        r.error = {ProcessStream::Memory, {}, &err, {}, {}};
        r.capture_limit = 70000;
        EXPECT_EQ(process_call(r), kProcessCaptureFull) << command;
        EXPECT_EQ(out.size(), 70000u) << command;
        std::string group = err.take();
        ASSERT_FALSE(group.empty()) << command;
        EXPECT_TRUE(group_ends(std::stoi(group))) << command;
    }
}

// A child that exits without reading its input ends the call normally.
TEST(Process, ChildIgnoringItsInput) {
    std::string input(4 << 20, 'z');
    ProcessRequest r;
    r.wait = true;
    r.command = "true";
    r.input = {ProcessStream::Memory, input, nullptr, {}, {}};
    EXPECT_EQ(process_call(r), 0);
}

TEST_F(Files, ProcessFileStreamsAndDetachedChildren) {
    ASSERT_TRUE(files_write(path("in"), reinterpret_cast<const uint8_t*>("data\n"), 5));
    ProcessRequest r;
    r.wait = true;
    r.command = "cat";
    r.input = {ProcessStream::File, {}, nullptr, path("in"), {}};
    r.output = {ProcessStream::File, {}, nullptr, path("out"), {}};
    ASSERT_EQ(process_call(r), 0);
    ASSERT_EQ(process_call(r), 0);  // output files are appended to
    FileBytes out;
    ASSERT_TRUE(files_read(path("out"), out));
    EXPECT_EQ(text(out), "data\ndata\n");
    r.input = {ProcessStream::File, {}, nullptr, path("missing"), {}};
    EXPECT_EQ(process_call(r), -1);

    ProcessRequest bg;
    bg.command = "sh -c 'echo done > " + path("bg") + "'";
    int32_t pid = process_call(bg);
    EXPECT_GT(pid, 0);
    for (int i = 0; i < 6000 && files_size(path("bg")) != 5; i++) time_sleep(0.01);  // a minute at most
    EXPECT_EQ(files_size(path("bg")), 5);
}

// Shared libraries opened on first use: a library's function is reached
// through its table; a missing library, or a missing function in a present
// one, leaves no table at all.
extern "C" double kel_function_no_library_has(double);

#define KEL_TEST_LIBM(X) X(cos)
#define KEL_TEST_MISSING_FUNCTION(X) X(cos) X(kel_function_no_library_has)
namespace kel {
KEL_SHARED_LIBRARY(test_libm, "libm.so.6", KEL_TEST_LIBM)
KEL_SHARED_LIBRARY(test_no_library, "libkel-no-such-library.so.1", KEL_TEST_LIBM)
KEL_SHARED_LIBRARY(test_missing_function, "libm.so.6", KEL_TEST_MISSING_FUNCTION)
}  // namespace kel

TEST(SharedLibrary, OpenedOnFirstUse) {
    ASSERT_NE(kel::test_libm(), nullptr);
    EXPECT_EQ(kel::test_libm()->cos(0.0), 1.0);
    EXPECT_EQ(kel::test_no_library(), nullptr);
    EXPECT_EQ(kel::test_missing_function(), nullptr);
}
