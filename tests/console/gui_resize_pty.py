"""A window drawn inline in a terminal resized fifty times in a burst, to
sizes between 1x1 and 200x50, and then to a size such as 40x12: clicks
land on what the screen shows, a button's and then the OK of the alert it
opened. Three bursts, one after the other.

A real terminal moves its rows as it resizes (it scrolls them into its
history and back, and wraps them again), so the terminal here is tmux,
on a server of the test's own: it answers cursor queries, keeps the
program's rows as a terminal does and shows them (capture-pane); the
clicks are typed into the program as SGR mouse reports.

The sizes come from a seeded generator (the seed is printed, and
KEL_PTY_SEED sets it).

Usage: gui_resize_pty.py KEL
"""
import os
import random
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

SLOW = float(os.environ.get("KEL_PTY_SLOW", "1"))
SEED = int(os.environ.get("KEL_PTY_SEED", str(random.randrange(1 << 30))))

# The text shows the screen's size as the program last read it: a frame
# that shows the last size was drawn after the last resize.
SCRIPT = """Kel []
view [
    text 20x1 "size ?" rate 10 on-time [face/text: rejoin ["size " system/view/screens/1/size]] return
    tab-panel 30x4 ["one" [text "inside one"] "two" [text "inside two"]] return
    button "p1" [print "p1-pressed"] button "p2" [alert "ALERT-TEXT" print "alert-closed"] button "p3" []
]
"""


class Tmux:
    def __init__(self, command, columns, rows):
        self.socket = "kel-gui-resize-%d" % os.getpid()
        self.tmux("new-session", "-d", "-x", str(columns), "-y", str(rows), "-s", "t", command)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null"] + list(args),
                              capture_output=True, text=True).stdout

    def rows(self):
        return self.tmux("capture-pane", "-p", "-t", "t").split("\n")

    def wait_until(self, predicate):
        end = time.monotonic() + 10.0 * SLOW
        while not predicate():
            if time.monotonic() > end:
                return False
            time.sleep(0.05)
        return True

    def shows(self, text):
        return any(text in row for row in self.rows())

    def expect(self, ok, what):
        if not ok:
            print("FAIL:", what, "(seed %d)" % SEED)
            print("\n".join(self.rows()))
            self.close()
            sys.exit(1)

    def click(self, text):
        """A left click on the last place the screen shows [text]."""
        rows = self.rows()
        row = max(i for i, r in enumerate(rows) if text in r)
        x, y = rows[row].index(text) + 1, row + 1
        self.tmux("send-keys", "-t", "t", "-l", "\x1b[<0;%d;%dM\x1b[<0;%d;%dm" % (x, y, x, y))

    def close(self):
        self.tmux("kill-server")


def main():
    kel = sys.argv[1]
    if not shutil.which("tmux"):
        print("FAIL: tmux is not installed (tools/dev installs it)")
        sys.exit(1)
    rng = random.Random(SEED)
    print("gui_resize_pty: seed %d" % SEED)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "window.kel")
        with open(path, "w") as f:
            f.write(SCRIPT)
        # The pane stays once the program has ended, showing its status.
        command = "%s %s; echo \"[status $?]\"; sleep 600" % (shlex.quote(kel), shlex.quote(path))
        t = Tmux(command, 100, 30)
        try:
            t.expect(t.wait_until(lambda: t.shows("size 100x30") and t.shows("p2")), "the window shows")
            # Where the rows end up after a burst depends on its sizes: a
            # few bursts, each ending at a size of its own. Each goes through
            # the largest and the smallest size last: the smallest pushes the
            # frame's rows into the terminal's history, the next size pulls
            # them back.
            for columns, rows in ((40, 12), (46, 14), (52, 16)):
                sizes = [(rng.randint(1, 200), rng.randint(1, 50)) for _ in range(48)] + [(200, 50), (1, 1)]
                burst = []
                for x, y in sizes + [(columns, rows)]:
                    burst += ["resize-window", "-t", "t", "-x", str(x), "-y", str(y), ";"]
                t.tmux(*burst[:-1])  # one command line: the resizes follow one another at once
                size = "size %dx%d" % (columns, rows)
                t.expect(t.wait_until(lambda: t.shows(size) and t.shows("p2")),
                         "the window is drawn for the last size, %s" % size)
                closed = sum(row.strip() == "alert-closed" for row in t.rows())
                t.click("p2")
                t.expect(t.wait_until(lambda: t.shows("ALERT-TEXT") and t.shows("OK")),
                         "a click on the button that shows presses it, %s" % size)
                t.click("OK")
                t.expect(t.wait_until(lambda: not t.shows("ALERT-TEXT")
                                      and sum(row.strip() == "alert-closed" for row in t.rows()) > closed),
                         "a click on the alert's OK closes it, %s" % size)
            t.tmux("send-keys", "-t", "t", "Escape")
            t.expect(t.wait_until(lambda: t.shows("[status 0]")), "Escape closes the window")
        finally:
            t.close()
    print("gui_resize_pty: ok")


main()
