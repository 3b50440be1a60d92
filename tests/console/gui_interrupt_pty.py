"""One Ctrl-C in a window's event loop on a pseudo-terminal, at random
moments: while the loop waits, while an actor runs on, while a timer's
actor runs, while a nested requester shows, and in a script that opens a
window on every round of a loop; the actors are started by Enter or by a
click. In a script, each time the script ends as Ctrl-C ends it anywhere:
"(halted)", status 130, and nothing of the script runs after (not the
code after `view`, nor the code of an actor after the requester it
opened, nor another round). At the console the evaluation halts, the
prompt comes back and no window is left open.

The moments come from a seeded generator (the seed is printed, and
KEL_PTY_SEED sets it); KEL_PTY_REPEAT sets how many moments each program
gets. Every run is counted by its outcome, and the test fails unless
each run had the one right outcome.

Usage: gui_interrupt_pty.py KEL
"""
import collections
import os
import random
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from terminal import Session  # noqa: E402

SLOW = float(os.environ.get("KEL_PTY_SLOW", "1"))
# Fewer moments on the slow sanitizer builds, where each start costs more.
REPEAT = int(os.environ.get("KEL_PTY_REPEAT", "3" if SLOW <= 1 else "2"))
SEED = int(os.environ.get("KEL_PTY_SEED", str(random.randrange(1 << 30))))
CTRL_C = b"\x03"

IDLE = """Kel []
view [field "a" button "b"] print "after-view"
"""

# The actor says it runs, then runs on until it is halted.
ACTOR = """Kel []
view [button "go" [print "spinning" forever []]] print "after-view"
"""

# A timer's actor that takes a good part of each frame.
TIMER = """Kel []
n: 0
view [t: text 12 "0" rate 50 on-time [n: n + 1 t/text: form n loop 600000 [n + 0]]]
print "after-view"
"""

# An alert over a window: Ctrl-C closes the alert only.
NESTED = """Kel []
view [button "go" [alert "inner" print "alert-returned"]] print "after-view"
"""

# A window opened by an actor, whose own actor runs on.
NESTED_BUSY = """Kel []
view [button "go" [view [button "spin" [forever []]] print "inner-returned"]] print "after-view"
"""

# A window on every round; Escape closes one and the next round begins.
ROUNDS = """Kel []
k: 0
forever [k: k + 1 print ["round" k] view [text "window" rate 20 on-time [loop 20000 [k + 0]]]]
"""


def shows_row(s, *words):
    """Whether a row of the screen holds just [words], blanks aside."""
    return any(line.split() == list(words) for line in s.screen.text().split("\n"))


def printed(s, line):
    return shows_row(s, *line.split())


def press(s, keys):
    """Sends keys without waiting: the caller waits for what they do."""
    os.write(s.fd, keys)


def push(s, rng, text):
    """Presses the button showing [text]: Enter on it (it has the focus) or
    a left click on it (SGR mouse reports), as the generator picks."""
    if rng.random() < 0.5:
        press(s, b"\r")
        return
    row, column = s.screen.find(text)
    x, y = column + 1, row + 1
    press(s, b"\x1b[<0;%d;%dM\x1b[<0;%d;%dm" % (x, y, x, y))


def moment(rng):
    """A random moment to wait, so that Ctrl-C lands anywhere in a frame."""
    time.sleep(rng.uniform(0, 0.25) * SLOW)


def script_session(kel, tmp, source):
    path = os.path.join(tmp, "script.kel")
    with open(path, "w") as f:
        f.write(source)
    return Session([kel, path], 60, 16, dict(os.environ, TERM="xterm"), slow=SLOW)


def ending(s, *never):
    """What the script did after the Ctrl-C: "ok" when it ended as a
    halted script ends, with none of the lines [never] printed."""
    status = s.wait(5.0 * SLOW)
    if status is None:
        return "the script went on"
    if any(printed(s, line) for line in never):
        return "ran on after the halt, status %s" % status
    if status != 130:
        return "status %s" % status
    return "ok" if printed(s, "(halted)") else "no (halted)"


def idle(kel, tmp, rng):
    s = script_session(kel, tmp, IDLE)
    if not s.wait_until(lambda: shows_row(s, "a", "b"), 10.0 * SLOW):
        return "the window did not show"
    moment(rng)
    press(s, CTRL_C)
    return ending(s, "after-view")


def in_actor(kel, tmp, rng):
    s = script_session(kel, tmp, ACTOR)
    if not s.wait_until(lambda: shows_row(s, "go"), 10.0 * SLOW):
        return "the window did not show"
    push(s, rng, "go")
    # Half the moments after the actor is seen to run, half anywhere.
    if rng.random() < 0.5 and not s.wait_until(lambda: printed(s, "spinning"), 10.0 * SLOW):
        return "the actor did not run"
    moment(rng)
    press(s, CTRL_C)
    return ending(s, "after-view")


def in_timer(kel, tmp, rng):
    s = script_session(kel, tmp, TIMER)
    ticking = lambda: any(line.strip().isdigit() and int(line) >= 3 for line in s.screen.text().split("\n"))
    if not s.wait_until(ticking, 10.0 * SLOW):
        return "the timer did not tick"
    moment(rng)
    press(s, CTRL_C)
    return ending(s, "after-view")


def nested(kel, tmp, rng, source, inner, after, press_inner):
    """Opens the inner window (and presses its button when [press_inner]);
    Ctrl-C at a random moment ends the script: neither the actor that
    opened the inner window ([after]) nor the code after the outer view
    goes on."""
    s = script_session(kel, tmp, source)
    if not s.wait_until(lambda: shows_row(s, "go"), 10.0 * SLOW):
        return "the window did not show"
    push(s, rng, "go")
    if not s.wait_until(lambda: shows_row(s, inner), 10.0 * SLOW):
        return "the inner window did not show"
    if press_inner:
        push(s, rng, inner)
    moment(rng)
    press(s, CTRL_C)
    return ending(s, after, "after-view")


def nested_alert(kel, tmp, rng):
    return nested(kel, tmp, rng, NESTED, "inner", "alert-returned", False)


def nested_busy(kel, tmp, rng):
    return nested(kel, tmp, rng, NESTED_BUSY, "spin", "inner-returned", True)


def rounds(kel, tmp, rng):
    """Escape closes the first two rounds' windows; Ctrl-C in the third
    round ends the loop of rounds."""
    s = script_session(kel, tmp, ROUNDS)
    for k in (1, 2, 3):
        if not s.wait_until(lambda: printed(s, "round %d" % k) and shows_row(s, "window"), 10.0 * SLOW):
            return "round %d did not show its window" % k
        if k < 3:
            press(s, b"\x1b")
    moment(rng)
    press(s, CTRL_C)
    return ending(s, "round 4")


def at_console(kel, home, rng, rounds):
    """At the prompt, [rounds] times: the view ends, its window is closed
    and the console reads again. Gives the outcome of each round."""
    env = dict(os.environ, HOME=home, TERM="xterm")
    env.pop("KEL_PTY_SLOW", None)
    s = Session([kel], 60, 16, env, slow=SLOW)
    outcomes = []
    if not s.wait_for(">> "):
        return ["the console did not prompt"] * rounds
    for i in range(rounds):
        # Words of this round's own, so that no earlier window is taken for it.
        field, button = "a%d" % i, "b%d" % i
        press(s, ('view [field "%s" button "%s"]\r' % (field, button)).encode())
        if not s.wait_until(lambda: shows_row(s, field, button), 10.0 * SLOW):
            outcomes.append("the window did not show")
            break
        moment(rng)
        press(s, CTRL_C)
        # Keys typed before the prompt shows are dropped with the window's.
        halted = lambda: s.screen.text().split("\n")[-2:] == ["(halted)", ">>"]
        if not s.wait_until(halted, 5.0 * SLOW):
            outcomes.append("the prompt did not come back after (halted)")
            continue
        # The answer counts the windows left open.
        n = 1000 * (i + 1)
        press(s, ("%d + length? system/view/screens/1/pane\r" % n).encode())
        answer = lambda: [line.split() for line in s.screen.text().split("\n")
                          if line.startswith("== %d" % (n // 1000)) and len(line.split()) == 2]
        s.wait_until(answer, 5.0 * SLOW)
        if not answer():
            outcomes.append("the prompt did not answer")
        elif int(answer()[-1][1]) != n:
            outcomes.append("windows left open")
        else:
            outcomes.append("ok")
    press(s, b"quit\r")
    s.wait(10.0 * SLOW)
    s.close()
    return outcomes


def main():
    kel = sys.argv[1]
    rng = random.Random(SEED)
    print("gui_interrupt_pty: seed %d, %d moments a program" % (SEED, REPEAT))
    counts = collections.OrderedDict()
    programs = [("idle", idle), ("in an actor", in_actor), ("in a timer's actor", in_timer),
                ("in a nested alert", nested_alert), ("in a nested window's actor", nested_busy),
                ("in a loop of windows", rounds)]
    with tempfile.TemporaryDirectory() as tmp:
        for name, run in programs:
            c = counts.setdefault(name, collections.Counter())
            for _ in range(REPEAT):
                c[run(kel, tmp, rng)] += 1
        counts["at the console"] = collections.Counter(at_console(kel, tmp, rng, REPEAT))
    failed = False
    for name, c in counts.items():
        print("  %-28s %s" % (name, ", ".join("%s: %d" % kv for kv in sorted(c.items()))))
        failed = failed or set(c) != {"ok"}
    if failed:
        print("FAIL: a Ctrl-C had another outcome (seed %d)" % SEED)
        sys.exit(1)
    print("gui_interrupt_pty: ok")


if __name__ == "__main__":
    main()
