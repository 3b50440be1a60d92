# A 100 MB text file read and written whole and as lines.
# The file and the output path come from BENCH_FILE and BENCH_OUT; each
# operation runs three times and prints its best time in seconds.
import os
import time


def best_of_three(action):
    best = float("inf")
    for _ in range(3):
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

    print("read-text", best_of_three(read_text))
    print("read-lines", best_of_three(read_lines))
    print("write-text", best_of_three(write_text))
    print("write-lines", best_of_three(write_lines))


run()
