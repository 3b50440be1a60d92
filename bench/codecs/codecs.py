# Decodes and encodes the benchmark's JSON document with the json module's
# pure-Python decoder (py_scanstring, the pure scanner) and pure encoder, then
# with its C accelerator, and the CSV file with the csv module; each
# operation runs three times and prints its best time in seconds.
import csv
import io
import json
import json.decoder
import json.encoder
import json.scanner
import os
import time


def best_of_three(action):
    best = float("inf")
    for _ in range(3):
        start = time.perf_counter()
        action()
        best = min(best, time.perf_counter() - start)
    return best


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
    with open(os.environ["BENCH_JSON"], encoding="utf-8") as f:
        json_text = f.read()
    with open(os.environ["BENCH_CSV"], encoding="utf-8", newline="") as f:
        csv_text = f.read()
    data = json.loads(json_text)
    rows = list(csv.reader(io.StringIO(csv_text)))

    print("json-decode-c", best_of_three(lambda: json.loads(json_text)))
    print("json-encode-c", best_of_three(lambda: json.dumps(data, separators=(",", ":"), ensure_ascii=False)))
    print("csv-decode", best_of_three(lambda: list(csv.reader(io.StringIO(csv_text)))))
    print("csv-encode", best_of_three(lambda: csv.writer(io.StringIO(), lineterminator="\n").writerows(rows)))
    decoder, encoder = pure_decoder(), pure_encoder()
    print("json-decode-py", best_of_three(lambda: decoder.decode(json_text)))
    print("json-encode-py", best_of_three(lambda: encoder.encode(data)))


run()
