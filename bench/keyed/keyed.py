"""The work of keyed.kel in python3.11's own idioms: a set of tuples, a
dict of lists of callbacks keyed by object and field, a dict built from
repeated keys (from pairs, and from JSON text). Each case prints its name,
its size and the seconds of its work (best of BENCH_TRIES, 3 when unset);
BENCH_SCALE multiplies every size."""
import json
import os
import time

scale = int(os.environ.get('BENCH_SCALE', '1'))
tries = int(os.environ.get('BENCH_TRIES', '3'))


def best(make, work):
    b = None
    for _ in range(tries):
        data = make()
        t0 = time.perf_counter()
        work(data)
        t = time.perf_counter() - t0
        b = t if b is None or t < b else b
    return b


def records(n):
    s = set()
    for i in range(1, n + 1):
        s.add((i, i * 3))
    for i in range(1, n + 1):
        if (i, i * 3) not in s:
            raise RuntimeError('missed')


class Reactor:
    """An object whose field changes run the callbacks registered on them."""

    def __init__(self, relations, **fields):
        object.__setattr__(self, '_relations', relations)
        for k, v in fields.items():
            object.__setattr__(self, k, v)

    def __setattr__(self, field, value):
        object.__setattr__(self, field, value)
        for callback in self._relations.get((id(self), field), ()):
            callback()


def react(relations, obj, field, callback):
    callbacks = relations.setdefault((id(obj), field), [])
    if callback not in callbacks:
        callbacks.append(callback)
    callback()


def relations(n):
    table = {}
    kept = []
    for _ in range(n):
        o = Reactor(table, a=1, b=2)
        kept.append(o)

        def reaction(o=o):
            o.b = o.a * 2
        react(table, o, 'a', reaction)
        o.a = 5
    if o.b != 10:
        raise RuntimeError('no reaction')


def main():
    cases = [
        ('records', 40000, lambda n: n, records),
        ('relations', 4000, lambda n: n, relations),
        ('repeated-keys', 100000, lambda n: [('a', 1)] * n, dict),
        ('repeated-text', 100000, lambda n: '{' + ', '.join(['"a": 1'] * n) + '}', json.loads),
    ]
    for name, size, make, work in cases:
        n = size * scale
        print(name, n, best(lambda: make(n), work))


main()
