"""collect-into of reactive.kel in python3.11's idiom: the values of one list
put at the head of another holding n values, by a slice assignment. Prints
its name, size and seconds (best of BENCH_TRIES runs, 3 when unset);
BENCH_SCALE multiplies the size."""
import os
import time


def collect_into(data, out):
    out[0:0] = [v for v in data]
    return out


def main():
    scale = int(os.environ.get('BENCH_SCALE', 1))
    tries = int(os.environ.get('BENCH_TRIES', 3))
    n = 32000 * scale
    best = None
    for _ in range(tries):
        data = list(range(1, n + 1))
        out = ['x'] * n
        t0 = time.perf_counter()
        collect_into(data, out)
        t = time.perf_counter() - t0
        if len(out) != 2 * n or out[n - 1] != n:
            raise RuntimeError('collect into')
        best = t if best is None else min(best, t)
    print('collect-into', n, best)


if __name__ == '__main__':
    main()
