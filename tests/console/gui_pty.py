"""The text-mode backend on a pseudo-terminal: a window of faces drawn
inline below the output, keys typed into its focused field, an interrupt
ending the loop and the script.

Usage: gui_pty.py KEL
"""
import os
import signal
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from terminal import Session  # noqa: E402

SCRIPT = """Kel []
system/view/auto-sync?: false  ; the faces are shown by hand below
p: system/view/platform
win: make face! [type: 'window size: 30x3 pane: copy []]
h: p/make-view win none
win/state: reduce [h 0 none false]
label: make face! [type: 'text offset: 0x0 size: 30x1 text: "^[[1mName^[[0m" para: make para! [align: 'center]]
field: make face! [type: 'field offset: 2x1 size: 10x1 text: "hi" flags: [focusable]]
box: make face! [type: 'group-box offset: 14x1 size: 4x2 text: "g" options: [border-corners round]]
foreach face reduce [label field box] [
    append win/pane face
    face/state: reduce [p/make-view face h 0 none false]
]
print "before"
p/show-window h
p/do-event-loop false
print ["after:" field/text]
"""


def expect(ok, what, screen):
    if not ok:
        print("FAIL:", what)
        print(screen.full_text())
        sys.exit(1)


def main():
    kel = sys.argv[1]
    slow = float(os.environ.get("KEL_PTY_SLOW", "1"))
    with tempfile.TemporaryDirectory() as tmp:
        script = os.path.join(tmp, "window.kel")
        with open(script, "w") as f:
            f.write(SCRIPT)
        s = Session([kel, script], columns=40, rows=10, slow=slow)
        expect(s.wait_until(lambda: "\u256dg\u2500\u256e" in s.screen.full_text()), "the window is drawn", s.screen)
        lines = s.screen.text().split("\n")
        at = lines.index("before")
        expect(lines[at + 1].strip() == "Name", "the label is centred: " + lines[at + 1], s.screen)
        expect(lines[at + 2].startswith("  hi") and "\u256dg\u2500\u256e" in lines[at + 2],
               "the field and the box's top edge: " + lines[at + 2], s.screen)
        expect(s.type("ab", until="hiab"), "keys reach the field", s.screen)
        # An interrupt ends the loop and, as anywhere in a script, the script.
        os.kill(s.pid, signal.SIGINT)
        expect(s.wait(10.0 * slow) == 130, "an interrupt ends the script with status 130", s.screen)
        expect(s.shows_row("(halted)") and "after:" not in s.screen.text(), "nothing runs after the loop",
               s.screen)
    print("gui_pty: ok")


main()
