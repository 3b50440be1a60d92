"""A call that the program abandons ends everything it started, and Ctrl-C
stops a capture of endless output at once.

- call/wait of a shell that starts a sleeping grandchild, halted by SIGINT
  to the program alone or to its whole process group, or ended with the
  program by SIGTERM or SIGHUP: no process of the call is left, whether its
  processes end on SIGINT, ignore it, or ignore SIGTERM as well. The
  call's processes are its process group, which the child leads: the
  shell writes its id once the grandchild runs, and only then does the
  signal go.
- Ctrl-C (SIGINT to the program) during call/output of endless output,
  as the capture holds nothing yet, a few mebibytes and many: "(halted)",
  status 130, no process of the call left, and the child had the SIGINT
  itself rather than a later SIGTERM. The time from the signal to the end
  is judged on the program's own CPU clock (its children's aside), so that
  a busy machine that holds it back does not fail it: at most half a
  second (ten times as long under the sanitizers).
- A redirection to a FIFO that nobody opens, for output or for input:
  SIGINT ends the program with 130 and "(halted)", SIGTERM with its
  status, either as the call waits for the FIFO's other end.
- Ctrl-C as a call begins to feed 500 MB of input, and as it forms the text
  of 300 MB of output that the child has finished writing: "(halted)" and
  130 within the same half second of the program's CPU time (a fifth of
  each under the sanitizers).

Usage: call_ends.py KEL [--sanitized]
"""
import os
import signal
import sys
import tempfile
import time

from processes import Gathered, cpu_seconds, live, waits_in
from verdicts import check, conclude

KEL = os.path.realpath(sys.argv[1])
SANITIZED = "--sanitized" in sys.argv[2:]
LIMIT = 5.0 if SANITIZED else 0.5  # CPU seconds from SIGINT to the end
HANG = 60  # wall seconds after which what should have happened has not

def group_ends(group):
    """Whether process group [group] has no live member, or comes to none
    soon: a member signalled to end may still be ending."""
    deadline = time.monotonic() + 10
    while live(group=group):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


def wait_until(test, what, hang=HANG):
    deadline = time.monotonic() + hang
    while not test():
        if time.monotonic() > deadline:
            raise RuntimeError("never came: " + what)
        time.sleep(0.002)


class Run(Gathered):
    """The program on [script] (see Gathered: no terminal lends the call its
    foreground)."""

    def __init__(self, work, script):
        # A signal the program starts with ignored stays ignored: a test run
        # in the background must not pass that on for SIGINT.
        super().__init__([KEL, script], work, preexec=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))

    def cpu(self):
        """The CPU seconds the program itself has spent (a zombie's too)."""
        return cpu_seconds(self.proc.pid)

    def end(self):
        """Waits for the program's end: its status, and its own CPU seconds,
        read before it is reaped."""
        deadline = time.monotonic() + HANG
        while True:
            info = os.waitid(os.P_PID, self.proc.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT)
            if info:
                break
            if time.monotonic() > deadline:
                self.proc.kill()
                self.proc.wait()
                return "hung", 0.0
            time.sleep(0.001)
        spent = self.cpu()
        status = self.proc.wait()
        self.gathered()
        return status, spent


def read_id(path):
    """The process id a shell wrote to [path] (a whole line), once it is there."""
    line = [""]

    def written():
        try:
            with open(path) as f:
                line[0] = f.read()
        except OSError:
            return False
        return line[0].endswith("\n")

    wait_until(written, path)
    return int(line[0])


# ---- call/wait abandoned ----

# What the child ignores, and its command: each starts a sleeping grandchild
# in the background (which ignores SIGINT, as a background job of a script
# does), writes the shell's id and sleeps itself.
CHILDREN = [
    ("nothing", 'call/wait/shell "sleep 1000 & echo $$ > MARK; wait"'),
    ("SIGINT", """call/wait {sh -c "trap '' INT; sleep 1000 & echo $$ > MARK; sleep 1000"}"""),
    ("SIGINT and SIGTERM", """call/wait/shell "trap '' INT TERM; sleep 1000 & echo $$ > MARK; sleep 1000\""""),
]
# How the call is abandoned: the signal, whether to the program's whole
# group, and the status the program ends with.
ENDINGS = [
    ("SIGINT to the program", signal.SIGINT, False, 130),
    ("SIGINT to its group", signal.SIGINT, True, 130),
    ("SIGTERM", signal.SIGTERM, False, -signal.SIGTERM),
    ("SIGHUP", signal.SIGHUP, False, -signal.SIGHUP),
]


def abandoned_wait(work, ignores, call, ending):
    label, sig, to_group, status_wanted = ending
    what = f"call/wait of a child that ignores {ignores}, ended by {label}"
    mark = os.path.join(work, "mark")
    if os.path.exists(mark):
        os.unlink(mark)
    script = os.path.join(work, "wait.kel")
    with open(script, "w") as f:
        f.write("Kel []\n%s\nprint \"ran on\"\n" % call.replace("MARK", mark))
    run = Run(work, script)
    group = read_id(mark)
    if to_group:
        os.killpg(run.proc.pid, sig)
    else:
        run.proc.send_signal(sig)
    status, _ = run.end()
    out = bytes(run.buffer).decode(errors="replace")
    check(what + ": status", status == status_wanted, f"{status} {out!r}")
    halted = sig == signal.SIGINT
    check(what + ": the halt is told", ("(halted)" in out) == halted and "ran on" not in out, repr(out))
    check(what + ": a process of the call is left", group_ends(group), str(live(group=group)))


# ---- Ctrl-C during a capture of endless output ----

# Bytes the child has written when Ctrl-C comes: the capture empty, a few
# mebibytes, many.
MOMENTS = (0, 4 << 20, (16 if SANITIZED else 64) << 20)


def written_by(group, name):
    """The bytes written so far by the member of [group] named [name]."""
    for pid in live(group=group):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() != name:
                    continue
            with open(f"/proc/{pid}/io") as f:
                return int(next(line for line in f if line.startswith("wchar")).split()[1])
        except (OSError, StopIteration):
            continue
    return -1


def endless_capture(work, moment):
    what = f"Ctrl-C once call/output has {moment >> 20} MiB of endless output"
    mark = os.path.join(work, "mark")
    told = os.path.join(work, "told")
    for path in (mark, told):
        if os.path.exists(path):
            os.unlink(path)
    # The shell tells which signal ended it: SIGINT, which ends yes at once,
    # or the SIGTERM that would follow only if SIGINT never came (had both
    # come by the time it runs, it takes SIGINT's first). A shell held back
    # past the grace until SIGKILL tells nothing.
    command = (f"trap 'echo INT > {told}; exit 130' INT; trap 'echo TERM > {told}; exit 143' TERM; "
               f"echo $$ > {mark}; yes")
    script = os.path.join(work, "output.kel")
    with open(script, "w") as f:
        f.write('Kel []\no: copy #{}\ncall/output/shell "%s" o\nprint "ran on"\n' % command)
    run = Run(work, script)
    group = read_id(mark)
    wait_until(lambda: written_by(group, "yes") >= moment, f"{moment} bytes from yes")
    before = run.cpu()
    run.proc.send_signal(signal.SIGINT)
    status, after = run.end()
    spent = after - before
    out = bytes(run.buffer).decode(errors="replace")
    check(what + ": status", status == 130, f"{status} {out!r}")
    check(what + ": the halt is told", "(halted)" in out and "ran on" not in out, repr(out))
    check(what + ": stopped late", spent <= LIMIT, f"{spent:.2f} s of CPU")
    said = open(told).read() if os.path.exists(told) else None
    check(what + ": the child had no SIGINT", said in ("INT\n", None), repr(said))
    check(what + ": a process of the call is left", group_ends(group), str(live(group=group)))


# ---- before the child runs: a FIFO that waits for its other end ----

FIFO_CALLS = [
    ("output", 'call/output "echo hi" %FIFO'),
    ("input", 'o: copy "" call/input/output "cat" %FIFO o'),
]


def fifo_wait(work, stream, call, sig, status_wanted):
    what = f"{signal.Signals(sig).name} as a call waits for the other end of its {stream} FIFO"
    fifo = os.path.join(work, "fifo")
    if os.path.exists(fifo):
        os.unlink(fifo)
    os.mkfifo(fifo)
    script = os.path.join(work, "fifo.kel")
    with open(script, "w") as f:
        f.write('Kel []\nprint "calling"\n%s\nprint "ran on"\n' % call.replace("%FIFO", "%" + fifo))
    run = Run(work, script)
    wait_until(lambda: b"calling" in run.buffer and waits_in(run.proc.pid, "openat", "ppoll"), "the call waits")
    before = run.cpu()
    run.proc.send_signal(sig)
    status, after = run.end()
    out = bytes(run.buffer).decode(errors="replace")
    check(what + ": status", status == status_wanted, f"{status} {out!r}")
    check(what + ": the halt is told", ("(halted)" in out) == (sig == signal.SIGINT) and "ran on" not in out,
          repr(out))
    check(what + ": ended late", after - before <= LIMIT, f"{after - before:.2f} s of CPU")


# ---- Ctrl-C while a call feeds its input and forms its output ----

def halted_in(work, what, script_text, when):
    """Runs [script_text] (MARK standing for a file the call's shell writes
    its id to) and sends SIGINT once [when](run, group) holds; the halt must
    land within the limit."""
    mark = os.path.join(work, "mark")
    if os.path.exists(mark):
        os.unlink(mark)
    script = os.path.join(work, "big.kel")
    with open(script, "w") as f:
        f.write(script_text.replace("MARK", mark))
    run = Run(work, script)
    # Reading or writing hundreds of megabytes comes first: on a busy
    # machine, minutes.
    wait_until(lambda: when(run, mark), what, 10 * HANG)
    before = run.cpu()
    run.proc.send_signal(signal.SIGINT)
    status, after = run.end()
    out = bytes(run.buffer).decode(errors="replace")
    check(what + ": status", status == 130, f"{status} {out!r}")
    check(what + ": the halt is told", "(halted)" in out and "ran on" not in out, repr(out))
    check(what + ": stopped late", after - before <= LIMIT, f"{after - before:.2f} s of CPU")


# The bytes of input fed, and of output formed, when Ctrl-C comes.
FED, FORMED = (100 << 20, 60 << 20) if SANITIZED else (500 * 1000 * 1000, 300 * 1000 * 1000)


def big_calls(work):
    data = os.path.join(work, "data")
    with open(data, "wb") as f:
        f.truncate(FED)
    feeding = ('Kel []\ndata: read/binary %%%s\nprint "calling"\no: make binary! 1000\n'
               'call/input/output "cat" data o\nprint "ran on"\n' % data)
    halted_in(work, f"Ctrl-C as a call of {FED} bytes of input begins", feeding,
              lambda run, mark: b"calling" in run.buffer)
    os.unlink(data)
    forming = ('Kel []\no: make string! 1000\n'
               'call/output/shell "echo $$ > MARK; exec head -c %d /dev/zero" o\nprint "ran on"\n' % FORMED)
    halted_in(work, f"Ctrl-C as a call forms the text of {FORMED} bytes of output", forming,
              lambda run, mark: os.path.exists(mark) and not live(group=read_id(mark)))


def main():
    with tempfile.TemporaryDirectory() as work:
        for ignores, call in CHILDREN:
            for ending in ENDINGS:
                abandoned_wait(work, ignores, call, ending)
        for moment in MOMENTS:
            endless_capture(work, moment)
        for stream, call in FIFO_CALLS:
            for sig, status in ((signal.SIGINT, 130), (signal.SIGTERM, -signal.SIGTERM)):
                fifo_wait(work, stream, call, sig, status)
        big_calls(work)
    conclude("ok")


if __name__ == "__main__":
    main()
