"""A waited call at the console gets the terminal when it reads it, as a
shell's foreground job has it, and gives it back whole.

- call/wait/console "cat" reads the lines typed; Ctrl-Z stops it, and as
  the console (the session's leader here) has no shell to stop it, the
  terminal and the child are given back at once: cat reads on. Ctrl-C
  ends cat and halts; the console answers afterwards, and cat is gone.
- A child that turned the terminal's echo off and is halted leaves the
  echo on again.
- Ctrl-C during call/output of endless output, which never touches the
  terminal, halts the program within half a second of its CPU time, and
  the child is gone.
- SIGTERM to the program while cat holds the terminal ends both.

Each step waits for what shows that it landed: a row on the screen, the
prompt, a process running or gone.

Usage: call_pty.py KEL
"""
import os
import signal
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from processes import cpu_seconds, live, runs, stat  # noqa: E402
from terminal import Session, ctrl  # noqa: E402

SLOW = float(os.environ.get("KEL_PTY_SLOW", "1"))


def rows(s, text):
    """How many rows of the screen are [text], or end with it after a
    control key's echo (^Z)."""
    return sum(line.strip() == text or line.strip().endswith("^Z" + text) for line in s.screen.text().split("\n"))


def enter(s, line, what, until=None):
    s.expect(s.wait_prompt(timeout=20 * SLOW), "no prompt before: " + line)
    s.send(line, "enter", until=until, what=what)


def started(s, what):
    """Waits for the console's one child to run; its id."""
    s.expect(s.wait_until(lambda: live(parent=s.pid)), what)
    return live(parent=s.pid)[0]


def running(s, name):
    """Waits for a process named [name] to run in the program's session."""
    s.expect(s.wait_until(lambda: runs(name, s.pid)), name + " does not start")


def gone(s, pid):
    return s.wait_until(lambda: stat(pid) is None or stat(pid)[0] in "ZX")


def interactive_cat(s):
    enter(s, 'call/wait/console "cat"', "cat does not start")
    cat = started(s, "cat does not start")
    s.type("hello\r", until=lambda: rows(s, "hello") == 2, what="cat does not read the terminal")
    s.send(ctrl("z"))
    s.type("more\r", until=lambda: rows(s, "more") == 2, what="cat reads no more after Ctrl-Z")
    s.send(ctrl("c"), until=lambda: s.shows_row("(halted)"), what="Ctrl-C does not halt the call")
    s.expect(gone(s, cat), "cat is left running")
    enter(s, "print 1 + 1", "no answer after the halt", until=lambda: s.shows_row("2"))


def echo_restored(s):
    enter(s, 'call/wait/shell "stty -echo; sleep 1000"', "the child does not start")
    # The shell takes Ctrl-C between its commands as a key its last command
    # had: it goes to the shell once sleep runs.
    running(s, "sleep")
    s.send(ctrl("c"), until=lambda: rows(s, "(halted)") == 2, what="Ctrl-C does not halt the call")
    enter(s, 'call/wait/console "cat"', "cat does not start")
    cat = started(s, "cat does not start")
    s.type("again\r", until=lambda: rows(s, "again") == 2, what="the terminal's echo stays off")
    s.send(ctrl("c"), until=lambda: rows(s, "(halted)") == 3, what="Ctrl-C does not halt the call")
    s.expect(gone(s, cat), "cat is left running")


def endless_output(s):
    enter(s, 'o: copy "" call/output "yes" o', "yes does not start")
    yes = started(s, "yes does not start")
    before = cpu_seconds(s.pid)
    s.send(ctrl("c"), until=lambda: rows(s, "(halted)") == 4, what="Ctrl-C does not halt the capture")
    spent = cpu_seconds(s.pid) - before
    s.expect(spent <= 0.5 * SLOW, "the capture took %.2f s of CPU to stop" % spent)
    s.expect(gone(s, yes), "yes is left running")
    enter(s, "length? o", "no answer after the halt", until=lambda: s.shows_row("== 0"))


def ended_by_sigterm(s):
    enter(s, 'call/wait/console "cat"', "cat does not start")
    cat = started(s, "cat does not start")
    s.signal(signal.SIGTERM)
    s.expect(s.wait(timeout=20 * SLOW) == -signal.SIGTERM, "SIGTERM does not end the program")
    s.expect(gone(s, cat), "cat outlives the program")


def main():
    kel = os.path.abspath(sys.argv[1])
    signal.signal(signal.SIGINT, signal.default_int_handler)
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home, TERM="xterm")
        env.pop("KEL_PTY_SLOW", None)
        s = Session([kel], columns=80, rows=40, env=env, slow=SLOW)
        interactive_cat(s)
        echo_restored(s)
        endless_output(s)
        ended_by_sigterm(s)
        s.close()
    print("ok")


if __name__ == "__main__":
    main()
