"""Two processes writing one file at once: each write is whole.

Two writers write 8 MB each over a file with a second hard link (so that
both write it in place), and two appenders append 8 MB each to one file
(eight slices of a write each, more than a turn of the scheduler takes),
both processes pinned to one core and let go at the same moment, so that
the scheduler cuts their writes short and makes them take turns. Twenty
times each: every final file is one writer's whole content, on both names,
and the appends come out whole, one after the other, never interleaved.

Usage: writers_together.py KEL [--sanitized]
"""
import os
import shutil
import subprocess
import sys
import tempfile

KEL = os.path.realpath(sys.argv[1])
SANITIZED = "--sanitized" in sys.argv[2:]
SIZE = (8 << 20) // (4 if SANITIZED else 1)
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


def together(work, scripts):
    """Runs the scripts, each pinned to the same core, and lets them go on
    at once when all are ready; their statuses and outputs."""
    procs = []
    for name, text in scripts.items():
        with open(os.path.join(work, name), "w") as f:
            f.write("Kel []\n" + text)
        procs.append(subprocess.Popen([KEL, name], cwd=work, env=env(), stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                      preexec_fn=lambda: os.sched_setaffinity(0, {CORE})))
    said = [p.stdout.readline() for p in procs]
    check("ready", said == [b"ready\n"] * len(procs), repr(said))
    for p in procs:
        p.stdin.write(b"\n")
        p.stdin.close()
    return [(p.wait(), p.stdout.read()) for p in procs]


def script(action, letter):
    """Reads the data, says it is ready, waits for a line, then [action]s it."""
    return f'd: read/binary %{letter}.bin\nprint "ready"\ninput\n{action} %t d\n'


def chunks(data):
    """[data] cut into pieces of SIZE bytes: the letter each is made of
    alone, or "mixed"."""
    out = []
    for at in range(0, len(data), SIZE):
        piece = data[at:at + SIZE]
        letter = piece[:1]
        out.append(letter.decode() if len(piece) == SIZE and piece.count(letter) == SIZE else "mixed")
    return out


def writers(work, n):
    target, other = os.path.join(work, "t"), os.path.join(work, "t2")
    with open(target, "wb") as f:
        f.write(PREFIX)
    os.link(target, other)
    ends = together(work, {f"w{letter}.kel": script("write", letter) for letter in "ab"})
    check(f"writers, round {n}: both succeed", [s for s, _ in ends] == [0, 0], repr(ends))
    got = open(target, "rb").read()
    check(f"writers, round {n}: one writer's whole content", len(got) == SIZE and chunks(got) in (["a"], ["b"]),
          f"{len(got)} bytes: {chunks(got)}")
    check(f"writers, round {n}: both names alike", open(other, "rb").read() == got)
    os.remove(target)
    os.remove(other)


def appenders(work, n):
    target = os.path.join(work, "t")
    with open(target, "wb") as f:
        f.write(PREFIX)
    ends = together(work, {f"a{letter}.kel": script("write/append", letter) for letter in "ab"})
    check(f"appenders, round {n}: both succeed", [s for s, _ in ends] == [0, 0], repr(ends))
    got = open(target, "rb").read()
    pieces = chunks(got[len(PREFIX):])
    check(f"appenders, round {n}: each append whole", got.startswith(PREFIX) and sorted(pieces) == ["a", "b"],
          f"{len(got)} bytes: {pieces}")
    os.remove(target)


def main():
    # In memory where there is a file system there: the turns the writers
    # take do not hang on the disk, and the syncs cost nothing.
    shm = "/dev/shm" if os.access("/dev/shm", os.W_OK | os.X_OK) else None
    work = tempfile.mkdtemp(dir=shm)
    try:
        for letter in "ab":
            with open(os.path.join(work, f"{letter}.bin"), "wb") as f:
                f.write(letter.encode() * SIZE)
        for n in range(ROUNDS):
            writers(work, n)
            appenders(work, n)
    finally:
        shutil.rmtree(work)
    if failures:
        print(f"{len(failures)} failed")
        sys.exit(1)
    print("writers together: ok")


main()
