"""A file that a write replaces holds its old content or its new one after
a power cut, never nothing.

- Every road that replaces a file (write, save, the console's save of its
  settings and history) syncs the new file before it renames it over the
  old one, and syncs the folder after the rename, in that order (seen by
  strace with the paths of the descriptors). A new file replaces nothing
  and is not synced at all: work that makes many files pays nothing.
- A power cut, where the machine allows one (root, a loop device, ext4):
  a small ext4 file system mounted with noauto_da_alloc (so that a rename
  gets no flush of its own, as on file systems without ext4's rename
  rule) has a file written, a file saved and the console's settings saved
  by one console session; then the journal is committed without the data
  (as its timer would a few seconds later) and the file system is shut
  down without writing anything more. Mounted again, each of the three
  holds its old content or its new one. Said and skipped elsewhere.

Usage: replaced_files.py KEL
"""
import fcntl
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
from verdicts import check, conclude

KEL = os.path.realpath(sys.argv[1])
STRACE = shutil.which("strace")

def env_for(home):
    keep = ("PATH", "KEL_PLAIN", "KEL_GC_STRESS", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")
    env = {k: v for k, v in os.environ.items() if k in keep}
    env["HOME"] = home
    return env


def console(home, cwd, lines, prefix=()):
    """A console session fed [lines] through a pipe, ending with quit (which
    saves the settings and history)."""
    return subprocess.run(list(prefix) + [KEL], cwd=cwd, env=env_for(home), input=lines + b"q\n",
                          capture_output=True)


def script(home, cwd, text, prefix=()):
    with open(os.path.join(cwd, "w.kel"), "w") as f:
        f.write("Kel []\n" + text + "\n")
    return subprocess.run(list(prefix) + [KEL, "w.kel"], cwd=cwd, env=env_for(home), capture_output=True)


def put(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def settings_file(home):
    return os.path.join(home, ".kel", "Kel-Console", "console-cfg.kel")


OLD = b"the old content\n" * 4096
NEW_TEXT = 'append/dup copy "" "the new content^/" 8192'
# Piped lines go to no history: one put there makes the settings new.
NEW_HISTORY = 'insert system/console/history "a line of the new history"'

# ---- the order of the calls ----

RENAME = re.compile(r'renameat2?\(\d+<([^>]*)>, "([^"]+)", \d+<[^>]*>, "([^"]+)"(?:, \w+)?\) = 0')
SYNC = re.compile(r"(fsync|fdatasync)\(\d+<([^>]*)>\) = 0")


def strace_works():
    return bool(STRACE) and subprocess.run([STRACE, "-o", "/dev/null", "true"], capture_output=True).returncode == 0


def synced_around(log, name):
    """For the replacement of the file [name] in the trace [log]: whether
    its new file was synced before the rename, and its folder after."""
    lines = log.splitlines()
    for i, line in enumerate(lines):
        m = RENAME.search(line)
        if not m or m.group(3) != name:
            continue
        folder, temp = m.group(1), m.group(2)
        synced = [SYNC.search(x) for x in lines]
        before = any(s and s.group(2) == f"{folder}/{temp}" for s in synced[:i])
        after = any(s and s.group(1) == "fsync" and s.group(2) == folder for s in synced[i + 1:])
        return before, after
    return None


def traced(run):
    """The fsync, fdatasync and rename calls of [run] (given the strace
    prefix), with the paths of their descriptors."""
    fd, log = tempfile.mkstemp()
    os.close(fd)
    run([STRACE, "-f", "-qq", "-y", "-o", log, "-e", "trace=fsync,fdatasync,renameat,renameat2"])
    try:
        with open(log) as f:
            return f.read()
    finally:
        os.unlink(log)


def order_cases(root):
    home = tempfile.mkdtemp(dir=root)
    work = tempfile.mkdtemp(dir=root)
    console(home, work, b"")  # the settings made: the next save replaces them
    put(os.path.join(work, "t"), OLD)
    put(os.path.join(work, "s"), OLD)
    # label, the run (given a prefix), the file's name in its folder.
    roads = [
        ("write", lambda p: script(home, work, f"write %t {NEW_TEXT}", p), "t"),
        ("save", lambda p: script(home, work, "save %s [the new content]", p), "s"),
        ("the settings and history", lambda p: console(home, work, b"1 + 1\n", p), "console-cfg.kel"),
    ]
    for label, run, name in roads:
        found = synced_around(traced(run), name)
        check(f"{label}: replaced by a rename", found is not None)
        if found:
            check(f"{label}: the new file synced before the rename", found[0])
            check(f"{label}: the folder synced after the rename", found[1])
    log = traced(lambda p: script(home, work, f"write %n {NEW_TEXT}", p))
    check("a new file: made", read(os.path.join(work, "n")) is not None)
    check("a new file: nothing synced", not SYNC.search(log), log)


# ---- a power cut ----

EXT4_IOC_SHUTDOWN = 0x8004587D  # _IOR('X', 125, __u32)
EXT4_GOING_FLAGS_NOLOGFLUSH = 2  # down at once: neither data nor journal written


def run_quietly(*argv):
    return subprocess.run(argv, capture_output=True).returncode == 0


def power_cut(root):
    if os.geteuid() != 0 or not shutil.which("mkfs.ext4"):
        print("skipped the power cut: it needs root and mkfs.ext4")
        return
    image, mnt = os.path.join(root, "image"), os.path.join(root, "mnt")
    os.mkdir(mnt)
    with open(image, "wb") as f:
        f.truncate(64 << 20)
    if not run_quietly("mkfs.ext4", "-q", "-F", image) or \
            not run_quietly("mount", "-o", "loop,noauto_da_alloc", image, mnt):
        print("skipped the power cut: no ext4 file system on a loop device may be mounted here")
        return
    home, work = os.path.join(mnt, "home"), os.path.join(mnt, "work")
    files = {"written": os.path.join(work, "t"), "saved": os.path.join(work, "s"), "settings": settings_file(home)}
    try:
        os.mkdir(home, 0o700)
        os.mkdir(work)
        console(home, work, b"")
        put(files["written"], OLD)
        put(files["saved"], OLD)
        os.sync()
        old = {k: read(p) for k, p in files.items()}
        done = console(home, work, f"write %t {NEW_TEXT}\nsave %s [the new content]\n{NEW_HISTORY}\n".encode())
        check("power cut: the session ran", done.returncode == 0, repr(done.stdout[-300:] + done.stderr[-300:]))
        new = {k: read(p) for k, p in files.items()}
        # The journal's commit of the renames, which its timer would make
        # a few seconds later, before the data of the files is written.
        commit = os.open(os.path.join(mnt, "other"), os.O_WRONLY | os.O_CREAT)
        os.write(commit, b"x")
        os.fsync(commit)
        os.close(commit)
        top = os.open(mnt, os.O_RDONLY)
        try:
            fcntl.ioctl(top, EXT4_IOC_SHUTDOWN, struct.pack("I", EXT4_GOING_FLAGS_NOLOGFLUSH))
        except OSError as e:
            print(f"skipped the power cut: the file system cannot be shut down here ({e})")
            return
        finally:
            os.close(top)
    finally:
        run_quietly("umount", mnt)
    if not run_quietly("mount", "-o", "loop", image, mnt):
        check("power cut: the file system mounts again", False)
        return
    try:
        for k, p in files.items():
            got = read(p)
            check(f"power cut: the {k} file old or new", got in (old[k], new[k]),
                  f"{len(got) if got is not None else 'no'} bytes; old {len(old[k])}, new {len(new[k])}")
        check("power cut: the new content differs from the old", all(old[k] != new[k] for k in files))
    finally:
        run_quietly("umount", mnt)


def main():
    root = tempfile.mkdtemp()
    try:
        if strace_works():
            order_cases(root)
        else:
            print("skipped the order of the calls: strace is missing or may not trace here")
        power_cut(root)
    finally:
        shutil.rmtree(root)
    conclude("replaced files: ok")


main()
