"""A window whose script's standard output is a file, on a
pseudo-terminal: the window is drawn on the terminal the keys come from,
and the file holds only what the script printed (an actor's prints among
it), no frame and no terminal sequence.

Keys reach the window; Escape ends it without waiting for an answer the
terminal never gave (a question written into the file would have gone
unanswered for a second), and the terminal is given back with the cursor
below the frame.

Usage: gui_output_file_pty.py KEL
"""
import os
import re
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from terminal import Session  # noqa: E402

SLOW = float(os.environ.get("KEL_PTY_SLOW", "1"))

SCRIPT = """Kel []
print "before"
n: 0
view [
    t: text 20x1 "count 0" rate 10 on-time [n: n + 1 face/text: rejoin ["count " n] print ["tick" n]] return
    f: field "abc" return
    button "B" [unview]
]
print ["after" f/text]
"""


def main():
    kel = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "w.kel")
        out = os.path.join(tmp, "out.txt")
        with open(path, "w") as f:
            f.write(SCRIPT)
        s = Session(["/bin/sh", "-c", 'exec "$0" "$1" > "$2"', kel, path, out], 60, 20,
                    dict(os.environ, TERM="xterm"), slow=SLOW)
        shown = lambda: [r.split() for r in s.screen.text().split("\n")]
        s.expect(s.wait_until(lambda: ["B"] in shown() and ["count", "2"] in shown() and s.raw_mode()),
                 "the window is drawn on the terminal and reads its keys")
        s.type("x", until=lambda: ["abcx"] in shown(), what="a typed key reaches the field")
        began = time.monotonic()
        s.send("escape")
        s.expect(s.wait(10.0 * SLOW) == 0, "Escape ends the script")
        took = time.monotonic() - began
        s.expect(took < 0.9 * SLOW, "Escape ends it at once (%.2f s)" % took)
        rows = s.screen.text().split("\n")
        s.expect(rows[-1].split() == ["B"], "the cursor is left below the frame")
        s.expect(termios.tcgetattr(s.fd)[3] & termios.ICANON and s.screen.cursor_shown, "the terminal is given back")
        with open(out) as f:
            printed = f.read()
        s.expect(re.fullmatch(r"before\n(tick \d+\n)+after abcx\n", printed),
                 "the file holds only what the script printed: %r" % printed[:200])
        s.close()
    print("gui_output_file_pty: ok")


main()
