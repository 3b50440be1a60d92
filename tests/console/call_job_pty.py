"""A called program holds the terminal as a shell's foreground job holds
it, on a pseudo-terminal under a small job-control shell (job_shell.py).

- A program that sets its terminal's modes at its start and stops itself
  with SIGSTOP when the terminal stops it for that from behind
  (stops_for_terminal.py) runs at once and ends with its status; Ctrl-Z
  stops it and the program, and one "fg" resumes it with its terminal calls
  intact; so does a SIGTSTP sent to the program from elsewhere.
- The program started behind the shell ("kel &", the shell reading its
  command lines in a raw mode of its own) and brought to the front calls
  sh: sh has the shell's own modes (lines, echo, CR read as LF), and a
  typed line runs.
- A window's actor calls cat, inline and full screen: while cat runs the
  terminal is given back as at a stop (its own modes, the cursor shown,
  mouse reporting off, the normal screen), so typed text echoes and Ctrl-D
  ends cat; then the window takes it again and draws its whole frame, whose
  button a click presses. Ctrl-Z while cat runs stops both, and after "fg"
  cat has the terminal in its own modes still.

Each step waits for what shows that it landed: a row on the screen, the
shell's prompt, a process running or stopped.

Usage: call_job_pty.py KEL
"""
import os
import re
import signal
import sys
import tempfile
import termios

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from processes import runs, stat  # noqa: E402
from terminal import Session, ctrl  # noqa: E402

SLOW = float(os.environ.get("KEL_PTY_SLOW", "1"))
HERE = os.path.dirname(os.path.abspath(__file__))
JOB_SHELL = os.path.join(HERE, "job_shell.py")
STOPS_FOR_TERMINAL = os.path.join(HERE, "stops_for_terminal.py")


def rows(s):
    return [r.strip() for r in s.screen.text().split("\n")]


def count(s, text):
    return rows(s).count(text)


def cooked(s):
    iflag, _, _, lflag = termios.tcgetattr(s.fd)[:4]
    return all(lflag & f for f in (termios.ICANON, termios.ECHO, termios.ISIG)) and bool(iflag & termios.ICRNL)


def at_shell_prompt(s):
    return s.screen.line(s.screen.row) == "$"


def job_pid(s):
    s.expect(s.wait_until(lambda: re.search(rb"\[job\] pid (\d+)", s.raw)), "the shell starts the program")
    return int(re.search(rb"\[job\] pid (\d+)", s.raw).group(1))


def enter(s, line, until, what):
    s.expect(s.wait_prompt(), "no prompt before: " + line)
    s.type(line + "\r", until=until, what=what)


def running(s, name):
    """Waits for a process named [name] to run in the program's session."""
    s.expect(s.wait_until(lambda: runs(name, s.pid)), name + " does not start")


def session(argv, home):
    return Session(argv, 80, 40, dict(os.environ, TERM="xterm", HOME=home, PS1="sh-prompt> "), slow=SLOW)


def stop_and_go_on(s, stops, stop, how):
    """Stops the call by [stop]; the shell's prompt comes once; "fg" resumes
    the child, which reads keys again."""
    stop()
    s.expect(s.wait_until(lambda: at_shell_prompt(s) and count(s, "[1]+ Stopped") == stops),
             how + ": the child and the program stop")
    s.expect(cooked(s), how + ": the shell finds the modes the child put back")
    s.type("fg\r", until=lambda: count(s, "resumed") == stops, what=how + ": one fg resumes the child")
    key = "abc"[stops]
    s.type(key, until=lambda: ("key " + key) in rows(s), what=how + ": the child reads keys again")


def full_screen_child(kel, home):
    s = session([sys.executable, JOB_SHELL, kel], home)
    pid = job_pid(s)
    enter(s, "call/wait/console {%s %s}" % (sys.executable, STOPS_FOR_TERMINAL),
          lambda: "ready" in rows(s), "the child sets its modes at its start")
    s.type("a", until=lambda: "key a" in rows(s), what="the child reads keys")
    stop_and_go_on(s, 1, lambda: s.send(ctrl("z")), "Ctrl-Z")
    stop_and_go_on(s, 2, lambda: os.kill(pid, signal.SIGTSTP), "a SIGTSTP to the program")
    s.type("q", until=lambda: "== 7" in rows(s), what="the call returns the child's status")
    s.expect(not any(r.startswith("failed") for r in rows(s)), "a terminal call of the child failed")
    enter(s, "quit", None, None)
    s.expect(s.wait(10.0 * SLOW) == 0, "the program quits")
    s.close()


def started_behind(kel, home):
    s = session([sys.executable, JOB_SHELL, "--behind", kel], home)
    pid = job_pid(s)
    # Behind, the program stops before it takes the terminal's modes.
    s.expect(s.wait_until(lambda: (stat(pid) or "?")[0] == "T"), "the program stops behind the shell")
    s.type("fg\r")
    sh_prompt = lambda: s.screen.line(s.screen.row) == "sh-prompt>"
    enter(s, 'call/wait/console "sh"', sh_prompt, "sh does not start")
    s.expect(cooked(s), "sh has the shell's own modes")
    s.type("echo typed-$((6*7))\r", until=lambda: "typed-42" in rows(s) and sh_prompt(), what="a typed line runs")
    s.type("exit\r", until=lambda: "== 0" in rows(s), what="the call returns when sh ends")
    enter(s, "quit", None, None)
    s.expect(s.wait(10.0 * SLOW) == 0, "the program quits")
    s.close()


# The timer's first tick calls cat; the button shows that the frame after
# the call is where the screen shows it.
WINDOW = """Kel []
system/view/platform/mouse-event?: true
view/flags [
    t: text 20x1 "idle" rate 10 on-time [
        t/rate: none
        r: call/wait/console "cat"
        t/text: rejoin ["ret " r]
    ] return
    button "B" [t/text: "pressed"]
] %s
"""


def window_actor(kel, tmp, full):
    name = "full screen" if full else "inline"
    path = os.path.join(tmp, "window.kel")
    with open(path, "w") as f:
        f.write(WINDOW % ("[fullscreen]" if full else "[]"))
    s = session([sys.executable, JOB_SHELL, kel, path], tmp)
    running(s, "cat")
    s.expect(s.wait_until(lambda: cooked(s) and s.screen.cursor_shown and not s.screen.mouse_reporting()
                          and not s.screen.alternate()), name + ": the window gives the terminal back")
    s.send(ctrl("z"))
    # The terminal echoes the key as ^Z in cat's modes, before the shell's line.
    s.expect(s.wait_until(lambda: at_shell_prompt(s) and any(r.endswith("[1]+ Stopped") for r in rows(s))),
             name + ": Ctrl-Z stops cat and the program")
    s.type("fg\r", until=lambda: count(s, "kel") >= 1, what=name + ": fg")
    s.type("hello\r", until=lambda: count(s, "hello") == 2 and cooked(s),
           what=name + ": after fg typed text echoes and reaches cat")

    def frame_after():
        shown = [r.split() for r in rows(s)]
        if full:
            below = shown
        elif ["hello"] not in shown:
            return False
        else:
            below = shown[len(shown) - shown[::-1].index(["hello"]):]
        return [r for r in below if r] == [["ret", "0"], ["B"]]

    s.send(ctrl("d"))
    s.expect(s.wait_until(lambda: frame_after() and not cooked(s) and s.screen.mouse_reporting()
                          and s.screen.alternate() == full),
             name + ": Ctrl-D ends cat, and the window takes the terminal and draws its whole frame")
    shown = rows(s)
    row = len(shown) - 1 - shown[::-1].index("B")
    s.click(s.screen.line(row).index("B"), row, until=lambda: "pressed" in rows(s),
            what=name + ": a click on the button that shows presses it")
    s.send("escape")
    s.expect(s.wait_until(lambda: "[job] exit 0" in rows(s)), name + ": Escape ends the program")
    s.close()


def main():
    kel = os.path.abspath(sys.argv[1])
    signal.signal(signal.SIGINT, signal.default_int_handler)
    with tempfile.TemporaryDirectory() as tmp:
        full_screen_child(kel, tmp)
        started_behind(kel, tmp)
        for full in (False, True):
            window_actor(kel, tmp, full)
    print("ok")


if __name__ == "__main__":
    main()
