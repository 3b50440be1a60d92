"""Writes that fail at any step lose nothing and say so.

Each case makes one system call of a write fail (strace's fault injection),
one step at a time, on every road a write can take: a file with a second
hard link written over in place, one in a folder that takes no new file,
one whose copy cannot be given its owner, an append (to a file, and one
that makes it), a write at a position, and the replacement through a
temporary file. Whatever step fails, the write either reports the failure
with the old content whole (every link of it) or succeeds with the new
content, and leaves no temporary behind; never the new content with an
error. A failed look at the file (its stat) is one of the steps: it must
not be taken for a missing file.

Then SIGTERM comes at each opening of a file during a write and during the
console's first save of its settings: no temporary file is left. And the
first save of the settings fails at each step, or is ended by SIGTERM or
SIGKILL there: the settings file is then missing or whole, never empty or
cut.

The program stops just before the write, waiting for a line of input;
strace attaches to it there, so that only the write's own calls are
counted and broken, and the line lets it go on. Under the sanitizers only
the first and the last call of each step are broken. The cases that need
a second user run as user 65534 when started as root (setpriv), and say
they are skipped otherwise. Without a working strace (ptrace refused),
everything is said to be skipped.

Usage: write_faults.py KEL [--sanitized]
"""
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from other_user import OTHER, OTHER_ID, can_act_as_other, program_for
from verdicts import check, conclude

KEL = os.path.realpath(sys.argv[1])
SANITIZED = "--sanitized" in sys.argv[2:]
STRACE = shutil.which("strace")
SECOND_USER = can_act_as_other()
HANG = 600 if SANITIZED else 120  # seconds after which a run that should have ended is stopped

def strace_works():
    if not STRACE:
        return False
    return subprocess.run([STRACE, "-f", "-o", "/dev/null", "true"], capture_output=True).returncode == 0


# ---- the roads of a write ----

# Old content longer than the new, so that a write in place both writes over
# and cuts off; both pass a slice (1 MiB), so that each is written in parts.
OLD = b"o" * 1_500_000 + b"the old tail"
NEW = b"N" * 1_200_000
SEEK = 100
MAKE_DATA = f"data: append/dup copy #{{}} #{{4E}} {len(NEW)}\n"


def place_file(work, uid=None, perms=0o644):
    with open(os.path.join(work, "t"), "wb") as f:
        f.write(OLD)
    if uid is not None:
        os.chown(os.path.join(work, "t"), uid, uid)
    os.chmod(os.path.join(work, "t"), perms)


def linked(work):
    place_file(work)
    os.link(os.path.join(work, "t"), os.path.join(work, "t2"))
    return None


def closed_folder(work):
    uid = OTHER_ID if SECOND_USER else None
    place_file(work, uid)
    if uid is not None:
        os.chown(work, uid, uid)
    os.chmod(work, 0o555)
    return uid


def foreign_owner(work):
    os.chown(work, OTHER_ID, OTHER_ID)
    place_file(work, perms=0o666)
    return OTHER_ID


def plain(work):
    place_file(work)
    return None


def nothing(work):
    return None


# label, place (makes the case in a folder; the user who writes, None for
# this one), the write, the content after it, whether the road can be taken
# here, the calls that may fail.
STEPS = ["newfstatat", "openat", "fcntl", "pread64", "fallocate", "pwrite64", "write", "ftruncate", "fdatasync",
         "fsync", "close", "renameat", "unlinkat"]
ROADS = [
    ("a file with a second link", linked, "write %t data", NEW, True),
    ("a folder that takes no new file", closed_folder, "write %t data", NEW, SECOND_USER or os.geteuid() != 0),
    ("a copy whose owner cannot be given", foreign_owner, "write %t data", NEW, SECOND_USER),
    ("an append", plain, "write/append %t data", OLD + NEW, True),
    ("an append that makes the file", nothing, "write/append %t data", NEW, True),
    ("a write at a position", plain, f"write/seek %t data {SEEK}", OLD[:SEEK] + NEW + OLD[SEEK + len(NEW):], True),
    ("a replacement", plain, "write %t data", NEW, True),
]


def script(write):
    """Makes the data, says it is ready, waits for a line, then writes."""
    return "Kel []\n" + MAKE_DATA + 'print "ready"\ninput\n' + write + "\n"


def home_for(root, uid):
    """A home of the user's own, made by a first run, so that no case makes
    the program's folders."""
    home = os.path.join(root, f"home-{uid}")
    if not os.path.exists(home):
        os.mkdir(home)
        if uid is not None:
            os.chown(home, uid, uid)
        subprocess.run(user_prefix(uid) + [program_for(KEL, uid, root), "--", os.devnull], env=env_for(home),
                       stdin=subprocess.DEVNULL, capture_output=True)
    return home


def user_prefix(uid):
    return OTHER if uid is not None else []


def env_for(home):
    keep = ("PATH", "KEL_PLAIN", "KEL_GC_STRESS", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")
    env = {k: v for k, v in os.environ.items() if k in keep}
    env["HOME"] = home
    return env


CALL = re.compile(r"^(\d+\s+)?(\w+)\(")


def calls_to_break(count):
    """Which of [count] calls of a step to break: each of them; under the
    sanitizers, whose runs take ten times as long, the first and the last."""
    if SANITIZED:
        return sorted({1, count}) if count else []
    return range(1, count + 1)


def count_calls(log, steps):
    """The calls of each of [steps] in a trace: {step: count}."""
    counts = {}
    for line in log.splitlines():
        m = CALL.match(line)
        if m and m.group(2) in steps:
            counts[m.group(2)] = counts.get(m.group(2), 0) + 1
    return counts


def run_paused(prefix, program, args, work, home, strace_args, first=b"", go=b"\n"):
    """Runs the program, given [first] as input, until it says "ready";
    attaches strace with [strace_args] to it; then gives it [go] and the
    end of its input. Its status and output."""
    proc = subprocess.Popen(prefix + [program] + args, cwd=work, env=env_for(home), stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = bytearray()

    def read():
        while chunk := proc.stdout.read1(65536):
            out.extend(chunk)
    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    proc.stdin.write(first)
    proc.stdin.flush()
    deadline = time.monotonic() + HANG
    while b"ready" not in out and proc.poll() is None and time.monotonic() < deadline:
        time.sleep(0.002)
    tracer = subprocess.Popen([STRACE, "-f", "-p", str(proc.pid)] + strace_args, stderr=subprocess.PIPE,
                              text=True)
    said = tracer.stderr.readline()
    check("strace attached", "attached" in said, said)
    proc.stdin.write(go)
    proc.stdin.close()
    try:
        status = proc.wait(timeout=HANG)
    except subprocess.TimeoutExpired:
        proc.kill()
        status = "hung"
        proc.wait()
    tracer.wait()
    reader.join()
    return status, bytes(out)


def traced(prefix, program, args, work, home, steps, first=b"", go=b"\n"):
    """The calls of [steps] made after the pause: {step: count}."""
    log = os.path.join(tempfile.mkdtemp(dir=os.path.dirname(work)), "trace")
    run_paused(prefix, program, args, work, home, ["-o", log, "-e", "trace=" + ",".join(steps)], first, go)
    with open(log) as f:
        counts = count_calls(f.read(), steps)
    shutil.rmtree(os.path.dirname(log))
    return counts


def broken(fault, prefix, program, args, work, home, first=b"", go=b"\n"):
    """Runs the program with [fault] (an inject expression) after the pause;
    its status and output."""
    return run_paused(prefix, program, args, work, home, ["-o", "/dev/null", "-e", "inject=" + fault], first, go)


def make_case(root, place, write):
    work = tempfile.mkdtemp(dir=root)
    os.chmod(work, 0o755)
    with open(os.path.join(work, "w.kel"), "w") as f:
        f.write(script(write))
    os.chmod(os.path.join(work, "w.kel"), 0o644)
    uid = place(work)
    if uid is not None:
        os.chown(os.path.join(work, "w.kel"), uid, uid)
    return work, uid


def content(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def judge(label, fault, work, status, out, old, new):
    names = os.listdir(work)
    got = content(os.path.join(work, "t"))
    what = f"{label}, {fault}"
    brief = f"status {status}, {len(got) if got is not None else 'no'} bytes, output {out[-160:]!r}"
    check(f"{what}: ends, not crashes", 0 <= status < 128, brief)
    if status == 0:
        check(f"{what}: success with the new content", got == new, brief)
    else:
        check(f"{what}: failure with the old content", got == old, brief)
    if "t2" in names:
        check(f"{what}: both links alike", content(os.path.join(work, "t2")) == got, brief)
    left = [n for n in names if n.startswith(".#")]
    # A copy that could not be removed stays only with the failure said.
    check(f"{what}: no temporary left", not left or (status != 0 and "unlinkat" in fault), f"{left} {brief}")


def road_cases(root, pool):
    jobs = []
    for label, place, write, new, possible in ROADS:
        if not possible:
            print(f"skipped: {label} (needs a second user: root and setpriv)")
            continue
        work, uid = make_case(root, place, write)
        program, home, prefix = program_for(KEL, uid, root), home_for(root, uid), user_prefix(uid)
        steps = traced(prefix, program, ["w.kel"], work, home, STEPS)
        check(f"{label}: the write traced", sum(steps.values()) > 3, repr(steps))
        shutil.rmtree(work, ignore_errors=True)
        old = None if place is nothing else OLD
        for step, count in sorted(steps.items()):
            for n in calls_to_break(count):
                fault = f"{step}:error=EIO:when={n}"
                jobs.append(pool.submit(road_case, root, label, place, write, fault, old, new))
    return jobs


def road_case(root, label, place, write, fault, old, new):
    work, uid = make_case(root, place, write)
    status, out = broken(fault, user_prefix(uid), program_for(KEL, uid, root), ["w.kel"], work, home_for(root, uid))
    os.chmod(work, 0o755)
    judge(label, fault, work, status, out, old, new)
    shutil.rmtree(work, ignore_errors=True)


# ---- SIGTERM while a temporary file is made ----

def signal_cases(root, pool):
    """SIGTERM at each opening during a replacement: ended by it, the file
    old or new, no temporary left."""
    jobs = []
    place, write = plain, "write %t data"
    work, _ = make_case(root, place, write)
    home = home_for(root, None)
    opened = traced([], KEL, ["w.kel"], work, home, ["openat"]).get("openat", 0)
    shutil.rmtree(work, ignore_errors=True)
    check("SIGTERM: the openings traced", opened >= 2, repr(opened))
    for n in range(1, opened + 1):
        jobs.append(pool.submit(signal_case, root, n))
    return jobs


def signal_case(root, n):
    work, _ = make_case(root, plain, "write %t data")
    fault = f"openat:signal=SIGTERM:when={n}"
    status, out = broken(fault, [], KEL, ["w.kel"], work, home_for(root, None))
    names = os.listdir(work)
    check(f"{fault}: ended by the signal", status in (-15, 143), f"status {status} {out[-160:]!r}")
    check(f"{fault}: the file old or new", content(os.path.join(work, "t")) in (OLD, NEW))
    check(f"{fault}: no temporary left", not [n for n in names if n.startswith(".#")], repr(names))
    shutil.rmtree(work, ignore_errors=True)


# ---- the first save of the settings ----

# The console says it is ready, then quits at the line that lets it go.
CONSOLE_FIRST = b'print "ready"\n'
CONSOLE_GO = b"q\n"
SETTINGS_STEPS = ["openat", "write", "fsync", "close", "renameat", "fchmod"]


def settings_file(home):
    return os.path.join(home, ".kel", "Kel-Console", "console-cfg.kel")


def fresh_home(root):
    """A home whose settings folder exists without a settings file."""
    home = tempfile.mkdtemp(dir=root)
    subprocess.run([KEL, "--", os.devnull], env=env_for(home), stdin=subprocess.DEVNULL, capture_output=True)
    return home


def settings_cases(root, pool):
    home = fresh_home(root)
    steps = traced([], KEL, [], home, home, SETTINGS_STEPS, CONSOLE_FIRST, CONSOLE_GO)
    whole = content(settings_file(home))
    check("settings: a save without faults writes the file", whole is not None and whole.startswith(b"Kel ["),
          repr(whole))
    shutil.rmtree(home, ignore_errors=True)
    check("settings: the save traced", steps.get("openat", 0) >= 1 and "write" in steps, repr(steps))
    jobs = []
    for step, count in sorted(steps.items()):
        for n in calls_to_break(count):
            faults = [f"{step}:error=ENOSPC:when={n}", f"{step}:signal=SIGKILL:when={n}"]
            if step == "openat":
                faults.append(f"{step}:signal=SIGTERM:when={n}")
            for fault in faults:
                jobs.append(pool.submit(settings_case, root, fault, whole))
    return jobs


def settings_case(root, fault, whole):
    home = fresh_home(root)
    status, out = broken(fault, [], KEL, [], home, home, CONSOLE_FIRST, CONSOLE_GO)
    folder = os.path.dirname(settings_file(home))
    names = os.listdir(folder) if os.path.isdir(folder) else []
    got = content(settings_file(home))
    check(f"settings, {fault}: no file or a whole one", got is None or got == whole,
          f"status {status}, {got[:80] if got else got!r}")
    # Only SIGKILL, which no program hears, may leave one.
    check(f"settings, {fault}: no temporary left",
          "SIGKILL" in fault or not [n for n in names if n.startswith(".#")], repr(names))
    if "SIGTERM" in fault:
        check(f"settings, {fault}: ended by the signal", status in (-15, 143), f"status {status}")
    shutil.rmtree(home, ignore_errors=True)


def main():
    if not strace_works():
        print("skipped: strace is missing or may not trace here")
        return
    root = tempfile.mkdtemp()
    os.chmod(root, 0o755)
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(2, min(4, os.cpu_count() or 2))) as pool:
            jobs = road_cases(root, pool) + signal_cases(root, pool) + settings_cases(root, pool)
            for job in jobs:
                job.result()
        print(f"{len(jobs)} faults injected")
    finally:
        for top, dirs, _ in os.walk(root):
            for d in dirs:
                os.chmod(os.path.join(top, d), 0o755)
        shutil.rmtree(root)
    conclude("write faults: ok")


main()
