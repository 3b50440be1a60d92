"""The debugger on a pseudo-terminal: it stops at its prompt, runs the
commands typed there and steps through a two-line function.

Usage: debugger_pty.py KEL
"""
import os
import pty
import re
import select
import sys
import tempfile
import time

# The script under the debugger. Without the console's `ask` (a program
# built without the console), a line read from the terminal stands in for
# it, giving none at the end of input.
SCRIPT = """Kel []
unless value? 'ask [
    ask: func [question [string!] /local line] [
        prin question
        line: copy ""
        call/wait/output "head -n 1" line
        either empty? line [none] [trim/tail line]
    ]
]
add-two: func [n] [
    m: n + 1
    m + 1
]
history: all [object? system/console block? system/console/history system/console/history]
kept: all [history length? history]
debug [r: add-two 5]
print ["result" r]
print ["history" either history [kept = length? history] ["none"]]
debug [add-two 1]
print "after"
debug [add-two 2]
print "not reached"
"""

PROMPT = "debug> "
ESCAPES = re.compile(r"\x1b\[[0-9;?]*[ -/]*[@-~]|\x1b\][^\x07]*\x07|\r")


class Session:
    def __init__(self, kel, script):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execv(kel, [kel, script])
        self.text = ""   # everything shown, escapes and carriage returns left out
        self.seen = 0    # where the text not yet looked at begins

    def read(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(self.fd, 65536)
        except OSError:  # the program ended
            return None
        if not data:
            return None
        self.text = ESCAPES.sub("", self.text + data.decode("utf-8", "replace"))
        return True

    def wait_for(self, what, timeout=60):
        """The text shown from the last look up to `what`'s end."""
        return self.wait_for_any((what,), timeout)

    def wait_for_any(self, texts, timeout=60):
        """The text shown from the last look up to the end of the first of
        `texts` to show."""
        end = time.time() + timeout
        while True:
            found = [(at, t) for t in texts if (at := self.text.find(t, self.seen)) >= 0]
            if found:
                at, what = min(found)
                shown = self.text[self.seen:at + len(what)]
                self.seen = at + len(what)
                return shown
            if time.time() > end or self.read(0.2) is None:
                fail(f"none of {texts!r} in {self.text[self.seen:]!r}")

    def send(self, line):
        os.write(self.fd, line.encode() + b"\r")

    def command(self, line):
        """What the command printed before the next prompt."""
        self.send(line)
        shown = self.wait_for(PROMPT)[:-len(PROMPT)]
        # The terminal echoes the line typed.
        return shown.split("\n", 1)[1] if "\n" in shown else ""

    def step_until(self, event, limit=60):
        """Steps with empty lines until the event shows; what they printed."""
        shown = ""
        for _ in range(limit):
            shown += self.command("")
            if event in shown:
                return shown
        fail(f"no {event!r} within {limit} steps")

    def finish(self, timeout=60):
        end = time.time() + timeout
        while time.time() < end:
            if self.read(0.2) is None:
                break
        _, status = os.waitpid(self.pid, 0)
        return os.waitstatus_to_exitcode(status)


failures = []


def fail(message):
    print("FAIL", message)
    sys.exit(1)


def check(what, condition, shown=None):
    if not condition:
        failures.append(what)
        print("FAIL", what, repr(shown) if shown is not None else "")


def main():
    kel = sys.argv[1]
    with tempfile.TemporaryDirectory() as scratch:
        script = os.path.join(scratch, "debugged.kel")
        with open(script, "w") as f:
            f.write(SCRIPT)
        s = Session(kel, script)

        # The first stop: the first value of the code, its input and the
        # empty expression stack.
        shown = s.wait_for(PROMPT)
        check("first stop", "-----> EVAL r:\nInput: r: add-two 5\n\n-empty stack-\n" in shown)

        # Commands that prompt again without going on.
        check("help", "\t`next` or `n` or just ENTER: evaluate next value.\n" in s.command("help"))
        check("unknown command", s.command("bogus").strip() == "Unknown command!")
        check("plus and an unknown word", s.command("+bogus").strip() == "")
        check("value of an unset word", s.command(":r").strip() == "== unset")

        # Without the stack display, the next event is its two lines.
        s.command("-s")
        check("next", s.command("n") == "-----> EVAL add-two\nInput: add-two 5\n")

        # Into the function: its first line, its context and a watch.
        shown = s.step_until("-----> EVAL m:")
        check("first line of the body", "Input: m: n + 1 m + 1\n" in shown)
        shown = s.command(":add-two")
        check("local context", shown == "  > n         : 5\n", shown)
        check("parents", "Call: add-two" in s.command("p"))
        s.command("watch m")
        shown = s.step_until("-----> SET m 6")
        check("watch before the set", "Watch: m: unset\n" in shown, shown)
        shown = s.command("")
        check("watch after the set", "Watch: m: 6\n" in shown, shown)
        # Unwatching what is not watched says nothing; -w m ends the watch.
        check("unwatch a path not watched", s.command("-watch a/b") == "")
        s.command("-w m")
        stepped = s.command("")
        check("unwatched", "Watch:" not in stepped, stepped)

        # The second line, and the value it returns.
        shown = stepped + s.step_until("-----> RETURN 7")
        check("second line", "-----> EVAL m\nInput: m + 1\n" in shown)
        s.command("+s")
        check("stack shown again", "Stack: 7" in s.command(""))

        # continue: no more stops; the run ends with its result.
        s.send("c")
        shown = s.wait_for("result 7\n")
        check("continue", PROMPT not in shown)
        # The commands typed do not stay in the console's history.
        shown = s.wait_for("\n")
        check("history", shown in ("history true\n", "history none\n"), shown)

        # Ctrl-D at the prompt leaves the debugger: a plain line reader
        # meets the end of input and the run goes on to its end without
        # stopping; the console's line editor reads it as quit.
        s.wait_for(PROMPT)
        os.write(s.fd, b"\x04")
        shown = s.wait_for_any(("after\n", "(halted)\n"))
        check("end of input", PROMPT not in shown, shown)

        # quit stops the run: what follows the debugged code is not reached.
        if shown.endswith("after\n"):
            s.wait_for(PROMPT)
            s.send("q")
        status = s.finish()
        shown = s.text[s.seen:]
        check("quit", PROMPT not in shown and "not reached" not in shown, shown)
        check("no crash", status >= 0, status)

    if failures:
        sys.exit(1)
    print("debugger on a terminal: ok")


main()
