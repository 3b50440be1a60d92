import os
import time

class Counter:
    def __init__(self):
        self.v = 1

    def get(self):
        return self.v

def run(o, n):
    total = 0
    for _ in range(n):
        total += o.get()
    return total

n = int(os.environ.get("BENCH_N", 1000000))
t0 = time.perf_counter()
run(Counter(), n)
print(time.perf_counter() - t0)
