import os
import time

class Counter:
    def __init__(self, v):
        self.v = v

    def get(self):
        return self.v

    def add(self, n):
        self.v += n

def run(n):
    objs = [Counter(i) for i in range(1, n + 1)]
    total = 0
    for o in objs:
        o.add(1)
        total += o.get() + o.get()
    return total

n = int(os.environ.get("BENCH_N", 300000))
t0 = time.perf_counter()
run(n)
print(time.perf_counter() - t0)
