"""Ctrl-C at the console stops a transcode of 100 MB within a second of the
program's CPU time, and the console answers afterwards with the source
whole and nothing of the halted work set.

Each step waits for what shows that it landed: a result, a printed line,
"(halted)". The time to stop is judged on the program's CPU clock, which
a busy machine that holds the program back does not run on.

Usage: halt_pty.py KEL
"""
import os
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from terminal import Session, ctrl  # noqa: E402

# Sanitizer builds run slower: a tenth of the text, as much longer to stop.
SLOW = float(os.environ.get("KEL_PTY_SLOW", "1"))
UNITS = 5000000 if SLOW == 1 else 500000  # of the 20 bytes below


def main():
    kel = os.path.abspath(sys.argv[1])
    # A run in the background starts with SIGINT ignored, which the program
    # would inherit and keep: a handler of ours is put back to the default
    # in the program.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home, TERM="xterm")
        env.pop("KEL_PTY_SLOW", None)
        s = Session([kel], columns=80, rows=24, env=env, slow=SLOW)
        spent, took = run(s)  # a failed expectation closes the session and exits
        s.close()
    print("ok: the scan stopped after %.2f s of CPU, %.2f s in all, after Ctrl-C" % (spent, took))


def cpu_seconds(pid):
    """The CPU time the process [pid] has spent, its threads' together."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def enter(s, line, until, what):
    """Types [line] at the prompt and waits until a row of the screen is [until]."""
    s.expect(s.wait_prompt(timeout=20 * SLOW), "no prompt before: " + line)
    s.send(line, "enter", until=lambda: s.shows_row(until), what=what)


def run(s):
    size = 20 * UNITS
    enter(s, 'src: to binary! append/dup copy "" {abc 123 [x "y" 1.5] } %d  length? src' % UNITS,
          "== %d" % size, "the source is not made")
    # The line printed just before the scan begins tells that it runs.
    enter(s, 'print rejoin ["scan" "ning"]  b: transcode src', "scanning", "the scan does not begin")
    asked, spent = time.monotonic(), cpu_seconds(s.pid)
    # Outside the line editor Ctrl-C is SIGINT.
    s.send(ctrl("c"), until=lambda: s.shows_row("(halted)"), what="Ctrl-C does not halt the scan")
    took, spent = time.monotonic() - asked, cpu_seconds(s.pid) - spent
    s.expect(spent < 1.0 * SLOW, "the scan took %.2f s of CPU (%.2f s in all) to stop" % (spent, took))
    # The console answers: the source whole, the scan's value never set.
    enter(s, "length? src  value? 'b", "== false", "no answer after the halt, or the scan ended")
    enter(s, "(length? src) = %d  equal? copy/part src 20 to binary! {abc 123 [x \"y\" 1.5] }" % size,
          "== true", "the source is not whole")
    return spent, took


if __name__ == "__main__":
    main()
