"""Two processes writing one file at once: each write is whole.

Two writers write over a file with a second hard link (so that both write
it in place), and two appenders append to one file, each 4 MB (four
slices of a write), both processes pinned to one core. The first is slowed
down by strace (every slice it writes takes 10 ms more), and the second is
let go once the first's write has begun to land: without a lock the second
write would come whole between the first one's slices. Twenty times each:
every final file is one writer's whole content, on both names, and the
appends come out whole, one after the other, never interleaved. Without a
working strace both are let go at the same moment and the scheduler alone
makes them take turns.

Usage: writers_together.py KEL [--sanitized]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
from verdicts import check, conclude

KEL = os.path.realpath(sys.argv[1])
SANITIZED = "--sanitized" in sys.argv[2:]
SIZE = 4 << 20
ROUNDS = 20
PREFIX = b"the file before\n"
CORE = max(os.sched_getaffinity(0))
HANG = 600 if SANITIZED else 120  # seconds after which a step that should have landed is given up
STRACE = shutil.which("strace")

def strace_works():
    return bool(STRACE) and subprocess.run([STRACE, "-o", "/dev/null", "true"], capture_output=True).returncode == 0


def env():
    keep = ("PATH", "KEL_PLAIN", "KEL_GC_STRESS", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "HOME")
    return {k: v for k, v in os.environ.items() if k in keep}


def wait_until(landed):
    deadline = time.monotonic() + HANG
    while not landed() and time.monotonic() < deadline:
        time.sleep(0.001)


class Pair:
    """Two processes pinned to the same core, each writing (with [action])
    SIZE bytes of its letter at every line it is given; the first slowed
    down where strace can."""

    def __init__(self, work, action, slow):
        self.procs = []
        for letter in "ab":
            name = f"{action.replace('/', '-')}-{letter}.kel"
            with open(os.path.join(work, name), "w") as f:
                f.write(f"Kel []\nd: read/binary %{letter}.bin\nprint \"ready\"\n"
                        f"loop {ROUNDS} [input {action} %t d print \"done\"]\n")
            self.procs.append(subprocess.Popen([KEL, name], cwd=work, env=env(), stdin=subprocess.PIPE,
                                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                               preexec_fn=lambda: os.sched_setaffinity(0, {CORE})))
        self.said("ready")
        self.tracer = None
        if slow:
            self.tracer = subprocess.Popen([STRACE, "-f", "-p", str(self.procs[0].pid), "-o", "/dev/null",
                                            "-e", "inject=write,pwrite64:delay_exit=10000"],
                                           stderr=subprocess.PIPE, text=True)
            said = self.tracer.stderr.readline()
            check("strace attached", "attached" in said, said)

    def said(self, word):
        lines = [p.stdout.readline() for p in self.procs]
        check(f"both say {word}", lines == [word.encode() + b"\n"] * 2, repr(lines))
        return lines == [word.encode() + b"\n"] * 2

    def round(self, landed):
        """Lets the first write, and the second once [landed] says the
        first one's write has begun (at once without strace); whether both
        said they were done."""
        self.go(0)
        if self.tracer:
            wait_until(landed)
        self.go(1)
        return self.said("done")

    def go(self, n):
        self.procs[n].stdin.write(b"\n")
        self.procs[n].stdin.flush()

    def end(self):
        for p in self.procs:
            p.stdin.close()
            check("ended", p.wait() == 0, repr(p.stdout.read()))
        if self.tracer:
            self.tracer.wait()


def chunks(data):
    """[data] cut into pieces of SIZE bytes: the letter each is made of
    alone, or "mixed"."""
    out = []
    for at in range(0, len(data), SIZE):
        piece = data[at:at + SIZE]
        letter = piece[:1]
        out.append(letter.decode() if len(piece) == SIZE and piece.count(letter) == SIZE else "mixed")
    return out


def first_byte(path):
    with open(path, "rb") as f:
        return f.read(1)


def writers(work, slow):
    target, other = os.path.join(work, "t"), os.path.join(work, "t2")
    pair = Pair(work, "write", slow)
    for n in range(ROUNDS):
        with open(target, "wb") as f:
            f.write(PREFIX)
        os.link(target, other)
        if not pair.round(lambda: first_byte(target) == b"a"):
            break
        got = open(target, "rb").read()
        check(f"writers, round {n}: one writer's whole content",
              len(got) == SIZE and chunks(got) in (["a"], ["b"]), f"{len(got)} bytes: {chunks(got)}")
        check(f"writers, round {n}: both names alike", open(other, "rb").read() == got)
        os.remove(target)
        os.remove(other)
    pair.end()


def appenders(work, slow):
    target = os.path.join(work, "t")
    pair = Pair(work, "write/append", slow)
    for n in range(ROUNDS):
        with open(target, "wb") as f:
            f.write(PREFIX)
        if not pair.round(lambda: os.stat(target).st_size > len(PREFIX)):
            break
        got = open(target, "rb").read()
        pieces = chunks(got[len(PREFIX):])
        check(f"appenders, round {n}: each append whole", got.startswith(PREFIX) and sorted(pieces) == ["a", "b"],
              f"{len(got)} bytes: {pieces}")
        os.remove(target)
    pair.end()


def main():
    slow = strace_works()
    if not slow:
        print("strace is missing or may not trace here: the scheduler alone makes the writers take turns")
    # In memory where there is a file system there: the syncs cost nothing.
    shm = "/dev/shm" if os.access("/dev/shm", os.W_OK | os.X_OK) else None
    work = tempfile.mkdtemp(dir=shm)
    try:
        for letter in "ab":
            with open(os.path.join(work, f"{letter}.bin"), "wb") as f:
                f.write(letter.encode() * SIZE)
        writers(work, slow)
        appenders(work, slow)
    finally:
        shutil.rmtree(work)
    conclude("writers together: ok")


main()
