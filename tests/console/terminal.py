"""A program on a pseudo-terminal, and the screen a user would see.

Session starts the program on a pty of a given size, sends keys and reads
what it writes into Screen, a small model of a VT terminal: enough of the
cursor movement, erasing, wrapping (the last column's pending wrap
included) and wide characters to show the text as a terminal shows it,
and which cells are in reverse video.
"""
import os
import pty
import select
import signal
import struct
import sys
import fcntl
import termios
import time
import unicodedata

KEYS = {
    "up": "\x1b[A", "down": "\x1b[B", "right": "\x1b[C", "left": "\x1b[D",
    "home": "\x1b[H", "end": "\x1b[F", "delete": "\x1b[3~",
    "ctrl-right": "\x1b[1;5C", "ctrl-left": "\x1b[1;5D",
    "escape": "\x1b", "enter": "\r", "tab": "\t", "backspace": "\x7f",
}


def ctrl(letter):
    return chr(ord(letter.lower()) - ord("a") + 1)


def cell_width(ch):
    if unicodedata.combining(ch):
        return 0
    return 2 if unicodedata.east_asian_width(ch) in ("W", "F") else 1


class Screen:
    def __init__(self, columns, rows):
        self.columns, self.rows = columns, rows
        self.lines = [[" "] * columns for _ in range(rows)]
        self.reversed = [[False] * columns for _ in range(rows)]
        self.reverse = False
        self.row = self.col = 0
        self.wrap = False
        self.pending = ""

    def scroll(self):
        self.lines.pop(0)
        self.lines.append([" "] * self.columns)
        self.reversed.pop(0)
        self.reversed.append([False] * self.columns)

    def line_feed(self):
        if self.row == self.rows - 1:
            self.scroll()
        else:
            self.row += 1

    def put(self, ch):
        w = cell_width(ch)
        if w == 0:
            return
        if self.wrap or self.col + w > self.columns:
            self.col = 0
            self.line_feed()
            self.wrap = False
        self.lines[self.row][self.col] = ch
        self.reversed[self.row][self.col] = self.reverse
        if w == 2:
            self.lines[self.row][self.col + 1] = ""
        self.col += w
        if self.col >= self.columns:
            self.col = self.columns - 1
            self.wrap = True

    def csi(self, params, final):
        nums = [int(p) if p else 0 for p in params.split(";")] if params else []
        n = nums[0] if nums and nums[0] else 1
        if final == "A":
            self.row = max(0, self.row - n)
        elif final == "B":
            self.row = min(self.rows - 1, self.row + n)
        elif final == "C":
            self.col = min(self.columns - 1, self.col + n)
        elif final == "D":
            self.col = max(0, self.col - n)
        elif final == "J":
            mode = nums[0] if nums else 0
            if mode == 0:
                self.erase(self.row, self.col)
                for r in range(self.row + 1, self.rows):
                    self.erase(r, 0)
        elif final == "K":
            self.erase(self.row, self.col)
        elif final == "m":
            self.sgr(nums)
        elif final == "H":
            self.row = (nums[0] - 1) if nums else 0
            self.col = (nums[1] - 1) if len(nums) > 1 else 0
        self.wrap = False

    def erase(self, row, col):
        self.lines[row][col:] = [" "] * (self.columns - col)
        self.reversed[row][col:] = [False] * (self.columns - col)

    def sgr(self, nums):
        i = 0
        nums = nums or [0]
        while i < len(nums):
            n = nums[i]
            if n in (38, 48):  # a colour's own numbers follow
                i += 3 if i + 1 < len(nums) and nums[i + 1] == 5 else 5
                continue
            if n in (0, 7, 27):
                self.reverse = n == 7
            i += 1

    def feed(self, text):
        text = self.pending + text
        self.pending = ""
        i = 0
        while i < len(text):
            ch = text[i]
            if ch == "\x1b":
                if i + 1 >= len(text):
                    self.pending = text[i:]
                    return
                nxt = text[i + 1]
                if nxt == "[":
                    j = i + 2
                    while j < len(text) and not ("@" <= text[j] <= "~"):
                        j += 1
                    if j >= len(text):
                        self.pending = text[i:]
                        return
                    self.csi(text[i + 2:j].lstrip("?"), text[j])
                    i = j + 1
                    continue
                if nxt == "]":
                    j = text.find("\x07", i)
                    if j < 0:
                        self.pending = text[i:]
                        return
                    i = j + 1
                    continue
                i += 2
                continue
            if ch == "\r":
                self.col = 0
                self.wrap = False
            elif ch == "\n":
                self.line_feed()
                self.wrap = False
            elif ch == "\b":
                self.col = max(0, self.col - 1)
                self.wrap = False
            elif ch >= " ":
                self.put(ch)
            i += 1

    def text(self):
        """The screen's rows without trailing blanks, empty rows at the end dropped."""
        rows = ["".join(line).rstrip() for line in self.lines]
        while rows and not rows[-1]:
            rows.pop()
        return "\n".join(rows)

    def full_text(self):
        """The screen's rows as they are, blanks included."""
        return "\n".join("".join(line) for line in self.lines)

    def line(self, r):
        return "".join(self.lines[r]).rstrip()

    def reversed_text(self, r, start=0, end=None):
        """The characters of row [r] (columns start to end) shown in reverse video."""
        cells = zip(self.lines[r][start:end], self.reversed[r][start:end])
        return "".join(ch for ch, rev in cells if rev).strip()

    def find(self, text):
        """(row, column) where [text] first shows, or None."""
        for r in range(self.rows):
            c = "".join(self.lines[r]).find(text)
            if c >= 0:
                return r, c
        return None

    def cursor(self):
        return self.row, self.col


class Session:
    def __init__(self, argv, columns=80, rows=24, env=None, cwd=None, slow=1.0):
        self.slow = slow  # how much longer than usual the program may take
        self.screen = Screen(columns, rows)
        self.raw = b""
        pid, fd = pty.fork()
        if pid == 0:
            if cwd:
                os.chdir(cwd)
            os.execvpe(argv[0], argv, env if env is not None else os.environ)
        self.pid, self.fd = pid, fd
        self.resize(columns, rows)
        self.status = None

    def resize(self, columns, rows):
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))

    def read(self, timeout):
        end = time.monotonic() + timeout
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return
            r, _, _ = select.select([self.fd], [], [], left)
            if not r:
                return
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                return
            if not data:
                return
            self.raw += data
            self.screen.feed(data.decode("utf-8", "replace"))
            # Answer a cursor position request as a terminal would.
            if b"\x1b[6n" in data:
                r_, c_ = self.screen.cursor()
                os.write(self.fd, b"\x1b[%d;%dR" % (r_ + 1, c_ + 1))

    def wait_for(self, text, timeout=None):
        """Reads until the screen shows [text]; true when it does."""
        return self.wait_until(lambda: text in self.screen.full_text(), timeout)

    def wait_until(self, predicate, timeout=None):
        """Reads until [predicate] holds, as a slow build may draw late; true when it does."""
        end = time.monotonic() + (timeout if timeout is not None else 10.0 * self.slow)
        while time.monotonic() < end:
            if predicate():
                return True
            self.read(0.05)
        return predicate()

    def expect(self, ok, what):
        """Ends the test with [what] and the screen unless [ok]."""
        if not ok:
            print("FAIL:", what)
            print(self.screen.full_text())
            self.close()
            sys.exit(1)

    def click(self, column, row):
        """A left click at the 0-based cell, as an SGR mouse report."""
        x, y = column + 1, row + 1
        os.write(self.fd, b"\x1b[<0;%d;%dM\x1b[<0;%d;%dm" % (x, y, x, y))
        self.settle()

    def settle(self, quiet=0.15, timeout=5.0):
        """Reads until nothing more comes for [quiet] seconds."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            before = len(self.raw)
            self.read(quiet)
            if len(self.raw) == before:
                return

    def send(self, *keys):
        for k in keys:
            os.write(self.fd, KEYS.get(k, k).encode("utf-8"))
            self.settle()

    def type(self, text):
        os.write(self.fd, text.encode("utf-8"))
        self.settle()

    def signal(self, sig):
        os.kill(self.pid, sig)

    def wait(self, timeout=10.0):
        """The exit status, reading the rest of the output; None on timeout."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            self.read(0.05)
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.read(0.1)
                self.status = os.waitstatus_to_exitcode(status)
                return self.status
        return None

    def close(self):
        if self.status is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
            except OSError:
                pass
        os.close(self.fd)


class ExactSession(Session):
    """A Session that answers a cursor position request with the cursor
    where the request stood in the output, as a terminal does, also when
    more output came in the same read: a window's inline frame is drawn
    right after asking where it starts, and under load both come in one
    read, which Session answers with the cursor below the frame."""

    def read(self, timeout):
        end = time.monotonic() + timeout
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return
            r, _, _ = select.select([self.fd], [], [], left)
            if not r:
                return
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                return
            if not data:
                return
            self.raw += data
            parts = data.split(b"\x1b[6n")
            for i, part in enumerate(parts):
                self.screen.feed(part.decode("utf-8", "replace"))
                if i + 1 < len(parts):
                    row, column = self.screen.cursor()
                    os.write(self.fd, b"\x1b[%d;%dR" % (row + 1, column + 1))
