"""What the console shows of data never drives the terminal: file names in a
listing, doc strings in help, a result line, completion candidates and a
recalled history line carry their control characters escaped ("^[") or as
the line editor shows them ("?"), never raw.

One session on a pseudo-terminal goes through every way data reaches the
screen, with names, doc strings, values and a history line that hold
sequences which would retitle the window, switch to the alternate screen,
hide the cursor, colour what follows (in C0 and as the C1 CSI), and move
back over the line (CR, backspace). Then none of those sequences may be in
the bytes the terminal received.

Usage: shown_pty.py KEL
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from terminal import Session, ctrl  # noqa: E402

SLOW = float(os.environ.get("KEL_PTY_SLOW", "1"))
if os.environ.get("KEL_GC_STRESS"):
    SLOW *= 20
# Seconds a step may take at the most: far more than it takes, on a busy
# machine too (a step ends as soon as it shows that it landed).
WAIT = 60 * SLOW

# Names of the hostile folder: each holds one sequence.
NAMES = ["n\x1b]0;PWNED\x07a", "n\x1b[?1049hb", "n\x1b[?25lc", "n\x1b[31md", "n\u009b2Je",
         "r\rx", "b\by", "t\tz", "l\nw"]
# What a value, a doc string and a history line hold, written as the
# console types it: the line typed is plain text.
HOSTILE = "^(1B)]0;PWNED^(07)^(1B)[?1049h^(1B)[31m^(9B)2J^M^H"
# Bytes that must not reach the terminal.
FORBIDDEN = [b"\x1b]0;PWNED", b"\x1b[?1049h", b"\x1b[?25l", b"\x1b[31m", b"\xc2\x9b", b"r\rx", b"\x08"]


class Failure(Exception):
    pass


def expect(s, ok, what):
    if not ok:
        raise Failure(what + "\n--- screen ---\n" + s.screen.text())


def enter(s, line, shows=None):
    """Types [line] at a fresh prompt and waits for the next prompt; the
    screen must then show [shows]. Returns what the terminal received."""
    expect(s, s.wait_prompt(timeout=WAIT), "no prompt before: " + line)
    since = len(s.raw)
    s.type(line + "\r")
    expect(s, s.wait_until(lambda: b"\n" in s.raw[since:] and s.at_prompt(), WAIT), line + ": no prompt after")
    if shows:
        expect(s, s.screen.find(shows) is not None, "%s: the screen does not show %r" % (line, shows))
    return s.raw[since:]


def listing(s, home):
    folder = os.path.join(home, "hostile")
    os.mkdir(folder)
    for name in NAMES:
        open(os.path.join(folder, name), "w").close()
    received = enter(s, "list-dir %hostile/", "n^[]0;PWNED^Ga")
    # Every column is as wide in what is written as on the screen: each
    # name padded by its shown width, and nothing in it that does not show.
    rows = [row for row in received.split(b"\r\n") if row.startswith(b"\t")]
    fields = [f for row in rows for f in row.split(b"\t")[1:]]
    expect(s, len(fields) == len(NAMES), "every name listed: %r" % fields)
    expect(s, len({len(f) for f in fields}) == 1, "columns of one width: %r" % fields)
    expect(s, all(0x20 <= b < 0x7F for f in fields for b in f), "names shown escaped: %r" % fields)
    for shown in ("n^[[?1049hb", "n^(9B)2Je", "r^Mx", "b^Hy", "t^-z", "l^/w"):
        expect(s, s.screen.find(shown) is not None, "the listing shows " + shown)


def help_words(s):
    doc = "zz ^[]0;PWNED^G^[[?1049h^[[31m^(9B)2J^M^H RED."
    # The body holds a tag, which molds its control characters as they are.
    enter(s, 'zzq-hostile: func ["zz %s RED"] compose [(to tag! "t%s")]' % (HOSTILE, HOSTILE))
    enter(s, 'help "zzq"', doc)
    expect(s, doc.encode() in enter(s, "what"), "what lists the doc string escaped")
    enter(s, "help zzq-hostile")
    enter(s, "source zzq-hostile", "[<t^[]0;PWNED^G^[[?1049h")


def result_lines(s):
    enter(s, 'to tag! "t%s"' % HOSTILE, "== <t^[]0;PWNED^G^[[?1049h^[[31m^(9B)2J^M^H>")
    enter(s, 'to email! "e%s@x"' % HOSTILE, "== e^[]0;PWNED^G")
    enter(s, 'to word! "w^(9B)2J"', "== w^(9B)2J")
    enter(s, 'to file! "f^(9B)2J"', "== %f^(9B)2J")
    # The current folder's name, as pwd shows it.
    enter(s, 'change-dir make-dir to file! "d^(9B)2J/"')
    enter(s, "pwd", "d^(9B)2J/")
    enter(s, "change-dir %..")


def completion(s):
    expect(s, s.wait_prompt(timeout=WAIT), "no prompt before the completion")
    s.type("%hostile/n")
    s.send("tab")
    # The candidates stand after a prompt; the next holds the line
    # completed as far as they agree.
    expect(s, s.wait_until(lambda: s.screen.find("n?[?1049hb") and s.screen.line(s.screen.row) == ">> %hostile/n",
                           WAIT), "the candidates are listed")
    s.send(ctrl("a"), ctrl("k"))
    s.type("%hostile/r")
    s.send("tab")
    expect(s, s.wait_until(lambda: s.screen.line(s.screen.row) == ">> %hostile/r?x", WAIT),
           "the one candidate completes the line")
    s.send(ctrl("a"), ctrl("k"))
    expect(s, s.wait_until(lambda: s.screen.line(s.screen.row) == ">>", WAIT), "the line is emptied")


def history(s):
    enter(s, 'insert system/console/history "h%s"' % HOSTILE)
    s.send("up")
    expect(s, s.wait_until(lambda: s.screen.line(s.screen.row) == ">> h?]0;PWNED??[?1049h?[31m?2J??", WAIT),
           "the recalled line shows its control characters as ?")
    # An edit in the middle draws the line again.
    s.send("left", "left", "left")
    s.type("X")
    expect(s, s.wait_until(lambda: s.screen.line(s.screen.row) == ">> h?]0;PWNED??[?1049h?[31m?2XJ??", WAIT),
           "the edited line is drawn again")
    s.send(ctrl("a"), ctrl("k"))


def main():
    kel = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home, TERM="xterm")
        env.pop("KEL_PTY_SLOW", None)
        s = Session([kel], columns=100, rows=40, env=env, cwd=home, slow=SLOW)
        try:
            listing(s, home)
            help_words(s)
            result_lines(s)
            completion(s)
            history(s)
            enter(s, "1 + 1", "== 2")
            for seq in FORBIDDEN:
                at = s.raw.find(seq)
                expect(s, at < 0, "the terminal received %r: %r" % (seq, s.raw[max(0, at - 80):at + 20]))
            # One bell: the window title the console sets at its start.
            expect(s, s.raw.count(b"\x07") == 1, "the terminal received a bell from data")
        except Failure as e:
            print("FAIL:", e)
            return 1
        finally:
            s.close()
    print("ok: no control sequence of data reached the terminal")
    return 0


if __name__ == "__main__":
    sys.exit(main())
