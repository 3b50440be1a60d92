"""What /proc tells of processes, for the tests that watch the program and
the processes it starts."""
import os
import platform

TICK = os.sysconf("SC_CLK_TCK")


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
