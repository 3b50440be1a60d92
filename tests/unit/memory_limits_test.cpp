// Memory at its limits, under the evaluator: a program that fills the arena
// gets no-memory, which a try catches whole and the program goes on from
// once it drops what filled it; with nothing to catch it, the report still
// comes. Images made and dropped start collections as series do. The arena
// is capped (platform_vm_set_limit) so that each fill ends within a few
// megabytes, here and under the sanitizers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "runtime/boot/entry.h"
#include "runtime/core/externals.h"
#include "runtime/core/gc.h"
#include "runtime/core/memory.h"
#include "runtime/datatypes/error.h"
#include "runtime/startup.h"
#include "tests/unit/eval_fixture.h"

using namespace kel;

namespace {

// The arena takes `room` more bytes than it holds now, while this lives.
struct Capped {
    explicit Capped(uint64_t room) { platform_vm_set_limit(platform_vm_committed() + room); }
    ~Capped() { platform_vm_set_limit(0); }
};

// Collecting at every allocation while a heap fills up would cost the
// square of its size: the fills run without stress mode.
struct NoStress {
    uint32_t saved = g_gc.stress_every;
    NoStress() { g_gc.stress_every = 0; }
    ~NoStress() { g_gc.stress_every = saved; }
};

constexpr uint64_t kRoom = uint64_t(16) << 20;

struct MemoryLimits : ::testing::Test {
    static void SetUpTestSuite() { interp_run_on_big_stack([] { runtime_boot(); }); }

    // Evaluates Kel source text (through the lexer) and molds the result.
    static std::string run(const std::string& source) {
        std::string quoted;
        for (char c : source) quoted += c == '"' ? std::string("^\"") : std::string(1, c);
        return test::eval_mold(("do \"" + quoted + "\"").c_str());
    }
};

// Each way of filling memory ends in the same error, built whole (it names
// where it was raised), inside the try; the program goes on, and the room
// held back for the error is taken back by the next collection.
TEST_F(MemoryLimits, FillingTheArenaRaisesNoMemoryThatTryCatches) {
    NoStress no_stress;
    const char* const fills[] = {
        "append/only b copy [1 2 3 4 5 6 7 8]",
        "append b make object! [a: 1]",
        "append b copy {abcdefghijklmnopqrstuvwxyz}",
        "append b make binary! 3000000",
        // The symbol table cannot grow: no-memory, not invalid-chars.
        "i: i + 1 to word! append copy {w} i",
    };
    for (const char* fill : fills) {
        SCOPED_TRACE(fill);
        std::string got;
        {
            Capped cap(kRoom);
            got = run(std::string("b: copy [] i: 0 r: try [forever [") + fill +
                      "]] b: none reduce [r/type r/id block? r/near]");
        }
        EXPECT_EQ(got, "[internal no-memory true]");
        EXPECT_EQ(run("recycle b: copy [] loop 1000 [append/only b copy [1 2 3]] length? b"), "1000");
        EXPECT_TRUE(memory_reserve_held());
        EXPECT_EQ(gc_check_heap(), "");
    }
}

// A program that keeps what filled memory and runs out again and again: once
// the room held back is spent an error may be built without its fields,
// and it still says what it is.
TEST_F(MemoryLimits, RunningOutAgainStillSaysNoMemory) {
    NoStress no_stress;
    std::string got;
    {
        Capped cap(kRoom);
        got = run("b: copy [] n: 0 loop 4 [r: try [forever [append/only b copy [1 2 3 4 5 6 7 8]]] "
                  "if all [r/type = 'internal r/id = 'no-memory r/code = 902] [n: n + 1]] b: none n");
    }
    EXPECT_EQ(got, "4");
    EXPECT_EQ(gc_check_heap(), "");
}

// A program that keeps what filled memory and runs out again, and again,
// with no try to land in: the report is still written and the process
// ends with the status of an uncaught error.
TEST_F(MemoryLimits, RunningOutWithNoTryStillReports) {
    EXPECT_EXIT(
        {
            dup2(2, 1);  // the report, read from standard error
            NoStress no_stress;
            Capped cap(kRoom);
            int status = 0;
            interp_run_on_big_stack([&] {
                status = startup_outermost([] {
                    run("b: copy [] loop 3 [try [forever [append/only b copy [1 2 3 4 5 6 7 8]]]] "
                        "forever [append/only b copy [1 2 3 4 5 6 7 8]]");
                    return 0;
                });
            });
            std::_Exit(status);
        },
        ::testing::ExitedWithCode(kUncaughtErrorStatus), "\\*\\*\\* Internal Error: not enough memory");
}

// Images hold their pixels outside the arena: making and dropping them
// starts collections, which give the pixels back.
TEST_F(MemoryLimits, DroppedImagesGiveTheirPixelsBack) {
    auto images_held = [] {
        uint32_t n = 0;
        for (int32_t i = g_externals.in_use_head; i >= 0; i = g_externals.entries[i].next) n++;
        return n;
    };
    run("recycle");
    uint32_t cycles = g_gc.series_cycles;
    // 100 MB of pixels, 1 MB an image.
    EXPECT_EQ(run("loop 100 [make image! 512x512] 1"), "1");
    EXPECT_GT(g_gc.series_cycles, cycles);
    EXPECT_LT(images_held(), 40u);
}

}  // namespace
