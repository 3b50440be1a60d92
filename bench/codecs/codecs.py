# Decodes and encodes the benchmark's JSON document with the json module's
# pure-Python decoder (py_scanstring, the pure scanner) and pure encoder, then
# with its C accelerator, and the CSV file with the csv module; each
# operation runs BENCH_TRIES times (3 when unset) and prints its best time in
# seconds. BENCH_OPS names the operations to run (all when unset); an
# encoder encodes what its decoder decoded.
import csv
import io
import json
import json.decoder
import json.encoder
import json.scanner
import os
import time


TRIES = int(os.environ.get("BENCH_TRIES", 3))
OPS = os.environ.get("BENCH_OPS", "json-decode-c json-encode-c csv-decode csv-encode json-decode-py json-encode-py").split()


def step(name, action):
    """Runs a wanted operation TRIES times and prints its best time; returns
    its last result, or None when the operation is not wanted."""
    if name not in OPS:
        return None
    best = float("inf")
    for _ in range(TRIES):
        start = time.perf_counter()
        result = action()
        best = min(best, time.perf_counter() - start)
    print(name, best)
    return result


def wanted(*names):
    return any(name in OPS for name in names)


def read(variable):
    with open(os.environ[variable], encoding="utf-8", newline="") as f:
        return f.read()


def pure_decoder():
    json.decoder.scanstring = json.decoder.py_scanstring
    decoder = json.JSONDecoder()
    decoder.parse_string = json.decoder.py_scanstring
    decoder.scan_once = json.scanner.py_make_scanner(decoder)
    return decoder


def pure_encoder():
    json.encoder.c_make_encoder = None
    json.encoder.encode_basestring = json.encoder.py_encode_basestring
    json.encoder.encode_basestring_ascii = json.encoder.py_encode_basestring_ascii
    return json.JSONEncoder(separators=(",", ":"), ensure_ascii=False)


def run():
    if wanted("json-decode-c", "json-encode-c", "json-decode-py", "json-encode-py"):
        json_text = read("BENCH_JSON")
        data = step("json-decode-c", lambda: json.loads(json_text))
        if data is None:
            data = json.loads(json_text)
        step("json-encode-c", lambda: json.dumps(data, separators=(",", ":"), ensure_ascii=False))
    if wanted("csv-decode", "csv-encode"):
        csv_text = read("BENCH_CSV")
        rows = step("csv-decode", lambda: list(csv.reader(io.StringIO(csv_text))))
        if rows is None:
            rows = list(csv.reader(io.StringIO(csv_text)))
        step("csv-encode", lambda: csv.writer(io.StringIO(), lineterminator="\n").writerows(rows))
    if wanted("json-decode-py", "json-encode-py"):
        decoder, encoder = pure_decoder(), pure_encoder()
        step("json-decode-py", lambda: decoder.decode(json_text))
        step("json-encode-py", lambda: encoder.encode(data))


run()
