import os
import time


def f(x):
    return x + 1


def main(n):
    i = 0
    while i < n:
        i = f(i)


n = int(os.environ.get("BENCH_N", 1000000))
t0 = time.perf_counter()
main(n)
print(time.perf_counter() - t0)
