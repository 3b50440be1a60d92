"""The text screen as its user sees it, on a pseudo-terminal.

A tab panel shows its first page until a page is selected, then the page
selected and no other. Text faces and a draw block that cover one half of
a double-width character leave every cell of the row at its own column:
the rows are read from the terminal cell by cell.

Usage: gui_screen_pty.py KEL
"""
import os
import sys
import tempfile

sys.dont_write_bytecode = True  # the import leaves nothing in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gui_click_pty import Run  # noqa: E402
from terminal import cell_width  # noqa: E402

TAB_PANEL = """
view [
    tp: tab-panel 30x3 ["A" [text "page-A"] "B" [text "page-B"]]
    return
    button "show-B" [tp/selected: 2 print ["pages" tp/pane/1/visible? tp/pane/2/visible?]]
    button "show-A" [tp/selected: 1]
]
print "after-view"
"""

# Each row of wide text is half covered: by a later text face on the first
# half of a character (row 0), by a box whose corners fall on second halves
# (rows 2 to 4), by a later face across two characters (row 6).
WIDE_ROWS = """
view [
    at 0x0 text 10x1 "中文中文中"   at 2x0 text 1x1 "Z"   at 12x0 text 5x1 "RIGHT"
    at 0x2 text 10x3 "中文中文中" draw [pen red box 1x0 3x2]   at 12x2 text 5x1 "RIGHT"
    at 0x6 text 10x1 "中文中文中"   at 3x6 text 2x1 "AB"   at 12x6 text 5x1 "RIGHT"
]
print "after-view"
"""

# The rows as the terminal holds them, from the first row of the window.
WIDE_EXPECTED = {
    0: "中Z 中文中  RIGHT",
    2: " ┌─┐中文中  RIGHT",
    3: " │ │",
    4: " └─┘",
    6: "中 AB 文中  RIGHT",
}


def cells(text):
    """The terminal's cells of [text]: a wide character, then its empty second half."""
    out = []
    for ch in text:
        out.append(ch)
        if cell_width(ch) == 2:
            out.append("")
    return out


def tab_panel(kel, tmp):
    # The buttons' row comes last in the frame: the pages' rows are there.
    r = Run(kel, tmp, TAB_PANEL, "show-A", "a tab panel shows its first page while none is selected")
    r.expect("page-A" in r.s.screen.full_text(), "the first page shows")
    r.expect("page-B" not in r.s.screen.full_text(), "the second page is hidden")
    r.click("show-B")
    r.shows("pages false true", "selecting the second page hides the first")
    r.shows("page-B", "the second page shows")
    r.gone("page-A", "the first page is gone from the screen")
    r.click("show-A")
    r.shows("page-A", "the first page shows again")
    r.gone("page-B", "the second page is gone from the screen")
    r.key("escape")
    r.ends("after-view", "Escape closes the window")


def wide_rows(kel, tmp):
    r = Run(kel, tmp, WIDE_ROWS, "RIGHT", "text and a draw block over double-width characters")
    screen = r.s.screen
    first = screen.find("RIGHT")[0]

    def row_cells(row, text):
        return screen.lines[first + row][:len(cells(text))]

    # The frame may come in several reads: the rows are read until they all
    # show, and told cell by cell when they do not.
    r.s.wait_until(lambda: all(row_cells(row, text) == cells(text) for row, text in WIDE_EXPECTED.items()))
    for row, text in WIDE_EXPECTED.items():
        got = row_cells(row, text)
        r.expect(got == cells(text), "row %d, cell by cell: %r, not %r" % (row, got, cells(text)))
    r.key("escape")
    r.ends("after-view", "Escape closes the window")


def main():
    kel = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        tab_panel(kel, tmp)
        wide_rows(kel, tmp)
    print("gui_screen_pty: ok")


if __name__ == "__main__":
    main()
