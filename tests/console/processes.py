"""What /proc tells of processes, for the tests that watch the program and
the processes it starts."""
import os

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
