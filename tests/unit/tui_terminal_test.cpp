// The text-mode backend on a pseudo-terminal: raw mode while the loop runs
// and the user's modes back after it, an inline frame drawn and left, and
// the alternate screen and mouse reporting switched off when the process is
// ended by a signal.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "gui/tui_events.h"
#include "gui/tui_input.h"
#include "gui/tui_screen.h"
#include "gui/tui_terminal.h"
#include "gui/tui_widget.h"
#include "runtime/platform/console.h"
#include "runtime/platform/input.h"
#include "runtime/platform/terminal.h"

namespace kel {
namespace {

// A child process on a fresh pseudo-terminal; the test reads its screen
// bytes and types into it.
class Pty {
public:
    int master = -1, slave = -1;
    pid_t pid = -1;
    std::string seen;
    tcflag_t initial_lflag = 0;  // the terminal's modes before the child ran

    template <class Fn> bool start(Fn child) {
        struct winsize ws = {10, 40, 0, 0};
        if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return false;
        initial_lflag = lflag();
        pid = fork();
        if (pid == 0) {
            close(master);
            setsid();
            dup2(slave, 0);
            dup2(slave, 1);
            console_set_output_fd(1);
            input_set_fd(0);
            terminal_save();
            // The backend as a fresh process has it, whatever tests ran before.
            g_tui_screen = TuiScreen{};
            g_tui_terminal = TuiTerminal{};
            g_tui_loop = TuiLoop{};
            tui_input_clear();
            child();
            _exit(0);
        }
        return pid > 0;
    }
    // Reads until [text] has been seen (or a few seconds pass).
    bool wait_for(const std::string& text) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (seen.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) return false;
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buf[1024];
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) return seen.find(text) != std::string::npos;
            seen.append(buf, static_cast<size_t>(n));
        }
        return true;
    }
    void type(const std::string& bytes) { (void)!write(master, bytes.data(), bytes.size()); }
    int finish() {
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }
    ~Pty() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
    tcflag_t lflag() {
        struct termios t {};
        tcgetattr(slave, &t);
        return t.c_lflag;
    }
};

// A window of 6x2 cells whose built-in handler ends the loop on "q".
TuiWindowRecord g_record;
TuiWidget g_window;

void quit_on_q(TuiWidget*, int32_t type, float x, float y, int32_t key) {
    if (type == EVT_KEY && key == 'q') tui_post_quit();
    if (type == EVT_RESIZE) {
        char line[32];
        int n = snprintf(line, sizeof line, "[resized %dx%d]", static_cast<int>(x), static_cast<int>(y));
        (void)!write(1, line, static_cast<size_t>(n));
    }
}

void run_window_loop() {
    g_window.window = &g_record;
    g_record.widget = &g_window;
    g_record.focused = &g_window;
    g_window.right = 6;
    g_window.bottom = 2;
    g_window.on_event = quit_on_q;
    g_tui_dispatch = nullptr;
    g_tui_mouse_wanted = nullptr;
    g_tui_loop.current = &g_window;
    g_tui_loop.windows = {&g_window};
    tui_mark_redraw();
    tui_do_events_loop(false);
    (void)!write(1, "after", 5);
}

TEST(TuiTerminal, InlineLoopTakesRawModeAndGivesItBack) {
    Pty pty;
    ASSERT_TRUE(pty.start(run_window_loop));
    tcflag_t before = pty.initial_lflag;
    ASSERT_TRUE(before & ICANON);
    // The loop asks where the cursor is, hides it and draws its frame.
    ASSERT_TRUE(pty.wait_for("\033[6n"));
    pty.type("\033[4;1R");
    ASSERT_TRUE(pty.wait_for("\033[?25l"));
    // (The terminal's output processing sends each line feed as CR LF.)
    ASSERT_TRUE(pty.wait_for("\r\033[0J      \033[49m\r\r\n      ")) << pty.seen;
    EXPECT_FALSE(pty.lflag() & (ICANON | ECHO));  // raw while the loop runs
    pty.type("q");
    ASSERT_TRUE(pty.wait_for("after"));
    // Left below the frame, the cursor shown again, the modes put back.
    EXPECT_NE(pty.seen.find("\r\r\n\033[?25hafter"), std::string::npos) << pty.seen;
    int status = pty.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(pty.lflag(), before);
    EXPECT_EQ(pty.seen.find("\033[?1049"), std::string::npos);  // never full-screen
}

TEST(TuiTerminal, AResizeReachesTheWindows) {
    Pty pty;
    ASSERT_TRUE(pty.start(run_window_loop));
    ASSERT_TRUE(pty.wait_for("\033[?25l"));
    struct winsize ws = {12, 50, 0, 0};
    ioctl(pty.master, TIOCSWINSZ, &ws);
    kill(pty.pid, SIGWINCH);
    EXPECT_TRUE(pty.wait_for("[resized 50x12]")) << pty.seen;
    pty.type("q");
    EXPECT_TRUE(pty.wait_for("after"));
}

TEST(TuiTerminal, TheLoopEndsWhenTheTerminalIsGone) {
    Pty pty;
    ASSERT_TRUE(pty.start(run_window_loop));
    ASSERT_TRUE(pty.wait_for("\033[?25l"));
    close(pty.master);
    pty.master = -1;
    // It ends (its last writes may find no terminal and end the process)
    // rather than spin on a terminal that is gone.
    int status = pty.finish();
    EXPECT_TRUE(WIFEXITED(status));
}

TEST(TuiTerminal, ASignalThatEndsTheProcessPutsTheTerminalBack) {
    Pty pty;
    ASSERT_TRUE(pty.start([] {
        g_tui_screen.full_screen = true;
        tui_enter_terminal();
        tui_alt_screen_on();
        tui_mouse_on();
        (void)!write(1, "ready", 5);
        pause();  // the test's SIGTERM ends it
    }));
    tcflag_t before = pty.initial_lflag;
    ASSERT_TRUE(pty.wait_for("ready"));
    EXPECT_NE(pty.seen.find("\033[?1049h\033[2J\033[?1000h\033[?1003h\033[?1015h\033[?1006h"), std::string::npos);
    EXPECT_FALSE(pty.lflag() & ICANON);
    kill(pty.pid, SIGTERM);
    ASSERT_TRUE(pty.wait_for("\033[?1000l\033[?1003l\033[?1015l\033[?1006l\033[?1049l\033[?25h"));
    int status = pty.finish();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(pty.lflag(), before);
}

// The answer to a cursor query made just before the terminal is given back
// (a print from the last actor) is read and dropped, not left for the shell:
// the drain reads both answers (the terminal is then known to answer) and
// leaves nothing to be read after it.
TEST(TuiTerminal, CursorAnswersStillOnTheirWayAreDroppedOnLeaving) {
    Pty pty;
    ASSERT_TRUE(pty.start([] {
        tui_enter_terminal();  // inline: asks once
        tui_query_cursor();    // and once more, as after a print
        (void)!write(1, "asked", 5);
        tui_drain_cursor_reports(60000);
        int left = -1;
        ioctl(0, FIONREAD, &left);
        tui_leave_terminal();
        const char* answered = terminal_cursor_silent() ? "silent" : "answered";
        char line[48];
        int n = snprintf(line, sizeof line, "%s, %d left.", answered, left);
        (void)!write(1, line, static_cast<size_t>(n));
    }));
    ASSERT_TRUE(pty.wait_for("asked"));
    pty.type("\033[3;1R\033[4;1R");
    ASSERT_TRUE(pty.wait_for(" left.")) << pty.seen;
    EXPECT_NE(pty.seen.find("answered, 0 left."), std::string::npos) << pty.seen;
    EXPECT_EQ(pty.seen.find("R"), std::string::npos) << pty.seen;  // nothing echoed
    pty.finish();
}

// The answers owed to two queries, counted off from what is read, however
// the reads cut it; keys are no answers.
TEST(TuiTerminal, OwedCursorAnswersAreCountedOffAsTheyAreRead) {
    struct Case {
        std::vector<std::string> reads;
        int owed;
    };
    const Case cases[] = {
        {{"\033[3;1R"}, 1},
        {{"\033[3;1R\033[4;12R"}, 0},
        {{"\033[3", ";1", "R", "\033[4;1", "R"}, 0},
        {{"ab3;1R", "R"}, 2},
        {{"\033[A\033[3;1R"}, 1},
        {{"\033[3;\033[4;1R"}, 1},  // the ESC abandons the first and starts the next
        {{"\033[3;1R\033[4;1R\033[5;1R"}, 0},
    };
    for (const Case& c : cases) {
        terminal_cursor_answers_forget();
        terminal_cursor_asked();
        terminal_cursor_asked();
        for (const std::string& r : c.reads)
            terminal_cursor_answers_read(reinterpret_cast<const uint8_t*>(r.data()), r.size());
        EXPECT_EQ(terminal_cursor_answers_owed(), c.owed) << c.reads.front();
    }
    terminal_cursor_answers_forget();
}

TEST(TuiTerminal, TheAlternateScreenAloneIsSwitchedOffToo) {
    Pty pty;
    ASSERT_TRUE(pty.start([] {
        g_tui_screen.full_screen = true;
        tui_enter_terminal();
        tui_alt_screen_on();
        (void)!write(1, "ready", 5);
        pause();
    }));
    ASSERT_TRUE(pty.wait_for("ready"));
    kill(pty.pid, SIGTERM);
    ASSERT_TRUE(pty.wait_for("\033[?1049l\033[?25h")) << pty.seen;
    EXPECT_EQ(pty.seen.find("\033[?1000l"), std::string::npos);
    pty.finish();
}

TEST(TuiTerminal, ConsoleSizeFallsBackTo80By24) {
    int w = 0, h = 0;
    // The tests' standard output and input are pipes or files, not terminals,
    // or else real ones: either way the size is sane.
    bool real = platform_console_size(&w, &h);
    if (!real) {
        EXPECT_EQ(w, 80);
        EXPECT_EQ(h, 24);
    } else {
        EXPECT_GE(w, 1);
        EXPECT_GE(h, 1);
    }
}

}  // namespace
}  // namespace kel
