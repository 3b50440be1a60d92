"""The console on a terminal: what a user sees and types.

Each case starts the program on a pseudo-terminal with a home of its own
(for the settings file), types keys and reads the screen. A line is typed
once the editor reads (its prompt shows, the terminal in raw mode), and
Ctrl-C once the code it halts runs (the terminal back in its own mode, or
what the code prints first): keys typed meanwhile would reach the terminal
in its own mode, which echoes them and takes Ctrl-C as a signal.
Usage: console_pty.py KEL [K/N]
With K/N, only every N-th case from the K-th on runs: most of the time is
spent waiting for the screen, so parts run side by side end sooner.
"""
import os
import select
import signal
import stat
import subprocess
import sys
import tempfile
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from processes import cpu_seconds  # noqa: E402
from terminal import Session, ctrl  # noqa: E402

KEL = os.path.abspath(sys.argv[1])
# Sanitizer builds run slower, and far slower with the collector in stress
# mode, where only the cases marked for it run: typing, the history, the
# settings file and a completion that calls back into the language, the
# ways the editor holds values.
SLOW = float(os.environ.get("KEL_PTY_SLOW", "1"))
STRESS = bool(os.environ.get("KEL_GC_STRESS"))
if STRESS:
    SLOW *= 20
CASES = []


def case(fn=None, stress=False):
    def add(fn):
        if stress or not STRESS:
            CASES.append(fn)
        return fn
    return add(fn) if fn else add


class Failure(Exception):
    pass


def expect(cond, what, screen=None):
    if not cond:
        raise Failure(what + ("\n--- screen ---\n" + screen.text() if screen else ""))


def until(s, cond, what, timeout=10.0):
    """Reads until [cond] holds (the program may be slow to draw)."""
    if not s.wait_until(cond, timeout * SLOW):
        raise Failure(what + "\n--- screen ---\n" + s.screen.text())


def start(home, argv=(), columns=60, rows=20, term="xterm", cwd=None):
    env = dict(os.environ, HOME=home, TERM=term)
    env.pop("KEL_PTY_SLOW", None)
    s = Session([KEL, *argv], columns, rows, env, cwd, SLOW)
    return s


def prompt(s, text=">> "):
    """Waits until the editor reads a new line after [text]: after a line
    was entered (finish), a prompt drawn since."""
    since = getattr(s, "entered", 0)
    expect(s.wait_until(lambda: b"\n" in s.raw[since:] and s.at_prompt(text), 20 * SLOW),
           "no prompt %r" % text, s.screen)


def finish(s, text=""):
    """Types [text] and Return, which ends the line being edited."""
    s.entered = len(s.raw)
    s.type(text + "\r")


def enter(s, line, prompt_text=">> "):
    """Types [line] and Return once the editor reads a new line."""
    prompt(s, prompt_text)
    finish(s, line)


def evaluating(s):
    """Whether the line entered last is being evaluated: the editor has
    ended it and given the terminal back to its own mode."""
    since = getattr(s, "entered", 0)
    return b"\n" in s.raw[since:] and not s.raw_mode()


def wait_evaluating(s, what):
    expect(s.wait_until(lambda: evaluating(s), 20 * SLOW), what + ": the line is evaluated", s.screen)


def rows(s):
    return s.screen.text().split("\n")


def last_lines(s, n):
    return rows(s)[-n:]


@case
def banner_and_results(home):
    s = start(home)
    prompt(s)
    lines = rows(s)
    expect(lines[0] == "--== Kel 0.1.0 ==--", "banner", s.screen)
    expect(lines[1] == "Type HELP for starting information.", "starting information", s.screen)
    enter(s, "1 + 2")
    expect(s.wait_for("== 3", 10 * SLOW), "result", s.screen)
    enter(s, 'print "a"')
    prompt(s)
    until(s, lambda: last_lines(s, 3) == [">> print \"a\"", "a", ">>"], "unset! result prints nothing")
    return s


@case
def open_delimiters(home):
    s = start(home)
    prompt(s)
    enter(s, "(")
    enter(s, "1 + 2)", "(    ")
    expect(s.wait_for("== 3"), "closed input evaluated", s.screen)
    enter(s, "[")
    enter(s, "1", "[    ")
    prompt(s, "[    ")
    until(s, lambda: last_lines(s, 1) == ["["], "cue of an open block")
    s.send("escape")
    prompt(s)
    until(s, lambda: last_lines(s, 4) == ["[    1", "[", "(escape)", ">>"], "escape drops the input")
    enter(s, "1 + 1")
    expect(s.wait_for("== 2"), "after escape the next input starts afresh", s.screen)
    return s


def halted_by_ctrl_c(s, code):
    """Types [code], presses Ctrl-C while it runs: true when it halts and
    the prompt comes back."""
    before = s.screen.text().count("(halted)")
    enter(s, code)
    wait_evaluating(s, code)
    os.write(s.fd, b"\x03")  # outside the editor Ctrl-C is SIGINT
    return s.wait_until(lambda: s.screen.text().count("(halted)") > before and s.at_prompt(), 10 * SLOW)


@case
def halts(home):
    s = start(home)
    prompt(s)
    enter(s, "halt")
    expect(s.wait_for("(halted)"), "halt", s.screen)
    expect(halted_by_ctrl_c(s, "forever [1]"), "Ctrl-C halts forever", s.screen)
    expect(halted_by_ctrl_c(s, "wait 3600"), "Ctrl-C ends a wait", s.screen)
    expect(halted_by_ctrl_c(s, 'parse append/dup copy "" "ab" 20000000 [some ["a" "b"]]'),
           "Ctrl-C halts a parse", s.screen)
    enter(s, "1 + 1")
    expect(s.wait_for("== 2"), "the session goes on", s.screen)
    return s


class HeldServer:
    """A loopback HTTP server that answers each request once [release] is
    set; [hits] counts the requests, [answered] those answered."""

    def __init__(self):
        import http.server
        import socketserver
        import threading
        server = self
        self.release = threading.Event()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                server.hits += 1
                server.release.wait()
                try:
                    self.send_response(200)
                    self.send_header("Content-Length", "4")
                    self.end_headers()
                    self.wfile.write(b"late")
                except OSError:
                    pass  # the client has gone
                server.answered += 1

            def log_message(self, *args):
                pass

        self.hits = self.answered = 0
        self.httpd = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        self.url = "http://127.0.0.1:%d/" % self.httpd.server_address[1]

    def close(self):
        self.release.set()
        self.httpd.shutdown()
        self.httpd.server_close()


def interrupted(s, code, started):
    """Types [code] and presses Ctrl-C once [started] holds (the call
    blocks): true when "(halted)" and the prompt show."""
    before = s.screen.text().count("(halted)")
    enter(s, code)
    expect(s.wait_until(started, 20 * SLOW), "%s: the call is made" % code, s.screen)
    os.write(s.fd, b"\x03")
    return s.wait_until(lambda: s.screen.text().count("(halted)") > before and s.at_prompt(), 10 * SLOW)


@case
def interrupted_calls_run_no_more(home):
    """Ctrl-C during a call that blocks ends it: nothing after it runs, the
    input is dropped (the next line does not run it again), and the editor
    has the terminal back. Each call would block for an hour or more: the
    halt that comes ended it."""
    server = HeldServer()
    try:
        s = start(home, columns=80, rows=40)
        prompt(s)
        started_file = os.path.join(home, "started")
        # Each call with what shows that it blocks.
        for call, started in (
                ("wait 3600", lambda: "A" in rows(s) and evaluating(s)),
                ("read " + server.url, lambda: server.hits == 1),
                ('call/wait {sh -c "trap \'\' INT; touch %s; exec sleep 3600"}' % started_file,
                 lambda: os.path.exists(started_file)),
                ('ask "name? "', lambda: s.at_prompt("name? ")),
                ('ask/hide "secret: "', lambda: s.at_prompt("secret: ")),
                ("try/all [wait 3600]", lambda: "A" in rows(s) and evaluating(s))):
            code = 'print "A" %s print "C"' % call
            expect(interrupted(s, code, started), "Ctrl-C ends %s" % call, s.screen)
            expect("C" not in rows(s), "nothing after %s runs" % call, s.screen)
            enter(s, 'print "B"')
            until(s, lambda: last_lines(s, 3) == ['>> print "B"', "B", ">>"], "the halted input ran again")
        # The halted read's answer comes later and is not read again.
        server.release.set()
        until(s, lambda: server.answered == 1, "the server answers")
        enter(s, 'print "B"')
        until(s, lambda: last_lines(s, 3) == ['>> print "B"', "B", ">>"], "the answer ran nothing")
        expect(server.hits == 1, "one request: %d" % server.hits)
        # Keys are the editor's again: Left moves the cursor.
        prompt(s)
        s.type("12")
        s.send("left")
        finish(s, "3")
        expect(s.wait_for("== 132"), "the editor reads keys after a halt", s.screen)
        return s
    finally:
        server.close()


def zeros_zlib(periods):
    """A zlib stream of 1 + 2064 * periods zero bytes: one block of the
    fixed codes holding a literal 0 and then matches of 258 bytes at
    distance 1, whose bits repeat every 8 matches (104 bits, 13 bytes)."""
    bits = [1, 1, 0]  # the final block, fixed codes

    def code(value, n):  # a Huffman code goes out from its top bit
        bits.extend((value >> i) & 1 for i in reversed(range(n)))
    code(0x30, 8)  # the literal 0
    for _ in range(16):
        code(0xC5, 8)  # length 258
        code(0, 5)  # distance 1
    code(0, 7)  # end of block
    bits += [0] * (-len(bits) % 8)
    b = bytes(sum(bits[i + j] << j for j in range(8)) for i in range(0, len(bits), 8))
    adler = ((1 + 2064 * periods) % 65521) << 16 | 1
    return b"\x78\x01" + b[:2] + b[2:15] * (periods - 1) + b[15:] + adler.to_bytes(4, "big")


@case
def long_work_halts(home):
    """Ctrl-C stops a decompress of 2 GB, taking less than a second of the
    program's processor time to halt it, and a read of a FIFO that no one
    writes: nothing assigned, the console usable."""
    with open(os.path.join(home, "zeros.z"), "wb") as f:
        f.write(zeros_zlib(1000000))
    os.mkfifo(os.path.join(home, "fifo"))
    s = start(home, cwd=home)
    prompt(s)
    before = cpu_seconds(s.pid)
    # Started once it has worked a while: the file is read, the decompress runs.
    took = halt_cost(s, "d: decompress read/binary %zeros.z 'zlib", lambda: cpu_seconds(s.pid) - before > 0.3 * SLOW)
    expect(took is not None and took < 1.0 * SLOW, "Ctrl-C ends the decompress at once: %s s" % took, s.screen)
    # No one writes the FIFO: the read would never end.
    expect(halt_cost(s, "d: read %fifo", lambda: evaluating(s)) is not None, "Ctrl-C ends the read", s.screen)
    enter(s, "value? 'd")
    expect(s.wait_for("== false"), "nothing assigned", s.screen)
    enter(s, "1 + 1")
    expect(s.wait_for("== 2"), "the session goes on", s.screen)
    return s


def halt_cost(s, code, started):
    """Types [code], presses Ctrl-C once [started] holds: the processor
    time the program takes to show "(halted)" and its prompt, in seconds;
    None when they do not show."""
    before = s.screen.text().count("(halted)")
    enter(s, code)
    expect(s.wait_until(lambda: evaluating(s) and started(), 20 * SLOW), code + ": it runs", s.screen)
    spent = cpu_seconds(s.pid)
    os.write(s.fd, b"\x03")
    if not s.wait_until(lambda: s.screen.text().count("(halted)") > before and s.at_prompt(), 20 * SLOW):
        return None
    return cpu_seconds(s.pid) - spent


@case
def interrupts_keep_the_session(home):
    s = start(home)
    prompt(s)
    enter(s, "x: 42")
    # A half-typed line, and an input open over several lines.
    prompt(s)
    s.type("print [x")
    s.send(ctrl("c"))
    until(s, lambda: last_lines(s, 3) == [">> print [x", "(escape)", ">>"], "Ctrl-C drops a typed line")
    enter(s, "[")
    enter(s, "1", "[    ")
    prompt(s, "[    ")
    s.send(ctrl("c"))
    until(s, lambda: last_lines(s, 4) == ["[    1", "[", "(escape)", ">>"], "Ctrl-C drops an open input")
    # Pressed twice in a hurry: one halt, the second key quits nothing.
    enter(s, "wait 3600")
    wait_evaluating(s, "wait")
    os.write(s.fd, b"\x03\x03")
    until(s, lambda: s.at_prompt() and "(halted)" in rows(s), "a double Ctrl-C halts")
    enter(s, "x")
    expect(s.wait_for("== 42"), "the words are still defined", s.screen)
    # A prompt that blocks, halted, gives way to the plain one.
    enter(s, 'system/console/prompt: does [print "prompting" wait 3600 "$ "]')
    expect(s.wait_until(lambda: "prompting" in rows(s) and not s.raw_mode()), "the prompt runs", s.screen)
    os.write(s.fd, b"\x03")
    prompt(s)
    expect("(halted)" in rows(s), "Ctrl-C halts the prompt", s.screen)
    finish(s, "x")
    until(s, lambda: last_lines(s, 3) == [">> x", "== 42", ">>"], "the plain prompt follows")
    return s


@case
def interrupted_script_status(home):
    """A script that Ctrl-C ends exits 130; with --catch the prompt follows."""
    path = os.path.join(home, "s.kel")
    with open(path, "w") as f:
        f.write('Kel [] print "started" wait 10 print "not reached"')
    s = start(home, [path])
    expect(s.wait_for("started"), "the script runs", s.screen)
    s.signal(signal.SIGINT)
    expect(s.wait(5 * SLOW) == 130, "status 130 on a terminal", s.screen)
    expect("(halted)" in rows(s) and "not reached" not in s.screen.text(), "halted", s.screen)
    s.close()
    child = subprocess.Popen([KEL, path], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             env=dict(os.environ, HOME=home))
    expect(child.stdout.readline() == b"started\n", "the script runs without a terminal")
    child.send_signal(signal.SIGINT)
    expect(child.wait(5 * SLOW) == 130, "status 130 without a terminal")
    # Directive code that the preprocessor runs is halted the same way.
    directive = os.path.join(home, "d.kel")
    with open(directive, "w") as f:
        f.write('Kel [] #do [print "started" forever []] print "not reached"')
    child = subprocess.Popen([KEL, directive], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             env=dict(os.environ, HOME=home))
    expect(child.stdout.readline() == b"started\n", "the directive runs")
    child.send_signal(signal.SIGINT)
    expect(child.wait(5 * SLOW) == 130, "status 130 in preprocessing")
    expect(child.stdout.read() == b"(halted)\n", "halted in preprocessing")
    s = start(home, ["--catch", path])
    expect(s.wait_for("started"), "the script runs", s.screen)
    s.signal(signal.SIGINT)
    until(s, lambda: rows(s)[-2:] == ["(halted)", ">>"], "--catch: the prompt after the halt")
    return s


@case
def typed_ahead(home):
    """Lines typed while code runs reach the editor in the terminal's own
    mode, their Return turned into a line feed: each is still one input."""
    s = start(home, cwd=home)
    prompt(s)
    # The code runs until the file it waits for is there.
    enter(s, "while [not exists? %go] [wait 0.01]")
    wait_evaluating(s, "the code that waits")
    os.write(s.fd, b"1 + 2\r3 + 4\r")
    # The terminal has the lines once it has echoed them.
    until(s, lambda: "3 + 4" in rows(s), "the lines are typed ahead")
    open(os.path.join(home, "go"), "w").close()
    expect(s.wait_for("== 7", 10 * SLOW), "both lines typed ahead evaluated", s.screen)
    expect("== 3" in s.screen.text(), "the first line typed ahead", s.screen)
    return s


@case
def late_cursor_answer(home):
    """The answer to the editor's question where the cursor stands comes
    after it stopped waiting: it is no key, and the terminal, which does
    answer, is asked again."""
    s = start(home)
    prompt(s)
    s.hold_answers = True
    finish(s, 'prin "abc"')
    expect(s.wait_until(lambda: s.held and s.at_prompt("abc>> "), 20 * SLOW), "the prompt after the text", s.screen)
    s.release_answers()
    s.hold_answers = False
    finish(s, "1 + 2")
    until(s, lambda: last_lines(s, 3) == ["abc>> 1 + 2", "== 3", ">>"], "the answer typed nothing")
    asked = s.raw.count(b"\x1b[6n")
    enter(s, 'prin "abc"')
    prompt(s, "abc>> ")
    expect(s.raw.count(b"\x1b[6n") == asked + 1, "the terminal is asked again", s.screen)
    return s


@case
def long_result_cut(home):
    s = start(home, columns=40)
    prompt(s)
    enter(s, 'append/dup copy "" "x" 100')
    prompt(s)
    # 40 columns: 33 characters and "..." after "== ".
    until(s, lambda: last_lines(s, 2)[0] == "== {" + "x" * 32 + "...", "cut at the width")
    return s


def paste(s, text, stop=None):
    """Writes [text] as a terminal writes a paste, as fast as the program
    takes it, reading what the program writes meanwhile (a write that waited
    for room while the program waits to write its echo would wait for
    ever); with [stop], ends the paste early once stop() holds."""
    data = text.encode()
    sent = 0
    os.set_blocking(s.fd, False)
    try:
        while sent < len(data) and not (stop and stop()):
            readable, writable, _ = select.select([s.fd], [s.fd], [], 20 * SLOW)
            expect(readable or writable, "the paste is taken: %d of %d bytes" % (sent, len(data)), s.screen)
            if readable:
                s.read_ready()
            if writable:
                try:
                    sent += os.write(s.fd, data[sent:sent + 4096])
                except BlockingIOError:
                    pass
    finally:
        os.set_blocking(s.fd, True)


@case
def long_paste(home):
    """A paste costs the program time that grows with its length alone (the
    line's layout was made again for each character: 12 s for 80,000), and
    Ctrl-C pressed while a paste is taken drops the line at once."""
    s = start(home, columns=100, rows=30)
    prompt(s)
    before = cpu_seconds(s.pid)
    s.entered = len(s.raw)
    paste(s, 'length? "%s"\r' % ("p" * 80000))
    until(s, lambda: "== 80000" in rows(s), "the pasted line's result")
    took = cpu_seconds(s.pid) - before
    expect(took < 1.0 * SLOW, "80,000 characters pasted in %.2f s of the program's time" % took, s.screen)
    prompt(s)
    shown = len(s.raw)
    paste(s, 'length? "%s"\r' % ("p" * 200000), stop=lambda: s.raw.count(b"p", shown) > 50000)
    spent = cpu_seconds(s.pid)
    paste(s, ctrl("c"))
    until(s, lambda: "(escape)" in rows(s) and s.at_prompt(), "Ctrl-C drops the pasted line")
    took = cpu_seconds(s.pid) - spent
    expect(took < 0.5 * SLOW, "Ctrl-C heard after %.2f s of the program's time" % took, s.screen)
    expect("== 200000" not in s.screen.text(), "the line is not evaluated", s.screen)
    return s


@case
def huge_print_halts(home):
    """Ctrl-C stops a print or prin of a 1 GB string at once: the rest is
    neither written nor converted."""
    s = start(home)
    prompt(s)
    enter(s, 'g: append/dup copy "" "z" 1000000000 0')
    expect(s.wait_for("== 0", 60 * SLOW), "the string is made", s.screen)
    for word in ("print", "prin"):
        # Typed without reading all that is ready after it: the output
        # would not end for a long time.
        prompt(s)
        s.entered = shown = len(s.raw)
        os.write(s.fd, (word + " g\r").encode())
        until(s, lambda: evaluating(s) and s.raw.count(b"z", shown) > 10000, word + " writes", 20)
        spent = cpu_seconds(s.pid)
        os.write(s.fd, ctrl("c").encode())
        shown = len(s.raw)
        # Looked for in what came since: the screen may have scrolled an
        # earlier "(halted)" away.
        until(s, lambda: b"(halted)" in s.raw[shown:] and s.at_prompt(), "Ctrl-C halts " + word)
        took = cpu_seconds(s.pid) - spent
        expect(took < 0.5 * SLOW, "Ctrl-C heard after %.2f s of the program's time in %s" % (took, word), s.screen)
    return s


@case(stress=True)
def history(home):
    s = start(home)
    prompt(s)
    for line in ("a: 1", "b: 2", "b: 2", "", "c: 3"):
        enter(s, line)
    s.send("up")
    until(s, lambda: last_lines(s, 1) == [">> c: 3"], "up: newest")
    s.send("up", "up")
    until(s, lambda: last_lines(s, 1) == [">> a: 1"], "a repeated line is kept once")
    s.send("up")
    until(s, lambda: last_lines(s, 1) == [">>"], "up past the oldest: empty")
    s.send("down")
    until(s, lambda: last_lines(s, 1) == [">> a: 1"], "down: the oldest again")
    s.send("down", "down", "down")
    until(s, lambda: last_lines(s, 1) == [">>"], "down past the newest: empty")
    s.send(ctrl("p"), ctrl("p"), ctrl("n"))
    until(s, lambda: last_lines(s, 1) == [">> b: 2"], "down right after up shows the same entry again")
    s.send(ctrl("e"), "backspace")
    finish(s, "9")
    prompt(s)
    s.send("up", "up")
    until(s, lambda: last_lines(s, 1) == [">> c: 3"], "editing a recalled line leaves the entry")
    finish(s)
    enter(s, "quit/return 3")
    expect(s.wait(20 * SLOW) == 3, "quit/return 3 exits 3")
    text = open(os.path.join(home, ".kel/Kel-Console/console-cfg.kel")).read()
    expect(text.startswith('Kel [\n\tPurpose: "Kel Console Configuration File"\n]\n\n'), "settings header: " + text)
    expect('history: ["quit/return 3" "c: 3" "b: 9" "c: 3" "b: 2" "a: 1"]' in text, "saved history: " + text)
    expect("buffer-lines: 10000" in text, "buffer-lines: " + text)
    s.close()
    s = start(home)
    prompt(s)
    s.send("up", "up")
    until(s, lambda: last_lines(s, 1) == [">> c: 3"], "the history survives a restart")
    return s


@case
def editing_keys(home):
    s = start(home)
    prompt(s)
    s.type("abcdef")
    s.send("left", "left", "delete")
    until(s, lambda: last_lines(s, 1) == [">> abcdf"] and s.screen.cursor()[1] == 7, "delete at the cursor")
    s.send("home")
    s.type("X")
    until(s, lambda: last_lines(s, 1) == [">> Xabcdf"] and s.screen.cursor()[1] == 4, "insert at the start")
    s.send("end", ctrl("b"), ctrl("b"), ctrl("k"))
    until(s, lambda: last_lines(s, 1) == [">> Xabc"], "Ctrl-K cuts to the end")
    s.send(ctrl("a"), ctrl("f"), ctrl("d"))
    until(s, lambda: last_lines(s, 1) == [">> Xbc"] and s.screen.cursor()[1] == 4, "Ctrl-D in the line deletes")
    s.send(ctrl("e"), ctrl("d"))
    until(s, lambda: last_lines(s, 1) == [">> Xbc"], "Ctrl-D at the end of a line does nothing")
    s.send("ctrl-left", "ctrl-left", "backspace")
    until(s, lambda: last_lines(s, 1) == [">> bc"], "Ctrl twins of the arrows move as the arrows")
    s.send(ctrl("a"), ctrl("k"))
    s.type("a \tb")
    until(s, lambda: last_lines(s, 1) == [">> a     b"] and s.screen.cursor()[1] == 10, "a tab after a blank takes four cells")
    return s


@case
def wrapping_and_wide_characters(home):
    s = start(home, columns=20)
    prompt(s)
    s.type('"' + "abcdefghijklmnopqrstuvwxyz0123456789" + '"')
    until(s, lambda: last_lines(s, 3) == ['>> "abcdefghijklmnop', "qrstuvwxyz0123456789", '"'], "wraps")
    first = len(rows(s)) - 3
    for _ in range(20):
        s.send("left")
    s.type("XY")
    until(s, lambda: last_lines(s, 3) == ['>> "abcdefghijklmnop', "qXYrstuvwxyz01234567", '89"'],
          "insert across rows")
    until(s, lambda: s.screen.cursor() == (first + 1, 3), "cursor after the insert")
    s.send("home")
    until(s, lambda: s.screen.cursor() == (first, 3), "home")
    s.send(ctrl("a"), ctrl("k"))
    s.type("x: {" + "中" * 9)
    # The ninth wide character would start in the last column: it goes to the
    # next row, the last cell stays empty.
    until(s, lambda: last_lines(s, 2) == [">> x: {" + "中" * 6, "中" * 3], "wide characters wrap whole")
    s.send("left", "left", "left")
    until(s, lambda: s.screen.cursor() == (first + 1, 0), "cursor on a wide character moved to the next row")
    s.send("left")
    until(s, lambda: s.screen.cursor() == (first, 17), "and back")
    s.send("right")
    s.type("e\u0301")
    until(s, lambda: last_lines(s, 2) == [">> x: {" + "中" * 6 + "e", "中" * 3] and s.screen.cursor() == (first + 1, 0), "a narrow character fills the last column, a combining mark takes no cell")
    s.send("end")
    finish(s, "}")
    prompt(s)
    expect(('== "' + "中" * 6 + "e\u0301" + "中" * 3 + '"').encode() in s.raw, "the line as typed", s.screen)
    return s


@case
def zero_width_characters(home):
    # Zero-width spaces take no cell: the line stays on the prompt's row,
    # and a redraw climbs to that row only, leaving the output above it.
    s = start(home)
    enter(s, 'print "KEEP-1"')
    prompt(s)
    s.type('x: "' + "\u200b" * 80 + '"')
    until(s, lambda: last_lines(s, 2) == ["KEEP-1", '>> x: ""'] and s.screen.cursor()[1] == 8, "typed")
    s.send("home")
    s.type("y")
    until(s, lambda: last_lines(s, 2) == ["KEEP-1", '>> yx: ""'], "a redraw leaves the earlier output")
    until(s, lambda: s.screen.cursor() == (len(rows(s)) - 1, 4), "the cursor after the insert")
    finish(s)
    enter(s, "length? yx")
    expect(s.wait_for("== 80", 10 * SLOW), "the line as typed", s.screen)
    return s


@case
def word_completion(home):
    s = start(home)
    prompt(s)
    s.type("appe")
    s.send("tab")
    until(s, lambda: last_lines(s, 1) == [">> append"], "appe completes to append")
    s.send(ctrl("a"), ctrl("k"))
    s.type("ap")
    s.send("tab")
    until(s, lambda: last_lines(s, 2) == [">> append apply", ">> app"],
          "candidates shown, the line completed as far as they agree")
    s.send(ctrl("a"), ctrl("k"))
    s.type("append")
    s.send("tab")
    until(s, lambda: last_lines(s, 1) == [">> append"] and s.screen.cursor()[1] == 13,
          "a complete word gets the tab")
    s.send(ctrl("a"), ctrl("k"))
    s.type("print [appe 1]")
    for _ in range(3):
        s.send("left")
    s.send("tab")
    until(s, lambda: last_lines(s, 1) == [">> print [append 1]"] and s.screen.cursor()[1] == 16,
          "completion in the middle keeps the rest")
    return s


@case(stress=True)
def path_and_file_completion(home):
    os.makedirs(os.path.join(home, "dir", "sub-one"))
    os.makedirs(os.path.join(home, "dir", "sub-two"))
    open(os.path.join(home, "dir", "file.txt"), "w").close()
    s = start(home, cwd=home)
    prompt(s)
    s.type("%dir/f")
    s.send("tab")
    until(s, lambda: last_lines(s, 1) == [">> %dir/file.txt"], "a file name")
    s.send(ctrl("a"), ctrl("k"))
    s.type("%dir/s")
    s.send("tab")
    until(s, lambda: last_lines(s, 2) == [">> sub-one/ sub-two/", ">> %dir/sub-"], "directories")
    s.send(ctrl("a"), ctrl("k"))
    s.type("system/console/si")
    s.send("tab")
    until(s, lambda: last_lines(s, 1) == [">> system/console/size"], "an object's field")
    s.send(ctrl("a"), ctrl("k"))
    s.type("append/o")
    s.send("tab")
    until(s, lambda: last_lines(s, 1) == [">> append/only"], "a refinement")
    s.send(ctrl("a"), ctrl("k"))
    s.send("tab")
    finish(s, "1")
    expect(s.wait_for("== 1", 10 * SLOW), "tab at the start is a tab", s.screen)
    return s


@case
def hidden_input(home):
    s = start(home)
    prompt(s)
    enter(s, 'pass: ask/hide "Password? "')
    enter(s, "secret", "Password? ")
    expect(s.wait_for('== "secret"'), "the line as typed", s.screen)
    until(s, lambda: "Password? ******" in rows(s), "one star a character")
    prompt(s)
    s.send("up")
    until(s, lambda: last_lines(s, 1) == ['>> pass: ask/hide "Password? "'],
          "hidden input is kept out of the history")
    return s


@case
def keys_that_end(home):
    script = "; stty -a | tr ' ' '\\n' | grep -E '^-?(icanon|echo|isig)$' | tr '\\n' ' '; echo END"
    for keys, status in ((ctrl("c"), 0), (ctrl("d"), 0), ("quit/return 4\r", 4)):
        env = dict(os.environ, HOME=home, TERM="xterm")
        s = Session(["/bin/sh", "-c", KEL + "; echo status $?" + script], 60, 20, env, slow=SLOW)
        prompt(s)
        s.type(keys)
        expect(s.wait_for("END", 20 * SLOW), "the program ended", s.screen)
        text = s.screen.text()
        expect("status %d" % status in text, "status for %r" % keys, s.screen)
        expect("isig icanon echo END" in text, "terminal modes restored", s.screen)
        s.close()
    return None


@case
def signals_restore_the_terminal(home):
    env = dict(os.environ, HOME=home, TERM="xterm")
    for sig in (signal.SIGTERM, signal.SIGHUP):
        s = Session(["/bin/sh", "-c", KEL + "; stty -a | tr ' ' '\\n' | grep -E '^-?(icanon|echo)$' | tr '\\n' ' '; echo END"],
                    60, 20, env, slow=SLOW)
        prompt(s)
        s.type("12")
        kel = int(subprocess.check_output(["pgrep", "-P", str(s.pid)]).split()[0])
        os.kill(kel, sig)
        expect(s.wait_for("END", 20 * SLOW), "ended by the signal", s.screen)
        expect("icanon echo END" in s.screen.text(), "modes restored after %s" % sig, s.screen)
        s.close()
    return None


@case
def stopped_and_continued(home):
    """A stop sent during an edit (the job of an interactive shell) stops
    the process with the shell's modes back; fg goes on with the edit."""
    env = dict(os.environ, HOME=home, TERM="xterm", PS1="$ ")
    s = Session(["/bin/bash", "--norc", "--noprofile", "-i"], 60, 20, env, slow=SLOW)
    expect(s.wait_for("$ ", 10 * SLOW), "shell prompt", s.screen)
    s.type(KEL + "\r")
    prompt(s)
    kel = int(subprocess.check_output(["pgrep", "-P", str(s.pid)]).split()[0])
    os.kill(kel, signal.SIGTSTP)
    expect(s.wait_for("Stopped", 10 * SLOW), "the job is stopped", s.screen)
    until(s, lambda: s.at_prompt("$ "), "the shell reads a line")
    s.type("stty -a | tr ' ' '\\n' | grep -E '^-?icanon$'\r")
    until(s, lambda: last_lines(s, 2) == ["icanon", "$"] and s.at_prompt("$ "), "the shell has its modes")
    s.type("fg\r")
    # The shell leaves its own line editing, names the job it continues,
    # and the program takes raw mode back and draws its prompt again below.
    until(s, lambda: last_lines(s, 2) == [KEL, ">>"] and s.raw_mode(), "the edit goes on")
    s.type("12")
    s.send(ctrl("a"))
    s.type("3\r")
    expect(s.wait_for("== 312"), "the edit goes on in raw mode", s.screen)
    return s


@case
def catch_option(home):
    path = os.path.join(home, "s.kel")
    with open(path, "w") as f:
        f.write('Kel [] print "in script" x-unset')
    s = start(home, ["--catch", path])
    prompt(s)
    until(s, lambda: rows(s)[0] == "in script" and "x-unset has no value" in rows(s)[1] and rows(s)[-1] == ">>",
          "script, its error, then the prompt without banner")
    return s


@case
def stack_overflow_goes_on(home):
    """Runaway recursion at the prompt, plain and under try/keep: the report
    names the user's code as its near, and the next line is evaluated."""
    s = start(home, columns=200)
    prompt(s)
    enter(s, "f: func [n] [f n + 1] f 1")
    until(s, lambda: rows(s)[-1] == ">>" and b"*** Near : f n + 1" in s.raw, "the overflow reported", 30)
    enter(s, "1 + 2")
    expect(s.wait_for("== 3"), "the next line evaluated", s.screen)
    enter(s, "e: try/keep [f 1] e/id")
    expect(s.wait_for("== stack-overflow", 30 * SLOW), "try/keep catches it", s.screen)
    enter(s, "last e/stack")
    expect(s.wait_for("== f"), "the calls listed", s.screen)
    return s


@case
def redefined_words_leave_the_console_alone(home):
    """Words the console itself uses, redefined at the prompt: the console
    goes on as it was built, and the user's own functions see the new
    definitions."""
    s = start(home, columns=100)
    prompt(s)
    enter(s, "either: func [c a b] [a]")
    prompt(s)
    enter(s, "1 + 2")
    expect(s.wait_for("== 3"), "a result after either was redefined", s.screen)
    enter(s, "f: func [x] [either x [1] [2]] f false")
    expect(s.wait_for("== [1]"), "the user's function sees the new either", s.screen)
    enter(s, "append: func [a b] [\"mine\"]")
    prompt(s)
    enter(s, "[10 20]")
    expect(s.wait_for("== [10 20]"), "a line loads after append was redefined", s.screen)
    enter(s, "append [1] 2")
    expect(s.wait_for('== "mine"'), "the user's call sees the new append", s.screen)
    enter(s, "+: func [a b] [a * b]")
    prompt(s)
    enter(s, "print: func [x] [probe \"never\"]")
    prompt(s)
    enter(s, "print 5")
    expect(s.wait_for('"never"'), "the user's call sees the new print", s.screen)
    enter(s, "length? [1 2 3]")
    expect(s.wait_for("== 3"), "results still printed", s.screen)
    enter(s, "x")
    expect(s.wait_for("*** Script Error: x has no value"), "errors still reported", s.screen)
    return s


@case
def resize(home):
    s = start(home, columns=60, rows=20)
    prompt(s)
    # The terminal sends SIGWINCH at once: the console has it before the
    # keys typed after it.
    s.resize(50, 15)
    enter(s, "system/console/size")
    expect(s.wait_for("== 50x15"), "size follows the window", s.screen)
    return s


@case
def invalid_utf8_typed(home):
    s = start(home)
    prompt(s)
    os.write(s.fd, b'"a\xff\xc3(b"\r')
    expect(s.wait_for('== "a\ufffd\ufffd(b"'), "invalid bytes replaced, the next one kept", s.screen)
    return s


@case
def dumb_terminal(home):
    s = start(home, term="dumb")
    # Lines are read in the terminal's own mode, which keeps what is typed
    # before the program reads it.
    expect(s.wait_for(">> "), "the prompt", s.screen)
    s.type("1 + 2\r")
    expect(s.wait_for("== 3"), "plain line input", s.screen)
    expect(b"\x1b[" not in s.raw, "no cursor movement", s.screen)
    return s


@case
def settings_that_cannot_be_used(home):
    """A settings file that cannot be loaded, or is no file, is said in one
    line at the start, which says it is not saved; quit leaves it as it is
    and says no more."""
    cfg = os.path.join(home, ".kel", "Kel-Console")
    os.makedirs(cfg)
    with open(os.path.join(cfg, "console-cfg.kel"), "w") as f:
        f.write("Kel [] history: [\"unclosed")
    s = start(home, columns=200)
    prompt(s)
    until(s, lambda: rows(s)[0].startswith("*** Syntax Error:") and rows(s)[1] == "--== Kel 0.1.0 ==--",
          "a corrupt file is said in one line")
    expect(rows(s)[0].endswith("; the settings are not saved this session"), "said to be left", s.screen)
    s.close()
    with open(os.path.join(cfg, "console-cfg.kel")) as f:
        expect(f.read() == "Kel [] history: [\"unclosed", "the corrupt file is left as it is")
    os.remove(os.path.join(cfg, "console-cfg.kel"))
    os.makedirs(os.path.join(cfg, "console-cfg.kel"))
    s = start(home, columns=200)
    prompt(s)
    until(s, lambda: rows(s)[0].endswith("(not a regular file); the settings are not saved this session")
          and rows(s)[1] == "--== Kel 0.1.0 ==--", "a folder at the file's name is said in one line")
    enter(s, "quit/return 5")
    expect(s.wait(20 * SLOW) == 5, "the program quits all the same", s.screen)
    expect(rows(s)[-1] == ">> quit/return 5", "quit says no more", s.screen)
    return None


@case
def unreadable_script_on_a_terminal(home):
    # On a terminal the error is said and the console starts, as with no
    # script (piped input ends the program instead).
    missing = os.path.join(home, "none.kel")
    s = start(home, argv=[missing], columns=100)
    prompt(s)
    until(s, lambda: rows(s)[0] == "*** Access Error: cannot open: %" + missing
          and "--== Kel 0.1.0 ==--" in rows(s), "the error, then the banner")
    enter(s, "quit/return 3")
    expect(s.wait(20 * SLOW) == 3, "the console quits", s.screen)
    return None


@case
def settings_file_left_unread(home):
    # A FIFO, or a link to a device, is no settings file to read: said in one
    # line, the prompt comes, and quit leaves it as it is.
    cfg = os.path.join(home, ".kel", "Kel-Console", "console-cfg.kel")
    os.makedirs(os.path.dirname(cfg), 0o700)
    for make, kept in ((os.mkfifo, "FIFO"), (lambda p: os.symlink("/dev/zero", p), "link")):
        make(cfg)
        s = start(home, columns=200)
        prompt(s)
        until(s, lambda: rows(s)[0] == "*** Access Error: cannot open: %" + cfg +
              " (not a regular file); the settings are not saved this session", "said in one line: " + kept)
        enter(s, "system/console/history")
        expect(s.wait_for('== ["system/console/history"]'), "the defaults: " + kept, s.screen)
        enter(s, "quit")
        expect(s.wait(20 * SLOW) == 0, "quit: " + kept, s.screen)
        s.close()
        is_kept = stat.S_ISFIFO(os.lstat(cfg).st_mode) if kept == "FIFO" else os.readlink(cfg) == "/dev/zero"
        expect(is_kept, "left as it is: " + kept)
        os.remove(cfg)
    return None


def main():
    failed = 0
    part, parts = map(int, sys.argv[2].split("/")) if len(sys.argv) > 2 else (1, 1)
    cases = CASES[part - 1::parts]
    for fn in cases:
        with tempfile.TemporaryDirectory() as home:
            s = None
            try:
                s = fn(home)
            except Exception as e:  # noqa: BLE001
                failed += 1
                print("FAIL %s: %s" % (fn.__name__, e))
                if not isinstance(e, Failure):
                    traceback.print_exc()
            finally:
                if s is not None:
                    s.close()
    print("%d cases, %d failed" % (len(cases), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
