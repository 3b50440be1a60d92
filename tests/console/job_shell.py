"""A small job-control shell for terminal tests: runs one program as a
foreground job on its terminal and does what a shell does around a stop.

Started as the terminal's session leader (Session starts it so), it puts
the program in a process group of its own and gives it the terminal. When
the program stops, the shell takes the terminal back without touching its
modes (so a test sees the modes the program left), prints "[1]+ Stopped"
and reads commands from the terminal, one a line: "echo TEXT" prints TEXT,
"fg" prints the program's name and gives the terminal back to it with
SIGCONT. When the program ends, the shell prints "[job] exit STATUS" and
ends with that status. With --own-modes the shell puts back the modes it
started with whenever it takes the terminal back, as interactive shells
do, so that it reads its lines whatever a stop that no program could see
(SIGSTOP) left in force.

It first prints "[job] pid PID", the program's process id.

Usage: job_shell.py [--own-modes] PROGRAM [ARG...]
"""
import os
import signal
import sys
import termios


def say(text):
    os.write(1, text.encode())


def main():
    argv = sys.argv[1:]
    own_modes = argv[:1] == ["--own-modes"]
    if own_modes:
        argv = argv[1:]
    modes = termios.tcgetattr(0)
    # The shell itself is never stopped by the terminal it hands around.
    for s in (signal.SIGTTOU, signal.SIGTTIN, signal.SIGTSTP):
        signal.signal(s, signal.SIG_IGN)
    pid = os.fork()
    if pid == 0:
        # The program takes the terminal itself too, before it runs, as
        # shells have it do: whichever of the two comes first, it never
        # starts in the background.
        os.setpgid(0, 0)
        os.tcsetpgrp(0, os.getpid())
        for s in (signal.SIGTTOU, signal.SIGTTIN, signal.SIGTSTP):
            signal.signal(s, signal.SIG_DFL)
        os.execvp(argv[0], argv)
    os.setpgid(pid, pid)
    say("[job] pid %d\r\n" % pid)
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
        while True:
            say("$ ")
            line = sys.stdin.readline()
            if not line:
                os.kill(pid, signal.SIGKILL)
                sys.exit(1)
            command = line.strip()
            if command == "fg":
                say(os.path.basename(argv[0]) + "\r\n")
                os.tcsetpgrp(0, pid)
                os.killpg(pid, signal.SIGCONT)
                break
            if command.startswith("echo "):
                say(command[5:] + "\r\n")


if __name__ == "__main__":
    main()
