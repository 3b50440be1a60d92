"""An area on a pseudo-terminal: keys type, move, delete and break lines in
it, the view scrolls when the text passes its height, a click places the
caret, and the script reads the text the user left once the window is
closed. An area whose actor closes its window at the first edit ends the
same way.

Each step waits for what shows that it landed: the area's rows, the count
that its `change` actor shows, and the caret ([index column row]) that a
timer reads from the widget.

Usage: gui_area_pty.py KEL
"""
import os
import sys
import tempfile

sys.dont_write_bytecode = True  # the import leaves nothing in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gui_click_pty import Run  # noqa: E402

SCRIPT = """
view [
    a: area 8x3 on-change [c/text: rejoin ["chg:" length? a/text]]
    button "Done" [unview]
    return
    t: text 20 rate 20 on-time [t/text: rejoin ["at:" mold TUI-helpers/widget-data a]]
    c: text 10 "chg:-"
]
print ["A=" mold a/text]
"""

CLOSES_AT_THE_FIRST_EDIT = """
view [area 8x2 "ab" on-change [unview] button "Done" [unview]]
print "after-view"
"""

WIDE = "\u4E00"  # two cells wide


class Area:
    """The area of SCRIPT on the screen: 8x3 cells left of the Done button."""

    def __init__(self, run):
        self.r = run
        self.row, done = run.s.screen.find("Done")
        self.col = done - 9  # the area and one cell of spacing before the button

    def rows(self):
        lines = self.r.s.screen.lines[self.row:self.row + 3]
        return ["".join(line[self.col:self.col + 8]).rstrip() for line in lines]

    def step(self, what, keys, rows, caret, changes=None):
        """Sends [keys], then waits until the area shows [rows], the caret
        is [caret] and, for an edit, the change count is [changes]."""
        for k in keys:
            self.r.key(k)
        self.settles(what, rows, caret, changes)

    def settles(self, what, rows, caret, changes=None):
        s = self.r.s
        shown = "at:[%d %d %d]" % caret
        chg = "chg:%d" % changes if changes is not None else None
        self.r.expect(s.wait_until(lambda: self.rows() == rows and shown in s.screen.full_text()
                                   and (chg is None or chg in s.screen.full_text())),
                      "%s: rows %r, caret %s, %s; the area shows %r" % (what, rows, shown, chg, self.rows()))

    def click(self, column, row):
        self.r.s.click(self.col + column, self.row + row)


def edits(kel, tmp):
    r = Run(kel, tmp, SCRIPT, "at:[0 0 0]", "an area typed into")
    a = Area(r)
    a.step("typing", ["hello"], ["hello", "", ""], (5, 5, 0), 5)
    a.step("Enter and a wide character", ["enter", "a" + WIDE + "b"],
           ["hello", "a" + WIDE + "b", ""], (9, 4, 1), 9)
    a.step("Home", ["home"], ["hello", "a" + WIDE + "b", ""], (6, 0, 1))
    a.step("up", ["up"], ["hello", "a" + WIDE + "b", ""], (0, 0, 0))
    a.step("End", ["end"], ["hello", "a" + WIDE + "b", ""], (5, 5, 0))
    # Delete takes the line feed: the wide character ends the first row
    # and the last character wraps.
    a.step("Delete across the line", ["delete"], ["helloa" + WIDE, "b", ""], (5, 5, 0), 8)
    a.step("right past the wide character", ["right", "right"], ["helloa" + WIDE, "b", ""], (7, 0, 1))
    a.step("Backspace", ["backspace"], ["helloab", "", ""], (6, 6, 0), 7)
    # Four lines in three rows: the view scrolls to the caret's row.
    a.step("lines past the height", ["end", "enter", "1", "enter", "2", "enter", "3"],
           ["1", "2", "3"], (13, 1, 3), 13)
    a.step("up to the first row", ["up", "up", "up"], ["helloab", "1", "2"], (1, 1, 0))
    # Past the end of the row that shows "2": the caret goes after it.
    a.click(5, 2)
    a.settles("a click", ["helloab", "1", "2"], (11, 1, 2))
    a.r.expect(a.r.s.wait_until(lambda: a.r.s.screen.cursor() == (a.row + 2, a.col + 1)),
               "the terminal's cursor stands at the caret")
    a.step("Backspace at the click", ["backspace"], ["helloab", "1", ""], (10, 0, 2), 12)
    a.step("Delete joins the next line", ["delete"], ["helloab", "1", "3"], (10, 0, 2), 11)
    # Tab leaves the area for the button, whose Enter closes the window.
    r.key("tab")
    row, column = r.s.screen.find("Done")
    r.expect(r.s.wait_until(lambda: r.s.screen.reversed_text(row, column, column + 4) == "Done"),
             "Tab gives the button the focus")
    r.key("enter")
    r.ends('A= "helloab^/1^/3"', "the script reads the text left in the area")


def closes_at_the_first_edit(kel, tmp):
    r = Run(kel, tmp, CLOSES_AT_THE_FIRST_EDIT, "Done", "an area whose change closes its window")
    r.key("x")
    r.ends("after-view", "the first edit closes the window")


def main():
    kel = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        edits(kel, tmp)
        closes_at_the_first_edit(kel, tmp)
    print("gui_area_pty: ok")


if __name__ == "__main__":
    main()
