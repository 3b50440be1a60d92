// Running one generated program and writing down everything it could
// observe, for the differential fuzz targets: the value (or the error, with
// its category, id, arguments, near, where and stack depth, or the exit
// that escaped), what it printed, and every global word it left changed.
// The plain-mode child (fuzz_oracle.h) and the fuzzing process both run
// programs through this, so that the two outcomes are made alike.
//
// Reproducibility: before each run every global word gets back the value it
// had after start-up (words made since become unset); the program is loaded
// anew for each run, as it may edit its own code. A run may take at most
// 64 MB more than the process had committed when it began; how much that
// is depends on the runs before, so a run that met the cap (even one whose
// program caught the error and hid it in a log too long to be shown whole)
// says "capped" and is compared with nothing.
//
// A program that hangs is halted: with a CPU time limit, a timer sets the
// Ctrl-C request, which lands on the program's own catch named console (the
// program must wrap itself in one); the outcome then says "halted" and is
// compared with nothing.
//
// Both limits end with the program: reading what it left (molding its value
// and its globals, which allocates) meets neither.
#pragma once

#include <sys/mman.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "runtime/core/gc.h"
#include "runtime/core/symbols.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/string.h"
#include "runtime/eval/actions.h"
#include "runtime/eval/exits.h"
#include "runtime/eval/interpreter.h"
#include "runtime/eval/stack.h"
#include "runtime/loader/lexer.h"
#include "runtime/platform/console.h"
#include "runtime/platform/terminal.h"
#include "runtime/platform/vm.h"
#include "runtime/startup.h"
#include "tests/fuzz/fuzz_globals.h"

namespace kel::fuzz {

struct RunOptions {
    uint32_t stress_every = 0;  // collect at every N-th allocation (0: never)
    uint32_t halt_ms = 0;       // CPU milliseconds before a halt (0: none)
    uint32_t mold_limit = 4000; // characters of each value's mold
};

// Whether two outcomes can be held against each other: a run that met the
// memory cap may have met it at a different point, and a halted run stopped
// wherever the clock found it.
inline bool outcomes_comparable(const std::string& a, const std::string& b) {
    for (const std::string* s : {&a, &b})
        if (s->compare(0, 6, "halted") == 0 || s->compare(0, 6, "capped") == 0 ||
            s->find("no-memory") != std::string::npos)
            return false;
    return true;
}

// Whether text is an outcome as run_program writes it (the child's answer
// is checked with it).
inline bool outcome_well_formed(const std::string& s) {
    static const char* const kHeads[] = {"value ", "exit ", "load ", "halted", "capped"};
    bool head = false;
    for (const char* h : kHeads) head = head || s.compare(0, std::char_traits<char>::length(h), h) == 0;
    return head && s.find("\n--- output\n") != std::string::npos;
}

class ProgramRunner {
public:
    // Boots the runtime in this process (the plain mode is what the
    // environment says at this moment), sends the console's output to a
    // memory file read after each run, shortens the stacks to a tenth (the
    // address checker's cost of unwinding a recursion grows with the square
    // of its depth), takes the global snapshot and makes the thread with
    // the big stack that the runs use (half a second with the address
    // checker, more under load: made by the first run, it was taken from
    // that run's halt budget).
    //
    // The start-up's signal handlers (an ending signal's clean-up, the
    // children's SIGCHLD) are taken away again: a fuzz target boots in
    // LLVMFuzzerInitialize, and the fuzzer, which installs its own handlers
    // after that (its time-out's alarm, Ctrl-C, its crash reports), keeps
    // any handler it finds in place.
    void boot() {
        struct sigaction before[NSIG];
        for (int s = 1; s < NSIG; s++) sigaction(s, nullptr, &before[s]);
        runtime_boot();
        for (int s = 1; s < NSIG; s++) sigaction(s, &before[s], nullptr);
        out_fd_ = memfd_create("fuzz-program-output", 0);
        if (out_fd_ < 0) fail("no memfd");
        console_set_output_fd(out_fd_);
        stack_set_depth(kDataStackCells / 10, kFrameStackRecords / 10);
        snapshot_.take();
        interp_run_on_big_stack([] {});
        struct sigaction sa = {};
        sa.sa_handler = [](int) {
            g_terminal_interrupt = 1;
            halted_flag() = 1;
        };
        sigaction(SIGVTALRM, &sa, nullptr);
    }

    // What one run of `program` gives.
    std::string run(const std::string& program, const RunOptions& opt) {
        snapshot_.restore();
        if (ftruncate(out_fd_, 0) != 0 || lseek(out_fd_, 0, SEEK_SET) != 0) fail("the output file");
        platform_vm_set_limit(platform_vm_committed() + (uint64_t(64) << 20));
        refusals_ = platform_vm_limit_refusals();
        halted_flag() = 0;
        arm(opt.halt_ms);
        std::string outcome;
        interp_run_on_big_stack([&] { outcome = run_here(program, opt); });
        end_limits();
        if (halted_flag()) outcome = "halted\n--- output\n";
        check(g_stack.top == g_stack.data_bottom, "cells left on the evaluation stack");
        check(g_stack.frame_top == g_stack.frame_bottom, "frames left on the frame stack");
        check(g_thrown == 0, "an exit left pending");
        snapshot_.restore();
        g_gc_enabled = true;  // recycle/off may have been called
        if (++runs_ % 8 == 0) gc_collect();
        return outcome;
    }

private:
    int out_fd_ = -1;
    uint32_t runs_ = 0;
    uint64_t refusals_ = 0;  // the cap's refusals before the run
    GlobalSnapshot snapshot_;

    static volatile sig_atomic_t& halted_flag() {
        static volatile sig_atomic_t flag = 0;
        return flag;
    }

    // Ends the run's halt timer and memory cap; true when the cap refused
    // memory during the run.
    bool end_limits() {
        arm(0);
        g_terminal_interrupt = 0;
        platform_vm_set_limit(0);
        return platform_vm_limit_refusals() != refusals_;
    }

    static void fail(const char* what) {
        std::fprintf(stderr, "fuzz runner: %s\n", what);
        std::abort();
    }
    static void check(bool ok, const char* what) {
        if (!ok) fail(what);
    }

    // Arms (ms > 0) or disarms the timer of the process's CPU time in user
    // mode, which the fuzzer's own time-out timer does not use.
    static void arm(uint32_t ms) {
        struct itimerval t = {};
        t.it_value.tv_sec = ms / 1000;
        t.it_value.tv_usec = (ms % 1000) * 1000;
        setitimer(ITIMER_VIRTUAL, &t, nullptr);
    }

    // The mold (/all) of a value, at most `limit` characters.
    static std::string mold_of(const Cell* v, uint32_t limit) {
        Cell buf{TYPE_NONE, 0, 0, 0}, value = *v;
        GcRootCell keep(&buf), keep_value(&value);
        string_make(&buf, 64, 1);
        Cell part{TYPE_INTEGER, 0, limit, 0};
        actions_mold_call(&value, &buf, false, true, false, &part, static_cast<int32_t>(limit), 0);
        return string_to_utf8(&buf);
    }

    std::string read_output() const {
        std::string s;
        off_t end = lseek(out_fd_, 0, SEEK_CUR);
        if (end > 0) {
            s.resize(static_cast<size_t>(end));
            ssize_t got = pread(out_fd_, s.data(), s.size(), 0);
            s.resize(got > 0 ? static_cast<size_t>(got) : 0);
        }
        return s;
    }

    std::string run_here(const std::string& program, const RunOptions& opt) {
        Cell block{TYPE_NONE, 0, 0, 0}, out{TYPE_NONE, 0, 0, 0};
        GcRootCell root(&block), keep(&out);
        try {
            lexer_scan_utf8(&block, reinterpret_cast<const uint8_t*>(program.data()),
                            static_cast<uint32_t>(program.size()), false, true, true, false, nullptr, nullptr, nullptr,
                            nullptr);
        } catch (const KelThrow& t) {
            return "load " + t.id + "\n--- output\n";
        }
        std::optional<KelThrow> thrown;  // a KelThrow's cells are marked wherever it lives
        g_gc.stress_every = opt.stress_every;
        g_gc.stress_count = 0;
        try {
            interp_do_block(&block, &out);
        } catch (const KelThrow& t) {
            thrown = t;
        }
        g_gc.stress_every = 0;
        bool capped = end_limits();
        if (halted_flag()) return "halted\n--- output\n";
        if (capped) return "capped\n--- output\n";
        std::string outcome;
        if (!thrown) {
            outcome = "value " + mold_of(&out, opt.mold_limit);
        } else {
            const KelThrow& t = *thrown;
            Cell cells[6] = {t.where, t.value, t.name, t.args[0], t.args[1], t.args[2]};
            GcRootCell keep_cells(cells, 6);
            outcome = "exit " + std::to_string(t.code) + " " + t.id + " depth " + std::to_string(t.frame_depth);
            for (const Cell& c : cells) outcome += " " + mold_of(&c, opt.mold_limit);
        }
        outcome += "\n--- output\n" + read_output() + "\n--- globals\n";
        uint32_t n = context_values_count(g_global_context);
        for (uint32_t k = 0; k < n; k++) {
            const Cell* slot = context_value_at(g_global_context, k);
            if (!slot || snapshot_.same(k, slot)) continue;
            Cell pair[2] = {*context_word_cell_at(g_global_context, k), *slot};
            GcRootCell keep_pair(pair, 2);
            outcome += mold_of(&pair[0], opt.mold_limit) + ": " + mold_of(&pair[1], opt.mold_limit) + "\n";
        }
        return outcome;
    }
};

}  // namespace kel::fuzz
