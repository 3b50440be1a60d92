import os
import time


def run(n):
    keys = ["key" + str(i) for i in range(1, n + 1)]
    h = {}
    for i, k in enumerate(keys, 1):
        h.setdefault(k, i % 1000)
    total = 0
    for _ in range(5):
        for k in keys:
            total += h[k]
    return total, len(set(keys))


n = int(os.environ.get("BENCH_N", 200000))
t0 = time.perf_counter()
total, distinct = run(n)
t1 = time.perf_counter()
print(total)
print(distinct)
print(t1 - t0)
