import os
import time

def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)

n = int(os.environ.get("BENCH_N", 27))
t0 = time.perf_counter()
fib(n)
print(time.perf_counter() - t0)
