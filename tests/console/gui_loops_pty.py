"""Event loops at the console on a pseudo-terminal: a waiting loop started
while windows of view/no-wait are open (an alert, do-events) and one
nested in an actor read keys, and the console reads again once the
outermost has ended; Ctrl-C halts an actor, ends a loop and halts the
evaluation; a draw block that holds itself is an error that
leaves the console usable; an alert fits a terminal made smaller at the
prompt.

Usage: gui_loops_pty.py KEL
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from terminal import Session  # noqa: E402

SLOW = float(os.environ.get("KEL_PTY_SLOW", "1"))


class Console:
    def __init__(self, kel, home, columns=80, rows=24, model=None):
        env = dict(os.environ, HOME=home, TERM="xterm")
        env.pop("KEL_PTY_SLOW", None)
        model = model or (columns, rows)
        self.s = Session([kel], model[0], model[1], env, slow=SLOW, size=(columns, rows))
        self.results = 0
        self.prompts()

    def expect(self, ok, what):
        if not ok:
            print("FAIL:", what)
            print(self.s.screen.full_text())
            self.s.close()
            sys.exit(1)

    def shows(self, row):
        """Reads until a row of the screen is [row], blanks around it aside:
        a window's face or a line of output, not the line typed."""
        return self.s.wait_until(lambda: self.s.shows_row(row))

    def prompts(self):
        """Reads until the console reads a new line: a window that was
        open has given the terminal back."""
        self.expect(self.s.wait_prompt(), "the console prompts")

    def enter(self, line, shows, what):
        """Types [line] at the console's prompt until a row shows [shows]."""
        self.prompts()
        self.s.type(line + "\r")
        self.expect(self.shows(shows), what)

    def keys(self, *keys):
        self.s.send(*keys)

    def reads_again(self):
        """The console evaluates a new line: the terminal was given back."""
        self.results += 1
        n = 1000 + self.results
        self.enter("%d + 1" % n, "== %d" % (n + 1), "the console reads again")

    def quit(self):
        self.prompts()
        self.s.type("quit\r")
        self.expect(self.s.wait(10.0 * SLOW) == 0, "the console quits")
        self.s.close()


def after_no_wait_windows(c):
    c.enter('w: view/no-wait [text "main"] alert "Hello"', "OK", "the alert shows over a no-wait window")
    c.keys("enter")
    c.reads_again()
    # The no-wait window is still open: a waiting do-events runs it.
    c.enter("do-events", "main", "do-events shows the window left open")
    c.keys("escape")
    c.reads_again()
    c.enter('w1: view/no-wait [text "one"] w2: view/no-wait [button "two" [unview/all]] do-events',
            "two", "do-events shows the newest of two no-wait windows")
    c.keys("enter")
    c.reads_again()
    c.enter("length? system/view/screens/1/pane", "== 0", "the button closed both windows")


def nested_in_an_actor(c):
    c.enter('view [button "go" [alert "inner" print ["back" 1 + 1]]] print ["done" 2 + 2]', "go",
            "the window shows")
    c.keys("enter")
    c.expect(c.shows("inner"), "the button's actor opens the alert")
    c.keys("enter")
    c.expect(c.shows("back 2"), "Enter closes the alert and the actor goes on")
    c.keys("escape")
    c.expect(c.shows("done 4"), "Escape closes the window")
    c.reads_again()


def interrupted(c):
    # Ctrl-C halts an actor that never ends, and ends a loop that waits:
    # either way the evaluation that opened the window halts.
    def halts():
        return c.s.wait_until(lambda: c.s.screen.text().split("\n").count("(halted)") == halted + 1)

    halted = c.s.screen.text().split("\n").count("(halted)")
    c.enter('view [button "spin" [print "spinning" forever []]] print "ended"', "spin", "the window shows")
    c.keys("enter")
    c.expect(c.shows("spinning"), "the actor runs")
    c.s.type("\x03")
    c.expect(halts(), "Ctrl-C halts the actor, the loop and the evaluation")
    c.reads_again()
    halted += 1
    c.enter('view [text "idle"] print "left"', "idle", "the window shows")
    c.s.type("\x03")
    c.expect(halts(), "Ctrl-C ends a waiting loop and halts the evaluation")
    c.reads_again()
    c.expect(not c.s.shows_row("ended") and not c.s.shows_row("left"), "nothing runs after a halted loop")
    # An actor's own halt ends its loop only: view returns.
    c.enter('view [button "stop" [halt]] print "view returned"', "stop", "the window shows")
    c.keys("enter")
    c.expect(c.shows("view returned"), "halt in an actor ends the loop and view returns")
    c.reads_again()


def self_containing_draw(c):
    c.prompts()
    c.s.type("rec: [box 0x0 5x5] append/only rec rec view [base draw rec]\r")
    c.expect(c.s.wait_for("*** Script Error: DRAW - infinite recursion"),
             "a draw block that holds itself is a draw error")
    c.reads_again()
    # Set on a shown face, it is drawn as far as it goes, once: the frames
    # the loop goes on to run (the one that reads Escape at least) print no
    # second error.
    c.enter('view [b: base 5x5 button "Set" [b/draw: rec]]', "Set", "the window shows")
    before = c.s.screen.full_text().count("DRAW - infinite recursion")
    c.keys("enter")
    c.expect(c.s.wait_for("\u250c"), "the box is drawn")
    c.keys("escape")
    c.reads_again()
    c.expect(c.s.screen.full_text().count("DRAW - infinite recursion") == before + 1,
             "the error is printed once")


def alert_after_a_resize(kel, home):
    # Started at 100x30, the terminal is made 30x10 at the prompt.
    c = Console(kel, home, 100, 30, model=(30, 10))
    # The console reads the new size before the keys typed after it.
    c.s.resize(30, 10)
    words = ["word%d" % i for i in range(1, 17)]
    c.enter('alert form collect [repeat i 16 [keep rejoin ["word" i]]]', "OK", "the alert shows")
    shown = c.s.screen.text().split("\n")
    c.expect("".join(words) in "".join("".join(shown).split()), "the whole message is on the screen")
    c.expect(any(row.strip() == "OK" for row in shown[-4:]), "the button is on the screen")
    c.keys("enter")
    c.reads_again()
    c.enter("system/view/screens/1/size", "== 30x10", "the screen face has the terminal's size")
    c.quit()


def main():
    kel = sys.argv[1]
    with tempfile.TemporaryDirectory() as home:
        c = Console(kel, home)
        after_no_wait_windows(c)
        nested_in_an_actor(c)
        interrupted(c)
        self_containing_draw(c)
        c.quit()
        alert_after_a_resize(kel, home)
    print("gui_loops_pty: ok")


main()
