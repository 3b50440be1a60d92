"""view on a pseudo-terminal: a window with a button whose actor prints,
Tab giving the button the focus, Enter clicking it, and Escape closing
the window, which ends the event loop so that the script goes on.

Usage: view_pty.py KEL
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from terminal import Session  # noqa: E402

SCRIPT = """Kel []
print "before"
view [button "Press" [print "pressed"]]
print "after"
"""


def expect(ok, what, session):
    if not ok:
        print("FAIL:", what)
        print(session.screen.full_text())
        session.close()
        sys.exit(1)


def main():
    kel = sys.argv[1]
    slow = float(os.environ.get("KEL_PTY_SLOW", "1"))
    with tempfile.TemporaryDirectory() as tmp:
        script = os.path.join(tmp, "view.kel")
        with open(script, "w") as f:
            f.write(SCRIPT)
        s = Session([kel, script], columns=40, rows=12, slow=slow)
        expect(s.wait_for("Press"), "the window shows its button", s)
        s.settle()
        s.send("tab", "enter")
        expect(s.wait_for("pressed"), "Enter on the focused button runs its actor", s)
        s.send("escape")
        expect(s.wait_for("after"), "Escape closes the window and the script goes on", s)
        expect(s.wait(10.0 * slow) == 0, "the script ends with status 0", s)

    # At the console, a view closed by Escape prints no result line.
    s = Session([kel], columns=40, rows=12, slow=slow)
    expect(s.wait_for(">> "), "the console prompts", s)
    s.type('view [button "Close"]\r')
    expect(s.wait_for("Close"), "the window shows at the console", s)
    s.read(1.0 * slow)
    s.send("escape")
    s.type("1 + 2\r")
    expect(s.wait_for("== 3"), "the console reads again", s)
    shown = s.screen.full_text()
    between = shown[shown.index('view [button "Close"]'):shown.index("== 3")]
    expect("==" not in between, "view printed no result", s)
    s.type("quit\r")
    expect(s.wait(10.0 * slow) == 0, "the console quits", s)
    print("view_pty: ok")


main()
