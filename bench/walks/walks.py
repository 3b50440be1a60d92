"""The work of walks.kel in python3.11's own idioms: a filtering
comprehension for remove-each, str.replace and join for parse's edits.
Each case prints its name and the seconds of its work (best of three)."""
import array
import os
import time

n = int(os.environ.get('BENCH_N', '400000'))


def best(make, work):
    b = None
    for _ in range(3):
        data = make()
        t0 = time.perf_counter()
        work(data)
        t = time.perf_counter() - t0
        b = t if b is None or t < b else b
    return b


def ints():
    return list(range(1, n + 1))


def text():
    return 'aX' * (n // 2)


def remove_records(d):
    d[:] = [v for i in range(0, len(d), 2) if not d[i] % 2 for v in d[i:i + 2]]


def remove_block_ints(d):
    out = []
    i = 0
    while i < len(d):
        if isinstance(d[i], int):
            i += 2  # the integer and the element after it
        else:
            out.append(d[i])
            i += 1
    d[:] = out


def change_block_ints(d):
    out = []
    for x in d:
        if isinstance(x, int):
            out += ['a', 'b']
        else:
            out.append(x)
    d[:] = out


def insert_block(d):
    out = []
    for x in d:
        out += [x, 'z']
    d[:] = out


def remove_hash(d):
    d[:] = [x for x in d if x % 2 == 0]
    {x: i for i, x in enumerate(d)}  # the index a hash! keeps


cases = [
    ('remove-each block', ints, lambda d: d.__setitem__(slice(None), [x for x in d if x % 2 == 0])),
    ('remove-each records', ints, remove_records),
    ('remove-each string', text, lambda s: ''.join(c for c in s if c != 'X')),
    ('remove-each binary', lambda: bytearray(i % 256 for i in range(1, n + 1)),
     lambda b: b.__setitem__(slice(None), bytes(x for x in b if x <= 127))),
    ('remove-each vector', lambda: array.array('i', range(1, n + 1)),
     lambda v: v.__setitem__(slice(None), array.array('i', (x for x in v if x % 2 == 0)))),
    ('remove-each hash', ints, remove_hash),
    ('parse remove', text, lambda s: s.replace('X', '')),
    ('parse change', text, lambda s: s.replace('X', 'YY')),
    ('parse insert', text, lambda s: ''.join(c + '-' for c in s)),
    ('parse remove block', ints, remove_block_ints),
    ('parse change block', ints, change_block_ints),
    ('parse insert block', ints, insert_block),
]
for name, make, work in cases:
    print(name, best(make, work))
