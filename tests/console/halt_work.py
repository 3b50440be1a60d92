"""Long work hears Ctrl-C: every native and action whose work grows with its
input stops within half a second of SIGINT, leaves its series whole, and
the program goes on.

The table below names every word of the natives table and of the action
slots: either the cases that give it long work, or why its work cannot
grow long. A word added to either table without an entry here fails the
test, so new long work is not forgotten.

One program runs every case in turn: it makes the case's input, prints
"start LABEL" and runs the work inside a catch named console, as the
console runs what is typed. The driver sends SIGINT a moment later and
times the halt, which prints "halted LABEL DONE", then "whole LABEL OK"
once the case's check of its series has run; the driver answers "next",
or "again" for a case that failed once (a busy machine may hold the
program back once; work that never asks fails every time). DONE tells
that the work's value reached r: the work ran to its end before the halt
was heard, as work that never asks does (the value is stored as the work
returns, with no ask between).

Usage: halt_work.py KEL [--sanitized] [--survey] [LABEL...]
  --sanitized  a sanitizer build: inputs a sixteenth as large (with
               KEL_GC_STRESS set, a 1024th and no time limit), the halt
               sent at once, and only that each case halts and stays whole,
               not how soon
  --survey     runs each case to its end, unhalted, and prints its time
  LABEL...     only the cases whose label begins with one of these
"""
import os
import queue
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

LIMIT = 0.5  # seconds from SIGINT to the halt
STRESS = bool(os.environ.get("KEL_GC_STRESS"))
DELAY = 0.05  # seconds from the start of the work to SIGINT

# Inputs the cases share, built once; the cases that change their input
# change a copy or one of their own. `n` scales a count down under the
# sanitizers. Every case's check ends with `inputs-whole?`.
INPUTS = r"""
text: append/dup copy "" "ab c%1Z " n 12500000
text-kept: copy text
bytes: append/dup copy #{} #{00FF7A20} n 25000000
bytes-sum: checksum bytes 'crc32
ints: make block! 2 * n 2000000
repeat i 2 * n 2000000 [append ints i]
source: append/dup copy "" {abc 123 [x "y" 1.5] } n 2000000
evens: func [b /local k] [k: 0 foreach x b [if even? x [k: k + 1]] k]
inputs-whole?: does [
    all [
        strict-equal? text text-kept
        bytes-sum = checksum bytes 'crc32
        (2 * n 2000000) = length? ints
        (last ints) = length? ints
        1000 = pick ints 1000
    ]
]
"""

# word -> [(label, setup, work, whole)], or why it needs no case. [setup]
# runs before the work and may set a, b and c, which are none again after
# the case. [work] runs in a catch named console and its value goes to r,
# which holds the sentinel until then. [whole] (empty: nothing more than
# the shared inputs) must be true after a halt that cut the work short.
SCALAR = "works on one value or a few: nothing grows"
EVALUATES = "its long work is the evaluation of blocks, which asks at each block and statement"
EXIT = "an exit, a catch or a try: no work of its own"
POSITION = "reads or moves a position, or one value"
COMPARES = "compares as equal? does, whose case covers the engine"
MEMORY = ("one pass at memory speed (a copy, a move, a scan, bits flipped): 100 MB in a few "
          "hundredths of a second, too quick to time here; the longer copies and scans ask")
# trim does not ask: it moves the units it keeps down in place, and a halt
# between its moves would leave a series neither trimmed nor whole.
COMPACTS = ("compacts the series in place and must end whole: one pass at memory speed, "
            "a tenth of a second for 100 MB")

# Work that ends only when halted: the survey passes it by.
ENDLESS = {"while", "until", "loop", "repeat", "forever", "wait", "call", "remove-each"}

TABLE = {
    # --- natives ---
    "if": EVALUATES, "unless": EVALUATES, "either": EVALUATES,
    "any": [("any", "a: append/dup copy [] [none? 1] n 4000000", "any a", "")],
    "all": [("all", "a: append/dup copy [] [not none] n 4000000", "all a", "")],
    "while": [("while", "", "while [true] []", "")],
    "until": [("until", "", "until [false]", "")],
    "loop": [("loop", "", "loop 2000000000 []", "")],
    "repeat": [("repeat", "", "repeat i 2000000000 []", "")],
    "forever": [("forever", "", "forever []", "")],
    "foreach": [("foreach", "", "foreach x text []", "")],
    "forall": [("forall", "a: text", "forall a []", "same? head a text")],
    "remove-each": [("remove-each", "a: copy ints", "remove-each x a [odd? x]",
                     "all [(length? ints) = (2 * evens a)  a = sort copy a]")],
    "func": [("func", "a: append/dup copy [] [a: 1] n 5000000", "func [] a", "")],
    "function": [("function", "a: append/dup copy [] [b: 1] n 5000000", "function [] a", "")],
    "does": [("does", "a: append/dup copy [] [a: 1] n 5000000", "does a", "")],
    "has": [("has", "a: append/dup copy [] [a: 1] n 5000000", "has [] a", "")],
    "switch": MEMORY,
    "case": [("case", "a: append/dup copy [] [none? 1 []] n 3000000", "case a", "")],
    "do": [
        ("do/block", "a: append/dup copy [] [none? 1] n 4000000", "do a", ""),
        ("do/string", "", "try [do source]", ""),
    ],
    "get": POSITION,
    "set": [("set", "a: append/dup copy [] [b c d e] n 5000000  b: copy ints", "set a b", "")],
    "print": [("print", "", "print bytes", "")],
    "prin": [("prin", "", "prin bytes", "")],
    "equal?": [("equal?", "a: append/dup copy [] [[1 [2]]] n 2000000  b: copy/deep a", "equal? a b", "")],
    "not-equal?": COMPARES, "strict-equal?": COMPARES, "lesser?": COMPARES, "greater?": COMPARES,
    "lesser-or-equal?": COMPARES, "greater-or-equal?": COMPARES, "same?": SCALAR,
    "not": SCALAR, "type?": SCALAR,
    "reduce": [("reduce", "a: append/dup copy [] [none? 1] n 4000000", "reduce a", "")],
    "compose": [("compose", "a: append/dup copy [] [[1 [2]] (3)] n 3000000", "compose/deep a", "")],
    "stats": "counts memory: its work grows with the heap's frames, not with an input",
    "bind": [("bind", "a: append/dup copy [] [b c d e] n 5000000", "bind a system/words", "")],
    "in": SCALAR,
    "parse": [("parse", "", "parse text [any [skip]]", "")],
    "union": [("union", "", "union ints ints", ""),
              ("union/hash", "a: to hash! ints", "union a a", "")],
    "intersect": [("intersect", "", "intersect ints ints", "")],
    "unique": [("unique", "", "unique ints", ""),
               ("unique/string", "", "unique text", "")],
    "difference": [("difference", "", "difference ints ints", "")],
    "exclude": [("exclude", "", "exclude ints ints", "")],
    "complement?": SCALAR,
    "dehex": [("dehex", "", "dehex text", "")],
    "enhex": [("enhex", "", "enhex text", "")],
    "negative?": SCALAR, "positive?": SCALAR, "max": COMPARES, "min": COMPARES,
    "shift": SCALAR, "to-hex": SCALAR, "sine": SCALAR, "cosine": SCALAR, "tangent": SCALAR,
    "arcsine": SCALAR, "arccosine": SCALAR, "arctangent": SCALAR, "arctangent2": SCALAR,
    "NaN?": SCALAR, "log-2": SCALAR, "log-10": SCALAR, "log-e": SCALAR, "exp": SCALAR,
    "square-root": SCALAR,
    "construct": [("construct", "a: append/dup copy [] [b: 1] n 5000000", "construct a", "")],
    "value?": SCALAR, "try": EXIT,
    "uppercase": [("uppercase", "a: append/dup copy text text 2", "uppercase a",
                   "(length? a) = (3 * length? text)")],
    "lowercase": [("lowercase", "a: uppercase append/dup copy text text 2", "lowercase a",
                   "(length? a) = (3 * length? text)")],
    "as-pair": SCALAR, "as-point2D": SCALAR, "as-point3D": SCALAR, "as-money": SCALAR,
    "break": EXIT, "continue": EXIT, "exit": EXIT, "return": EXIT, "throw": EXIT, "catch": EXIT,
    "extend": [("extend", "a: make map! [] b: copy ints", "extend a b", "")],
    "debase": [("debase", "a: enbase bytes", "debase a", ""),
               ("debase/16", "a: enbase/base bytes 16", "debase/base a 16", "")],
    "to-local-file": [("to-local-file", "a: to file! text", "to-local-file a", "")],
    "wait": [("wait", "", "wait 30", "")],
    "checksum": [("checksum", "", "checksum bytes 'sha256", "")],
    "unset": [("unset", "a: append/dup copy [] [b c d e] n 5000000", "unset a", "")],
    "new-line": MEMORY,
    "new-line?": SCALAR,
    "enbase": [("enbase", "", "enbase bytes", ""),
               ("enbase/16", "", "enbase/base bytes 16", ""),
               ("enbase/2", "", "enbase/base bytes 2", ""),
               ("enbase/58", "a: copy/part bytes 30000", "enbase/base a 58", "")],
    "context?": SCALAR,
    "set-env": SCALAR, "get-env": SCALAR,
    "list-env": "the process's environment: a few kilobytes",
    "now": SCALAR, "sign?": SCALAR, "as": SCALAR,
    "call": [("call", "", 'call/wait "sleep 30"', "")],
    "zero?": SCALAR, "size?": SCALAR,
    "browse": "starts a program and returns",
    "compress": [("compress", "", "compress text 'zlib", "")],
    "decompress": [("decompress", "a: compress text 'zlib", "decompress a 'zlib", "")],
    "recycle": "the collector's pass, which runs whole",
    "transcode": [
        ("transcode", "a: to binary! source", "transcode a", ""),
        ("transcode/string", "", "transcode source", ""),
        ("load", "", "load source", ""),
    ],
    "apply": EVALUATES,
    # --- actions ---
    "make": [("make/hash", "", "make hash! ints", ""),
             ("make/map", "", "make map! ints", ""),
             ("make/bitset", "", "make bitset! text", ""),
             ("make/vector", "", "make vector! ints", ""),
             ("make/string", "", "make string! ints", ""),
             ("make/image", "", "make image! as-pair n 12000 n 12000", "")],
    "random": [("random", "a: copy ints", "random a", ""),
               ("random/string", "a: copy text", "random a", "")],
    "reflect": [("reflect", "a: make map! ints", "body-of a", "")],
    "to": [("to/string", "a: to binary! text", "to string! a", ""),
           ("to/block", "", "to block! source", ""),
           ("to/hash", "", "to hash! ints", ""),
           ("to/string-block", "", "to string! ints", "")],
    "form": [("form/binary", "", "form bytes", ""),
             ("form/block", "", "form ints", ""),
             ("form/string", "", "form text", "")],
    "mold": [("mold/binary", "", "mold bytes", ""),
             ("mold/block", "", "mold ints", ""),
             ("mold/string", "", "mold text", ""),
             ("mold/map", "a: make map! ints", "mold a", ""),
             ("mold/nested", "a: append/dup copy [] [[1 [2]]] n 3000000", "mold a", "")],
    "eval-path": "no word: a path's step",
    "compare": "no word: the engine of equal? and the comparisons",
    "absolute": SCALAR,
    "add": [("add", "a: make vector! [integer! 32 50000000]", "a + 1", "")],
    "divide": SCALAR, "multiply": SCALAR, "negate": SCALAR, "power": SCALAR,
    "remainder": SCALAR, "round": SCALAR, "subtract": SCALAR,
    "even?": SCALAR, "odd?": SCALAR,
    "and~": MEMORY,
    "complement": MEMORY,
    "or~": MEMORY, "xor~": MEMORY,
    "append": MEMORY,
    "at": POSITION, "back": POSITION,
    "change": MEMORY, "clear": POSITION,
    "copy": [("copy/deep", "a: append/dup copy [] [[1 [2]]] n 3000000", "copy/deep a", "")],
    "find": MEMORY,
    "head": POSITION, "head?": POSITION, "index?": POSITION,
    "insert": MEMORY, "length?": POSITION, "move": MEMORY, "next": POSITION,
    "pick": POSITION, "poke": POSITION, "put": POSITION, "remove": MEMORY,
    "reverse": [("reverse", "a: copy text", "reverse a", "")],
    "select": MEMORY,
    "sort": [("sort", "a: random copy ints", "sort a", "")],
    "skip": POSITION, "swap": POSITION, "tail": POSITION, "tail?": POSITION,
    "take": MEMORY,
    "trim": COMPACTS,
    "create": SCALAR, "close": SCALAR, "delete": SCALAR, "modify": SCALAR, "open": SCALAR,
    "open?": SCALAR, "query": SCALAR, "rename": SCALAR, "update": SCALAR,
    "read": [("read", "write %big text", "read %big", "")],
    "write": ("writes a slice at a time, asking between slices (tests/unit/halt_test.cpp); a file "
              "system in memory takes 100 MB in a few hundredths of a second, too quick to time here"),
}


def table_words():
    """The words of the natives table and of the action slots."""
    words = []
    with open(os.path.join(ROOT, "runtime/eval/natives/native_specs.def")) as f:
        words += re.findall(r'^X\(\d+, "([^"]+)"', f.read(), re.M)
    with open(os.path.join(ROOT, "runtime/eval/action_slots.def")) as f:
        words += [w for w in re.findall(r'^X\(\d+, \w+, "([^"]*)"', f.read(), re.M) if w]
    return words


def kel_string(s):
    return "{" + s.replace("^", "^^").replace("{", "^{").replace("}", "^}") + "}"


def program(cases, scale, survey):
    out = ["Kel []", "scale: %s" % scale, "n: func [count] [to integer! count * scale]", INPUTS]
    out.append(r"""
sentinel: "not done"
r: a: b: c: none
run-case: func [label setup work whole /local t] [
    a: b: c: none
    recycle
    do setup
    r: sentinel
    either survey [
        t: now/precise
        set/any 'r do work
        print ["took" label to float! difference now/precise t]
    ][
        catch/name [print ["start" label] set/any 'r do work wait 30] 'console
        print ["halted" label not same? :r sentinel]
    ]
    print ["whole" label all [any [survey not same? :r sentinel do whole] inputs-whole?]]
    r: a: b: c: none
]
""")
    out.append("survey: %s" % ("true" if survey else "false"))
    out.append("cases: [")
    for label, setup, work, whole in cases:
        out.append("  %s [%s] [%s] [%s]" % (kel_string(label), setup, work, whole or "true"))
    out.append("]")
    out.append('foreach [label setup work whole] cases [until [run-case label setup work whole "again" <> input]]')
    out.append('print "end"')
    return "\n".join(out) + "\n"


def main():
    args = sys.argv[1:]
    kel = os.path.abspath(args.pop(0))
    sanitized = "--sanitized" in args
    survey = "--survey" in args
    labels = [a for a in args if not a.startswith("--")]
    failures = []

    words = table_words()
    failures += ["%s: in the natives or actions table but not in this test's" % w for w in words if w not in TABLE]
    failures += ["%s: in this test's table but no native or action" % w for w in TABLE if w not in words]

    cases = [c for w in words if isinstance(TABLE.get(w), list) for c in TABLE[w]]
    if labels:
        cases = [c for c in cases if any(c[0].startswith(label) for label in labels)]
    if survey:
        cases = [c for c in cases if c[0] not in ENDLESS]
    with tempfile.TemporaryDirectory() as home:
        path = os.path.join(home, "halt_work.kel")
        with open(path, "w") as f:
            # The collector's stress mode collects at every allocation:
            # there the inputs are smaller still.
            scale = "1 / 1024" if STRESS else "1 / 16" if sanitized else "1"
            f.write(program(cases, scale, survey))
        child = subprocess.Popen([kel, path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 env=dict(os.environ, HOME=home), text=True, bufsize=1)
        try:
            failures += Driver(child, sanitized, survey).run()
            status = child.wait(60)
            if status != 0:
                failures.append("the program ended with status %d" % status)
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
    for f in failures:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)


class Driver:
    """Answers the program's lines: times each halt, judges each case."""

    # Seconds a line may take to come, the setting up of a case included,
    # before the program counts as stuck.
    PATIENCE = 120

    def __init__(self, child, sanitized, survey):
        self.child, self.sanitized, self.survey = child, sanitized, survey
        self.lines = queue.Queue()
        threading.Thread(target=self.read, daemon=True).start()
        self.failures = []
        self.retried = set()
        self.sent = self.took = self.finished = None

    def read(self):
        for line in self.child.stdout:
            self.lines.put(line)
        self.lines.put(None)

    def run(self):
        label = None
        while True:
            try:
                line = self.lines.get(timeout=self.PATIENCE)
            except queue.Empty:
                return self.failures + ["%s: nothing came for %d s (did it stop?)" % (label, self.PATIENCE)]
            if line is None:
                return self.failures + ["the program ended early, after %s" % label]
            words = line.split()
            if not words:
                continue
            if words[0] == "start":
                label = words[1]
                # Under the sanitizers the work is short: the halt comes at
                # once, so that it lands inside the work all the same.
                time.sleep(0 if self.sanitized else DELAY)
                self.sent = time.monotonic()
                self.child.send_signal(signal.SIGINT)
            elif words[0] == "halted":
                self.took = time.monotonic() - self.sent
                self.finished = words[2] == "true"
            elif words[0] == "took":
                label = words[1]
                print("%-28s %6.2f s" % (label, float(words[2])), flush=True)
            elif words[0] == "whole":
                label = words[1]
                self.judge(label, words[2] == "true")
            elif words[0] == "end":
                return self.failures
            elif words[0].startswith("***"):
                print(line.rstrip())  # an error report

    def judge(self, label, whole):
        problems = [] if whole else ["not whole after the halt"]
        if not self.survey:
            if self.sanitized:
                # (Collecting at every allocation, work takes as long as it
                # allocates: no time tells anything there.)
                if self.took > 10 * LIMIT and not STRESS:
                    problems.append("took %.2f s to stop" % self.took)
            elif self.finished:
                problems.append("ran to its end: it never asked, or its input is too small")
            elif self.took > LIMIT:
                problems.append("took %.2f s to stop" % self.took)
            print("%-28s %s%.3f s" % (label, "ran to its end, " if self.finished else "", self.took), flush=True)
        # A busy machine may hold the program back once; a missing ask
        # holds it back every time.
        again = bool(problems) and whole and label not in self.retried
        if again:
            self.retried.add(label)
        else:
            self.failures += ["%s: %s" % (label, p) for p in problems]
        self.child.stdin.write(("again" if again else "next") + "\n")
        self.child.stdin.flush()


if __name__ == "__main__":
    main()
