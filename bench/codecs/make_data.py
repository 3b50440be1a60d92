# Writes the benchmark's inputs: a JSON document of about JSON_BYTES (1 MB
# when not given: an array of records with nested objects and arrays, numbers
# of every form, escapes and non-ASCII text) and a CSV file of CSV_ROWS rows
# (about 10 MB when not given: eight fields a row, some quoted with
# delimiters, quotes and line breaks inside). The same sizes give the same
# data.
#   make_data.py JSON CSV [JSON_BYTES [CSV_ROWS]]
import json
import random
import sys


def record(rng, n):
    return {
        "id": n,
        "name": "user %d" % n,
        "email": "user%d@example.com" % n,
        "active": n % 3 != 0,
        "score": round(rng.uniform(-1000, 1000), 3),
        "ratio": rng.random() * 1e-5,
        "big": rng.randint(3_000_000_000, 9_000_000_000),
        "tags": ["t%d" % rng.randint(0, 50) for _ in range(rng.randint(0, 5))],
        "address": {"city": rng.choice(["Zürich", "Łódź", "Paris", "東京", "Lima"]),
                    "zip": "%05d" % rng.randint(0, 99999), "geo": [rng.uniform(-90, 90), rng.uniform(-180, 180)]},
        "note": rng.choice(["plain text", 'with "quotes" and \\ backslash', "tab\there\nnewline",
                            "emoji \U0001F600 and \u00e9", ""]),
        "parent": None if n % 4 else n // 4,
    }


def write_json(path, rng, target):
    items, size, n = [], 2, 0
    while size < target:
        r = record(rng, n)
        # as written: indented one level deeper than alone, and a comma
        alone = json.dumps(r, ensure_ascii=False, indent=1)
        size += len(alone.encode()) + alone.count("\n") + 3
        items.append(r)
        n += 1
    with open(path, "w", encoding="utf-8") as f:
        f.write(json.dumps(items, ensure_ascii=False, indent=1))


def write_csv(path, rng, rows):
    with open(path, "w", encoding="utf-8", newline="") as f:
        size, n = 0, 0
        while size < 10_000_000 if rows is None else n < rows:
            fields = [str(n), "name %d" % n, "%.2f" % rng.uniform(0, 1e4), rng.choice(["yes", "no"]),
                      rng.choice(["plain", '"said ""hi"""', '"a, b"', '"two\nlines"', "é ü"]),
                      "x" * rng.randint(0, 20), str(rng.randint(-1000, 1000)), "2024-01-%02d" % (1 + n % 28)]
            line = ",".join(fields) + "\n"
            f.write(line)
            size += len(line.encode())
            n += 1


write_json(sys.argv[1], random.Random(7), int(sys.argv[3]) if len(sys.argv) > 3 else 1_000_000)
write_csv(sys.argv[2], random.Random(8), int(sys.argv[4]) if len(sys.argv) > 4 else None)
