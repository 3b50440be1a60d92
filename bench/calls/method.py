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

t0 = time.perf_counter()
run(Counter(), @N@)
print(time.perf_counter() - t0)
