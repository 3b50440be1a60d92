"""Signals and halts end what they should, and nothing is lost.

- A write in place (a file with a second hard link, one in a folder that
  takes no new file, one whose copy could not be given its owner) ended by
  SIGTERM or SIGHUP in the middle of its data leaves the old content whole,
  and the process ends by the signal. The signal goes once the file has
  grown (the write is under way), never after a set time; a write that
  ended before the signal came (the file new and whole) is tried again.
- SIGTERM, SIGHUP and SIGQUIT during a loop of writes whose errors the
  script catches (attempt, try), replacing a file or writing one in place:
  the process ends by the signal, and not a line of the script runs after
  it (whatever step of a write the signal finds); the file is old or
  whole, and no temporary is left.
- Ctrl-C (SIGINT) ends a script whose done file loops, or that loops over
  done files, however deep: status 130, and nothing runs after. `halt` in
  a done file ends the script.
- Ctrl-C stops the report of an uncaught error whose argument is large.
- Ctrl-C ends a looping script with 130 also when standard output is
  closed or full: "(halted)" then goes to standard error.

The time from SIGINT to the end is judged on the program's CPU clock, so
that a busy machine that holds it back does not fail it: at most half a
second (ten times as long under the sanitizers, on inputs a quarter as
large). The folder and owner cases
need a second user: started as root they run as user 65534 (setpriv); as
another user, the folder case runs as that user and the owner case is
skipped.

Usage: script_ends.py KEL [--sanitized]
"""
import concurrent.futures
import os
import random
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from other_user import OTHER, OTHER_ID, can_act_as_other, program_for
from processes import cpu_seconds
from verdicts import check, conclude

KEL = os.path.realpath(sys.argv[1])
SANITIZED = "--sanitized" in sys.argv[2:]
LIMIT = 5.0 if SANITIZED else 0.5  # CPU seconds from SIGINT to the end
HANG = 60  # wall seconds after which a run that should have ended is stopped

SECOND_USER = can_act_as_other()


def signals_at_default():
    """A signal the program starts with ignored stays ignored: a test run in
    the background must not pass that on. SIGQUIT dumps no core."""
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
        signal.signal(sig, signal.SIG_DFL)
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def signals_at_default_stdout_closed():
    signals_at_default()
    os.close(1)


class Run:
    """The program started on [script] in [work], its output gathered as it
    comes, its end awaited with the CPU time it spent. With [stdout] (a file,
    or "closed") standard output goes there and standard error alone is
    gathered."""

    def __init__(self, work, script, prefix=(), program=KEL, home=None, stdout=None):
        keep = ("PATH", "KEL_PLAIN", "KEL_GC_STRESS", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")
        base = {k: v for k, v in os.environ.items() if k in keep}
        base["HOME"] = home or work
        out, err, start = subprocess.PIPE, subprocess.STDOUT, signals_at_default
        if stdout is not None:
            out, err = stdout, subprocess.PIPE
        if stdout == "closed":
            out, start = subprocess.DEVNULL, signals_at_default_stdout_closed
        self.proc = subprocess.Popen(list(prefix) + [program, script], cwd=work, env=base, stdin=subprocess.DEVNULL,
                                     stdout=out, stderr=err, preexec_fn=start)
        self.stream = self.proc.stdout if stdout is None else self.proc.stderr
        self.buffer = bytearray()
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()
        self.status = None
        self.cpu = 0.0

    def read(self):
        while chunk := os.read(self.stream.fileno(), 1 << 16):
            self.buffer += chunk

    @property
    def out(self):
        return bytes(self.buffer)

    def wait_for(self, shown, pause=0.001):
        """Waits until [shown] (a test of the output) holds or the program
        ends, looking every [pause] seconds; whether it holds."""
        deadline = time.monotonic() + HANG
        while not shown(self.buffer):
            if self.ended() or time.monotonic() > deadline:
                return shown(self.buffer)
            time.sleep(pause)
        return True

    def cpu_now(self):
        return cpu_seconds(self.proc.pid)

    def ended(self):
        if self.status is None:
            pid, status, usage = os.wait4(self.proc.pid, os.WNOHANG)
            if pid:
                self.status = os.waitstatus_to_exitcode(status)
                self.cpu = usage.ru_utime + usage.ru_stime
                self.proc.returncode = self.status
        return self.status is not None

    def signal_and_wait(self, sig):
        """Sends [sig]; the CPU seconds the program spent after it."""
        before = self.cpu_now()
        # Not Popen.send_signal: it would reap a program that ended first,
        # which ended() then could not.
        if not self.ended():
            os.kill(self.proc.pid, sig)
        return self.finish() - before

    def finish(self):
        deadline = time.monotonic() + HANG
        while not self.ended():
            if time.monotonic() > deadline:
                print(f"hung: {len(self.buffer)} bytes out, {self.out.count(b'(halted)')} (halted), "
                      f"{self.cpu_now():.2f} s of CPU, threads {threads_waiting(self.proc.pid)}")
                self.proc.kill()
                self.proc.wait()
                self.status = "hung"
                break
            time.sleep(0.001)
        self.reader.join()
        self.stream.close()
        return self.cpu


def threads_waiting(pid):
    """Where each thread of [pid] stands: its state and the system call it
    waits in (for the report of a run that hung)."""
    found = []
    try:
        for task in sorted(os.listdir(f"/proc/{pid}/task")):
            with open(f"/proc/{pid}/task/{task}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            with open(f"/proc/{pid}/task/{task}/syscall") as f:
                call = f.read().split()[0]
            found.append(f"{state}:{call}")
    except OSError:
        pass
    return " ".join(found)


def write_script(path, text, uid=None):
    """A script of [text] after its header, owned by [uid] when given."""
    with open(path, "w") as f:
        f.write("Kel []\n" + text)
    os.chmod(path, 0o644)
    if uid is not None:
        os.chown(path, uid, uid)


# ---- writes in place ended in the middle of their data ----

SCALE = 4 if SANITIZED else 1  # the sanitizers' build takes inputs a quarter as large
DATA = (32 << 20) // SCALE  # bytes the script writes over a file of 4
OLD = b"OLD\n"


WRITE = f"write %f.bin append/dup make binary! 0 #{{41}} {DATA}\n"


def old_file(path, uid=None, perms=0o644):
    with open(path, "wb") as f:
        f.write(OLD)
    if uid is not None:
        os.chown(path, uid, uid)
    os.chmod(path, perms)


# Each makes the case in [work] (the script w.kel, the file f.bin) and gives
# the user who runs it: None for this one, else the second user's id.
def place_hard_link(work):
    """A file with a second name."""
    write_script(os.path.join(work, "w.kel"), WRITE)
    old_file(os.path.join(work, "f.bin"))
    os.link(os.path.join(work, "f.bin"), os.path.join(work, "g.bin"))
    return None


def place_closed_folder(work):
    """A file in a folder where its writer may make no new file."""
    uid = OTHER_ID if SECOND_USER else None
    write_script(os.path.join(work, "w.kel"), WRITE, uid)
    old_file(os.path.join(work, "f.bin"), uid)
    if uid is not None:
        os.chown(work, uid, uid)
    os.chmod(work, 0o555)
    return uid


def place_foreign_owner(work):
    """A file of another owner that its writer may write: its copy could not
    be given that owner."""
    os.chown(work, OTHER_ID, OTHER_ID)
    write_script(os.path.join(work, "w.kel"), WRITE, OTHER_ID)
    old_file(os.path.join(work, "f.bin"), perms=0o666)
    return OTHER_ID


PLACES = [
    ("a file with a second hard link", place_hard_link, True),
    ("a folder that takes no new file", place_closed_folder, SECOND_USER or os.geteuid() != 0),
    ("a copy whose owner cannot be given", place_foreign_owner, SECOND_USER),
]
TRIES = 10


def home_for(uid, root):
    """A home of the user [uid]'s own, for the program's settings."""
    home = os.path.join(root, f"home-{uid}")
    if not os.path.exists(home):
        os.mkdir(home)
        if uid is not None:
            os.chown(home, uid, uid)
    return home


def write_in_place_cases(root):
    for label, place, possible in PLACES:
        if not possible:
            print(f"skipped: {label} (needs a second user: root and setpriv)")
            continue
        for sig in (signal.SIGTERM, signal.SIGHUP):
            what = f"{label}, {sig.name}"
            for attempt in range(TRIES):
                work = tempfile.mkdtemp(dir=root)
                os.chmod(work, 0o755)
                uid = place(work)
                run = Run(work, "w.kel", OTHER if uid is not None else (), program_for(KEL, uid, root), home_for(uid, root))
                target = os.path.join(work, "f.bin")
                # Looked at without a pause: the write takes a few hundredths
                # of a second.
                grown = run.wait_for(lambda _: os.stat(target).st_size > len(OLD), 0)
                if grown and not run.ended():
                    run.signal_and_wait(sig)
                else:
                    run.finish()
                names = sorted(os.listdir(work))
                content = open(target, "rb").read()
                os.chmod(work, 0o755)
                if content == b"A" * DATA:
                    continue  # the write ended before the signal came: again
                check(f"{what}: ended by the signal", run.status in (-sig, 128 + sig),
                      f"status {run.status}, output {run.out[-200:]!r}")
                check(f"{what}: the old content whole", content == OLD, f"{len(content)} bytes")
                if os.path.exists(os.path.join(work, "g.bin")):
                    check(f"{what}: the other name too", open(os.path.join(work, "g.bin"), "rb").read() == OLD)
                check(f"{what}: no file left behind", [n for n in names if n.startswith(".#")] == [], names)
                break
            else:
                check(f"{what}: caught in the middle of the write", False,
                      f"the write of {DATA} bytes ended before the signal {TRIES} times")


# ---- no script code after an ending signal ----

SIZE = (4 << 20) // SCALE  # bytes of each write in the loop: several slices
LOOPS = {
    # More rounds than any machine runs before the signal comes.
    "attempt": "loop 1000000 [attempt [write %f.bin b]]\n",
    "try": 'loop 1000000 [if error? try [write %f.bin b] [n: n + 1 print ["failed" n]]]\n',
}
ROUNDS = 5 if SANITIZED else 20  # runs for each signal, taking the roads and loops in turn


def ending_script(loop):
    return (f"b: append/dup make binary! {SIZE} #{{47}} {SIZE}\nn: 0\n" + 'print "ready"\n' + loop +
            'print "after the loop"\ndelete %victim.txt\n')


def ending_case(root, sig, in_place, loop, delay):
    """A loop of writes that catches their errors, ended by [sig] [delay]
    seconds after its first write landed whole: the process ends by the
    signal and runs not a line more."""
    work = tempfile.mkdtemp(dir=root)
    write_script(os.path.join(work, "w.kel"), ending_script(LOOPS[loop]))
    target, other, victim = (os.path.join(work, n) for n in ("f.bin", "g.bin", "victim.txt"))
    old_file(target)
    old_file(victim)
    if in_place:
        os.link(target, other)
    run = Run(work, "w.kel")
    landed = run.wait_for(lambda _: os.stat(target).st_size == SIZE)
    time.sleep(delay)
    run.signal_and_wait(sig)
    what = f"{sig.name} in a loop of writes under {loop}, {'in place' if in_place else 'replacing the file'}"
    check(f"{what}: the loop under way", landed, f"output {run.out[-200:]!r}")
    check(f"{what}: ended by the signal", run.status in (-sig, 128 + sig), f"status {run.status}")
    check(f"{what}: no line after the signal", run.out == b"ready\n", repr(run.out[-200:]))
    check(f"{what}: the file after it untouched", os.path.exists(victim))
    got = open(target, "rb").read()
    check(f"{what}: the file old or whole", got in (OLD, b"G" * SIZE), f"{len(got)} bytes")
    if in_place:
        check(f"{what}: the other name alike", open(other, "rb").read() == got)
    left = [n for n in os.listdir(work) if n.startswith(".#")]
    check(f"{what}: no temporary left", not left, repr(left))
    shutil.rmtree(work, ignore_errors=True)


def ending_signal_cases(root):
    # In memory where there is a file system there: what is checked does
    # not hang on the disk, and the runs take a tenth of the time.
    if os.access("/dev/shm", os.W_OK | os.X_OK):
        root = tempfile.mkdtemp(dir="/dev/shm")
    pick = random.Random(110)
    kinds = [(in_place, loop) for in_place in (False, True) for loop in LOOPS]
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        jobs = [pool.submit(ending_case, root, sig, *kinds[n % len(kinds)], pick.uniform(0, 0.04))
                for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT) for n in range(ROUNDS)]
        for job in jobs:
            job.result()
    shutil.rmtree(root, ignore_errors=True)


# ---- Ctrl-C and halt in done files ----

INNER = 'print "inner"\nforever []\n'
STEP = 'print "step"\n'

# label, {file: text}, script run, ready (a test of the output), the output wanted.
HALTS = [
    ("a done file that loops", {"inner.kel": INNER, "main.kel": 'do %inner.kel\nprint "main continued"\n'},
     "main.kel", lambda o: b"inner\n" in o, lambda o: o == b"inner\n(halted)\n"),
    ("a done file that loops, two deep",
     {"inner.kel": INNER, "main.kel": 'do %inner.kel\nprint "main continued"\n',
      "deep.kel": 'do %main.kel\nprint "deep continued"\n'},
     "deep.kel", lambda o: b"inner\n" in o, lambda o: o == b"inner\n(halted)\n"),
    ("a loop over a done file that loops", {"inner.kel": INNER, "loop.kel": "forever [do %inner.kel]\n"},
     "loop.kel", lambda o: b"inner\n" in o, lambda o: o == b"inner\n(halted)\n"),
    ("a loop over a done file", {"step.kel": STEP, "loop.kel": "forever [do %step.kel]\n"},
     "loop.kel", lambda o: o.count(b"step\n") >= 3,
     lambda o: o.endswith(b"\n(halted)\n") and set(o[:-len(b"(halted)\n")].split()) == {b"step"}),
    ("the report of an uncaught error with a large argument",
     {"err.kel": f's: append/dup copy "" "xy" {50000000 // SCALE}\nprint "built"\n'
                "cause-error 'script 'invalid-arg reduce [s]\n"},
     "err.kel", lambda o: b"built\n" in o, lambda o: o.endswith(b"(halted)\n") and b"*** Stack" not in o),
]


def halt_cases(root):
    for label, files, script, ready, wanted in HALTS:
        work = tempfile.mkdtemp(dir=root)
        for name, text in files.items():
            write_script(os.path.join(work, name), text)
        run = Run(work, script)
        if not run.wait_for(ready):
            run.finish()
            check(f"Ctrl-C, {label}: ready", False, f"status {run.status}, output {run.out[-200:]!r}")
            continue
        cpu = run.signal_and_wait(signal.SIGINT)
        check(f"Ctrl-C, {label}: status 130", run.status == 130, f"status {run.status}")
        check(f"Ctrl-C, {label}: nothing after", wanted(run.out), repr(run.out[-200:]))
        check(f"Ctrl-C, {label}: within {LIMIT} s", cpu <= LIMIT, f"{cpu:.2f} s of CPU")

    # With standard output gone, Ctrl-C still ends a loop with 130, and the
    # line that says so goes to standard error after the output error's.
    work = tempfile.mkdtemp(dir=root)
    write_script(os.path.join(work, "loop.kel"), 'write %ready ""\nx: 0\nforever [x: x + 1]\n')
    ready = os.path.join(work, "ready")
    for label, cause in [("closed", b"Bad file descriptor"), ("full", b"No space left on device")]:
        if os.path.exists(ready):
            os.remove(ready)
        with open("/dev/full", "wb") as full:
            run = Run(work, "loop.kel", stdout="closed" if label == "closed" else full)
        if not run.wait_for(lambda _: os.path.exists(ready)):
            run.finish()
            check(f"Ctrl-C, standard output {label}: ready", False, f"status {run.status}, said {run.out[-200:]!r}")
            continue
        cpu = run.signal_and_wait(signal.SIGINT)
        check(f"Ctrl-C, standard output {label}: status 130", run.status == 130, f"status {run.status}")
        said = b"*** Output Error: cannot write to standard output: " + cause + b"\n(halted)\n"
        check(f"Ctrl-C, standard output {label}: said why", run.out == said, repr(run.out[-200:]))
        check(f"Ctrl-C, standard output {label}: within {LIMIT} s", cpu <= LIMIT, f"{cpu:.2f} s of CPU")

    # halt ends the script that did the file, however deep, with status 0.
    for label, main in [("a done file", 'do %h.kel\nprint "main continued"\n'),
                        ("a loop over a done file", "forever [do %h.kel]\n")]:
        work = tempfile.mkdtemp(dir=root)
        write_script(os.path.join(work, "h.kel"), 'print "h"\nhalt\nprint "not reached"\n')
        write_script(os.path.join(work, "main.kel"), main)
        run = Run(work, "main.kel")
        run.finish()
        check(f"halt in {label}", (run.status, run.out) == (0, b"h\n(halted)\n"), f"{run.status} {run.out[-200:]!r}")


def main():
    root = tempfile.mkdtemp()
    os.chmod(root, 0o755)
    try:
        write_in_place_cases(root)
        ending_signal_cases(root)
        halt_cases(root)
    finally:
        for top, dirs, _ in os.walk(root):
            for d in dirs:
                os.chmod(os.path.join(top, d), 0o755)
        shutil.rmtree(root)
    conclude("signals and halts: ok")


main()
