"""A window's `selected` and the real focus agree, on a pseudo-terminal.

The layout keyword `focus` gives its face the keys from the first frame;
a click, Tab and a focused face disabled move `selected` with the focus;
`selected` set to a face that cannot take the focus leaves the focus where
it is and names it again.

Usage: gui_selected_pty.py KEL
"""
import os
import sys
import tempfile

sys.dont_write_bytecode = True  # the import leaves nothing in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gui_click_pty import Run  # noqa: E402

# The text at the bottom shows, at every tick, the text of the face that
# `selected` names.
SCRIPT = """
win: layout [
    f: field 8 "fa" on-enter [win/selected: g e/text: rejoin ["now:" win/selected/text]]
    b: button "bb" focus [print "bb-clicked"]
    g: field 8 "ga" on-enter [g/enabled?: false]
    return
    t: text 20 rate 10 on-time [t/text: rejoin ["sel:" either win/selected [win/selected/text] ["none"]]]
    e: text 20 "-"
]
view win
print "after-view"
"""


def main():
    kel = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        r = Run(kel, tmp, SCRIPT, "sel:bb", "the face given the focus by the layout")
        row, column = r.s.screen.find("bb")
        r.expect(r.s.screen.reversed_text(row, column, column + 2) == "bb", "the button is drawn focused")
        r.key("enter")
        r.shows("bb-clicked", "Enter reaches the button")
        r.key("tab")
        r.shows("sel:ga", "Tab goes on from the button, and selected follows")
        r.key("enter")
        r.shows("sel:none", "a focused face disabled gives the focus to the window")
        r.click("fa")
        r.shows("sel:fa", "a click moves selected with the focus")
        r.key("enter")
        r.shows("now:fa", "a face that cannot take the focus leaves it where it is")
        r.key("escape")
        r.ends("after-view", "Escape closes the window")
    print("gui_selected_pty: ok")


if __name__ == "__main__":
    main()
