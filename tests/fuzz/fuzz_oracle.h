// The plain-mode oracle of the differential fuzz targets: a child process
// with a runtime of its own, booted with KEL_PLAIN=1 (every speed mechanism
// off: user code on the general path, objects copying and rebinding their
// methods eagerly), that runs each program the fuzzing process sends it and
// answers with the outcome (fuzz_outcome.h).
//
// The child is started before the fuzzing process boots its own runtime, so
// the two share nothing the start-up made: not a method, not a compiled
// block. It is a fresh image of the same program (fork, then exec of
// /proc/self/exe): a child forked from the fuzzer without exec would
// inherit the allocator's locks as other threads held them and could wait
// on them for ever. KEL_FUZZ_ORACLE in its environment names its pipes and
// its parent; the target's LLVMFuzzerInitialize, which the fuzzer calls
// before anything else, hands it to serve_if_child and never returns. The
// child dies with its parent (PR_SET_PDEATHSIG) and ends at the end of its
// request pipe. The parent reports a child that died, went silent or
// answered something that is no outcome, with the program.
//
// Protocol, both ways in the machine's byte order: a request is the
// program's length, the collection period, the halt's CPU milliseconds and
// the mold limit (four 32-bit words), then the program's bytes; an answer
// is the outcome's length, then its bytes.
#pragma once

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_outcome.h"

extern char** environ;

namespace kel::fuzz {

class PlainOracle {
public:
    static constexpr uint32_t kMaxMessage = 64u << 20;

    // Starts the child; call before this process boots its runtime, which
    // then boots in the default mode.
    void start() {
        int request[2], answer[2];
        if (pipe(request) != 0 || pipe(answer) != 0) die_here("no pipes");
        // Everything the child's exec needs is made before the fork: between
        // the two only async-signal-safe calls are allowed.
        std::vector<std::string> env_text = {"KEL_PLAIN=1", "KEL_FUZZ_ORACLE=" + std::to_string(request[0]) + "," +
                                                                std::to_string(answer[1]) + "," +
                                                                std::to_string(getpid())};
        for (char** e = environ; *e; e++)
            if (std::strncmp(*e, "KEL_PLAIN=", 10) != 0 && std::strncmp(*e, "KEL_FUZZ_ORACLE=", 16) != 0)
                env_text.push_back(*e);
        std::vector<char*> env;
        for (std::string& e : env_text) env.push_back(e.data());
        env.push_back(nullptr);
        char self[] = "/proc/self/exe";
        char* argv[] = {self, nullptr};
        pid_ = fork();
        if (pid_ < 0) die_here("no fork");
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            close(request[1]);
            close(answer[0]);
            execve(self, argv, env.data());
            _exit(127);
        }
        close(request[0]);
        close(answer[1]);
        to_child_ = request[1];
        from_child_ = answer[0];
        signal(SIGPIPE, SIG_IGN);  // a dead child is reported, not a signal
        unsetenv("KEL_PLAIN");     // this side runs with every speed mechanism on
    }

    // In the child (KEL_FUZZ_ORACLE set): serves programs until the request
    // pipe ends, then ends the process. Elsewhere returns at once.
    static void serve_if_child() {
        const char* spec = std::getenv("KEL_FUZZ_ORACLE");
        if (!spec) return;
        int in = -1, out = -1;
        long parent = 0;
        if (std::sscanf(spec, "%d,%d,%ld", &in, &out, &parent) != 3) die_here("a bad KEL_FUZZ_ORACLE");
        unsetenv("KEL_FUZZ_ORACLE");
        serve(static_cast<pid_t>(parent), in, out);
    }

    // Sends a program; the answer is read by `answer`, so the caller can run
    // the program itself in the meantime.
    void send(const std::string& program, const RunOptions& opt) {
        uint32_t head[4] = {static_cast<uint32_t>(program.size()), opt.stress_every, opt.halt_ms, opt.mold_limit};
        if (!write_all(to_child_, head, sizeof head) || !write_all(to_child_, program.data(), program.size()))
            lost(program, "the plain-mode child took no program (it died)");
    }

    std::string answer(const std::string& program) {
        uint32_t size = 0;
        if (!read_all(from_child_, &size, sizeof size)) lost(program, "the plain-mode child died");
        if (size > kMaxMessage) lost(program, "the plain-mode child answered garbage");
        std::string outcome(size, '\0');
        if (!read_all(from_child_, outcome.data(), size)) lost(program, "the plain-mode child died mid-answer");
        if (!outcome_well_formed(outcome)) {
            std::fprintf(stderr, "answer:\n%s\n", outcome.c_str());
            lost(program, "the plain-mode child answered garbage");
        }
        return outcome;
    }

private:
    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;

    [[noreturn]] static void die_here(const char* what) {
        std::fprintf(stderr, "plain oracle: %s\n", what);
        std::abort();
    }

    [[noreturn]] void lost(const std::string& program, const char* what) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_ && WIFSIGNALED(status))
            std::fprintf(stderr, "plain oracle: the child ended on signal %d\n", WTERMSIG(status));
        std::fprintf(stderr, "plain oracle: %s\nprogram:\n%s\n", what, program.c_str());
        std::abort();
    }

    static bool write_all(int fd, const void* data, size_t n) {
        const char* p = static_cast<const char*>(data);
        while (n > 0) {
            ssize_t k = write(fd, p, n);
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) return false;
            p += k;
            n -= static_cast<size_t>(k);
        }
        return true;
    }

    static bool read_all(int fd, void* data, size_t n) {
        char* p = static_cast<char*>(data);
        while (n > 0) {
            ssize_t k = read(fd, p, n);
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) return false;
            p += k;
            n -= static_cast<size_t>(k);
        }
        return true;
    }

    // The child's life: boot in the plain mode, then answer requests until
    // the pipe ends.
    [[noreturn]] static void serve(pid_t parent, int in, int out) {
        if (getppid() != parent) _exit(0);  // the parent ended before the death signal was asked for
        ProgramRunner runner;
        runner.boot();
        unsetenv("KEL_PLAIN");  // read once, at start-up
        for (;;) {
            uint32_t head[4];
            if (!read_all(in, head, sizeof head)) _exit(0);
            if (head[0] > kMaxMessage) die_here("a request too long");
            std::string program(head[0], '\0');
            if (!read_all(in, program.data(), program.size())) _exit(0);
            std::string outcome = runner.run(program, RunOptions{head[1], head[2], head[3]});
            uint32_t size = static_cast<uint32_t>(outcome.size());
            if (!write_all(out, &size, sizeof size) || !write_all(out, outcome.data(), outcome.size())) _exit(0);
        }
    }
};

// The start of a differential target, from its LLVMFuzzerInitialize. In the
// plain-mode child: serves programs and never returns. In the fuzzing
// process: starts the child, boots this process's runtime in the default
// mode and waits for the child to answer once. The fuzzer's time-out counts
// from each input's start, and the first input would otherwise carry both
// start-ups: seconds under load with the address checker, so that its
// verdict depended on how busy the machine was.
inline void start_roads(PlainOracle& oracle, ProgramRunner& runner) {
    PlainOracle::serve_if_child();
    oracle.start();
    runner.boot();
    oracle.send("", RunOptions{});
    oracle.answer("");
}

}  // namespace kel::fuzz
