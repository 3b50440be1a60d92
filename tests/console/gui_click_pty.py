"""Mouse clicks whose actors free what was clicked, on a pseudo-terminal.

A click's actor may close its window, remove its own face, close every
window, open another window (and run a loop in it), or raise an error;
requesters closed by a click end the same way. Each case is clicked with
SGR mouse reports and must give the right answer on the screen or in the
printed output, with no report of the address checker and status 0.

Usage: gui_click_pty.py KEL
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from terminal import KEYS, Session  # noqa: E402

SLOW = float(os.environ.get("KEL_PTY_SLOW", "1"))

# Reports of the address and undefined-behaviour checkers, and the
# program's own report of a fault.
FAULTS = (b"Sanitizer", b"runtime error:", b"Runtime Error")

# Each face's actor closes its window: a button's runs from the click, a
# check's and a text-list's from their own handling of it, an area's after
# its own handling placed the caret.
CLOSES_ITS_WINDOW = [
    ('view [field "x" button "Go" [unview]]', "Go"),
    ('view [check "tick" [unview]]', "tick"),
    ('view [text-list 8x3 data ["row-a" "row-b"] [unview]]', "row-b"),
    ('view [field "x" area 8x2 "line-1^/line-2" on-click [unview]]', "line-2"),
]

# The button removes itself from its panel; the window stays and its other
# button still answers.
REMOVES_ITS_FACE = """
view [
    p: panel [button "Del" [remove find/same p/pane face]]
    button "ok" [t/text: "ok-clicked"]
    t: text 12 "waiting"
]
print "after-view"
"""

CLOSES_EVERY_WINDOW = """
view/no-wait [text "first-window"]
view [button "All" [unview/all]]
print ["after-view" length? system/view/screens/1/pane]
"""

# The actor opens a second window and waits in its loop; the second
# window's button closes it, and the first goes on.
OPENS_A_WINDOW = """
view [
    button "Open" [view [text "second-window" button "Shut" [unview]] t/text: "back-again"]
    t: text 12 "first"
]
print "after-view"
"""

# The actor closes every window from inside the loop of the window it
# opened: the first click's handling resumes after its window is gone.
CLOSES_ALL_FROM_A_CHILD = """
view [
    button "open-child" [
        view [text "CHILD" button "alerts" [alert "first-alert" alert "second-alert"]]
        print "child-view-returned"
    ]
    text "MAIN"
]
print "after-view"
"""

RAISES_AN_ERROR = """
view [button "Err" [t/text: "raised" 1 / 0] t: text 12 "calm"]
print "after-view"
"""

ALERT = """
alert "hello-alert"
print "after-alert"
"""

# A requester of two answers made of a modal window.
CONFIRM = """
answer: none
view/flags [
    text "Sure?"
    button "Yes" [answer: true unview]
    button "No" [answer: false unview]
] 'modal
print ["answer" answer]
"""

REQUEST_FILE = """
print ["chose" mold request-file/file "alpha.txt"]
"""

REQUEST_DIR = """
print ["chose" mold request-dir/dir %sub/]
"""


class Run:
    """A script on a pseudo-terminal, from its first window to its end."""

    def __init__(self, kel, tmp, source, shown, what):
        script = os.path.join(tmp, "script.kel")
        with open(script, "w") as f:
            f.write("Kel []\n" + source)
        self.what = what
        self.s = Session([kel, script], columns=80, rows=24, cwd=tmp, slow=SLOW)
        self.expect(self.s.wait_for(shown), "the window shows " + shown)

    def expect(self, ok, what):
        self.s.expect(ok, self.what + ": " + what)

    def click(self, text, offset=0):
        """Presses and releases the left button [offset] cells into the first
        showing of [text]."""
        at = self.s.screen.find(text)
        self.expect(at is not None, "the screen shows " + text)
        x, y = at[1] + offset + 1, at[0] + 1
        os.write(self.s.fd, b"\x1b[<0;%d;%dM\x1b[<0;%d;%dm" % (x, y, x, y))

    def key(self, name):
        os.write(self.s.fd, KEYS.get(name, name).encode())

    def shows(self, text, what):
        self.expect(self.s.wait_for(text), what)

    def gone(self, text, what):
        self.expect(self.s.wait_until(lambda: text not in self.s.screen.full_text()), what)

    def ends(self, printed, what):
        """The script prints [printed] and ends well, with no fault reported."""
        self.shows(printed, what)
        self.expect(self.s.wait(10.0 * SLOW) == 0, "the script ends with status 0")
        for fault in FAULTS:
            self.expect(fault not in self.s.raw, "no fault is reported (%s)" % fault.decode())
        self.s.close()


def closes_its_window(kel, tmp):
    for source, clicked in CLOSES_ITS_WINDOW:
        r = Run(kel, tmp, source + '\nprint "after-view"\n', clicked, "a click that closes its window: " + source)
        r.click(clicked)
        r.ends("after-view", "the window closes and the script goes on")


def removes_its_face(kel, tmp):
    r = Run(kel, tmp, REMOVES_ITS_FACE, "Del", "a click that removes its face")
    r.click("Del")
    r.gone("Del", "the button is gone")
    r.click("ok")
    r.shows("ok-clicked", "the window lives and its other button answers")
    r.key("escape")
    r.ends("after-view", "Escape closes the window")


def closes_every_window(kel, tmp):
    r = Run(kel, tmp, CLOSES_EVERY_WINDOW, "All", "a click that closes every window")
    r.click("All")
    r.ends("after-view 0", "both windows close")


def opens_a_window(kel, tmp):
    r = Run(kel, tmp, OPENS_A_WINDOW, "Open", "a click that opens a window")
    r.click("Open")
    r.shows("second-window", "the second window shows")
    r.click("Shut")
    r.shows("back-again", "the first window goes on after the second closes")
    r.key("escape")
    r.ends("after-view", "Escape closes the first window")


def closes_all_from_a_child(kel, tmp):
    r = Run(kel, tmp, CLOSES_ALL_FROM_A_CHILD, "open-child", "Escape in a child window opened by a click")
    r.click("open-child")
    r.shows("CHILD", "the child window shows")
    r.click("alerts")
    r.shows("first-alert", "the first alert shows")
    r.key("enter")
    r.shows("second-alert", "the second alert shows")
    r.key("enter")
    r.gone("second-alert", "both alerts are closed")
    r.key("escape")
    r.ends("after-view", "Escape closes every window and the click's handling ends")
    r.expect(b"child-view-returned" in r.s.raw, "the child's view returns into the click's actor")


def raises_an_error(kel, tmp):
    r = Run(kel, tmp, RAISES_AN_ERROR, "Err", "a click whose actor raises an error")
    r.click("Err")
    r.shows("raised", "the actor runs")
    r.expect(r.s.wait_until(lambda: b"zero-divide" in r.s.raw or b"Math Error" in r.s.raw),
             "the error is printed")
    r.key("escape")
    r.ends("after-view", "the window lives on until Escape")


def alert(kel, tmp):
    r = Run(kel, tmp, ALERT, "hello-alert", "an alert closed by a click")
    r.click("OK")
    r.ends("after-alert", "OK closes the alert")


def confirm(kel, tmp, button, answer):
    r = Run(kel, tmp, CONFIRM, "Sure?", "a requester closed by " + button)
    r.click(button)
    r.ends("answer " + answer, button + " gives its answer")


def request_file(kel, tmp, button, printed):
    r = Run(kel, tmp, REQUEST_FILE, button, "request-file closed by " + button.strip())
    r.click(button, 1)
    r.ends(printed, button.strip() + " gives the requester's answer")


def request_dir(kel, tmp, button, printed):
    r = Run(kel, tmp, REQUEST_DIR, button, "request-dir closed by " + button.strip())
    r.click(button, 1)
    r.ends(printed, button.strip() + " gives the requester's answer")


def main():
    kel = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        tmp = os.path.realpath(tmp)
        open(os.path.join(tmp, "alpha.txt"), "w").close()
        os.mkdir(os.path.join(tmp, "sub"))
        closes_its_window(kel, tmp)
        removes_its_face(kel, tmp)
        closes_every_window(kel, tmp)
        opens_a_window(kel, tmp)
        closes_all_from_a_child(kel, tmp)
        raises_an_error(kel, tmp)
        alert(kel, tmp)
        confirm(kel, tmp, "Yes", "true")
        confirm(kel, tmp, "No", "false")
        request_file(kel, tmp, " Open ", "chose %" + tmp + "/alpha.txt")
        request_file(kel, tmp, " Cancel ", "chose none")
        request_dir(kel, tmp, " OK ", "chose %sub/")
        request_dir(kel, tmp, " Cancel ", "chose none")
    print("gui_click_pty: ok")


if __name__ == "__main__":
    main()
