"""view on a pseudo-terminal: a window with a button whose actor prints,
Tab giving the button the focus, Enter clicking it, and Escape closing
the window, which ends the event loop so that the script goes on. Text
typed into a field reaches its data and its on-change, while Tab moves
the focus without reaching its on-key; an alert fits an 80x24 terminal.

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
    session.expect(ok, what)


FIELDS = """Kel []
view [
    f: field 20 on-change [print ["chg" mold face/data]] on-key [print "key"]
    g: field 20
    button "Show" [print ["data:" mold f/data mold g/data mold copy/part g/text 3 length? g/text]]
]
print "after"
"""

ALERT = """Kel []
alert "Hello there"
print "after"
"""


def run_script(kel, tmp, source, slow, columns, rows):
    script = os.path.join(tmp, "script.kel")
    with open(script, "w") as f:
        f.write(source)
    return Session([kel, script], columns=columns, rows=rows, slow=slow)


def fields(kel, tmp, slow):
    s = run_script(kel, tmp, FIELDS, slow, 60, 12)
    expect(s.wait_for("Show"), "the window shows its fields and button", s)
    s.type("42", until="chg 42", what="each edit runs the field's on-change with the loaded data")
    expect(s.screen.full_text().count("chg") == 2, "one change an edit", s)
    s.send("tab")
    # Bytes that are no UTF-8 type a replacement character; more characters
    # than the field holds fill it to its width; text that does not load
    # gives no data.
    os.write(s.fd, b"x\xff" + b"[" * 40)
    s.send("tab", "enter", until='data: 42 none "x\ufffd[" 20', what="Tab moved the focus to the second field")
    expect(s.screen.full_text().count("key") == 2, "Tab did not reach the first field's on-key", s)
    s.send("escape", until="after", what="Escape closes the window")
    expect(s.wait(10.0 * slow) == 0, "the script ends with status 0", s)


def alert(kel, tmp, slow):
    s = run_script(kel, tmp, ALERT, slow, 80, 24)
    expect(s.wait_for("Hello there"), "the alert's message is on the screen", s)
    expect(s.wait_until(lambda: s.shows_row("OK")), "and its button", s)
    lines = s.screen.text().split("\n")
    at = next(i for i, line in enumerate(lines) if "Hello there" in line)
    expect(any(line.strip() == "OK" for line in lines[at + 1:]), "the button is below the message", s)
    s.send("enter", until="after", what="Enter on OK closes the alert")
    expect(s.wait(10.0 * slow) == 0, "the script ends with status 0", s)


def main():
    kel = sys.argv[1]
    slow = float(os.environ.get("KEL_PTY_SLOW", "1"))
    with tempfile.TemporaryDirectory() as tmp:
        fields(kel, tmp, slow)
        alert(kel, tmp, slow)
        script = os.path.join(tmp, "view.kel")
        with open(script, "w") as f:
            f.write(SCRIPT)
        s = Session([kel, script], columns=40, rows=12, slow=slow)
        expect(s.wait_for("Press"), "the window shows its button", s)
        s.send("tab", "enter", until="pressed", what="Enter on the focused button runs its actor")
        s.send("escape", until="after", what="Escape closes the window and the script goes on")
        expect(s.wait(10.0 * slow) == 0, "the script ends with status 0", s)

    # At the console, a view closed by Escape prints no result line.
    s = Session([kel], columns=40, rows=12, slow=slow)
    expect(s.wait_prompt(), "the console prompts", s)
    s.type('view [button "Close"]\r', until="Close", what="the window shows at the console")
    # Keys typed while the window gives the terminal back are dropped: the
    # line waits for the prompt.
    s.send("escape", until=s.at_prompt, what="Escape closes the window and the console prompts")
    s.type("1 + 2\r", until="== 3", what="the console reads again")
    shown = s.screen.full_text()
    between = shown[shown.index('view [button "Close"]'):shown.index("== 3")]
    expect("==" not in between, "view printed no result", s)
    s.type("quit\r")
    expect(s.wait(10.0 * slow) == 0, "the console quits", s)
    print("view_pty: ok")


main()
