// Terminal modes through termios.
#include "runtime/platform/terminal.h"

#include <termios.h>
#include <unistd.h>

namespace kel {

namespace {

struct termios g_saved;
volatile bool g_have_saved = false;

}  // namespace

bool terminal_input_is_console() { return isatty(STDIN_FILENO) != 0; }

void terminal_save() {
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &g_saved) == 0) g_have_saved = true;
}

void terminal_restore(bool attributes) {
    if (!g_have_saved) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    if (attributes && isatty(STDOUT_FILENO)) {
        // Plain attributes and a visible cursor.
        static const char reset[] = "\x1b[0m\x1b[?25h";
        (void)!write(STDOUT_FILENO, reset, sizeof reset - 1);
    }
}

}  // namespace kel
