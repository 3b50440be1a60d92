"""What another local user can reach of what the program keeps and writes.

The program runs as this user (the victim); a second local user (65534,
through setpriv) tries what such a user could: read the history, open a
write's temporary file while it exists, plant links in a shared sticky
directory, own the settings directory first, exchange a folder on the way
to it with one of their own while it is used. Started as root, every case
runs; as any other user, or where setpriv cannot drop root, the cases that
need a second user say they are skipped and the rest run. A child started
by call must hold no descriptor but its standard three.

Usage: local_users.py KEL KEL_TEST_SUPPORT_DIR
"""
import hashlib
import os
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time
import urllib.request

from other_user import OTHER, OTHER_ID, can_act_as_other

KEL = os.path.realpath(sys.argv[1])
SUPPORT = os.path.realpath(sys.argv[2])
# The temporary-file race: how long the victim keeps rewriting its file.
RACE_SECONDS = 2.0

failures = []


def check(what, got, want):
    if got != want:
        failures.append(what)
        print(f"FAIL {what}: got {got!r}, want {want!r}")


TWO_USERS = can_act_as_other()


def needs_other(case):
    if not TWO_USERS:
        print(f"skipped as a second user: {case} (needs root and setpriv)")
    return TWO_USERS


def as_other(code, *args, timeout=30):
    """Runs python [code] as the other user; its standard output."""
    run = subprocess.run(OTHER + [sys.executable, "-c", code, *args], capture_output=True, text=True,
                         timeout=timeout)
    return run.stdout.strip()


def other_can_read(path):
    return as_other("import sys\ntry: open(sys.argv[1]).read(); print('read')\nexcept OSError: print('denied')",
                    path) == "read"


def kel(work, script=None, stdin="", env=None, umask=None, as_other_user=False, pass_fds=()):
    """Runs the program in [work]: [script] (a file's text) or the console
    reading [stdin]; its output. Its home is [work]/home unless [env] says
    otherwise."""
    args = [KEL]
    if script is not None:
        path = os.path.join(work, "script.kel")
        with open(path, "w") as f:
            f.write("Kel []\n" + script)
        os.chmod(path, 0o644)
        args.append(path)
    base = {k: v for k, v in os.environ.items() if k in ("PATH", "KEL_PLAIN", "KEL_GC_STRESS", "ASAN_OPTIONS",
                                                          "UBSAN_OPTIONS", "LSAN_OPTIONS")}
    base.update(env if env is not None else {"HOME": os.path.join(work, "home")})
    prefix = OTHER if as_other_user else []
    run = subprocess.run(prefix + args, input=stdin, capture_output=True, text=True, cwd=work, env=base,
                         preexec_fn=(lambda: os.umask(umask)) if umask is not None else None, timeout=600,
                         pass_fds=pass_fds)
    return run.stdout + run.stderr


def mode(path):
    return oct(stat.S_IMODE(os.lstat(path).st_mode))


def owner(path):
    return os.lstat(path).st_uid


def subdir(work, name, perms=0o755, uid=None):
    path = os.path.join(work, name)
    os.mkdir(path)
    os.chmod(path, perms)
    if uid is not None:
        os.chown(path, uid, uid)
    return path


def write_file(path, text, perms=0o644, uid=None):
    with open(path, "w") as f:
        f.write(text)
    if uid is not None:
        os.chown(path, uid, uid)  # before the mode: a change of owner clears set-id bits
    os.chmod(path, perms)


# ---- the history: 0700 directories and a 0600 file, whatever the umask ----

HISTORY_LINE = 'insert system/console/history {token: "ghp_secret"}\n'


def history_cases(work):
    cfg_of = lambda home: os.path.join(home, ".kel", "Kel-Console", "console-cfg.kel")
    for n, (label, umask, old) in enumerate([("umask 022", 0o022, False), ("umask 0", 0o000, False),
                                             ("files of an older run, 0755 and 0644", 0o022, True)]):
        home = subdir(work, f"home-{n}")
        if old:
            os.makedirs(os.path.dirname(cfg_of(home)), 0o755)
            os.chmod(os.path.join(home, ".kel"), 0o755)
            write_file(cfg_of(home), 'Kel []\nhistory: ["old"]\n', 0o644)
        kel(work, stdin=HISTORY_LINE, env={"HOME": home}, umask=umask)
        cfg = cfg_of(home)
        check(f"history, {label}: modes", [mode(os.path.join(home, ".kel")), mode(os.path.dirname(cfg)), mode(cfg)],
              ["0o700", "0o700", "0o600"])
        check(f"history, {label}: saved", "ghp_secret" in open(cfg).read(), True)
        if needs_other(f"history, {label}: read by another user"):
            # The directories alone would stop a reader: open the file up to
            # see that its own mode does too.
            os.chmod(os.path.join(home, ".kel"), 0o711)
            os.chmod(os.path.dirname(cfg), 0o711)
            check(f"history, {label}: another user reads it", other_can_read(cfg), False)


# ---- the settings and cache directory: the user's own, or refused ----

# A copy of a script in the download cache that do-thru would run: the
# URL names a port nothing listens on, so only the copy could answer.
THRU_SCRIPT = """
insert system/console/history "victim-secret"
url: {URL}
print ["exists" exists-thru? url]
print ["ran" mold attempt [do-thru url]]
quit
"""


def dead_url():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return f"http://127.0.0.1:{port}/script.kel"


def thru_copy(cache_root, url):
    """Where the download cache keeps the copy of [url] (MD5 of its text)."""
    digits = hashlib.md5(url.encode()).hexdigest().upper()
    return os.path.join(cache_root, "cache", digits[:2], digits)


def plant(root, url, uid):
    """The other user's settings and cache directory, made before the victim's run."""
    for d in [root, os.path.join(root, "Kel-Console"), os.path.dirname(thru_copy(root, url))]:
        os.makedirs(d, exist_ok=True)
    for d in [root, os.path.join(root, "Kel-Console"), os.path.join(root, "cache"),
              os.path.dirname(thru_copy(root, url))]:
        os.chmod(d, 0o777)
        os.chown(d, uid, uid)
    write_file(os.path.join(root, "Kel-Console", "console-cfg.kel"), 'Kel []\nhistory: ["planted"]\n', 0o666, uid)
    write_file(thru_copy(root, url), 'Kel []\nprint "PLANTED RAN"\n', 0o666, uid)


def folder_cases(work):
    me = os.geteuid()
    tmp = subdir(work, "tmp", 0o1777)
    url = dead_url()
    script = THRU_SCRIPT.replace("{URL}", url)
    fallback = os.path.join(tmp, f".kel-{me}")

    # No home: a directory of the user's own in TMPDIR, made private.
    out = kel(work, script, env={"TMPDIR": tmp})
    check("no home: refused", "not private" in out, False)
    check("no home: modes", [mode(fallback), mode(os.path.join(fallback, "Kel-Console")),
                             mode(os.path.join(fallback, "cache")),
                             mode(os.path.join(fallback, "Kel-Console", "console-cfg.kel"))],
          ["0o700", "0o700", "0o700", "0o600"])
    check("no home: the cache was tried", "ran none" in out, True)
    if needs_other("no home: another user reads the history"):
        check("no home: another user reads the history",
              other_can_read(os.path.join(fallback, "Kel-Console", "console-cfg.kel")), False)

    # Directories the victim must refuse, and then run without.
    def refused(label, env, planted_root):
        out = kel(work, script, env=env)
        check(f"{label}: said", "not private to this user" in out, True)
        check(f"{label}: the planted copy ran", "PLANTED" in out, False)
        check(f"{label}: the URL was asked", "ran none" in out and "exists false" in out, True)
        cfg = os.path.join(planted_root, "Kel-Console", "console-cfg.kel")
        if os.path.exists(cfg):
            check(f"{label}: history written there", "victim-secret" in open(cfg).read(), False)

    refused("a home others may write", {"HOME": subdir(work, "home-shared", 0o777)}, os.path.join(work, "none"))

    own_open = os.path.join(subdir(work, "home-open"), ".kel")
    os.makedirs(os.path.join(own_open, "Kel-Console"))
    os.chmod(own_open, 0o777)
    refused("the user's own directory that others may write", {"HOME": os.path.dirname(own_open)}, own_open)

    if needs_other("directories another user made first"):
        shutil.rmtree(fallback)
        plant(fallback, url, OTHER_ID)
        refused("no home, another user's directory first", {"TMPDIR": tmp}, fallback)
        check("no home, another user's directory first: left as planted",
              open(thru_copy(fallback, url)).read(), 'Kel []\nprint "PLANTED RAN"\n')
        home = subdir(work, "home-theirs")
        plant(os.path.join(home, ".kel"), url, OTHER_ID)
        os.chmod(os.path.join(home, ".kel"), 0o755)
        refused("a home whose .kel another user owns", {"HOME": home}, os.path.join(home, ".kel"))
        # A link of theirs to a directory of the victim's own, private as it is.
        home = subdir(work, "home-link", 0o1777)
        mine = subdir(work, "mine", 0o700)
        subprocess.run(OTHER + ["ln", "-s", mine, os.path.join(home, ".kel")], check=True)
        refused("a .kel that is another user's link", {"HOME": home}, mine)


# ---- folders exchanged while they are used ----

# Exchanges two folders (renameat2 with RENAME_EXCHANGE) as fast as it can
# until the stop file appears; prints how many times it did.
EXCHANGER = """
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
a, b, stop = (arg.encode() for arg in sys.argv[1:4])
AT_FDCWD, RENAME_EXCHANGE = -100, 2
n = 0
while not os.path.exists(stop):
    if libc.renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) == 0:
        n += 1
print(n)
"""

# Saves the settings and reads and writes through the cache, round after
# round; says how many rounds read the planted copy.
EXCHANGE_VICTIM = """
read-url: READ-URL
write-url: WRITE-URL
settings: cli-console-ctx/settings
planted: 0
loop ROUNDS [
    settings/load-cfg
    insert system/console/history "victim-secret"
    attempt [settings/save-cfg]
    data: attempt [read-thru read-url]
    if all [string? data find data "PLANTED"] [planted: planted + 1]
    data: attempt [load-thru read-url]
    if find form :data "PLANTED" [planted: planted + 1]
    attempt [read-thru/update write-url]
]
print ["planted read" planted]
"""
# In the collector's stress mode each round takes seconds: fewer rounds.
EXCHANGE_ROUNDS = 20 if os.environ.get("KEL_GC_STRESS") else 150


def start_server():
    """The loopback HTTP server of the language tests; its address."""
    ports = subprocess.run([sys.executable, os.path.join(SUPPORT, "http_server.py")], capture_output=True,
                           text=True, check=True).stdout
    return "http://127.0.0.1:%s" % ports.strip("[]\n").split()[0]


def exchange_cases(work):
    """Another user exchanges a folder on the way to the settings and the
    cache with a folder of their own, over and over, while the program uses
    them: the .kel of a home others may write (every use refused), and the
    home itself in a folder others may write (the home is the user's, so
    the checks pass: only working in what was checked keeps the other
    user's folder out)."""
    if not needs_other("folders exchanged by another user"):
        return
    base = start_server()
    read_url, write_url = base + "/typed/text/plain/the-server", base + "/typed/text/plain/victim-copy"
    for name, home_mode in [("dot-kel", 0o777), ("home", 0o755)]:
        case = subdir(work, name)
        shared = subdir(case, "shared", 0o777 if name == "home" else 0o755)
        home = subdir(shared, "home", home_mode)
        kel_dir = subdir(home, ".kel", 0o700)
        target = os.path.join(case, "root-only")
        write_file(target, "root-only", 0o600)
        # Theirs stands in for the home or for its .kel: a link where the
        # settings go, a copy where the cache keeps read-url's.
        mine = home if name == "home" else kel_dir
        theirs = subdir(os.path.dirname(mine), "theirs", 0o777, OTHER_ID)
        planted = subdir(theirs, ".kel", 0o777, OTHER_ID) if name == "home" else theirs
        subdir(planted, "Kel-Console", 0o777, OTHER_ID)
        subprocess.run(OTHER + ["ln", "-s", target, os.path.join(planted, "Kel-Console", "console-cfg.kel")],
                       check=True)
        copy = thru_copy(planted, read_url)
        for d in [os.path.join(planted, "cache"), os.path.dirname(copy)]:
            subdir(os.path.dirname(d), os.path.basename(d), 0o777, OTHER_ID)
        write_file(copy, 'Kel [] "PLANTED"', 0o666, OTHER_ID)

        stop = os.path.join(case, "stop")
        exchanger = subprocess.Popen(OTHER + [sys.executable, "-c", EXCHANGER, mine, theirs, stop],
                                     stdout=subprocess.PIPE, text=True)
        script = (EXCHANGE_VICTIM.replace("READ-URL", read_url).replace("WRITE-URL", write_url)
                  .replace("ROUNDS", str(EXCHANGE_ROUNDS)))
        out = kel(case, script, env={"HOME": os.path.join(shared, "home")})
        open(stop, "w").close()
        exchanges = int(exchanger.communicate(timeout=60)[0])
        print(f"exchanging {name}: {exchanges} exchanges")
        check(f"exchanging {name}: exchanged meanwhile", exchanges > 0, True)
        check(f"exchanging {name}: planted copies read",
              [line for line in out.splitlines() if line.startswith("planted")], ["planted read 0"])
        check(f"exchanging {name}: the file behind the planted link", [mode(target), open(target).read()],
              ["0o600", "root-only"])
        # Whichever name each has now, the other user's folder holds
        # nothing of this user's.
        theirs_now = next(p for p in (mine, theirs) if owner(p) == OTHER_ID)
        check(f"exchanging {name}: this user's files in the other user's folder",
              [os.path.join(d, f) for d, dirs, files in os.walk(theirs_now) for f in files + dirs
               if os.lstat(os.path.join(d, f)).st_uid != OTHER_ID], [])
        mine_now = next(p for p in (mine, theirs) if owner(p) != OTHER_ID)
        if name == "dot-kel":
            # The home is no place for a private folder: nothing is kept.
            check(f"exchanging {name}: refused", ["not private to this user" in out, os.listdir(mine_now)],
                  [True, []])
        else:
            # Between the exchanges the settings still reach their own file.
            cfg = os.path.join(mine_now, ".kel", "Kel-Console", "console-cfg.kel")
            check(f"exchanging {name}: the settings saved", "victim-secret" in open(cfg).read(), True)
    urllib.request.urlopen(base + "/quit").read()


# ---- a write's temporary file: never open to another user ----

RACE_WRITER = """
t0: now/precise
n: 0
until [
    write %race/secret.txt "the new secret"
    n: n + 1
    (difference now/precise t0) > {SECONDS}
]
print ["rewrites" n]
"""

# Opens every temporary it sees beside the file until the victim is done;
# prints how many it saw and how many it could open.
RACE_READER = """
import os, sys, time
folder, stop = sys.argv[1], sys.argv[2]
seen = opened = 0
names = set()
while not os.path.exists(stop):
    for name in os.listdir(folder):
        if not name.startswith(".#"):
            continue
        if name not in names:
            names.add(name)
            seen += 1
        try:
            with open(os.path.join(folder, name)) as f:
                opened += 1
        except OSError:
            pass
print(seen, opened)
"""


def temporary_cases(work):
    if not needs_other("a write's temporary file opened by another user"):
        return
    race = subdir(work, "race")
    secret = os.path.join(race, "secret.txt")
    write_file(secret, "the old secret", 0o600)
    stop = os.path.join(work, "race-done")
    reader = subprocess.Popen(OTHER + [sys.executable, "-c", RACE_READER, race, stop], stdout=subprocess.PIPE,
                              text=True)
    time.sleep(0.2)
    out = kel(work, RACE_WRITER.replace("{SECONDS}", f"0:00:{RACE_SECONDS:02.0f}"))
    open(stop, "w").close()
    seen, opened = map(int, reader.communicate(timeout=60)[0].split())
    print(f"temporary files: {out.strip()}, seen by the other user {seen}, opened {opened}")
    check("temporary files opened by another user", opened, 0)
    check("the file after the rewrites", [mode(secret), open(secret).read()], ["0o600", "the new secret"])

    # A replaced file keeps its owner and its mode, set-user-id bit and all.
    theirs = os.path.join(race, "theirs")
    write_file(theirs, "x", 0o4750, OTHER_ID)
    kel(work, "write %race/theirs {y}\n")
    check("a replaced file of another user's", [owner(theirs), mode(theirs), open(theirs).read()],
          [OTHER_ID, "0o4750", "y"])


# ---- links in a shared sticky directory ----

# Each write of the table through each way of writing; prints one word a
# case: ok, or the error's id (call's -1 as failed).
LINK_WRITER = """
ways: [
    write [write path "new"]
    append [write/append path "new"]
    seek [write/seek path "new" 0]
    save [save path "new"]
    call [call/wait/output "echo new" path]
]
foreach path [{PATHS}] [
    foreach [way code] ways [
        set/any 'r try code
        prin rejoin [way ":" case [error? :r [r/id] all [integer? :r r <> 0] ['failed] true ['ok]] " "]
    ]
    print ""
]
"""


def link_cases(work):
    if not needs_other("links in a shared sticky directory"):
        return
    subdir(work, "shared", 0o1777)
    subdir(work, "shared-theirs", 0o1777, OTHER_ID)
    private = subdir(work, "private", 0o700)
    at = lambda name: os.path.join(work, name)
    for name in ["root-only", "mine", "via-owner"]:
        write_file(os.path.join(private, name), "old", 0o600)
    planted = lambda target, link: subprocess.run(OTHER + ["ln", "-s", target, at(link)], check=True)
    planted(at("private/root-only"), "shared/report")
    planted(at("private/made-by-link"), "shared/dangling")
    planted(at("private"), "shared/dir")
    os.symlink(at("private/mine"), at("shared/mine"))
    planted(at("private/via-owner"), "shared-theirs/theirs")
    # (the path written, whether the writer may follow its links)
    rows = [("shared/report", False),      # another user's link to a root-only file
            ("shared/dangling", False),    # another user's link to no file yet
            ("shared/dir/report", False),  # another user's link on the way
            ("shared/mine", True),         # the writer's own link
            ("shared-theirs/theirs", True)]  # the link of the directory's owner
    out = kel(work, LINK_WRITER.replace("{PATHS}", " ".join("%" + r[0] for r in rows))).splitlines()
    for (name, allowed), line in zip(rows, out + [""] * len(rows)):
        want = " ".join(f"{w}:{'ok' if allowed else ('failed' if w == 'call' else 'cannot-open')}"
                        for w in ["write", "append", "seek", "save", "call"])
        check(f"writing {name}", line.strip(), want)
    check("the root-only file", open(at("private/root-only")).read(), "old")
    check("the dangling link's target", os.path.exists(at("private/made-by-link")), False)
    check("the files the links may reach", ["new" in open(at("private/" + f)).read() for f in ["mine", "via-owner"]],
          [True, True])

    # The other user writes through a link of the directory's owner.
    write_file(at("their-file"), "old", 0o644, OTHER_ID)
    os.symlink(at("their-file"), at("shared/for-them"))
    their_home = subdir(work, "their-home", 0o700, OTHER_ID)
    out = kel(work, "write %shared/for-them {new} print {done}\n", env={"HOME": their_home}, as_other_user=True)
    check("the other user through the directory owner's link", [out.strip(), open(at("their-file")).read()],
          ["done", "new"])


# ---- call: a child holds its standard descriptors alone ----

FD_LISTER = ("import os; print(sorted(int(f) for f in os.listdir('/proc/self/fd') "
             "if int(f) > 2 and os.path.exists('/proc/self/fd/' + f)))")

CALL_SCRIPT = """
ports: copy ""
call/wait/output {python3 "SUPPORT/http_server.py"} ports
ports: do ports
base: rejoin ["http://127.0.0.1:" ports/1]
read to url! append copy base "/counter"
out: copy ""
call/wait/output {PYTHON -c "LISTER"} out
print ["child" out]
attempt [read to url! append copy base "/quit"]
"""


def call_cases(work):
    # A descriptor the program got from its own parent, not close-on-exec,
    # must not reach its children either.
    r, w = os.pipe()
    os.set_inheritable(r, True)
    script = (CALL_SCRIPT.replace("SUPPORT", SUPPORT).replace("PYTHON", sys.executable)
              .replace("LISTER", FD_LISTER))
    out = kel(work, script, pass_fds=(r,))
    os.close(r)
    os.close(w)
    check("descriptors of a child of call", [l.strip() for l in out.splitlines() if l.startswith("child")],
          ["child []"])


def main():
    work = tempfile.mkdtemp(prefix="kel-users-")
    os.chmod(work, 0o755)
    try:
        for cases in (history_cases, folder_cases, exchange_cases, temporary_cases, link_cases, call_cases):
            part = os.path.join(work, cases.__name__)
            os.mkdir(part)
            os.chmod(part, 0o755)
            cases(part)
    finally:
        shutil.rmtree(work)
    if failures:
        print(f"{len(failures)} failed")
        sys.exit(1)
    print("all passed")


main()
