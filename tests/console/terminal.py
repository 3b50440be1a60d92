"""A program on a pseudo-terminal, and the screen a user would see.

Session starts the program on a pty of a given size, sends keys and reads
what it writes into Screen, a small model of a VT terminal: enough of the
cursor movement, erasing, wrapping (the last column's pending wrap
included) and wide characters to show the text as a terminal shows it,
which cells are in reverse video and whether the cursor is shown. Like a
terminal, it answers a request for the cursor's position with the
position at the request.
"""
import codecs
import os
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
    # Marks and format characters (the soft hyphen aside) take no cell.
    if unicodedata.combining(ch) or unicodedata.category(ch) in ("Mn", "Me", "Cf") and ch != "\xad":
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
        self.answers = []  # what a terminal sends back, in the order asked
        self.cursor_shown = True
        self.modes = set()  # the private modes set (DEC numbers: 1049, 1000 ...)
        self.saved_main = None  # the normal screen and its cursor, while the alternate one shows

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

    def csi(self, params, final, private=False):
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
            elif mode == 2:
                for r in range(self.rows):
                    self.erase(r, 0)
        elif final == "K":
            self.erase(self.row, self.col)
        elif final == "m":
            self.sgr(nums)
        elif final in "hl" and private:
            for mode in nums:
                self.private_mode(mode, final == "h")
        elif final == "H":
            self.row = (nums[0] - 1) if nums else 0
            self.col = (nums[1] - 1) if len(nums) > 1 else 0
        self.wrap = False

    def private_mode(self, mode, on):
        if mode == 25:
            self.cursor_shown = on
        elif mode == 1049 and on != (1049 in self.modes):
            # The alternate screen: the normal one and its cursor are kept
            # aside, and come back as they were.
            if on:
                self.saved_main = (self.lines, self.reversed, self.row, self.col)
                self.lines = [[" "] * self.columns for _ in range(self.rows)]
                self.reversed = [[False] * self.columns for _ in range(self.rows)]
            else:
                self.lines, self.reversed, self.row, self.col = self.saved_main
        if on:
            self.modes.add(mode)
        else:
            self.modes.discard(mode)

    def mouse_reporting(self):
        """Whether the terminal reports the mouse to the program."""
        return bool(self.modes & {1000, 1002, 1003})

    def alternate(self):
        """Whether the alternate screen shows."""
        return 1049 in self.modes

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
                    params, final = text[i + 2:j], text[j]
                    if final == "n" and params == "6":
                        # A cursor position request is answered with the
                        # cursor as it stands at the request, not after
                        # whatever the same read brought behind it.
                        self.answers.append("\x1b[%d;%dR" % (self.row + 1, self.col + 1))
                    else:
                        self.csi(params.lstrip("?"), final, params.startswith("?"))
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
    """A program on a pseudo-terminal.

    A step (send, type, click) writes its input and, given [until], waits
    for what shows that the input landed: a text on the screen, or a test
    of the session (the screen, a printed line, the program's terminal
    mode). When it does not come in time the test ends, saying [what].
    Without [until] a step waits for nothing: the program reads its input
    in order, so steps that only add input may follow one another, but a
    step whose input must reach a reader that is not yet there (a window
    still opening or closing, an evaluation still starting or ending, a
    prompt not yet shown, the key after an Escape, which would otherwise
    make one sequence with it) waits for the one before it to land. No step
    ever waits for a quiet spell.
    """

    def __init__(self, argv, columns=80, rows=24, env=None, cwd=None, slow=1.0, size=None):
        """Starts [argv] on a terminal of [size] (columns, rows), by default
        the size of the screen that models it, [columns] by [rows]."""
        self.slow = slow  # how much longer than usual the program may take
        self.screen = Screen(columns, rows)
        self.raw = b""
        # A character whose bytes two reads split is decoded whole.
        self.decoder = codecs.getincrementaldecoder("utf-8")("replace")
        self.ended = False  # the terminal's other side is closed: no more output
        self.hold_answers = False  # answers to the program's requests kept back
        self.held = []
        # The terminal has its size before the program starts: one that
        # read none would draw for another width until the resize came.
        fd, child = os.openpty()
        self.fd = fd
        self.resize(*(size or (columns, rows)))
        pid = os.fork()
        if pid == 0:
            os.close(fd)
            os.login_tty(child)
            if cwd:
                os.chdir(cwd)
            os.execvpe(argv[0], argv, env if env is not None else os.environ)
        os.close(child)
        self.pid = pid
        self.status = None

    def resize(self, columns, rows):
        """Gives the terminal a new size, as a window resized: the program
        gets SIGWINCH."""
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))

    def _take(self, timeout):
        """Reads one chunk of output if it comes within [timeout]; false when none came."""
        if self.ended:
            time.sleep(max(0.0, timeout))  # only the program's state may still change
            return False
        r, _, _ = select.select([self.fd], [], [], max(0.0, timeout))
        if not r:
            return False
        try:
            data = os.read(self.fd, 65536)
        except OSError:  # every descriptor of the other side is closed
            data = b""
        if not data:
            self.ended = True
            return False
        self.raw += data
        self.screen.feed(self.decoder.decode(data))
        # Answered as a terminal answers: in the order asked.
        self.held += self.screen.answers
        self.screen.answers.clear()
        if not self.hold_answers:
            self.release_answers()
        return True

    def release_answers(self):
        """Sends the answers kept back while [hold_answers] was set (a slow terminal)."""
        for answer in self.held:
            os.write(self.fd, answer.encode())
        self.held.clear()

    def read(self, timeout):
        """Reads what the program writes within [timeout] seconds."""
        end = time.monotonic() + timeout
        while self._take(end - time.monotonic()):
            pass

    def read_ready(self):
        """Reads what the program has written so far, waiting for nothing."""
        while self._take(0):
            pass

    def wait_until(self, predicate, timeout=None):
        """Reads until [predicate] holds, as a slow build may draw late; true when it does."""
        end = time.monotonic() + (timeout if timeout is not None else 10.0 * self.slow)
        while not predicate():
            left = end - time.monotonic()
            if left <= 0:
                return predicate()
            # Something besides output may change (the terminal's mode, a
            # file): looked at again at least every 50 ms.
            self._take(min(left, 0.05))
        return True

    def wait_for(self, text, timeout=None):
        """Reads until the screen shows [text]; true when it does."""
        return self.wait_until(lambda: text in self.screen.full_text(), timeout)

    def shows_row(self, text):
        """Whether a row of the screen is [text], blanks around it aside."""
        return any(line.strip() == text for line in self.screen.text().split("\n"))

    def raw_mode(self):
        """Whether the program has its terminal in raw mode (a line editor or
        a window reads keys); else keys are lines and Ctrl-C a signal."""
        try:
            return not termios.tcgetattr(self.fd)[3] & termios.ICANON
        except termios.error:
            return False

    def at_prompt(self, prompt=">> "):
        """Whether a line editor reads a new line: the cursor's row holds
        its [prompt] alone, in raw mode."""
        return self.screen.line(self.screen.row) == prompt.rstrip() and self.raw_mode()

    def wait_prompt(self, prompt=">> ", timeout=None):
        """Reads until a line editor reads a new line after [prompt]."""
        return self.wait_until(lambda: self.at_prompt(prompt), timeout)

    def expect(self, ok, what):
        """Ends the test with [what] and the screen unless [ok]."""
        if not ok:
            print("FAIL:", what)
            print(self.screen.full_text())
            self.close()
            sys.exit(1)

    def _land(self, until, what):
        if until is None:
            self.read_ready()
            return True
        if isinstance(until, str):
            ok = self.wait_for(until)
            what = what or "the screen shows %r" % until
        else:
            ok = self.wait_until(until)
            what = what or "the step lands"
        self.expect(ok, what)
        return ok

    def click(self, column, row, until=None, what=None):
        """A left click at the 0-based cell, as an SGR mouse report."""
        x, y = column + 1, row + 1
        os.write(self.fd, b"\x1b[<0;%d;%dM\x1b[<0;%d;%dm" % (x, y, x, y))
        return self._land(until, what)

    def send(self, *keys, until=None, what=None):
        """Sends [keys], each a name of KEYS or the text it types."""
        for k in keys:
            os.write(self.fd, KEYS.get(k, k).encode("utf-8"))
        return self._land(until, what)

    def type(self, text, until=None, what=None):
        os.write(self.fd, text.encode("utf-8"))
        return self._land(until, what)

    def signal(self, sig):
        os.kill(self.pid, sig)

    def wait(self, timeout=10.0):
        """The exit status once the program has ended and its output has
        been read to the end; None when that takes more than [timeout]."""
        end = time.monotonic() + timeout
        while self.status is None:
            left = end - time.monotonic()
            if left <= 0:
                return None
            if not self.ended:
                self._take(min(left, 0.05))
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = os.waitstatus_to_exitcode(status)
        # The output ends once every holder of the terminal has closed it.
        while not self.ended and time.monotonic() < end:
            self._take(end - time.monotonic())
        return self.status

    def close(self):
        if self.status is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
            except OSError:
                pass
        os.close(self.fd)
