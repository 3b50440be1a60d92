"""The peer of codec_peers.kel: python's json, csv, gzip and zlib read what
Kel wrote into DIR and write it again their own way, for Kel to read back.

    codec_peer.py DIR

- data.json and data-ascii.json (the same data, the second escaped to
  ASCII) must both load, to equal values, refusing NaN and Infinity; the
  data is written again by json.dumps (a float as its repr: the shortest
  text that reads back as it) into peer.json.
- data.csv is read by csv.reader and written again by csv.writer into
  peer.csv, every field that is a decimal number with a point or an
  exponent as the repr of its float.
- Each N.bin comes with N.gz, N.zz and N.raw, which must inflate (gzip,
  zlib, raw DEFLATE) to exactly N.bin; N.bin is compressed again into
  N.peer.gz (with a file name and a time), N.peer.zz and N.peer.raw.

Prints one line per disagreement, nothing when everything agrees.
"""
import csv
import glob
import gzip
import io
import json
import os
import re
import sys
import zlib

DIR = sys.argv[1]
NUMBER = re.compile(r"-?\d+(\.\d+)?([eE][-+]?\d+)?")


def path(name):
    return os.path.join(DIR, name)


def refuse_constant(name):
    raise ValueError("not a JSON number: " + name)


def check_json():
    loaded = []
    for name in ("data.json", "data-ascii.json"):
        with open(path(name), encoding="utf-8") as f:
            loaded.append(json.load(f, parse_constant=refuse_constant))
    if json.dumps(loaded[0]) != json.dumps(loaded[1]):
        print("data.json and data-ascii.json hold different data")
    with open(path("peer.json"), "w", encoding="utf-8") as f:
        f.write(json.dumps(loaded[0], ensure_ascii=False))


def as_peer_writes(field):
    if NUMBER.fullmatch(field) and ("." in field or "e" in field.lower()):
        return repr(float(field))
    return field


def check_csv():
    with open(path("data.csv"), encoding="utf-8", newline="") as f:
        rows = list(csv.reader(f))
    with open(path("peer.csv"), "w", encoding="utf-8", newline="") as f:
        # Lines end in CR LF, its default: only then does it quote a lone CR.
        writer = csv.writer(f)
        for row in rows:
            writer.writerow([as_peer_writes(field) for field in row])


def raw_deflate(data):
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    return packer.compress(data) + packer.flush()


def gzip_with_name(data):
    out = io.BytesIO()
    with gzip.GzipFile(filename="data.bin", mode="wb", fileobj=out, mtime=1700000000) as f:
        f.write(data)
    return out.getvalue()


def check_streams():
    inflaters = {
        ".gz": gzip.decompress,
        ".zz": zlib.decompress,
        ".raw": lambda data: zlib.decompress(data, -15),
    }
    packers = {".peer.gz": gzip_with_name, ".peer.zz": zlib.compress, ".peer.raw": raw_deflate}
    for bin_name in sorted(glob.glob(path("*.bin"))):
        stem = bin_name[: -len(".bin")]
        with open(bin_name, "rb") as f:
            data = f.read()
        for suffix, inflate in inflaters.items():
            with open(stem + suffix, "rb") as f:
                packed = f.read()
            try:
                got = inflate(packed)
            except Exception as e:  # a stream the peer refuses is a disagreement too
                print(os.path.basename(stem + suffix), "refused:", e)
                continue
            if got != data:
                print(os.path.basename(stem + suffix), "inflates to other bytes")
        for suffix, pack in packers.items():
            with open(stem + suffix, "wb") as f:
                f.write(pack(data))


check_json()
check_csv()
check_streams()
