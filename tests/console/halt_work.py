"""Long work hears Ctrl-C: every native and action whose work grows with its
input stops within half a second of SIGINT, leaves its series whole, and
the program goes on.

The table below names every word of the natives table and of the action
slots: either the cases that give it long work, or why its work cannot
grow long. A word added to either table without an entry here fails the
test, so new long work is not forgotten.

One program runs every case in turn: it makes the case's input, prints
"start LABEL" and runs the work, wrapped in a function `the-work`, inside
a catch named console, as the console runs what is typed. The driver sends
SIGINT a moment later. With KEL_HALT_TRACE set the halt reports the time
from the signal's arrival, on the monotonic and on the process's CPU
clock, and the calls it ended (the halt-trace line); the CPU time is what
is judged, so that a busy machine that holds the program back does not
fail it. Then the program prints "halted LABEL DONE TOOK" and, once the
case's check of its series has run, "whole LABEL OK"; the driver answers
"next", or how many times over to run the work when the case runs again.
DONE tells that the work's value reached r: the work ran to its end, in
TOOK seconds, before the halt was heard.

A case counts only when the halt landed inside the case's word (the
trace names it among the calls inside the-work). When Ctrl-C came before
the work began, the case runs again with the signal later; when it came
after the work ended, the case runs again sized anew (below). Work that
ran to its end with Ctrl-C waiting (CPU spent between the signal and the
end) never asked, however long it was made.

Each case is sized on the machine that runs it, so that no machine's speed
or load changes a verdict: work that ended before Ctrl-C came runs again
repeated as many times over as its measured time says it needs to last
FLOOR seconds or more, and again longer if the signal came late once more.
The inputs are made to take a few tenths of a second on an idle machine,
while the whole run stays within a few seconds: a halt cuts the work short,
so what costs is making the inputs.

Usage: halt_work.py KEL [--sanitized] [--survey] [LABEL...]
  --sanitized  a sanitizer build: inputs a quarter as large and ten times
               the time allowed. With KEL_GC_STRESS set the collector runs
               at every allocation, a hundredth of a second each: there
               only the cases of STRESSED run (one of each way of asking,
               on inputs made with few allocations), untimed, each judged
               by where it lands and that it stays whole; one that ran to
               its end before Ctrl-C came passes untested
  --survey     runs each case to its end, unhalted, sized as a run sizes it,
               and prints its time and how many times over it ran
  LABEL...     only the cases whose label begins with one of these
"""
import os
import queue
import random
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

LIMIT = 0.5  # seconds of CPU from SIGINT to the halt
STRESS = bool(os.environ.get("KEL_GC_STRESS"))
# Seconds from "start" to SIGINT, drawn afresh for each try so that runs
# probe different stages of the work.
DELAYS = (0.002, 0.03)
TRIES = 3
# Seconds the work of a case lasts at the least, once sized: far more than
# the delay before SIGINT, so that a driver held back by a busy machine
# still sends it while the work runs.
FLOOR = 0.3
# Times a case's work may grow when Ctrl-C came after its end, and the most
# times over it may run.
GROWTHS = 6
MOST_TIMES = 100000
# A halt may land between the calls a case's loop makes (in a collection,
# which runs whole, or a last slice too short to ask in) whatever the word
# does: that verdict draws its moment afresh more often before it counts.
TRIES_OUTSIDE = 8

# Inputs the cases share, built once; the cases that change their input
# change a copy or one of their own. `n` scales a count down under the
# sanitizers. Every case's check ends with `inputs-whole?`. Blocks of many
# blocks or words are made by the cases that use them: each collection
# marks every value that stays, and a collection begins every case.
INPUTS = r"""
text: append/dup copy "" "ab c%1Z " n 4000000
text-kept: copy text
bytes: append/dup copy #{} #{00FF7A20} n 8000000
bytes-kept: copy bytes
ints: make block! 2 * n 600000
repeat i 2 * n 600000 [append ints i]
source: append/dup copy "" {abc 123 [x "y" 1.5] } n 800000
evens: func [b /local k] [k: 0 foreach x b [if even? x [k: k + 1]] k]
inputs-whole?: does [
    all [
        strict-equal? text text-kept
        strict-equal? bytes bytes-kept
        (2 * n 600000) = length? ints
        (last ints) = length? ints
        1000 = pick ints 1000
    ]
]
"""

# word -> [(label, setup, work, whole[, word])], or why it needs no case.
# [setup] runs before the work and may set a, b and c, which are none again
# after the case. [work] runs in a catch named console and its value goes to
# r, which holds the sentinel until then. [whole] (empty: nothing more than
# the shared inputs) must be true after a halt that cut the work short.
# [word] is the call the halt must land in when it is not the table's word
# (an operator's).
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

# The cases run with the collector's stress mode: each kind of ask (the
# evaluator's, the lexer's, a conversion's, a codec's, a set operation's, a
# sort's, mold's, a copy's) on the shared inputs, whose making allocates
# little; there a case whose setup allocates per value would take minutes.
STRESSED = {"while", "foreach", "parse", "unique", "union/hash", "dehex", "enhex", "uppercase", "debase",
            "enbase", "transcode", "transcode/string", "load", "make/map", "to/string", "to/binary",
            "form/binary", "mold/binary", "mold/block", "sort", "compress", "checksum", "read"}

# Work that ends only when halted: the survey passes it by.
ENDLESS = {"while", "until", "loop", "repeat", "forever", "wait", "call", "remove-each"}

TABLE = {
    # --- natives ---
    "if": EVALUATES, "unless": EVALUATES, "either": EVALUATES,
    "any": [("any", "a: append/dup copy [] [none? 1] n 1500000", "any a", "")],
    "all": [("all", "a: append/dup copy [] [not none] n 1500000", "loop 2 [all a]", "")],
    "while": [("while", "", "while [true] []", "")],
    "until": [("until", "", "until [false]", "")],
    "loop": [("loop", "", "loop 2000000000 []", "")],
    "repeat": [("repeat", "", "repeat i 2000000000 []", "")],
    "forever": [("forever", "", "forever []", "")],
    "foreach": [("foreach", "", "foreach x text []", "")],
    "forall": [("forall", "a: text", "forall a []", "same? head a text")],
    "remove-each": [("remove-each", "a: copy ints", "remove-each x a [odd? x]",
                     "all [(length? ints) = (2 * evens a)  a = sort copy a]")],
    "func": [("func", "a: append/dup copy [] [b: 1] n 1000000", "loop 3 [func [] a]", "")],
    "function": [("function", "a: append/dup copy [] [b: 1] n 2000000", "loop 2 [function [] a]", "")],
    "does": [("does", "a: append/dup copy [] [b: 1] n 1000000", "loop 9 [does a]", "")],
    "has": [("has", "a: append/dup copy [] [b: 1] n 1000000", "loop 9 [has [] a]", "")],
    "switch": MEMORY,
    "case": [("case", "a: append/dup copy [] [none? 1 []] n 1000000", "loop 2 [case a]", "")],
    "do": [
        ("do/block", "a: append/dup copy [] [none? 1] n 1500000", "do a", ""),
        ("do/string", "", "try [do source]", ""),
    ],
    "get": POSITION,
    "set": [("set", "a: append/dup copy [] [b c d e] n 600000  b: append/dup copy ints ints 3", "loop 8 [set a b]", "")],
    "print": [("print", "", "print bytes", "")],
    "prin": [("prin", "", "prin bytes", "")],
    "equal?": [("equal?", "a: append/dup copy [] [[1 [2]]] n 600000  b: copy/deep a", "loop 8 [equal? a b]", "")],
    "not-equal?": COMPARES, "strict-equal?": COMPARES, "lesser?": COMPARES, "greater?": COMPARES,
    "lesser-or-equal?": COMPARES, "greater-or-equal?": COMPARES, "same?": SCALAR,
    "not": SCALAR, "type?": SCALAR,
    "reduce": [("reduce", "a: append/dup copy [] [none? 1] n 1500000", "reduce a", "")],
    "compose": [("compose", "a: append/dup copy [] [[1 [2]] (3)] n 1000000", "compose/deep a", "")],
    "stats": "counts memory: its work grows with the heap's frames, not with an input",
    "bind": [("bind", "a: append/dup copy [] [b c d e] n 1000000", "loop 4 [bind a system/words]", "")],
    "in": SCALAR,
    "parse": [("parse", "", "parse text [any [skip]]", "")],
    "union": [("union", "", "union ints ints", ""),
              ("union/hash", "a: to hash! ints", "union a a", "")],
    "intersect": [("intersect", "", "intersect ints ints", "")],
    "unique": [("unique", "", "unique ints", ""),
               ("unique/string", "", "loop 3 [unique text]", "")],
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
    "construct": [("construct", "a: append/dup copy [] [b: 1] n 1500000", "loop 8 [construct a]", "")],
    "value?": SCALAR, "try": EXIT,
    "uppercase": [("uppercase", "a: append/dup copy text text 2", "uppercase a",
                   "(length? a) = (3 * length? text)")],
    "lowercase": [("lowercase", "a: append/dup copy \"\" \"AB C%1Z \" n 12000000", "lowercase a",
                   "(length? a) = (3 * length? text)")],
    "as-pair": SCALAR, "as-point2D": SCALAR, "as-point3D": SCALAR, "as-money": SCALAR,
    "break": EXIT, "continue": EXIT, "exit": EXIT, "return": EXIT, "throw": EXIT, "catch": EXIT,
    "extend": [("extend", "a: make map! [] b: copy ints", "extend a b", "")],
    "debase": [("debase", "a: enbase bytes", "loop 3 [debase a]", ""),
               ("debase/16", "a: enbase/base bytes 16", "debase/base a 16", "")],
    "to-local-file": MEMORY,
    "wait": [("wait", "", "wait 30", "")],
    "checksum": [("checksum", "a: append/dup copy bytes bytes 3", "loop 2 [checksum a 'sha256]", "")],
    "unset": [("unset", "a: append/dup copy [] [b c d e] n 1000000", "loop 10 [unset a]", "")],
    "new-line": MEMORY,
    "new-line?": SCALAR,
    "enbase": [("enbase", "a: append/dup copy bytes bytes 3", "enbase a", ""),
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
    "compress": [("compress", "", "loop 8 [compress text 'zlib]", "")],
    "decompress": [("decompress", "a: compress text 'zlib", "loop 8 [decompress a 'zlib]", "")],
    "recycle": "the collector's pass, which runs whole",
    "transcode": [
        ("transcode", "a: to binary! source", "transcode a", ""),
        ("transcode/string", "", "transcode source", ""),
        ("load", "", "load source", ""),
    ],
    "apply": EVALUATES,
    # --- actions ---
    "make": [("make/hash", "", "loop 2 [make hash! ints]", ""),
             ("make/map", "", "loop 2 [make map! ints]", ""),
             ("make/map-repeats", "a: append/dup copy [] [k 1] n 1000000", "loop 4 [make map! a]", ""),
             ("make/bitset", "", "make bitset! text", ""),
             ("make/vector", "", "loop 12 [make vector! ints]", ""),
             ("make/vector-size", "", "loop 4 [make vector! reduce ['integer! 32 n 40000000]]", ""),
             ("make/string", "", "loop 4 [make string! ints]", ""),
             ("make/image", "", "make image! as-pair n 6000 n 6000", "")],
    "random": [("random", "a: copy ints", "loop 4 [random a]", ""),
               ("random/string", "a: copy text", "random a", "")],
    "reflect": [("reflect", "a: make map! ints", "loop 12 [body-of a]", "")],
    "to": [("to/binary", "a: append/dup copy {} {é€x } n 5000000", "loop 2 [to binary! a]", ""),
           ("to/string", "a: to binary! text", "loop 8 [to string! a]", ""),
           ("to/block", "", "to block! source", ""),
           ("to/hash", "", "loop 2 [to hash! ints]", ""),
           ("to/string-block", "", "loop 4 [to string! ints]", "")],
    "form": [("form/binary", "", "form bytes", ""),
             ("form/block", "", "loop 3 [form ints]", ""),
             ("form/string", "", "loop 4 [form text]", "")],
    "mold": [("mold/binary", "", "mold bytes", ""),
             ("mold/block", "", "loop 4 [mold ints]", ""),
             ("mold/string", "", "mold text", ""),
             ("mold/map", "a: make map! ints", "loop 3 [mold a]", ""),
             ("mold/nested", "a: append/dup copy [] [[1 [2]]] n 1000000", "loop 2 [mold a]", "")],
    "eval-path": "no word: a path's step",
    "compare": "no word: the engine of equal? and the comparisons",
    "absolute": SCALAR,
    "add": [("add", "a: make vector! reduce ['integer! 32 n 50000000]", "a + 1", "", "+")],
    "divide": SCALAR, "multiply": SCALAR, "negate": SCALAR, "power": SCALAR,
    "remainder": SCALAR, "round": SCALAR, "subtract": SCALAR,
    "even?": SCALAR, "odd?": SCALAR,
    "and~": MEMORY,
    "complement": MEMORY,
    "or~": MEMORY, "xor~": MEMORY,
    "append": MEMORY,
    "at": POSITION, "back": POSITION,
    "change": MEMORY, "clear": POSITION,
    "copy": [("copy/deep", "a: append/dup copy [] [[1 [2]]] n 1000000", "copy/deep a", "")],
    "find": MEMORY,
    "head": POSITION, "head?": POSITION, "index?": POSITION,
    "insert": MEMORY, "length?": POSITION, "move": MEMORY, "next": POSITION,
    "pick": POSITION, "poke": POSITION, "put": POSITION, "remove": MEMORY,
    "reverse": [("reverse", "a: append/dup copy text text 3", "loop 2 [reverse a]", "")],
    "select": MEMORY,
    "sort": [("sort", "a: random copy ints", "sort a", "")],
    "skip": POSITION, "swap": POSITION, "tail": POSITION, "tail?": POSITION,
    "take": MEMORY,
    "trim": COMPACTS,
    "create": SCALAR, "close": SCALAR, "delete": SCALAR, "modify": SCALAR, "open": SCALAR,
    "open?": SCALAR, "query": SCALAR, "rename": SCALAR, "update": SCALAR,
    "read": [("read", "write %big text", "loop 6 [read %big]", "")],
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
; [times] runs the work that many times over, to make it last on a fast
; machine.
run-case: func [label setup work whole times /local t took] [
    a: b: c: none
    recycle
    do setup
    r: sentinel
    the-work: func [] either times = 1 [work] [compose/only [loop (times) (work)]]
    took: 0
    either survey [
        t: now/precise
        set/any 'r the-work
        print ["took" label to float! difference now/precise t]
    ][
        catch/name [
            print ["start" label]
            t: now/precise
            set/any 'r the-work
            took: to float! difference now/precise t
            wait 30
        ] 'console
        print ["halted" label not same? :r sentinel took]
    ]
    print ["whole" label all [any [survey not same? :r sentinel do whole] inputs-whole?]]
    r: a: b: c: none
]
""")
    out.append("survey: %s" % ("true" if survey else "false"))
    out.append("cases: [")
    for label, setup, work, whole, _ in cases:
        out.append("  %s [%s] [%s] [%s]" % (kel_string(label), setup, work, whole or "true"))
    out.append("]")
    # The driver answers each run with "next", or the times over to run
    # the case again.
    out.append('foreach [label setup work whole] cases [times: 1 while [run-case label setup work whole times'
               ' "next" <> answer: input] [times: to integer! answer]]')
    out.append('print "end"')
    return "\n".join(out) + "\n"


def table_cases(words):
    """(label, setup, work, whole, word) of every case, in the tables' order."""
    cases = []
    for w in words:
        if isinstance(TABLE.get(w), list):
            for c in TABLE[w]:
                cases.append(tuple(c[:4]) + (c[4] if len(c) > 4 else w,))
    return cases


def main():
    args = sys.argv[1:]
    kel = os.path.abspath(args.pop(0))
    # A run in the background starts with SIGINT ignored, which the program
    # would inherit and keep: a handler of ours is put back to the default
    # in the program.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    sanitized = "--sanitized" in args
    survey = "--survey" in args
    labels = [a for a in args if not a.startswith("--")]
    failures = []

    words = table_words()
    failures += ["%s: in the natives or actions table but not in this test's" % w for w in words if w not in TABLE]
    failures += ["%s: in this test's table but no native or action" % w for w in TABLE if w not in words]

    cases = table_cases(words)
    if labels:
        cases = [c for c in cases if any(c[0].startswith(label) for label in labels)]
    if survey:
        cases = [c for c in cases if c[0] not in ENDLESS]
    if STRESS:
        cases = [c for c in cases if c[0] in STRESSED]
    started = time.monotonic()
    with tempfile.TemporaryDirectory() as home:
        path = os.path.join(home, "halt_work.kel")
        with open(path, "w") as f:
            scale = "1 / 4" if sanitized else "1"
            f.write(program(cases, scale, survey))
        env = dict(os.environ, HOME=home, KEL_HALT_TRACE="1")
        child = subprocess.Popen([kel, path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, env=env, cwd=home, text=True, bufsize=1)
        try:
            failures += Driver(child, {c[0]: c[4] for c in cases}, sanitized, survey).run()
            status = child.wait(60)
            if status != 0:
                failures.append("the program ended with status %d" % status)
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
    for f in failures:
        print("FAIL:", f)
    print("%d cases in %.1f s" % (len(cases), time.monotonic() - started))
    sys.exit(1 if failures else 0)


class Trace:
    """A halt-trace line: seconds since SIGINT came, on the monotonic and the
    CPU clocks, and the calls the halt ended, the innermost first."""

    def __init__(self, words):
        self.wall, self.cpu = int(words[1]) / 1e6, int(words[2]) / 1e6
        self.calls = words[3:]

    def inside_work(self):
        """The calls inside the-work (none when it landed outside)."""
        return self.calls[:self.calls.index("the-work")] if "the-work" in self.calls else []


class Driver:
    """Answers the program's lines: sends each SIGINT, sizes and judges each
    case."""

    # Seconds a line may take to come, the setting up of a case included,
    # before the program counts as stuck.
    PATIENCE = 120
    # CPU seconds between SIGINT and the end of work that ran to its end
    # which still tell that Ctrl-C came after the end (the step from the
    # work's return to the next ask).
    AFTER_END = 0.01

    def __init__(self, child, words, sanitized, survey):
        self.child, self.words, self.sanitized, self.survey = child, words, sanitized, survey
        self.limit = None if STRESS else 10 * LIMIT if sanitized else LIMIT
        self.lines = queue.Queue()
        threading.Thread(target=self.read, daemon=True).start()
        self.failures = []
        self.tries = {}
        self.growths = {}
        self.times = {}  # label -> how many times over its work runs
        self.delay = {}  # label -> (low, high) for its next try
        self.trace = self.done = self.took = None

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
                self.trace = None
                low, high = self.delay.get(label, DELAYS)
                time.sleep(random.uniform(low, high))
                self.child.send_signal(signal.SIGINT)
            elif words[0] == "halt-trace":
                self.trace = Trace(words)
            elif words[0] == "halted":
                self.done, self.took = words[2] == "true", float(words[3])
            elif words[0] == "took":
                label, self.took = words[1], float(words[2])
            elif words[0] == "whole":
                label = words[1]
                self.answer(label, self.judge(label, words[2] == "true"))
            elif words[0] == "end":
                return self.failures
            else:
                print(line.rstrip())  # an error report

    def grown(self, label):
        """The times over that make the work last FLOOR seconds by the time
        it took, or None when it may grow no more."""
        self.growths[label] = self.growths.get(label, 0) + 1
        times = self.times.get(label, 1)
        times = min(MOST_TIMES, times * max(2, int(1.5 * FLOOR / max(self.took, 0.001)) + 1))
        if self.growths[label] > GROWTHS or times == self.times.get(label, 1):
            return None
        self.times[label] = times
        return times

    def judge(self, label, whole):
        """(problem or None, how many tries in all may tell more: 0 for none,
        and the times over for the next try when the case grew)."""
        if not whole:
            return "not whole after the halt", 0, None
        if self.survey:
            if self.took < FLOOR:
                times = self.grown(label)
                if times:
                    return "shorter than %.2f s" % FLOOR, TRIES, times
                return "took %.2f s, shorter than %.2f s however many times over" % (self.took, FLOOR), 0, None
            print("%-28s %6.2f s  x%d" % (label, self.took, self.times.get(label, 1)), flush=True)
            return None, 0, None
        t, word = self.trace, self.words[label]
        if t is None:
            return "no halt-trace: the halt did not land", 0, None
        print("%-28s %.3f s CPU, %.3f s in all, in %s%s" % (
            label, t.cpu, t.wall, " ".join(t.calls) or "-",
            ", ran to its end in %.3f s" % self.took if self.done else ""), flush=True)
        if self.done:
            if t.cpu > self.AFTER_END:
                return "ran %.2f s of CPU on after Ctrl-C, to its end: it never asks" % t.cpu, TRIES, None
            if STRESS:
                return None, 0, None  # the collections took the time: nothing told
            # Ctrl-C came after the end: the work runs longer next time.
            times = self.grown(label)
            if times:
                return "ended before Ctrl-C came", TRIES, times
            return "ended before Ctrl-C came, however long it was made", 0, None
        if word not in t.inside_work():
            # Ctrl-C came before the work reached its word: later next time.
            self.delay[label] = (0.03, 0.1)
            return "the halt never landed in %s but in: %s" % (word, " ".join(t.calls) or "-"), TRIES_OUTSIDE, None
        if self.limit is not None and t.cpu > self.limit:
            return "%s took %.2f s of CPU to stop" % (word, t.cpu), TRIES, None
        if self.limit is not None and t.wall > 4 * self.limit:
            return "%s took %.2f s to stop" % (word, t.wall), TRIES, None
        return None, 0, None

    def answer(self, label, verdict):
        problem, allowed, times = verdict
        # A try after the work grew is a first try of the longer work.
        tries = self.tries[label] = 1 if times else self.tries.get(label, 0) + 1
        again = bool(problem) and (times is not None or tries < allowed)
        if problem and not again:
            self.failures.append("%s (%s): %s" % (label, self.words[label], problem))
        self.child.stdin.write(("%d" % self.times.get(label, 1) if again else "next") + "\n")
        self.child.stdin.flush()


if __name__ == "__main__":
    main()
