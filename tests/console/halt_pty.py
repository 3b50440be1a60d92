"""Ctrl-C at the console stops a transcode of 100 MB within a second of the
program's CPU time, and the console answers afterwards with the source
whole and nothing of the halted work set. It stops the forming of an
error's text whose argument is 150 MB (`form e`, and the report of `do e`)
within half a second, pressed anywhere in the second half of the work.

Each step waits for what shows that it landed: a result, a printed line,
"(halted)", the CPU time the work has taken. The time to stop is judged on
the program's CPU clock, which a busy machine that holds the program back
does not run on: for the error, as the halt reports it under
KEL_HALT_TRACE, from the signal's arrival.

Usage: halt_pty.py KEL
"""
import os
import random
import re
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from processes import cpu_seconds  # noqa: E402
from terminal import Session, ctrl  # noqa: E402

# Sanitizer builds run slower: a tenth of the text, as much longer to stop;
# for the error, as the test of long work scales it, a quarter of the
# argument and ten times as long.
SLOW = float(os.environ.get("KEL_PTY_SLOW", "1"))
UNITS = 5000000 if SLOW == 1 else 500000  # of the 20 bytes below
ARGUMENT = 150000000 if SLOW == 1 else 37500000  # characters of the error's argument
LIMIT = 0.5 if SLOW == 1 else 5.0  # CPU seconds from Ctrl-C to the halt
# Ctrl-C after this share of the CPU time a whole forming takes, drawn for
# each try; a try whose work ended first is made again, up to RETRIES times.
SECOND_HALF = (0.5, 0.9)
RETRIES = 6
LONG = 300  # seconds a step may take at the most on a busy machine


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
        s = Session([kel], columns=80, rows=24, env=dict(env, KEL_HALT_TRACE="1"), slow=SLOW)
        stops = error_text(s)
        s.close()
    print("ok: the forming of the error stopped after %s s of CPU" % " ".join("%.3f" % t for t in stops))


def enter(s, line, until, what, timeout=10):
    """Types [line] at the prompt and waits until a row of the screen is
    [until], for at most [timeout] seconds (longer under the sanitizers)."""
    s.expect(s.wait_prompt(timeout=LONG * SLOW), "no prompt before: " + line)
    s.send(line, "enter")
    s.expect(s.wait_until(lambda: s.shows_row(until), timeout * SLOW), what)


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


def error_text(s):
    """Ctrl-C through the second half of forming the text of an error whose
    argument is ARGUMENT characters: the CPU seconds each halt took."""
    # Making 150 MB and forming them takes seconds, many more on a busy machine.
    enter(s, 's: append/dup copy "" "x" %d  e: make error! s  length? s' % ARGUMENT, "== %d" % ARGUMENT,
          "the argument is not made", LONG)
    # One forming to its end: the CPU time it takes, which a try that
    # ends before its Ctrl-C measures again.
    before = cpu_seconds(s.pid)
    enter(s, 'n: length? form e  print rejoin ["form" "ed"]', "formed", "the text is not formed", LONG)
    whole = cpu_seconds(s.pid) - before
    stops = []
    # form, and the report that the console prints for do (formed as it is
    # printed: a halt there may land in the print).
    for code, word in [("n: length? form e", "form")] * 4 + [("do e", "print")] * 2:
        for _ in range(RETRIES):
            took, stop = halt_forming(s, code, whole * random.uniform(*SECOND_HALF))
            # A halt that ended the print after the forming came after the
            # work too.
            if stop and (stop[1] == word or stop[2][-1] != "print"):
                break
            whole = min(whole, took)
        else:
            s.expect(False, "%s: the forming ended before Ctrl-C came, %d times" % (code, RETRIES))
        spent, innermost, _ = stop
        s.expect(innermost == word, "%s: the halt did not land in %s but in %s" % (code, word, innermost))
        s.expect(spent <= LIMIT, "%s: Ctrl-C took %.3f s of CPU to halt the forming" % (code, spent))
        stops.append(spent)
    return stops


def halt_forming(s, code, after):
    """Runs [code] and presses Ctrl-C once it has taken [after] seconds of
    CPU. Returns the CPU seconds it took and, when the halt came first, the
    CPU seconds from the signal to the halt, the innermost call it ended and
    the calls it ended, innermost first (else None)."""
    s.expect(s.wait_prompt(timeout=LONG * SLOW), "no prompt before: " + code)
    since = len(s.raw)
    # A Ctrl-C that comes after the forming lands in the wait, not at the
    # prompt (where it would end the console); the report of do, printed
    # at length, is never over before it.
    s.send('print rejoin ["form" "ing"] %s  print rejoin ["form" "ed"]  wait 600' % code, "enter",
           until=lambda: b"forming\r\n" in s.raw[since:], what=code + ": the code does not run")
    start = cpu_seconds(s.pid)

    def ended():
        return b"formed\r\n" in s.raw[since:] or b"*** User Error" in s.raw[since:]

    s.expect(s.wait_until(lambda: cpu_seconds(s.pid) - start >= after or ended(), LONG * SLOW),
             code + ": the forming takes no CPU")
    took = cpu_seconds(s.pid) - start
    # Outside the line editor Ctrl-C is SIGINT.
    s.send(ctrl("c"))
    s.expect(s.wait_until(lambda: s.at_prompt() and (b"(halted)" in s.raw[since:] or ended()), LONG * SLOW),
             code + ": Ctrl-C does not halt the forming")
    if ended():
        return took, None
    trace = re.search(rb"halt-trace \d+ (\d+) ([^\r\n]+)", s.raw[since:])
    s.expect(trace, code + ": the halt is not traced")
    calls = trace.group(2).decode().split()
    return took, (int(trace.group(1)) / 1e6, calls[0], calls)


if __name__ == "__main__":
    main()
