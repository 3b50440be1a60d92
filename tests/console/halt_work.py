"""Long work hears Ctrl-C: every native and action whose work grows with its
input stops within half a second of SIGINT, leaves its series whole, and
the program goes on.

The table below names every word of the natives table and of the action
slots: either the cases that give it work of a second or more, or why its
work cannot grow long. A word added to either table without an entry here
fails the test, so new long work is not forgotten.

One program runs every case in turn. For each it prints "start LABEL" and
runs the work inside a catch named console, as the console's own
evaluation is; the driver sends SIGINT a little later and times the halt,
which prints "halted LABEL FINISHED" (FINISHED: the work ran to its end
before the halt was heard, which a native that never asks does), then
"whole LABEL OK" once the case's check of its series has run.
The evaluator asks for a halt only as it enters a block, so `finished:
true`, right after the work in the same block, runs only when the work
itself came back.

Usage: halt_work.py KEL [--sanitized] [--survey] [LABEL...]
  --sanitized  a sanitizer build: inputs a sixteenth as large, and only
               that each case halts and stays whole, not how soon
  --survey     runs each case to its end, unhalted, and prints its time
  LABEL...     only the cases whose label begins with one of these
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

LIMIT = 0.5  # seconds from SIGINT to the halt
DELAY = 0.05  # seconds from the start of the work to SIGINT

# Inputs the cases share, built once; the cases that change their input
# change a copy or one of their own. `n` scales a count down under the
# sanitizers. Every case's check ends with `inputs-whole?`.
INPUTS = r"""
text: append/dup copy "" "ab c%1Z " n 12500000
text-kept: copy text
bytes: append/dup copy #{} #{00FF7A20} n 25000000
bytes-sum: checksum bytes 'crc32
ints: make block! n 4000000
repeat i n 4000000 [append ints i]
source: append/dup copy "" {abc 123 [x "y" 1.5] } n 2000000
inputs-whole?: does [
    all [
        strict-equal? text text-kept
        bytes-sum = checksum bytes 'crc32
        (n 4000000) = length? ints
        (last ints) = length? ints
        (n 4000000) / 2 = pick ints (n 4000000) / 2
    ]
]
"""

# word -> [(label, setup, work, whole)] or the reason it needs no case.
# [setup] runs before the work and may set a, b and c, which are none again
# after the case. [work] runs in a catch named console; its value goes to r,
# so that r still holding the sentinel tells that the work did not end.
# [whole] must then be true.
NOT_DONE = "same? :r sentinel"

SCALAR = "works on one value or a few: nothing grows"
EVALUATES = "its long work is the evaluation of blocks, which asks at each block and statement"
EXIT = "an exit, a catch or a try: no work of its own"
POSITION = "reads or moves a position, or one value"
COMPARES = "compares as equal? does, whose case covers the engine"
MEMORY = ("one pass at memory speed (a copy, a move, a scan, bits flipped): 100 MB in a few "
          "hundredths of a second, too quick to time here; the longer copies and scans ask")
# Left as it is: see the note of the test's last run in the report.
COMPACTS = ("compacts the series in place and must end whole: one pass at memory speed, "
            "a tenth of a second for 100 MB (it does not ask)")

# Work that ends only when halted: the survey passes it by.
ENDLESS = {"while", "until", "loop", "repeat", "forever", "wait", "call", "remove-each"}

TABLE = {
    # --- natives ---
    "if": EVALUATES, "unless": EVALUATES, "either": EVALUATES,
    "any": [("any", "a: append/dup copy [] [none? 1] n 4000000", "any a", NOT_DONE)],
    "all": [("all", "a: append/dup copy [] [not none] n 4000000", "all a", NOT_DONE)],
    "while": [("while", "", "while [true] []", NOT_DONE)],
    "until": [("until", "", "until [false]", NOT_DONE)],
    "loop": [("loop", "", "loop 2000000000 []", NOT_DONE)],
    "repeat": [("repeat", "", "repeat i 2000000000 []", NOT_DONE)],
    "forever": [("forever", "", "forever []", NOT_DONE)],
    "foreach": [("foreach", "", "foreach x text []", NOT_DONE)],
    "forall": [("forall", "a: text", "forall a []", "same? head a text")],
    "remove-each": [("remove-each", "a: copy ints", "remove-each x a [odd? x]",
                     "all [%s  (length? a) >= ((n 4000000) / 2)  even? first a]" % NOT_DONE)],
    "func": [("func", "a: append/dup copy [] [a: 1] n 5000000", "func [] a", NOT_DONE)],
    "function": [("function", "a: append/dup copy [] [b: 1] n 5000000", "function [] a", NOT_DONE)],
    "does": [("does", "a: append/dup copy [] [a: 1] n 5000000", "does a", NOT_DONE)],
    "has": [("has", "a: append/dup copy [] [a: 1] n 5000000", "has [] a", NOT_DONE)],
    "switch": MEMORY,
    "case": [("case", "a: append/dup copy [] [none? 1 []] n 3000000", "case a", NOT_DONE)],
    "do": [
        ("do/block", "a: append/dup copy [] [none? 1] n 4000000", "do a", NOT_DONE),
        ("do/string", "", "try [do source]", NOT_DONE),
    ],
    "get": POSITION,
    "set": [("set", "a: append/dup copy [] [b c d e] n 5000000  b: copy ints", "set a b", NOT_DONE)],
    "print": [("print", "", "print bytes", NOT_DONE)],
    "prin": [("prin", "", "prin bytes", NOT_DONE)],
    "equal?": [("equal?", "a: append/dup copy [] [[1 [2]]] n 2000000  b: copy/deep a", "equal? a b", NOT_DONE)],
    "not-equal?": COMPARES, "strict-equal?": COMPARES, "lesser?": COMPARES, "greater?": COMPARES,
    "lesser-or-equal?": COMPARES, "greater-or-equal?": COMPARES, "same?": SCALAR,
    "not": SCALAR, "type?": SCALAR,
    "reduce": [("reduce", "a: append/dup copy [] [none? 1] n 4000000", "reduce a", NOT_DONE)],
    "compose": [("compose", "a: append/dup copy [] [[1 [2]] (3)] n 3000000", "compose/deep a", NOT_DONE)],
    "stats": "counts memory: its work grows with the heap's frames, not with an input",
    "bind": [("bind", "a: append/dup copy [] [b c d e] n 5000000", "bind a system/words", NOT_DONE)],
    "in": SCALAR,
    "parse": [("parse", "", "parse text [any [skip]]", NOT_DONE)],
    "union": [("union", "", "union ints ints", NOT_DONE),
              ("union/hash", "a: to hash! ints", "union a a", NOT_DONE)],
    "intersect": [("intersect", "", "intersect ints ints", NOT_DONE)],
    "unique": [("unique", "", "unique ints", NOT_DONE),
               ("unique/string", "", "unique text", NOT_DONE)],
    "difference": [("difference", "", "difference ints ints", NOT_DONE)],
    "exclude": [("exclude", "", "exclude ints ints", NOT_DONE)],
    "complement?": SCALAR,
    "dehex": [("dehex", "", "dehex text", NOT_DONE)],
    "enhex": [("enhex", "", "enhex text", NOT_DONE)],
    "negative?": SCALAR, "positive?": SCALAR, "max": COMPARES, "min": COMPARES,
    "shift": SCALAR, "to-hex": SCALAR, "sine": SCALAR, "cosine": SCALAR, "tangent": SCALAR,
    "arcsine": SCALAR, "arccosine": SCALAR, "arctangent": SCALAR, "arctangent2": SCALAR,
    "NaN?": SCALAR, "log-2": SCALAR, "log-10": SCALAR, "log-e": SCALAR, "exp": SCALAR,
    "square-root": SCALAR,
    "construct": [("construct", "a: append/dup copy [] [b: 1] n 5000000", "construct a", NOT_DONE)],
    "value?": SCALAR, "try": EXIT,
    "uppercase": [("uppercase", "a: append/dup copy text text 2", "uppercase a",
                   "all [%s  (length? a) = (3 * length? text)]" % NOT_DONE)],
    "lowercase": [("lowercase", "a: uppercase append/dup copy text text 2", "lowercase a",
                   "all [%s  (length? a) = (3 * length? text)]" % NOT_DONE)],
    "as-pair": SCALAR, "as-point2D": SCALAR, "as-point3D": SCALAR, "as-money": SCALAR,
    "break": EXIT, "continue": EXIT, "exit": EXIT, "return": EXIT, "throw": EXIT, "catch": EXIT,
    "extend": [("extend", "a: make map! [] b: copy ints", "extend a b", NOT_DONE)],
    "debase": [("debase", "a: enbase bytes", "debase a", NOT_DONE),
               ("debase/16", "a: enbase/base bytes 16", "debase/base a 16", NOT_DONE)],
    "to-local-file": [("to-local-file", "a: to file! text", "to-local-file a", NOT_DONE)],
    "wait": [("wait", "", "wait 30", NOT_DONE)],
    "checksum": [("checksum", "", "checksum bytes 'sha256", NOT_DONE)],
    "unset": [("unset", "a: append/dup copy [] [b c d e] n 5000000", "unset a", NOT_DONE)],
    "new-line": MEMORY,
    "new-line?": SCALAR,
    "enbase": [("enbase", "", "enbase bytes", NOT_DONE),
               ("enbase/16", "", "enbase/base bytes 16", NOT_DONE),
               ("enbase/2", "", "enbase/base bytes 2", NOT_DONE),
               ("enbase/58", "a: copy/part bytes 30000", "enbase/base a 58", NOT_DONE)],
    "context?": SCALAR,
    "set-env": SCALAR, "get-env": SCALAR,
    "list-env": "the process's environment: a few kilobytes",
    "now": SCALAR, "sign?": SCALAR, "as": SCALAR,
    "call": [("call", "", 'call/wait "sleep 30"', NOT_DONE)],
    "zero?": SCALAR, "size?": SCALAR,
    "browse": "starts a program and returns",
    "compress": [("compress", "", "compress text 'zlib", NOT_DONE)],
    "decompress": [("decompress", "a: compress text 'zlib", "decompress a 'zlib", NOT_DONE)],
    "recycle": "the collector's pass, which runs whole",
    "transcode": [
        ("transcode", "a: to binary! source", "transcode a", NOT_DONE),
        ("transcode/string", "", "transcode source", NOT_DONE),
        ("load", "", "load source", NOT_DONE),
    ],
    "apply": EVALUATES,
    # --- actions ---
    "make": [("make/hash", "", "make hash! ints", NOT_DONE),
             ("make/map", "", "make map! ints", NOT_DONE),
             ("make/bitset", "", "make bitset! text", NOT_DONE),
             ("make/vector", "", "make vector! ints", NOT_DONE),
             ("make/string", "", "make string! ints", NOT_DONE),
             ("make/image", "", "make image! 12000x12000", NOT_DONE)],
    "random": [("random", "a: copy ints", "random a", NOT_DONE),
               ("random/string", "a: copy text", "random a", NOT_DONE)],
    "reflect": [("reflect", "a: make map! ints", "body-of a", NOT_DONE)],
    "to": [("to/string", "a: to binary! text", "to string! a", NOT_DONE),
           ("to/block", "", "to block! source", NOT_DONE),
           ("to/hash", "", "to hash! ints", NOT_DONE),
           ("to/string-block", "", "to string! ints", NOT_DONE)],
    "form": [("form/binary", "", "form bytes", NOT_DONE),
             ("form/block", "", "form ints", NOT_DONE),
             ("form/string", "", "form text", NOT_DONE)],
    "mold": [("mold/binary", "", "mold bytes", NOT_DONE),
             ("mold/block", "", "mold ints", NOT_DONE),
             ("mold/string", "", "mold text", NOT_DONE),
             ("mold/map", "a: make map! ints", "mold a", NOT_DONE),
             ("mold/nested", "a: append/dup copy [] [[1 [2]]] n 3000000", "mold a", NOT_DONE)],
    "eval-path": "no word: a path's step",
    "compare": "no word: the engine of equal? and the comparisons",
    "absolute": SCALAR,
    "add": [("add", "a: make vector! [integer! 32 50000000]", "a + 1", NOT_DONE)],
    "divide": SCALAR, "multiply": SCALAR, "negate": SCALAR, "power": SCALAR,
    "remainder": SCALAR, "round": SCALAR, "subtract": SCALAR,
    "even?": SCALAR, "odd?": SCALAR,
    "and~": MEMORY,
    "complement": MEMORY,
    "or~": MEMORY, "xor~": MEMORY,
    "append": MEMORY,
    "at": POSITION, "back": POSITION,
    "change": MEMORY, "clear": POSITION,
    "copy": [("copy/deep", "a: append/dup copy [] [[1 [2]]] n 3000000", "copy/deep a", NOT_DONE)],
    "find": MEMORY,
    "head": POSITION, "head?": POSITION, "index?": POSITION,
    "insert": MEMORY, "length?": POSITION, "move": MEMORY, "next": POSITION,
    "pick": POSITION, "poke": POSITION, "put": POSITION, "remove": MEMORY,
    "reverse": [("reverse", "a: copy text", "reverse a", NOT_DONE)],
    "select": MEMORY,
    "sort": [("sort", "a: random copy ints", "sort a", NOT_DONE)],
    "skip": POSITION, "swap": POSITION, "tail": POSITION, "tail?": POSITION,
    "take": MEMORY,
    "trim": COMPACTS,
    "create": SCALAR, "close": SCALAR, "delete": SCALAR, "modify": SCALAR, "open": SCALAR,
    "open?": SCALAR, "query": SCALAR, "rename": SCALAR, "update": SCALAR,
    "read": [("read", "write %big text", "read %big", NOT_DONE)],
    "write": [("write", "", "write %big text", NOT_DONE)],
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
        print ["start" label]
        catch/name [set/any 'r do work wait 30] 'console
        print ["halted" label not same? :r sentinel]
    ]
    print ["whole" label all [any [survey do whole] inputs-whole?]]
    r: a: b: c: none
]
""")
    out.append("survey: %s" % ("true" if survey else "false"))
    out.append("cases: [")
    for label, setup, work, whole in cases:
        out.append("  %s [%s] [%s] [%s]" % (kel_string(label), setup, work, whole))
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
    for w in words:
        if w not in TABLE:
            failures.append("%s: in the natives or actions table but not in this test's" % w)
    for w in TABLE:
        if w not in words:
            failures.append("%s: in this test's table but no native or action" % w)

    cases = [c for w in words if isinstance(TABLE.get(w), list) for c in TABLE[w]]
    if labels:
        cases = [c for c in cases if any(c[0].startswith(l) for l in labels)]
    if survey:
        cases = [c for c in cases if c[0] not in ENDLESS]
    scale = "1 / 16" if sanitized else "1"
    with tempfile.TemporaryDirectory() as home:
        path = os.path.join(home, "halt_work.kel")
        with open(path, "w") as f:
            f.write(program(cases, scale, survey))
        child = subprocess.Popen([kel, path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 env=dict(os.environ, HOME=home), text=True, bufsize=1)
        failures += drive(child, sanitized, survey)
        status = child.wait(60)
        if status != 0:
            failures.append("the program ended with status %d" % status)
    for f in failures:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)


def drive(child, sanitized, survey):
    """Runs the cases as the program announces them; the failures."""
    failures = []
    retried = set()
    sent = took = finished = None
    last = time.monotonic()
    for line in child.stdout:
        words = line.split()
        if not words:
            continue
        if words[0] == "start":
            time.sleep(DELAY)
            sent = time.monotonic()
            child.send_signal(signal.SIGINT)
        elif words[0] == "halted":
            took = time.monotonic() - sent
            finished = words[2] == "true"
        elif words[0] == "took":
            print("%-28s %6.2f s" % (words[1], float(words[2])), flush=True)
        elif words[0] == "whole":
            label, whole = words[1], words[2] == "true"
            problems = []
            if not whole:
                problems.append("not whole after the halt")
            if not survey and not sanitized:
                if finished:
                    problems.append("ran to its end: it never asked, or its input is too small")
                elif took > LIMIT:
                    problems.append("took %.2f s to stop" % took)
            if not survey and sanitized and took > 10 * LIMIT:
                problems.append("took %.2f s to stop" % took)
            # A busy machine may hold the program back once; a missing
            # ask holds it back every time.
            again = bool(problems) and label not in retried and whole
            if again:
                retried.add(label)
            else:
                failures += ["%s: %s" % (label, p) for p in problems]
            if not survey:
                now = time.monotonic()
                print("%-28s %s%.3f s  (case %.1f s)" % (label, "finished " if finished else "", took, now - last), flush=True)
                last = now
            child.stdin.write(("again" if again else "next") + "\n")
            child.stdin.flush()
        elif words[0] == "end":
            break
        elif words[0].startswith("***"):
            print(line.rstrip())  # an error report
    return failures


if __name__ == "__main__":
    main()
