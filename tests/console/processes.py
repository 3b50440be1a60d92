"""What /proc tells of processes, for the tests that watch the program and
the processes it starts."""
import os
import platform
import subprocess
import threading

TICK = os.sysconf("SC_CLK_TCK")


# What a test passes on of its own environment to the program it starts:
# where programs are, and the switches of the run (plain road, collector
# stress, sanitizers).
KEPT = ("PATH", "KEL_PLAIN", "KEL_GC_STRESS", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")


class Gathered:
    """[command] started in [work] in a session of its own (no terminal, and
    a signal to its group reaches it alone), with the kept environment,
    HOME at [work] and [env] over it, [preexec] run in the child first; its
    output and errors gathered together as they come."""

    def __init__(self, command, work, env=None, preexec=None):
        environment = {k: v for k, v in os.environ.items() if k in KEPT}
        environment["HOME"] = work
        environment.update(env or {})
        self.proc = subprocess.Popen(command, cwd=work, env=environment, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True,
                                     preexec_fn=preexec)
        self.buffer = bytearray()
        self.reader = threading.Thread(target=self._gather, daemon=True)
        self.reader.start()

    def _gather(self):
        while chunk := os.read(self.proc.stdout.fileno(), 1 << 16):
            self.buffer += chunk

    def text(self):
        return bytes(self.buffer).decode(errors="replace")

    def gathered(self):
        """Once the program has ended: waits for the last of its output."""
        self.reader.join()
        self.proc.stdout.close()


def stat(pid):
    """The fields of /proc/[pid]/stat after the command's name (state,
    parent, process group, session, ...), or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None


def cpu_seconds(pid):
    """The CPU seconds the process [pid] has spent, its threads' together
    (a zombie's too)."""
    fields = stat(pid)
    return (int(fields[11]) + int(fields[12])) / TICK


def live(parent=None, group=None, session=None):
    """The processes that have not ended whose parent, process group and
    session are those given (None: any)."""
    wanted = [(1, parent), (2, group), (3, session)]
    found = []
    for name in os.listdir("/proc"):
        fields = name.isdigit() and stat(name)
        if fields and fields[0] not in "ZX" and all(v is None or int(fields[i]) == v for i, v in wanted):
            found.append(int(name))
    return found


def runs(name, session):
    """Whether a process named [name] runs in [session]."""
    for pid in live(session=session):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() == name:
                    return True
        except OSError:
            pass
    return False


# The numbers of the system calls a thread may be found waiting in, where
# they are known.
SYSCALLS = {"x86_64": {"openat": 257, "ppoll": 271}, "aarch64": {"openat": 56, "ppoll": 73}}.get(platform.machine())


def waits_in(pid, *calls):
    """Whether a thread of [pid] sleeps in one of the system calls named
    (on a machine whose numbers are not known here: true)."""
    if SYSCALLS is None:
        return True
    numbers = {SYSCALLS[c] for c in calls}
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            with open(f"/proc/{pid}/task/{task}/syscall") as f:
                number = f.read().split()[0]
            if state == "S" and number.isdigit() and int(number) in numbers:
                return True
    except OSError:
        pass
    return False
