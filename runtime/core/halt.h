// Ctrl-C for long work below the evaluator.
//
// Work whose time grows with its input (a conversion, a codec, a set
// operation, the lexer, a mold) calls `halt_poll` between slices of its
// work. When a Ctrl-C request waits and a halt would land, the evaluator's
// hook throws the halt to the innermost catch named console, as an error
// would be thrown from the same place: so a caller asks only where an error
// could be raised too, with everything it changed whole (a series it builds
// is not yet visible; one it changes in place holds whole values, part of
// them changed). The ask is one load and a compare; `halt_sliced` puts it
// between slices of plain loops too tight to ask at every step.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/platform/terminal.h"

namespace kel {

// Serves a halt that terminal_halt_due() announced: throws, never returns
// (the evaluator installs it; without an evaluator nothing is halted).
using HaltServe = void (*)();
extern HaltServe g_halt_serve;

// Work held with pointers into buffers (core/held.h) is not halted from
// inside: a hash table's insertion must end whole. Counts the holds.
extern uint32_t g_halt_holds;

inline void halt_poll() {
    if (terminal_halt_due() && g_halt_serve && !g_halt_holds) [[unlikely]]
        g_halt_serve();
}

// No halt_poll halts while one lives.
class HaltHeld {
public:
    HaltHeld() { g_halt_holds++; }
    ~HaltHeld() { g_halt_holds--; }
    HaltHeld(const HaltHeld&) = delete;
    HaltHeld& operator=(const HaltHeld&) = delete;
};

// Units of cheap work (a character converted, a byte encoded) between two
// asks: well under a millisecond of it.
constexpr size_t kHaltSliceUnits = size_t(1) << 16;

// Runs step(from, to) over [0, n) a slice of [slice] units at a time, asking
// for a halt between slices (work of one slice never halts).
template <class Step> void halt_sliced(size_t n, Step step, size_t slice = kHaltSliceUnits) {
    for (size_t from = 0; from < n; from += slice) {
        if (from) halt_poll();
        step(from, std::min(n, from + slice));
    }
}

// memcpy a slice of bytes at a time: a copy into fresh memory spends most
// of its time taking the pages, which on some machines runs at a few
// hundred megabytes a second.
inline void halt_copy(void* dst, const void* src, size_t n) {
    halt_sliced(n, [&](size_t from, size_t to) {
        std::memcpy(static_cast<char*>(dst) + from, static_cast<const char*>(src) + from, to - from);
    }, kTerminalHaltSlice);
}

// memset a slice of bytes at a time, for the same reason: zeroing fresh
// memory spends its time taking the pages.
inline void halt_zero(void* dst, size_t n) {
    halt_sliced(n, [&](size_t from, size_t to) { std::memset(static_cast<char*>(dst) + from, 0, to - from); },
                kTerminalHaltSlice);
}

// Asks for a halt each time a count of work done (a position, or units of
// work that grow faster) passes one more slice; work of less than a slice
// never halts.
class HaltMarks {
public:
    void pass(uint64_t done) {
        if (done >= next_) [[unlikely]] {
            halt_poll();
            next_ = done + kHaltSliceUnits;
        }
    }

private:
    uint64_t next_ = kHaltSliceUnits;
};

}  // namespace kel
