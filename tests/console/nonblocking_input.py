"""Standard input left non-blocking is waited for, not taken as its end.

A parent may hand over a pipe it set O_NONBLOCK, and a program that shares
the terminal may leave it so: a read then answers "try again" while nothing
has come. The console and `input` wait for the data that comes later:

- a pipe set non-blocking, its lines written once the program shows it is
  reading (the console's banner, a script's first line);
- a pseudo-terminal set non-blocking by the program that started Kel: the
  line editor reads a line typed later, and so does `ask`.

A signal that is no Ctrl-C (a resize, a stop and its continue) wakes a
read of standard input and nothing more: `read-stdin` waits on.

Input that fails for good (standard input a folder) is no end of input:
`input` raises an error naming the cause, and the console says it and ends
with status 1.

Usage: nonblocking_input.py KEL
"""
import fcntl
import os
import signal
import subprocess
import sys
import tempfile
import time

from terminal import Session
from verdicts import check, conclude

KEL = os.path.realpath(sys.argv[1])
SLOW = float(os.environ.get("KEL_PTY_SLOW", "1"))
WAIT = 30 * SLOW  # seconds for a step that shows the program went on

def nonblocking_pipe():
    """A pipe whose reading side is set O_NONBLOCK: (read end, write end)."""
    r, w = os.pipe()
    fcntl.fcntl(r, fcntl.F_SETFL, fcntl.fcntl(r, fcntl.F_GETFL) | os.O_NONBLOCK)
    return r, w


def read_until(stream, text):
    """The program's output up to and including the line [text]."""
    seen = b""
    while not seen.endswith(text.encode() + b"\n"):
        line = stream.readline()
        if not line:
            break
        seen += line
    return seen.decode()


def reading_stdin(pid):
    """Waits until a thread of [pid] blocks in a read of descriptor 0."""
    for _ in range(int(WAIT * 100)):
        for task in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{task}/syscall") as f:
                    call = f.read().split()
            except OSError:
                continue
            if call[:2] == ["0", "0x0"]:
                return
        time.sleep(0.01)


def piped(argv, first, lines):
    """Runs [argv] on a non-blocking pipe; writes [lines] once the output
    shows [first]; gives (output, status)."""
    r, w = nonblocking_pipe()
    p = subprocess.Popen(argv, stdin=r, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    os.close(r)
    try:
        out = read_until(p.stdout, first)
        os.write(w, lines.encode())
        os.close(w)
        rest, _ = p.communicate(timeout=WAIT)
        return out + rest.decode(), p.returncode
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        return "(timed out)", None


with tempfile.TemporaryDirectory() as home:
    os.environ["HOME"] = home
    script = os.path.join(home, "ask.kel")
    with open(script, "w") as f:
        f.write('Kel []\nprint "ready"\nprint ["got" input]\n')

    # The console's first line is read only after its banner is out.
    out, status = piped([KEL], "Type HELP for starting information. ", 'print "ran"\n')
    check("console on a non-blocking pipe", out.endswith("\nran\n") and status == 0, repr((out, status)))

    out, status = piped([KEL, script], "ready", "hello\n")
    check("input on a non-blocking pipe", out == "ready\ngot hello\n" and status == 0, repr((out, status)))

    # A signal that is no Ctrl-C (a resize, a stop and its continue) only
    # wakes a read: read-stdin waits on for the bytes.
    with open(script, "w") as f:
        f.write('Kel []\nb: make binary! 16\nprint "ready"\nread-stdin b 16\nprint ["got" to string! b]\n')
    r, w = os.pipe()
    p = subprocess.Popen([KEL, script], stdin=r, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    os.close(r)
    out = read_until(p.stdout, "ready")
    for sig in (signal.SIGWINCH, signal.SIGSTOP, signal.SIGCONT):
        reading_stdin(p.pid)
        os.kill(p.pid, sig)
    try:
        os.write(w, b"hello\n")
    except BrokenPipeError:
        pass  # the read took a signal for the end: checked below
    os.close(w)
    rest, _ = p.communicate(timeout=WAIT)
    out += rest.decode()
    check("read-stdin waits through other signals", out == "ready\ngot hello\n\n" and p.returncode == 0,
          repr((out, p.returncode)))

    # A terminal set non-blocking by the program that started Kel, as one
    # that shares it may leave it.
    leave_nonblocking = (
        "import fcntl, os, sys\n"
        "fcntl.fcntl(0, fcntl.F_SETFL, fcntl.fcntl(0, fcntl.F_GETFL) | os.O_NONBLOCK)\n"
        "os.execv(sys.argv[1], sys.argv[1:])\n"
    )
    s = Session([sys.executable, "-c", leave_nonblocking, KEL], env=dict(os.environ), slow=SLOW)
    s.expect(s.wait_prompt(), "the console's prompt on a non-blocking terminal")
    s.type('print ["got" ask "say: "]\r', until=lambda: s.at_prompt("say: "), what="ask's prompt")
    s.type("hello\r", until="got hello", what="ask gets the line typed later")
    s.expect(s.status is None and s.wait_prompt(), "the console reads on")
    s.type("quit\r")
    s.expect(s.wait(WAIT) == 0, "quit ends the console")
    s.close()

    # Standard input that cannot be read at all: a folder.
    def on_folder(argv):
        fd = os.open(home, os.O_RDONLY | os.O_DIRECTORY)
        try:
            p = subprocess.run(argv, stdin=fd, capture_output=True, timeout=WAIT)
        finally:
            os.close(fd)
        return p.stdout.decode() + p.stderr.decode(), p.returncode

    with open(script, "w") as f:
        f.write("Kel []\nr: try [input] print [r/id r/arg1]\n")
    out, status = on_folder([KEL, script])
    check("input fails naming the cause", out == "cannot-open standard input: Is a directory\n" and status == 0,
          repr((out, status)))
    out, status = on_folder([KEL])
    check("the console says why its input failed",
          'cannot open: "standard input: Is a directory"' in out and status == 1, repr((out, status)))

conclude("non-blocking input: all passed")
