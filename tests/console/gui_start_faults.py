"""A window's start when a terminal call is interrupted or fails, and a
run whose first read of the terminal's modes failed.

strace, attached to the thread that runs the script while the script waits
just before `view`, makes one terminal call of the window's start fail. A
first run lists those calls (each ioctl on the terminal up to the first
frame). Each kind of them (its descriptor and request: the modes read or
set, the size) interrupted once (EINTR) is made again: the window reads
keys, a typed one reaches its field and Escape closes it. Raw mode that
cannot be set (EIO) is an error that `view` reports before it draws. Then
the process's own first read of the terminal's modes, as it starts, fails
(EIO): after SIGTERM during a full-screen window the terminal is in its own
modes again, on the normal screen, with its cursor shown.

Without a working strace (ptrace refused), says it is skipped.

Usage: gui_start_faults.py KEL
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import termios

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from terminal import Session  # noqa: E402

SLOW = float(os.environ.get("KEL_PTY_SLOW", "1"))
STRACE = shutil.which("strace")
ENV = dict(os.environ, TERM="xterm")

WAITING = """Kel []
print "ready"
until [exists? %%go] [wait 0.02]
view/flags [f: field "abc" return button "B" [unview]] %s
print "closed"
"""

# An ioctl as strace shows it: descriptor, request ("A or B" when the
# number has two names).
IOCTL = re.compile(r"^ioctl\((\d+), ([A-Za-z0-9_ ]+?)(?:,|\))")


def strace_works():
    return STRACE and subprocess.run([STRACE, "-o", "/dev/null", "true"], capture_output=True).returncode == 0


def rows(s):
    return s.screen.text().split("\n")


def cooked(s):
    lflag = termios.tcgetattr(s.fd)[3]
    return all(lflag & f for f in (termios.ICANON, termios.ECHO, termios.ISIG))


def script_thread(pid):
    """The thread that runs the script: the one besides the first."""
    return [int(t) for t in os.listdir("/proc/%d/task" % pid) if int(t) != pid][0]


def start_traced(tmp, fault=None, flags="[]"):
    """Starts the waiting script on a terminal, attaches strace to its
    script thread (tracing the terminal's ioctls and the writes into a log,
    with [fault] injected), and lets it go on to `view`."""
    path = os.path.join(tmp, "w.kel")
    with open(path, "w") as f:
        f.write(WAITING % flags)
    go = os.path.join(tmp, "go")
    if os.path.exists(go):
        os.remove(go)
    s = Session([KEL, path], 60, 20, ENV, cwd=tmp, slow=SLOW)
    s.expect(s.wait_until(lambda: "ready" in rows(s)), "the script starts")
    log = os.path.join(tmp, "trace")
    args = [STRACE, "-p", str(script_thread(s.pid)), "-o", log, "-e", "trace=ioctl,write"]
    tracer = subprocess.Popen(args + (["-e", "inject=ioctl:" + fault] if fault else []), stderr=subprocess.PIPE,
                              text=True)
    said = tracer.stderr.readline()
    s.expect("attached" in said, "strace attaches: " + said)
    open(go, "w").close()
    return s, tracer, log


def window_works(s, what):
    s.expect(s.wait_until(lambda: ["abc"] in [r.split() for r in rows(s)] and not cooked(s)),
             what + ": the window shows and reads keys")
    s.type("x", until=lambda: "abcx" in s.screen.text(), what=what + ": a typed key reaches the field")
    s.send("escape")
    s.expect(s.wait(10.0 * SLOW) == 0 and "closed" in rows(s), what + ": Escape closes the window")
    s.expect(cooked(s), what + ": the terminal is given back")


def start_calls(tmp):
    """The terminal calls of a window's start, in order, up to its first
    frame: (descriptor, request) each."""
    s, tracer, log = start_traced(tmp)
    window_works(s, "no fault")
    s.close()
    tracer.wait()
    calls = []
    with open(log) as f:
        for line in f:
            if line.startswith("write(") and "abc" in line:
                break
            m = IOCTL.match(line)
            if m:
                calls.append((m.group(1), m.group(2).split(" or ")[-1]))
    return calls


def interrupted(tmp, calls):
    """Each kind of call interrupted where it first comes."""
    for call in dict.fromkeys(calls):
        n = calls.index(call) + 1
        s, tracer, _ = start_traced(tmp, "error=EINTR:when=%d" % n)
        window_works(s, "%s %s interrupted (call %d)" % (call[1], call[0], n))
        s.close()
        tracer.wait()


def raw_mode_fails(tmp, calls):
    sets = [i for i, c in enumerate(calls) if c[1] == "TCSETSW"]
    what = "raw mode failing"
    s, tracer, _ = start_traced(tmp, "error=EIO:when=%d" % (sets[0] + 1))
    s.expect(s.wait(10.0 * SLOW) not in (0, None), what + ": the script ends with an error")
    s.expect('cannot open: "terminal: Input/output error"' in "".join(rows(s)),
             what + ": the error names the terminal and the cause")
    s.expect("abc" not in s.screen.text() and b"\x1b[6n" not in s.raw.split(b"ready")[-1],
             what + ": nothing is drawn or asked before it")
    s.expect(cooked(s) and s.screen.cursor_shown, what + ": the terminal keeps its modes")
    s.close()
    tracer.wait()


def first_read_fails(tmp):
    """The modes read at the start fail: the first thread's first read of
    standard input's modes (strace follows that thread alone)."""
    path = os.path.join(tmp, "full.kel")
    with open(path, "w") as f:
        f.write('Kel []\nview/flags [f: field "abc" return button "B" [unview]] [fullscreen]\n')
    log = os.path.join(tmp, "start")
    what = "the first read of the modes failing"
    for fault in ([], None):
        if fault is None:
            with open(log) as f:
                reads = [m.groups() for m in map(IOCTL.match, f) if m]
            fault = ["-e", "inject=ioctl:error=EIO:when=%d" % (reads.index(("0", "TCGETS")) + 1)]
        s = Session([STRACE, "-o", log, "-e", "trace=ioctl"] + fault + [KEL, path], 60, 20, ENV, slow=SLOW)
        s.expect(s.wait_until(lambda: s.screen.alternate() and ["abc"] in [r.split() for r in rows(s)]
                              and not cooked(s)), what + ": the window holds the terminal")
        with open("/proc/%d/task/%d/children" % (s.pid, s.pid)) as f:
            kel = int(f.read().split()[0])
        os.kill(kel, signal.SIGTERM)
        s.expect(s.wait(10.0 * SLOW) is not None, what + ": SIGTERM ends the program")
        s.expect(cooked(s), what + ": the terminal is in its own modes again")
        s.expect(not s.screen.alternate() and s.screen.cursor_shown, what + ": the normal screen, the cursor shown")
        s.close()


def main():
    if not strace_works():
        print("gui_start_faults: skipped (no working strace)")
        return
    with tempfile.TemporaryDirectory() as tmp:
        calls = start_calls(tmp)
        interrupted(tmp, calls)
        raw_mode_fails(tmp, calls)
        first_read_fails(tmp)
    print("gui_start_faults: ok")


KEL = os.path.realpath(sys.argv[1])
main()
