import time

def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)

t0 = time.perf_counter()
fib(@N@)
print(time.perf_counter() - t0)
