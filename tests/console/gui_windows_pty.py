"""Several windows on a pseudo-terminal, as applications use them: an
alert closed over a child window gives the keys back to the child, not to
the main window; closing a window of view/no-wait from another window
leaves that window's loop running, while closing the window a loop waits
for ends it from any window; a radio selected from code turns the others
off on the screen at once.

Each key or click is followed by a wait for what shows that it landed;
the buttons are pressed with keys, then again with the mouse.

Usage: gui_windows_pty.py KEL
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from terminal import KEYS, Session  # noqa: E402

SLOW = float(os.environ.get("KEL_PTY_SLOW", "1"))

ALERT_OVER_CHILD = """Kel []
view [
    button "open-child" [
        view [text "CHILD" button "alert" [alert "hi"]]
        print "child view returned"
    ]
    text "MAIN"
]
print "main returned"
"""

CLOSE_NO_WAIT = """Kel []
w2: view/no-wait [text "W2"]
view [button "close-w2" [unview/only w2 t/text: "w2 closed"] t: text 20 "W1"]
print ["view returned; windows:" length? system/view/screens/1/pane]
"""

CLOSE_WAITED = """Kel []
w1: layout [button "open-w2" [view/no-wait [button "close-w1" [unview/only w1]]] text "W1"]
view w1
print ["view returned; windows:" length? system/view/screens/1/pane]
"""

RADIO_FROM_CODE = """Kel []
view [r1: radio "Red" data true r2: radio "Green" r3: radio "Blue" return button "SetRed" [r1/data: true]]
print mold reduce [r1/data r2/data r3/data]
"""


class Script:
    def __init__(self, kel, tmp, source):
        path = os.path.join(tmp, "script.kel")
        with open(path, "w") as f:
            f.write(source)
        self.s = Session([kel, path], 60, 16, dict(os.environ, TERM="xterm"), slow=SLOW)

    def rows(self):
        return [line.strip() for line in self.s.screen.text().split("\n")]

    def focused(self):
        """The text shown in reverse video: the focused face."""
        return " ".join(t for t in (self.s.screen.reversed_text(r) for r in range(self.s.screen.rows)) if t)

    def step(self, key, shows, what):
        """Sends [key] (none: nothing) and waits until [shows] holds."""
        if key:
            os.write(self.s.fd, KEYS.get(key, key).encode("utf-8"))
        self.s.expect(self.s.wait_until(shows), what)

    def click(self, text, shows, what):
        """A left click (SGR mouse reports) on the first cell of [text], then
        a wait until [shows] holds."""
        at = self.s.screen.find(text)
        self.s.expect(at is not None, "the screen shows " + text)
        x, y = at[1] + 1, at[0] + 1
        os.write(self.s.fd, b"\x1b[<0;%d;%dM\x1b[<0;%d;%dm" % (x, y, x, y))
        self.s.expect(self.s.wait_until(shows), what)

    def row(self, text):
        return lambda: text in self.rows()

    def ends(self, key, printed, what):
        """Sends [key], which ends the window's loop: the script prints
        [printed] and ends well."""
        self.step(key, self.row(printed), what)
        self.s.expect(self.s.wait(10.0 * SLOW) == 0, "the script ends with status 0")
        self.s.close()
        return self.rows()


def alert_over_child(kel, tmp, mouse):
    t = Script(kel, tmp, ALERT_OVER_CHILD)
    t.step(None, t.row("open-child MAIN"), "the main window shows")
    t.step(" ", t.row("CHILD      alert"), "Space opens the child window")
    if mouse:
        t.click("alert", t.row("hi"), "a click in the child raises the alert")
    else:
        t.step(" ", t.row("hi"), "Space in the child raises the alert")
    t.step("enter", lambda: "CHILD      alert" in t.rows() and "hi" not in t.rows(),
           "closing the alert shows the child window again")
    t.step(" ", t.row("hi"), "the child window takes the keys: Space raises the alert again")
    t.step("enter", t.row("CHILD      alert"), "the alert closes again")
    rows = t.ends("escape", "main returned", "Escape closes the windows and the main view returns")
    if rows.count("child view returned") != 1:
        print("FAIL: the child window was opened more than once")
        sys.exit(1)


def close_no_wait(kel, tmp, mouse):
    t = Script(kel, tmp, CLOSE_NO_WAIT)
    t.step(None, t.row("close-w2 W1"), "the window shows")
    what = "closing the no-wait window leaves this window's loop running"
    if mouse:
        t.click("close-w2", t.row("close-w2 w2 closed"), what)
    else:
        t.step(" ", t.row("close-w2 w2 closed"), what)
    t.ends("escape", "view returned; windows: 0", "Escape ends the loop with no window left")


def close_waited(kel, tmp, mouse):
    t = Script(kel, tmp, CLOSE_WAITED)
    t.step(None, t.row("open-w2 W1"), "the window shows")
    t.step(" ", t.row("close-w1"), "a no-wait window opens over it and takes the keys")
    t.ends(" ", "view returned; windows: 1", "closing the waited window from the other ends its loop")


def radio_from_code(kel, tmp, mouse):
    t = Script(kel, tmp, RADIO_FROM_CODE)
    if mouse:
        t.step(None, t.row("\u25c9 Red \u25cb Green \u25cb Blue"), "the radios show, Red on")
        t.click("\u25cb Blue", t.row("\u25cb Red \u25cb Green \u25c9 Blue"), "a click turns Blue on and Red off")
        t.click("SetRed", t.row("\u25c9 Red \u25cb Green \u25cb Blue"), "Red set from code turns Blue off on the screen")
        t.ends("escape", "[true false false]", "the data agrees with the screen")
        return
    t.step(None, lambda: "\u25c9 Red \u25cb Green \u25cb Blue" in t.rows() and t.focused() == "\u25c9 Red",
           "the radios show, Red on and focused")
    t.step("tab", lambda: t.focused() == "\u25cb Green", "Tab focuses Green")
    t.step("tab", lambda: t.focused() == "\u25cb Blue", "Tab focuses Blue")
    t.step(" ", t.row("\u25cb Red \u25cb Green \u25c9 Blue"), "Space turns Blue on and Red off")
    t.step("tab", lambda: t.focused() == "SetRed", "Tab focuses SetRed")
    t.step(" ", t.row("\u25c9 Red \u25cb Green \u25cb Blue"), "Red set from code turns Blue off on the screen")
    t.ends("escape", "[true false false]", "the data agrees with the screen")


def main():
    kel = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        for mouse in (False, True):
            alert_over_child(kel, tmp, mouse)
            close_no_wait(kel, tmp, mouse)
            radio_from_code(kel, tmp, mouse)
        close_waited(kel, tmp, False)
    print("gui_windows_pty: ok")


main()
