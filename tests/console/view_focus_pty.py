"""Focus and text-lists of view on a pseudo-terminal: a disabled field
takes no focus from a click, a focused field that becomes disabled gives
the focus up, and in both the keyboard still reaches Tab and Escape; a
disabled panel disables the faces it holds. A text-list highlights its
selected row only while it has the focus, and shows its data as it is
after each change.

Usage: view_focus_pty.py KEL
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from terminal import Session  # noqa: E402

# A button disables the field; a click on the disabled field must not give
# it the focus (its caret would trap every key).
DISABLED_BY_CLICK = """Kel []
view [f: field 8 "ab" button "Dis" [f/enabled?: not f/enabled?]]
print ["after" mold f/text]
"""

# Enter disables the focused field: with no mouse at all, Escape must
# still close the window.
DISABLED_BY_ENTER = """Kel []
view [f: field 8 "ab" on-enter [f/enabled?: false]]
print ["after" mold f/text]
"""

# A disabled panel disables what it holds: its field and button take no
# click, and Tab passes the panel by.
DISABLED_PANEL = """Kel []
view [
    p: panel [f: field 8 "ab" button "In" [f/text: "in"]]
    g: field 8 "cd" button "Dis" [p/enabled?: false]
]
print ["after" mold f/text mold g/text]
"""

LIST = """Kel []
view [
    tl: text-list 15x3 data ["a" "b" "c" "d"]
    button "Rm" [remove tl/data]
    button "Tk" [take/last tl/data]
    button "Ch" [change tl/data "z"]
    button "Clr" [clear tl/data]
]
print ["after" mold tl/text mold tl/data]
"""


def run_script(kel, tmp, source, slow, shown, what):
    """Runs [source] until its window shows each text of [shown]."""
    script = os.path.join(tmp, "script.kel")
    with open(script, "w") as f:
        f.write(source)
    s = Session([kel, script], columns=40, rows=12, slow=slow)
    s.expect(s.wait_until(lambda: all(t in s.screen.full_text() for t in shown)), what)
    return s


def click(s, text, until=None, what=None):
    """Clicks the first cell of [text] on the screen."""
    at = s.screen.find(text)
    s.expect(at is not None, "the screen shows " + text)
    s.click(at[1], at[0], until, what)


def focused_button(s, text):
    """Whether the focus is on the button [text]: it shows reversed, and no caret."""
    at = s.screen.find(text)
    return at is not None and s.screen.reversed_text(at[0]) == text and not s.screen.cursor_shown


def caret_in(s, text):
    """Whether the caret shows in the row of [text]."""
    at = s.screen.find(text)
    return at is not None and s.screen.cursor_shown and s.screen.cursor()[0] == at[0]


def closes(s, printed, slow):
    s.send("escape", until=printed, what="Escape closes the window: " + printed)
    s.expect(s.wait(10.0 * slow) == 0, "the script ends with status 0")


# Keys that a disabled face must not take are followed by Escape, whose
# window prints the faces' texts once it has closed: the keys before it
# landed, as input is read in order.
def disabled_by_click(kel, tmp, slow):
    s = run_script(kel, tmp, DISABLED_BY_CLICK, slow, ["ab", "Dis"], "the window shows its field and button")
    s.expect(caret_in(s, "ab"), "the field has the focus")
    click(s, "Dis", lambda: focused_button(s, "Dis"), "the click focuses the button and disables the field")
    click(s, "ab")
    s.type("x")
    s.send("tab")
    closes(s, 'after "ab"', slow)


def disabled_by_enter(kel, tmp, slow):
    s = run_script(kel, tmp, DISABLED_BY_ENTER, slow, ["ab"], "the window shows its field")
    s.expect(caret_in(s, "ab"), "the field has the focus")
    s.send("tab", "enter", until=lambda: not s.screen.cursor_shown, what="Enter disables the field: its caret goes")
    s.type("x")
    closes(s, 'after "ab"', slow)


def disabled_panel(kel, tmp, slow):
    s = run_script(kel, tmp, DISABLED_PANEL, slow, ["ab", "In", "cd", "Dis"],
                   "the window shows its panel, field and buttons")
    click(s, "Dis", lambda: focused_button(s, "Dis"), "the click focuses the button and disables the panel")
    click(s, "ab")
    s.type("x")
    click(s, "In")
    s.send("tab", until=lambda: caret_in(s, "cd"), what="Tab passes the panel by to the other field")
    s.type("y", until="cdy")
    closes(s, 'after "ab" "cdy"', slow)


def text_list(kel, tmp, slow):
    s = run_script(kel, tmp, LIST, slow, ["a ", "b ", "c ", "Clr"], "the window shows its list and buttons")
    top, left = s.screen.find("a ")

    def rows():
        return [s.screen.line(top + i)[left:left + 15].strip() for i in range(3)]

    def highlighted():
        return [s.screen.reversed_text(top + i, left, left + 15) for i in range(3)]

    s.expect(s.wait_until(lambda: highlighted() == ["a", "", ""]), "the focused list highlights its row")
    s.send("tab", until=lambda: highlighted() == ["", "", ""], what="no row is highlighted once Tab moved on")
    click(s, "b ", lambda: highlighted() == ["", "b", ""], "a click on a row of the unfocused list shows at once")
    for button, shown in (("Rm", ["b", "c", "d"]), ("Tk", ["b", "c", ""]),
                          ("Ch", ["z", "c", ""]), ("Clr", ["", "", ""])):
        click(s, button, lambda: rows() == shown, "after %s the list shows %s" % (button, shown))
    closes(s, 'after "" []', slow)


def main():
    kel = sys.argv[1]
    slow = float(os.environ.get("KEL_PTY_SLOW", "1"))
    with tempfile.TemporaryDirectory() as tmp:
        disabled_by_click(kel, tmp, slow)
        disabled_by_enter(kel, tmp, slow)
        disabled_panel(kel, tmp, slow)
        text_list(kel, tmp, slow)
    print("view_focus_pty: ok")


main()
