"""Two processes writing one file at once: each write is whole.

Two writers write 20 MB each over a file with a second hard link (so that
both write it in place), and two appenders append 20 MB each to one file
(twenty slices of a write each, more than a turn of the scheduler takes),
both processes pinned to one core and let go at the same moment (a line
of input to each), so that the scheduler cuts their writes short and
makes them take turns. Twenty times each: every final file is one
writer's whole content, on both names, and the appends come out whole,
one after the other, never interleaved.

Usage: writers_together.py KEL [--sanitized]
"""
import os
import shutil
import subprocess
import sys
import tempfile

KEL = os.path.realpath(sys.argv[1])
SANITIZED = "--sanitized" in sys.argv[2:]
SIZE = (20 << 20) // (4 if SANITIZED else 1)
ROUNDS = 20
PREFIX = b"the file before\n"
CORE = max(os.sched_getaffinity(0))

failures = []


def check(what, ok, detail=""):
    if not ok:
        failures.append(what)
        print(f"FAIL {what} {detail}")


def env():
    keep = ("PATH", "KEL_PLAIN", "KEL_GC_STRESS", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "HOME")
    return {k: v for k, v in os.environ.items() if k in keep}


class Pair:
    """Two processes pinned to the same core, each writing (with [action])
    SIZE bytes of its letter at every line it is given."""

    def __init__(self, work, action):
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

    def said(self, word):
        lines = [p.stdout.readline() for p in self.procs]
        check(f"both say {word}", lines == [word.encode() + b"\n"] * 2, repr(lines))
        return lines == [word.encode() + b"\n"] * 2

    def round(self):
        """Lets both write at once; whether both said they were done."""
        for p in self.procs:
            p.stdin.write(b"\n")
            p.stdin.flush()
        return self.said("done")

    def end(self):
        for p in self.procs:
            p.stdin.close()
            check("ended", p.wait() == 0, repr(p.stdout.read()))


def chunks(data):
    """[data] cut into pieces of SIZE bytes: the letter each is made of
    alone, or "mixed"."""
    out = []
    for at in range(0, len(data), SIZE):
        piece = data[at:at + SIZE]
        letter = piece[:1]
        out.append(letter.decode() if len(piece) == SIZE and piece.count(letter) == SIZE else "mixed")
    return out


def writers(work):
    target, other = os.path.join(work, "t"), os.path.join(work, "t2")
    pair = Pair(work, "write")
    for n in range(ROUNDS):
        with open(target, "wb") as f:
            f.write(PREFIX)
        os.link(target, other)
        if not pair.round():
            break
        got = open(target, "rb").read()
        check(f"writers, round {n}: one writer's whole content",
              len(got) == SIZE and chunks(got) in (["a"], ["b"]), f"{len(got)} bytes: {chunks(got)}")
        check(f"writers, round {n}: both names alike", open(other, "rb").read() == got)
        os.remove(target)
        os.remove(other)
    pair.end()


def appenders(work):
    target = os.path.join(work, "t")
    pair = Pair(work, "write/append")
    for n in range(ROUNDS):
        with open(target, "wb") as f:
            f.write(PREFIX)
        if not pair.round():
            break
        got = open(target, "rb").read()
        pieces = chunks(got[len(PREFIX):])
        check(f"appenders, round {n}: each append whole", got.startswith(PREFIX) and sorted(pieces) == ["a", "b"],
              f"{len(got)} bytes: {pieces}")
        os.remove(target)
    pair.end()


def main():
    # In memory where there is a file system there: the turns the writers
    # take do not hang on the disk, and the syncs cost nothing.
    shm = "/dev/shm" if os.access("/dev/shm", os.W_OK | os.X_OK) else None
    work = tempfile.mkdtemp(dir=shm)
    try:
        for letter in "ab":
            with open(os.path.join(work, f"{letter}.bin"), "wb") as f:
                f.write(letter.encode() * SIZE)
        writers(work)
        appenders(work)
    finally:
        shutil.rmtree(work)
    if failures:
        print(f"{len(failures)} failed")
        sys.exit(1)
    print("writers together: ok")


main()
