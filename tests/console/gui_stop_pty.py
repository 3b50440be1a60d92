"""A running window stopped with SIGTSTP and continued, on a
pseudo-terminal under a small job-control shell (job_shell.py), as a
shell's job or a supervisor's program is.

While stopped, the shell finds the terminal as the program's end leaves
it: input in its own modes (lines, echo, Ctrl-C a signal), the cursor
shown, mouse reporting off, the normal screen, the cursor below an inline
frame (a focused field's caret stands inside it), and no answer to the
program's last cursor query left to read as typed text. The shell prints
a few lines and continues the program: an inline frame is drawn whole
below them, every shell line and the stopped frame above them left as
they were; a full-screen frame is drawn on the alternate screen again,
cleared of the shell's lines. Mouse reporting comes back, and a click on
the button that shows presses it. The console's line editor, stopped with
a line half typed, gives the shell its modes and draws the prompt and the
line again below the shell's lines, where typing goes on.

Usage: gui_stop_pty.py KEL
"""
import os
import re
import signal
import sys
import tempfile
import termios

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from terminal import Session  # noqa: E402

SLOW = float(os.environ.get("KEL_PTY_SLOW", "1"))
JOB_SHELL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "job_shell.py")

# A timer redraws the frame ten times a second, before and after the stop.
SCRIPT = """Kel []
n: 0
system/view/platform/mouse-event?: true
view/flags [
    t: text 20x1 "count 0" rate 10 on-time [n: n + 1 face/text: rejoin ["count " n]] return
    %s
    button "B" [t/text: "pressed" t/rate: none]
] %s
"""

SHELL_LINES = ["[1]+ Stopped", "$ echo SHELL-LINE-1", "SHELL-LINE-1", "$ echo SHELL-LINE-2", "SHELL-LINE-2",
               "$ fg", "kel"]


def rows(s):
    return s.screen.text().split("\n")


def words(row):
    return row.split()


def frame_rows(shown, field):
    """Whether the rows [shown], blanks aside, are one whole frame: the
    counter, the field when there is one, the button."""
    kept = [words(r) for r in shown if r.strip()]
    want = [["count"], ["abc"]] if field else [["count"]]
    return (len(kept) == len(want) + 1 and kept[0][0] == "count" and kept[0][1:2] != []
            and kept[1:-1] == want[1:] and kept[-1] == ["B"])


def cooked(s):
    lflag = termios.tcgetattr(s.fd)[3]
    return all(lflag & f for f in (termios.ICANON, termios.ECHO, termios.ISIG))


def at_shell_prompt(s):
    return s.screen.line(s.screen.row) == "$" and not s.screen.alternate()


def shell(s, line, shows=None):
    """Types [line] at the shell's prompt, then waits for the row [shows]."""
    s.expect(s.wait_until(lambda: at_shell_prompt(s)), "the shell prompts")
    s.type(line + "\r", until=shows and (lambda: shows in rows(s)), what="the shell prints %s" % shows)


def run(kel, tmp, full, field):
    name = "%s%s" % ("full screen" if full else "inline", ", a field focused" if field else "")
    path = os.path.join(tmp, "window.kel")
    with open(path, "w") as f:
        f.write(SCRIPT % ('f: field "abc" return' if field else "", "[fullscreen]" if full else "[]"))
    s = Session([sys.executable, JOB_SHELL, kel, path], 60, 40, dict(os.environ, TERM="xterm"), slow=SLOW)
    counting = lambda: any(words(r)[:1] == ["count"] and words(r)[1:] != ["0"] for r in rows(s))
    s.expect(s.wait_until(lambda: counting() and ["B"] in map(words, rows(s))), name + ": the window shows")
    s.expect(s.screen.mouse_reporting() and s.screen.alternate() == full and s.screen.cursor_shown == field
             and not cooked(s), name + ": the window holds the terminal")
    pid = int(re.search(rb"\[job\] pid (\d+)", s.raw).group(1))

    if field:
        # A resize has the frame's place asked again; the answer is held
        # back until the stop has come: it is read before the shell has the
        # terminal, not left for the shell as typed text.
        s.hold_answers = True
        s.resize(61, 40)
        s.expect(s.wait_until(lambda: s.held), name + ": the frame's place is asked after a resize")
    os.kill(pid, signal.SIGTSTP)
    s.hold_answers = False
    s.release_answers()
    s.expect(s.wait_until(lambda: at_shell_prompt(s)), name + ": the program stops")
    s.expect(cooked(s), name + ": the shell's input is in its own modes")
    s.expect(s.screen.cursor_shown, name + ": the cursor shows")
    s.expect(not s.screen.mouse_reporting(), name + ": mouse reporting is off")
    s.expect(not s.screen.alternate(), name + ": the normal screen shows")
    shown = rows(s)
    stopped = shown.index("[1]+ Stopped")
    if full:
        s.expect(shown[:stopped] == [shown[0]], name + ": the normal screen is as the program found it")
    else:
        s.expect(frame_rows(shown[1:stopped], field), name + ": the frame stays whole above the shell's lines")
    frame_before = shown[1:stopped]

    shell(s, "echo SHELL-LINE-1", "SHELL-LINE-1")
    shell(s, "echo SHELL-LINE-2", "SHELL-LINE-2")
    shell(s, "fg")
    if full:
        s.expect(s.wait_until(lambda: s.screen.alternate() and counting() and s.screen.mouse_reporting()),
                 name + ": the frame is drawn again on the alternate screen")
        s.expect(frame_rows(rows(s), field), name + ": the alternate screen holds the frame alone")
    else:
        def drawn_below():
            shown = rows(s)
            return "kel" in shown and frame_rows(shown[shown.index("kel") + 1:], field) and counting()

        s.expect(s.wait_until(drawn_below), name + ": the frame is drawn whole below the shell's lines")
        shown = rows(s)
        stopped = shown.index("[1]+ Stopped")
        s.expect(shown[stopped:stopped + len(SHELL_LINES)] == SHELL_LINES and shown[1:stopped] == frame_before,
                 name + ": the shell's lines and the stopped frame above them are left as they were")
        s.expect(s.screen.mouse_reporting(), name + ": mouse reporting is on again")
    s.expect(not cooked(s), name + ": the window reads keys again")

    # The button as it shows now: the last row that is "B".
    shown = rows(s)
    row = len(shown) - 1 - [words(r) for r in reversed(shown)].index(["B"])
    s.click(shown[row].index("B"), row, until=lambda: ["pressed"] in map(words, rows(s)),
            what=name + ": a click on the button that shows presses it")
    s.send("escape")
    s.expect(s.wait(10.0 * SLOW) == 0, name + ": Escape ends the program")
    s.expect(s.screen.cursor_shown and not s.screen.mouse_reporting() and not s.screen.alternate(),
             name + ": the program gives the terminal back at its end")
    s.close()


def line_editor(kel, home):
    env = dict(os.environ, TERM="xterm", HOME=home)
    s = Session([sys.executable, JOB_SHELL, kel], 60, 30, env, slow=SLOW)
    s.expect(s.wait_prompt(), "the console prompts")
    s.type("print 12", until=">> print 12")
    pid = int(re.search(rb"\[job\] pid (\d+)", s.raw).group(1))
    os.kill(pid, signal.SIGTSTP)
    s.expect(s.wait_until(lambda: at_shell_prompt(s)) and cooked(s), "the line editor gives the shell its modes")
    shell(s, "echo SHELL-LINE-1", "SHELL-LINE-1")
    shell(s, "fg")
    s.expect(s.wait_until(lambda: rows(s)[-2:] == ["kel", ">> print 12"] and s.raw_mode()),
             "the prompt and the line are drawn again below the shell's lines")
    s.type("3\r", until=lambda: rows(s)[-3:] == [">> print 123", "123", ">>"], what="typing goes on in the line")
    s.type("quit\r")
    s.expect(s.wait(10.0 * SLOW) == 0, "the console quits")
    s.close()


def main():
    kel = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        for full, field in ((False, False), (False, True), (True, False)):
            run(kel, tmp, full, field)
        line_editor(kel, tmp)
    print("gui_stop_pty: ok")


main()
