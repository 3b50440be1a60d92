"""A running window stopped and continued, on a pseudo-terminal under a
small job-control shell (job_shell.py), as a shell's job or a supervisor's
program is: by SIGTSTP, SIGTTIN and SIGTTOU, which the program sees, and
by SIGSTOP, which it does not.

While stopped by a stop it saw, the shell finds the terminal as the
program's end leaves it: input in its own modes (lines, echo, Ctrl-C a
signal), the cursor shown, mouse reporting off, the normal screen, the
cursor below an inline frame (a focused field's caret stands inside it),
and no answer to the program's last cursor query left to read as typed
text. After SIGSTOP the shell puts its own modes back, as shells do. The
shell prints a few lines and continues the program: an inline frame is
drawn whole below them, every shell line (and the frame a seen stop left
above them) left as it was; a full-screen frame is drawn on the alternate
screen again, cleared of the shell's lines. Mouse reporting comes back, a
typed key reaches the field and a click on the button that shows presses
it.

A full-screen window stopped twice while an actor runs, then halted by
Ctrl-C, left the alternate screen as often as it entered it, the shell's
lines whole. SIGTERM ends an inline window with the shell's next line
below the frame. The console's line editor, stopped with a line half
typed, gives the shell its modes (after a stop it saw) and draws the
prompt and the line again below the shell's lines, where typing goes on.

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


def at_shell_prompt(s, seen):
    """Whether the shell reads a line: after a stop it saw, the program
    had left the alternate screen first."""
    return s.screen.line(s.screen.row) == "$" and not (seen and s.screen.alternate())


def shell(s, line, shows, seen):
    """Types [line] at the shell's prompt, then waits for the row [shows]."""
    s.expect(s.wait_until(lambda: at_shell_prompt(s, seen)), "the shell prompts")
    s.type(line + "\r", until=shows and (lambda: shows in rows(s)), what="the shell prints %s" % shows)


# The stops: those a handler sees, which give the terminal back before the
# process stops, and SIGSTOP, which nothing sees; its continue takes the
# terminal back all the same. The shell that takes the terminal back after
# SIGSTOP puts its own modes back, as interactive shells do.
SEEN = (signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU)


def shell_session(kel, args, columns, rows, env, stop):
    own = [] if stop in SEEN else ["--own-modes"]
    return Session([sys.executable, JOB_SHELL] + own + [kel] + args, columns, rows, env, slow=SLOW)


def job_pid(s):
    return int(re.search(rb"\[job\] pid (\d+)", s.raw).group(1))


def stopped_as_ended(s, name):
    """While stopped after a stop its handler saw, the terminal is as the program's end leaves it."""
    s.expect(cooked(s), name + ": the shell's input is in its own modes")
    s.expect(s.screen.cursor_shown, name + ": the cursor shows")
    s.expect(not s.screen.mouse_reporting(), name + ": mouse reporting is off")
    s.expect(not s.screen.alternate(), name + ": the normal screen shows")


def shell_lines_kept(shown, seen):
    """Whether the shell's lines since the stop stand whole, in order, one
    below the other. After SIGSTOP the shell wrote its first line from
    wherever the program had left the cursor."""
    at = [i for i, r in enumerate(shown) if r.endswith("[1]+ Stopped")]
    if len(at) != 1 or (seen and shown[at[0]] != "[1]+ Stopped"):
        return False
    return shown[at[0] + 1:at[0] + len(SHELL_LINES)] == SHELL_LINES[1:]


def run(kel, tmp, full, field, stop):
    seen = stop in SEEN
    name = "%s%s, %s" % ("full screen" if full else "inline", ", a field focused" if field else "",
                         signal.Signals(stop).name)
    path = os.path.join(tmp, "window.kel")
    with open(path, "w") as f:
        f.write(SCRIPT % ('f: field "abc" return' if field else "", "[fullscreen]" if full else "[]"))
    s = shell_session(kel, [path], 60, 40, dict(os.environ, TERM="xterm"), stop)
    counting = lambda: any(words(r)[:1] == ["count"] and words(r)[1:] != ["0"] for r in rows(s))
    s.expect(s.wait_until(lambda: counting() and ["B"] in map(words, rows(s))), name + ": the window shows")
    s.expect(s.screen.mouse_reporting() and s.screen.alternate() == full and s.screen.cursor_shown == field
             and not cooked(s), name + ": the window holds the terminal")
    pid = job_pid(s)

    if field and seen:
        # A resize has the frame's place asked again; the answer is held
        # back until the stop has come: it is read before the shell has the
        # terminal, not left for the shell as typed text.
        s.hold_answers = True
        s.resize(61, 40)
        s.expect(s.wait_until(lambda: s.held), name + ": the frame's place is asked after a resize")
    os.kill(pid, stop)
    s.hold_answers = False
    s.release_answers()
    s.expect(s.wait_until(lambda: at_shell_prompt(s, seen)), name + ": the program stops")
    shown = rows(s)
    frame_before = None
    if seen:
        stopped_as_ended(s, name)
        stopped = shown.index("[1]+ Stopped")
        if full:
            s.expect(shown[:stopped] == [shown[0]], name + ": the normal screen is as the program found it")
        else:
            s.expect(frame_rows(shown[1:stopped], field), name + ": the frame stays whole above the shell's lines")
        frame_before = shown[1:stopped]

    shell(s, "echo SHELL-LINE-1", "SHELL-LINE-1", seen)
    shell(s, "echo SHELL-LINE-2", "SHELL-LINE-2", seen)
    shell(s, "fg", None, seen)
    if full:
        s.expect(s.wait_until(lambda: s.screen.alternate() and frame_rows(rows(s), field) and counting()
                              and s.screen.mouse_reporting()),
                 name + ": the frame is drawn again on the alternate screen, alone")
    else:
        def drawn_below():
            shown = rows(s)
            return "kel" in shown and frame_rows(shown[shown.index("kel") + 1:], field) and counting()

        s.expect(s.wait_until(drawn_below), name + ": the frame is drawn whole below the shell's lines")
        shown = rows(s)
        s.expect(shell_lines_kept(shown, seen), name + ": the shell's lines are left as they were")
        if seen:
            stopped = shown.index("[1]+ Stopped")
            s.expect(shown[1:stopped] == frame_before, name + ": the stopped frame above them is left as it was")
        s.expect(s.screen.mouse_reporting(), name + ": mouse reporting is on again")
    s.expect(s.wait_until(lambda: not cooked(s)), name + ": the window reads keys again")
    if field:
        def typed():
            shown = [words(r) for r in rows(s)]
            return ["abcxy"] in shown and ["B"] in shown[shown.index(["abcxy"]):]

        s.type("xy", until=typed, what=name + ": typed keys reach the field")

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


def actor_stopped_twice(kel, tmp):
    """A full-screen window stopped twice while an actor runs (no frame is
    drawn in between), then Ctrl-C: the terminal left the alternate screen
    once for each time it entered it, so that no leave on the normal screen
    put the cursor back over the shell's lines."""
    name = "an actor running"
    marker = os.path.join(tmp, "running")
    path = os.path.join(tmp, "actor.kel")
    with open(path, "w") as f:
        f.write('Kel []\nview/flags [button "Go" [write %%%s "" wait 60]] [fullscreen]\n' % marker)
    s = shell_session(kel, [path], 60, 30, dict(os.environ, TERM="xterm"), signal.SIGTSTP)
    s.expect(s.wait_until(lambda: ["Go"] in map(words, rows(s)) and not cooked(s)), name + ": the window shows")
    s.send("enter", until=lambda: os.path.exists(marker), what=name + ": Enter runs the actor")
    pid = job_pid(s)
    for i in (1, 2):
        os.kill(pid, signal.SIGTSTP)
        s.expect(s.wait_until(lambda: at_shell_prompt(s, True)), name + ": the program stops (%d)" % i)
        stopped_as_ended(s, "%s (%d)" % (name, i))
        shell(s, "echo SHELL-LINE-%d" % i, "SHELL-LINE-%d" % i, True)
        shell(s, "fg", None, True)
        s.expect(s.wait_until(lambda: not cooked(s)), name + ": the terminal is taken back (%d)" % i)
    s.type("\x03")
    s.expect(s.wait(10.0 * SLOW) == 130, name + ": Ctrl-C halts the actor and ends the script")
    s.expect(s.raw.count(b"\x1b[?1049h") == s.raw.count(b"\x1b[?1049l") == 1,
             name + ": the alternate screen is entered and left once")
    shown = rows(s)
    lines = [line for i in (1, 2) for line in ("[1]+ Stopped", "$ echo SHELL-LINE-%d" % i, "SHELL-LINE-%d" % i,
                                               "$ fg", "kel")]
    at = shown.index("[1]+ Stopped")
    s.expect(shown[at:at + len(lines)] == lines and "[job] exit 130" in shown[at + len(lines):],
             name + ": the shell's lines stand whole, the end below them")
    s.close()


def ended_inline(kel, tmp):
    """SIGTERM ends an inline window as its own end would leave it: the
    shell's next line comes below the frame, not over it."""
    name = "SIGTERM inline"
    path = os.path.join(tmp, "window.kel")
    with open(path, "w") as f:
        f.write(SCRIPT % ('f: field "abc" return', "[]"))
    s = shell_session(kel, [path], 60, 30, dict(os.environ, TERM="xterm"), signal.SIGTSTP)
    counting = lambda: any(words(r)[:1] == ["count"] and words(r)[1:] != ["0"] for r in rows(s))
    s.expect(s.wait_until(lambda: counting() and ["B"] in map(words, rows(s)) and not cooked(s)),
             name + ": the window shows, the caret in its field")
    os.kill(job_pid(s), signal.SIGTERM)
    s.expect(s.wait(10.0 * SLOW) == 143, name + ": the program ends by the signal")
    shown = rows(s)
    end = [i for i, r in enumerate(shown) if r.endswith("[job] exit -15")]
    s.expect(len(end) == 1 and shown[end[0]] == "[job] exit -15" and frame_rows(shown[1:end[0]], True),
             name + ": the frame stands whole above the shell's next line")
    s.expect(cooked(s) and s.screen.cursor_shown and not s.screen.mouse_reporting(),
             name + ": the terminal is given back")
    s.close()


def line_editor(kel, home, stop):
    seen = stop in SEEN
    name = "the line editor, " + signal.Signals(stop).name
    env = dict(os.environ, TERM="xterm", HOME=home)
    s = shell_session(kel, [], 60, 30, env, stop)
    s.expect(s.wait_prompt(), name + ": the console prompts")
    s.type("print 12", until=">> print 12")
    os.kill(job_pid(s), stop)
    s.expect(s.wait_until(lambda: at_shell_prompt(s, True)), name + ": the program stops")
    if seen:
        s.expect(cooked(s), name + ": the line editor gives the shell its modes")
    shell(s, "echo SHELL-LINE-1", "SHELL-LINE-1", True)
    shell(s, "fg", None, True)
    s.expect(s.wait_until(lambda: rows(s)[-2:] == ["kel", ">> print 12"] and s.raw_mode()),
             name + ": the prompt and the line are drawn again below the shell's lines")
    s.type("3\r", until=lambda: rows(s)[-3:] == [">> print 123", "123", ">>"],
           what=name + ": typing goes on in the line")
    s.type("quit\r")
    s.expect(s.wait(10.0 * SLOW) == 0, name + ": the console quits")
    s.close()


def main():
    kel = sys.argv[1]
    stop, cont = signal.SIGTSTP, signal.SIGSTOP
    with tempfile.TemporaryDirectory() as tmp:
        for full, field, sig in ((False, False, stop), (False, True, stop), (True, False, stop),
                                 (False, True, cont), (True, False, cont),
                                 (False, True, signal.SIGTTIN), (True, False, signal.SIGTTIN),
                                 (False, True, signal.SIGTTOU), (True, False, signal.SIGTTOU)):
            run(kel, tmp, full, field, sig)
        actor_stopped_twice(kel, tmp)
        ended_inline(kel, tmp)
        for sig in (stop, cont, signal.SIGTTIN, signal.SIGTTOU):
            line_editor(kel, tmp, sig)
    print("gui_stop_pty: ok")


main()
