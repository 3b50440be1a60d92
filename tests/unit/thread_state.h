// What a thread of this process is doing, as /proc tells it: a test that
// must end a wait (with Ctrl-C, a writer, a file) does so once the thread
// waits, never after a fixed sleep, and a test that a call does not wait
// asks whether the thread gave up the processor of itself.
#pragma once
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace kel::test {

inline pid_t this_thread_id() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Whether thread [tid] sleeps in a wait that a signal ends (state S) inside
// the system call [nr] (any one when -1).
inline bool thread_sleeps_in(pid_t tid, long nr = -1) {
    std::string task = "/proc/self/task/" + std::to_string(tid);
    std::ifstream stat(task + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t paren = all.rfind(')');
    if (paren == std::string::npos || paren + 2 >= all.size() || all[paren + 2] != 'S') return false;
    if (nr < 0) return true;
    // "running", or the number of the system call and its arguments.
    std::ifstream call(task + "/syscall");
    long number = -1;
    return (call >> number) && number == nr;
}

// Waits until thread [tid] sleeps in [nr]; false when a minute passes first.
inline bool wait_until_thread_sleeps(pid_t tid, long nr = -1) {
    auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!thread_sleeps_in(tid, nr)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// How many times thread [tid] gave up the processor of itself (it waited or
// slept); being preempted does not count.
inline long voluntary_switches(pid_t tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    }
    return -1;
}

}  // namespace kel::test
