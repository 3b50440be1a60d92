"""Every signal whose default action ends a process ends the program as
SIGTERM does, and nothing is lost.

The signals: all whose default ends a process but SIGKILL, the faults
(SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT: the runtime's report has them),
SIGINT (Ctrl-C, a halt), and SIGPIPE and SIGXFSZ, which the program ignores
so that a closed reader and a file size limit fail the write instead. Each
of them:

- in the middle of a write of 100 MB (the signals take the three roads in
  turn: over a file with a second name, in place; an append; a
  replacement): the process ends by the signal, the file is old or new (an
  append: old, or old and new), both names alike, and no temporary is
  left. The signal goes once the write is under way (the file or its
  temporary has grown), never after a set time; a write that had ended
  before the signal came (the file new, the script gone on) is tried
  again;
- during call/wait of a shell that started a sleeping grandchild: the
  process ends by the signal and no process of the call is left;
- at the console's prompt on a pseudo-terminal: the process ends by the
  signal and the terminal has the modes it had before the program.

A signal the program was started with ignored stays ignored: the write it
comes in goes on to its end, and so does the script.

Under the sanitizers, whose every start takes a second, every fourth
signal of the list is sent, on writes of a quarter of the size.

Usage: ending_signals.py KEL [--sanitized]
"""
import concurrent.futures
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from call_ends import group_ends, read_id  # noqa: E402
from processes import Gathered  # noqa: E402
from terminal import Session  # noqa: E402
from verdicts import check, conclude  # noqa: E402

KEL = os.path.realpath(sys.argv[1])
SANITIZED = "--sanitized" in sys.argv[2:]
SLOW = 10.0 if SANITIZED else 1.0
HANG = 120  # wall seconds after which a run that should have ended is stopped

SIGNALS = [signal.SIGHUP, signal.SIGQUIT, signal.SIGTRAP, signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM,
           signal.SIGTERM, signal.SIGSTKFLT, signal.SIGXCPU, signal.SIGVTALRM, signal.SIGPROF, signal.SIGIO,
           signal.SIGPWR, signal.SIGSYS] + list(range(signal.SIGRTMIN, signal.SIGRTMAX + 1))
EVERY = SIGNALS
if SANITIZED:
    SIGNALS = SIGNALS[::4]

def name(sig):
    if sig > signal.SIGRTMIN:
        return f"SIGRTMIN+{sig - signal.SIGRTMIN}"
    return signal.Signals(sig).name


def ended_by(status, sig):
    return status in (-sig, 128 + sig)


def at_default(ignored=()):
    """For the program's start: the signals at their default (a test run in
    the background would pass some on ignored), but [ignored]; none held
    back; no core dumped."""
    for sig in EVERY:
        signal.signal(sig, signal.SIG_IGN if sig in ignored else signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_SETMASK, [])
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


class Run(Gathered):
    """The program on [script] in [work] (see Gathered: a call's child leads
    a group that no terminal lends its foreground), [ignored] ignored."""

    def __init__(self, work, script, ignored=()):
        super().__init__([KEL, script], work, preexec=lambda: at_default(ignored))

    def wait_for(self, shown):
        """Looks at [shown] every half millisecond until it holds or the
        program ends; whether it held."""
        deadline = time.monotonic() + HANG
        while not shown():
            if self.proc.poll() is not None or time.monotonic() > deadline:
                return False
            time.sleep(0.0005)
        return True

    def end(self):
        try:
            status = self.proc.wait(timeout=HANG)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            status = "hung"
        self.gathered()
        return status


# ---- writes ----

DATA = (100 if not SANITIZED else 25) * 1000 * 1000
# Longer than a slice (1 MiB), so that a write in place keeps it aside and
# puts it back in parts.
OLD = b"o" * 1_500_000 + b"the old tail\n"
NEW = b"A" * DATA
MAKE = f"data: append/dup make binary! 0 append/dup make binary! 0 #{{41}} {DATA // 100} 100\n"


def temporaries(work):
    return [n for n in os.listdir(work) if n.startswith(".#")]


def grown(work, target, replaces):
    """Whether the write is under way: the file past its old size, or its
    temporary not empty."""
    try:
        if replaces:
            return any(os.stat(os.path.join(work, n)).st_size > 0 for n in temporaries(work))
        return os.stat(target).st_size > len(OLD)
    except FileNotFoundError:
        return False


# label, the write, whether the file has a second name, whether the write
# replaces the file, the contents allowed after the signal.
WRITES = [
    ("a write in place", "write %f.bin data", True, False, (OLD, NEW)),
    ("an append", "write/append %f.bin data", False, False, (OLD, OLD + NEW)),
    ("a replacement", "write %f.bin data", False, True, (OLD, NEW)),
]
TRIES = 10


def write_case(root, sig, label, write, linked, replaces, allowed):
    what = f"{name(sig)} during {label}"
    for _ in range(TRIES):
        work = tempfile.mkdtemp(dir=root)
        target = os.path.join(work, "f.bin")
        with open(target, "wb") as f:
            f.write(OLD)
        if linked:
            os.link(target, os.path.join(work, "g.bin"))
        with open(os.path.join(work, "w.kel"), "w") as f:
            f.write("Kel []\n" + MAKE + write + '\nprint "after the write"\n')
        run = Run(work, "w.kel")
        if run.wait_for(lambda: grown(work, target, replaces)):
            run.proc.send_signal(sig)
        status = run.end()
        with open(target, "rb") as f:
            got = f.read()
        check(f"{what}: the file old or new", got in allowed, f"{len(got)} bytes")
        if linked:
            with open(os.path.join(work, "g.bin"), "rb") as f:
                check(f"{what}: the other name alike", f.read() == got)
        check(f"{what}: no temporary left", not temporaries(work), repr(temporaries(work)))
        shutil.rmtree(work)
        if got == allowed[1] and (status == 0 or b"after the write" in run.buffer):
            continue  # the write had ended before the signal came: again
        check(f"{what}: ended by it", ended_by(status, sig), f"status {status}, output {bytes(run.buffer)[-200:]!r}")
        check(f"{what}: no line after it", b"after the write" not in run.buffer)
        return
    check(f"{what}: caught in the middle", False, f"the write ended before the signal {TRIES} times")


def ignored_case(root, sig):
    """[sig] ignored from the start comes in the middle of a replacement,
    which ends whole, and the script runs on."""
    what = f"{name(sig)} ignored from the start"
    work = tempfile.mkdtemp(dir=root)
    target = os.path.join(work, "f.bin")
    with open(target, "wb") as f:
        f.write(OLD)
    with open(os.path.join(work, "w.kel"), "w") as f:
        f.write("Kel []\n" + MAKE + 'write %f.bin data\nprint "after the write"\n')
    run = Run(work, "w.kel", ignored=(sig,))
    if run.wait_for(lambda: grown(work, target, True)):
        run.proc.send_signal(sig)
    status = run.end()
    check(f"{what}: the script ends as it would", status == 0 and b"after the write" in run.buffer,
          f"status {status}, output {bytes(run.buffer)[-200:]!r}")
    with open(target, "rb") as f:
        check(f"{what}: the file new", f.read() == NEW)
    shutil.rmtree(work)


# ---- call/wait ----

CALL = 'call/wait/shell "sleep 1000 & echo $$ > MARK; wait"\nprint "after the call"\n'


def call_case(root, sig):
    what = f"{name(sig)} during call/wait"
    work = tempfile.mkdtemp(dir=root)
    mark = os.path.join(work, "mark")
    with open(os.path.join(work, "c.kel"), "w") as f:
        f.write("Kel []\n" + CALL.replace("MARK", mark))
    run = Run(work, "c.kel")
    group = read_id(mark)
    run.proc.send_signal(sig)
    status = run.end()
    check(f"{what}: ended by it", ended_by(status, sig), f"status {status}, output {bytes(run.buffer)[-200:]!r}")
    check(f"{what}: no line after it", b"after the call" not in run.buffer)
    check(f"{what}: no process of the call left", group_ends(group))
    shutil.rmtree(work)


# ---- the prompt ----

def fresh_modes():
    """The modes a new pseudo-terminal starts with, as the program's had."""
    master, slave = os.openpty()
    try:
        return termios.tcgetattr(slave)
    finally:
        os.close(master)
        os.close(slave)


def prompt_case(root, sig, before):
    what = f"{name(sig)} at the prompt"
    home = tempfile.mkdtemp(dir=root)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "TERM": "xterm"}
    for k in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "KEL_PLAIN", "KEL_GC_STRESS"):
        if k in os.environ:
            env[k] = os.environ[k]
    s = Session([KEL], env=env, slow=SLOW)
    try:
        if not s.wait_prompt(timeout=30 * SLOW):
            check(f"{what}: the prompt shown", False, s.screen.full_text())
            return
        s.signal(sig)
        status = s.wait(timeout=HANG)
        check(f"{what}: ended by it", status is not None and ended_by(status, sig), f"status {status}")
        check(f"{what}: the terminal's modes as they were", termios.tcgetattr(s.fd) == before)
        check(f"{what}: the cursor shown", s.screen.cursor_shown)
    finally:
        s.close()
        shutil.rmtree(home)


def main():
    at_default()
    root = tempfile.mkdtemp()
    # In memory where there is a file system there: the writes of 100 MB
    # do not wait on the disk, and what is checked is the same.
    if os.access("/dev/shm", os.W_OK | os.X_OK):
        shutil.rmtree(root)
        root = tempfile.mkdtemp(dir="/dev/shm")
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            jobs = [pool.submit(write_case, root, sig, *WRITES[n % len(WRITES)]) for n, sig in enumerate(SIGNALS)]
            jobs += [pool.submit(call_case, root, sig) for sig in SIGNALS]
            jobs += [pool.submit(ignored_case, root, sig) for sig in (signal.SIGUSR1, signal.SIGRTMIN)]
            before = fresh_modes()
            jobs += [pool.submit(prompt_case, root, sig, before) for sig in SIGNALS]
            for job in jobs:
                job.result()
    finally:
        shutil.rmtree(root, ignore_errors=True)
    conclude(f"{len(SIGNALS)} signals: ok")


main()
