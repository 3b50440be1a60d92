"""A small job-control shell for terminal tests: runs one program as a
foreground job on its terminal and does what a shell does around a stop.

Started as the terminal's session leader (Session starts it so), it puts
the program in a process group of its own and gives it the terminal. When
the program stops, the shell takes the terminal back without touching its
modes (so a test sees the modes the program left), prints "[1]+ Stopped"
and reads commands from the terminal, one a line: "echo TEXT" prints TEXT,
"fg" prints the program's name and gives the terminal back to it with
SIGCONT. When the program ends, the shell prints "[job] exit STATUS" and
ends with that status.

It first prints "[job] pid PID", the program's process id.

With --behind, the program starts behind the shell, as "PROGRAM &" starts
it, and the shell reads commands at once, as a shell that edits its command
lines does: in raw mode of its own (no echo, no line mode, CR as it comes),
echoing what is typed itself, and putting back the modes it found before it
gives the terminal to the program ("fg").

With --own-modes the shell puts back the modes it started with whenever it
takes the terminal back, as interactive shells do, so that it reads its
lines whatever a stop that no program could see (SIGSTOP) left in force.

Usage: job_shell.py [--behind] [--own-modes] PROGRAM [ARG...]
"""
import os
import signal
import sys
import termios


def say(text):
    os.write(1, text.encode())


def read_line(editing):
    """One command line from the terminal, or None at its end; with
    [editing], read in raw mode of the shell's own, as a line editor reads."""
    if not editing:
        line = sys.stdin.readline()
        return line or None
    found = termios.tcgetattr(0)
    raw = termios.tcgetattr(0)
    raw[0] &= ~termios.ICRNL
    raw[3] &= ~(termios.ICANON | termios.ECHO)
    termios.tcsetattr(0, termios.TCSADRAIN, raw)
    line = b""
    while not line.endswith((b"\r", b"\n")):
        key = os.read(0, 1)
        if not key:
            return None
        os.write(1, key.replace(b"\r", b"\r\n"))
        line += key
    termios.tcsetattr(0, termios.TCSADRAIN, found)
    return line.decode()


def commands(pid, name, editing):
    """Reads commands until "fg", which gives the terminal back to the job."""
    while True:
        say("$ ")
        line = read_line(editing)
        if line is None:
            os.kill(pid, signal.SIGKILL)
            sys.exit(1)
        command = line.strip()
        if command == "fg":
            say(name + "\r\n")
            os.tcsetpgrp(0, pid)
            os.killpg(pid, signal.SIGCONT)
            return
        if command.startswith("echo "):
            say(command[5:] + "\r\n")


def main():
    argv = sys.argv[1:]
    behind = argv[:1] == ["--behind"]
    if behind:
        argv = argv[1:]
    own_modes = argv[:1] == ["--own-modes"]
    if own_modes:
        argv = argv[1:]
    modes = termios.tcgetattr(0)
    name = os.path.basename(argv[0])
    # The shell itself is never stopped by the terminal it hands around.
    for s in (signal.SIGTTOU, signal.SIGTTIN, signal.SIGTSTP):
        signal.signal(s, signal.SIG_IGN)
    pid = os.fork()
    if pid == 0:
        # The program takes the terminal itself too, before it runs, as
        # shells have it do: whichever of the two comes first, it never
        # starts in the background.
        os.setpgid(0, 0)
        if not behind:
            os.tcsetpgrp(0, os.getpid())
        for s in (signal.SIGTTOU, signal.SIGTTIN, signal.SIGTSTP):
            signal.signal(s, signal.SIG_DFL)
        os.execvp(argv[0], argv)
    os.setpgid(pid, pid)
    say("[job] pid %d\r\n" % pid)
    if behind:
        commands(pid, name, True)
    else:
        os.tcsetpgrp(0, pid)
    while True:
        _, status = os.waitpid(pid, os.WUNTRACED)
        if not os.WIFSTOPPED(status):
            os.tcsetpgrp(0, os.getpgrp())
            code = os.waitstatus_to_exitcode(status)
            say("[job] exit %d\r\n" % code)
            sys.exit(code if code >= 0 else 128 - code)
        os.tcsetpgrp(0, os.getpgrp())
        if own_modes:
            termios.tcsetattr(0, termios.TCSADRAIN, modes)
        say("[1]+ Stopped\r\n")
        commands(pid, name, behind)


if __name__ == "__main__":
    main()
