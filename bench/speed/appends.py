# BENCH_N appends of a short text to one string. Prints the length made,
# then the seconds of the work.
import os
import time


def run(n):
    s = ""
    for _ in range(n):
        s += "word "
    return s


n = int(os.environ.get("BENCH_N", 1000000))
t0 = time.perf_counter()
s = run(n)
t1 = time.perf_counter()
print(len(s))
print(t1 - t0)
