// The start-up: the predefined words, the boot pipeline's failures, the
// outermost catch point and the fatal-signal report. Each suite runs in a
// process of its own (CTest runs one suite a process), which the start-up
// brings up whole.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <set>
#include <string>

#include "runtime/boot/boot.h"
#include "runtime/loader/kelbin.h"
#include "runtime/boot/build_info.h"
#include "runtime/boot/entry.h"
#include "runtime/boot/predefined_words.h"
#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/core/symbols.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/interpreter.h"
#include "runtime/platform/signals.h"
#include "runtime/platform/terminal.h"
#include "runtime/startup.h"

using namespace kel;

namespace {

// Brings the whole runtime up on the big stack, as the program does.
void boot() {
    interp_run_on_big_stack([] { runtime_boot(); });
}

// The runtime error report goes to standard output; death tests read the
// child's standard error.
void reports_to_stderr() { dup2(2, 1); }

TEST(PredefinedWords, EverySlotHoldsAGlobalWordOfItsName) {
    boot();
    std::set<uint32_t> symbols;
    for (int n = 1; n <= kPredefinedWordCount; n++) {
        const Cell& w = predefined_word(n);
        ASSERT_TRUE(w.is(TYPE_WORD)) << n;
        EXPECT_EQ(w.data1, g_global_context) << n;
        symbols.insert(w.data2);
    }
    // 1,702 spellings; the ones that differ only in case are symbols of
    // their own, aliased to the first.
    EXPECT_EQ(symbols.size(), 1702u);
    EXPECT_EQ(symbol_name(predefined_word(1).data2), "datatype!");
    EXPECT_EQ(symbol_name(predefined_word(kPredefinedBeforeLibrary).data2), "buffer-lines");
    EXPECT_EQ(symbol_name(predefined_word(kPredefinedWordCount).data2), "pause");
    // The two names the build gives: its tag and its commit.
    EXPECT_EQ(symbol_name(predefined_word(521).data2), std::string("v") + build_info().version);
    EXPECT_EQ(symbol_name(predefined_word(524).data2), build_info().commit);
    // A name listed twice is the same word both times.
    EXPECT_EQ(predefined_word(737).data2, predefined_word(738).data2);  // interpreted? twice
    EXPECT_EQ(symbol_name(predefined_word(737).data2), "interpreted?");
}

TEST(PredefinedWords, SurviveCollections) {
    boot();
    interp_run_on_big_stack([] {
        for (int i = 0; i < 3; i++) gc_collect();
    });
    for (int n = 1; n <= kPredefinedWordCount; n += 97) {
        std::string listed = predefined_word_name(n);
        if (listed[0] == '<') continue;  // the build's two names
        EXPECT_EQ(symbol_name(predefined_word(n).data2), listed) << n;
    }
}

// Boot data of one source, as the boot tool writes it.
std::string image_of(const char* text) {
    std::string data;
    interp_run_on_big_stack([&] {
        RootedCell block;
        boot_load_source(reinterpret_cast<const uint8_t*>(text),
                         static_cast<uint32_t>(std::char_traits<char>::length(text)), block.get());
        KelbinBootWriter writer;
        writer.root(block.get());
        data = writer.finish();
    });
    return data;
}

void decode_image(const std::string& data) {
    reports_to_stderr();
    static std::string bytes;
    bytes = data;
    interp_run_on_big_stack([] {
        boot_decode(BootImage{reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size())});
    });
}

// One source, then running it, as the start-up does.
void run_image(const char* text) {
    boot();
    decode_image(image_of(text));
    interp_run_on_big_stack([] { boot_run(nullptr); });
}

TEST(BootFailures, ErrorsOfLibraryCodeEndTheProcessWith254) {
    // An error, an exit with nowhere to land, and a routine the registry
    // does not know.
    EXPECT_EXIT(run_image("Kel [] no-such-word-here"), ::testing::ExitedWithCode(254),
                "no-such-word-here has no value");
    EXPECT_EXIT(run_image("Kel [] throw 3"), ::testing::ExitedWithCode(254), "no catch for throw");
    EXPECT_EXIT(run_image("Kel [] x: routine [] [#no-such-routine]"), ::testing::ExitedWithCode(254),
                "invalid function definition");
}

TEST(BootFailures, BootDataThatDoesNotDecodeEndsTheProcess) {
    boot();
    std::string good = image_of("Kel [] print 1");
    std::string foreign = good, truncated = good.substr(0, good.size() - 2), packed = good;
    foreign[0] = 'k';
    packed[7] |= 2;  // the rest claims to be an LZ stream
    EXPECT_EXIT(decode_image(foreign), ::testing::ExitedWithCode(kBootCorruptStatus), "Error: Not a Kelbin file!");
    EXPECT_EXIT(decode_image(truncated), ::testing::ExitedWithCode(kBootCorruptStatus),
                "Error: boot data corrupted: KELBIN - invalid record at index");
    EXPECT_EXIT(decode_image(packed), ::testing::ExitedWithCode(kBootCorruptStatus),
                "Error: Kelbin compressed data corrupted!");
}

// The word records set their words and leave no boot cell.
TEST(BootData, WordRecordsSetWords) {
    boot();
    interp_run_on_big_stack([] {
        RootedCell word, value;
        word_from_cstring(word.get(), "boot-data-test-word");
        cell_set(value.get(), TYPE_INTEGER, 0, 42);
        KelbinBootWriter writer;
        writer.word_set(word.get(), value.get());
        writer.root(value.get());
        std::string data = writer.finish();
        RootedCell cells;
        block_make_at(cells.get(), 1);
        ASSERT_EQ(kelbin_boot_decode(reinterpret_cast<const uint8_t*>(data.data()), data.size(), cells.get(), nullptr),
                  KelbinBootResult::Done);
        EXPECT_EQ(node_cell_count(cells->data2), 1u);
        EXPECT_EQ(word_get_any(word.get())->data2, 42u);
        // Outside the boot such a record is refused.
        EXPECT_THROW(kelbin_decode(reinterpret_cast<const uint8_t*>(data.data()), data.size(), cells.get()), KelThrow);
    });
}

TEST(BootFailures, RoutineBindsFromTheRegistryInBootSources) {
    EXPECT_EXIT(
        {
            run_image("Kel [] gcd: routine [return: [string!]] [#get-current-dir] print mold :gcd");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "routine \\[return: \\[string!\\]\\] \\[#get-current-dir\\]");
}

TEST(OutermostCatch, SystemThrowsAndUncaughtErrors) {
    EXPECT_EQ(startup_outermost([] { return 7; }), 7);
    EXPECT_EQ(startup_outermost([]() -> int { system_throw(kSystemQuitValue); }), 0);
    EXPECT_EXIT(
        {
            reports_to_stderr();
            startup_outermost([]() -> int { system_throw(42); });
        },
        ::testing::ExitedWithCode(95), "Runtime Error 95: no CATCH for THROW");
    EXPECT_EXIT(
        {
            reports_to_stderr();
            startup_outermost([]() -> int { throw std::bad_alloc(); });
        },
        ::testing::ExitedWithCode(94), "Runtime Error 94: out of memory");
}

TEST(FatalSignals, ReportTheRuntimeErrorAndExitWithItsCode) {
    EXPECT_EXIT(
        {
            reports_to_stderr();
            signals_install_fatal();
            raise(SIGSEGV);
        },
        ::testing::ExitedWithCode(1), "\\*\\*\\* Runtime Error 1: access violation\n\\*\\*\\* at: 00000000h");
    EXPECT_EXIT(
        {
            reports_to_stderr();
            signals_install_fatal();
            abort();
        },
        ::testing::ExitedWithCode(98), "Runtime Error 98: assertion failed");
}

TEST(FatalSignals, PutTheTerminalModesBack) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    struct termios before {};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    ASSERT_TRUE(before.c_lflag & ICANON);
    // The child takes the terminal as its input, leaves it raw as a line
    // editor would, and faults.
    EXPECT_EXIT(
        {
            dup2(slave, 0);
            reports_to_stderr();
            terminal_save();
            struct termios raw = before;
            cfmakeraw(&raw);
            tcsetattr(0, TCSANOW, &raw);
            signals_install_fatal();
            raise(SIGSEGV);
        },
        ::testing::ExitedWithCode(1), "access violation");
    struct termios after {};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    close(master);
    close(slave);
}

TEST(FatalSignals, CodesOfSignals) {
    struct Case {
        int signal, code, expected;
    };
    const Case cases[] = {
        {SIGSEGV, SEGV_MAPERR, 1}, {SIGBUS, BUS_ADRERR, 34}, {SIGBUS, BUS_ADRALN, 2},
        {SIGILL, ILL_ILLOPC, 17},  {SIGILL, ILL_PRVOPC, 15}, {SIGFPE, FPE_INTDIV, 13},
        {SIGFPE, FPE_FLTDIV, 7},   {SIGFPE, FPE_FLTINV, 9},  {SIGABRT, 0, 98},
        {SIGINT, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(signals_runtime_code(c.signal, c.code, 0x1000), c.expected) << c.signal;
    // A fault just below an announced stack is its overflow.
    alignas(16) static char alt[kSignalStackSize];
    signals_thread_init(0x40000000, alt, sizeof alt);
    EXPECT_EQ(signals_runtime_code(SIGSEGV, SEGV_ACCERR, 0x40000000 - 64), 19);
    EXPECT_EQ(signals_runtime_code(SIGSEGV, SEGV_MAPERR, 0x10), 1);
    signals_thread_done();
}

}  // namespace
