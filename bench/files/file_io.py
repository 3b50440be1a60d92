# A 100 MB text file read and written whole and as lines.
# The file and the output path come from BENCH_FILE and BENCH_OUT; each
# operation runs BENCH_TRIES times (3 when unset) and prints its best time in
# seconds. BENCH_OPS names the operations to run (all when unset); each
# write writes what its read read.
import os
import time

TRIES = int(os.environ.get("BENCH_TRIES", 3))
OPS = os.environ.get("BENCH_OPS", "read-text read-lines write-text write-lines").split()


def best_of(action):
    best = float("inf")
    for _ in range(TRIES):
        start = time.perf_counter()
        action()
        best = min(best, time.perf_counter() - start)
    return best


def run():
    path = os.environ["BENCH_FILE"]
    out = os.environ["BENCH_OUT"]
    data = {}

    def read_text():
        with open(path, encoding="utf-8") as f:
            data["text"] = f.read()

    def read_lines():
        with open(path, encoding="utf-8") as f:
            data["lines"] = f.read().splitlines()

    def write_text():
        with open(out, "w", encoding="utf-8") as f:
            f.write(data["text"])

    def write_lines():
        with open(out, "w", encoding="utf-8") as f:
            f.write("\n".join(data["lines"]))
            f.write("\n")

    for name, action in (("read-text", read_text), ("read-lines", read_lines),
                         ("write-text", write_text), ("write-lines", write_lines)):
        if name in OPS:
            print(name, best_of(action))


run()
