#!/usr/bin/env python3
"""Decoded pixels, every one, against the samples a file holds.

    pixels.py KEL SCRATCH            files made here: each is decoded by Kel
                                     and compared with the samples written,
                                     or for JPEG with the independent
                                     decoder; then images Kel encodes in the
                                     five formats are read back by it.
    pixels.py KEL SCRATCH FILE...    real files, compared with the
                                     independent decoder; prints a tally and
                                     the files that differ.

Kel runs once over a list of commands (image_dump.kel) and writes the
pixels of each file as B, G, R, A bytes.
"""
import io
import os
import random
import struct
import subprocess
import sys

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixtures as F  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def run_kel(kel, scratch, commands):
    """Runs the commands (tuples of fields); the report as {name: text}."""
    out = os.path.join(scratch, "out")
    os.makedirs(out, exist_ok=True)
    listing = os.path.join(scratch, "commands.txt")
    with open(listing, "w", encoding="utf-8", errors="surrogateescape") as f:
        for c in commands:
            f.write("\t".join(c) + "\n")
    subprocess.run([kel, os.path.join(HERE, "image_dump.kel"), listing, out], check=True, timeout=600)
    report = {}
    with open(os.path.join(out, "report.txt"), encoding="utf-8") as f:
        for line in f:
            name, _, text = line.rstrip("\n").partition(" ")
            report[name] = text
    return report


def kel_pixels(scratch, name):
    with open(os.path.join(scratch, "out", name + ".argb"), "rb") as f:
        bgra = f.read()
    return [(bgra[i + 2], bgra[i + 1], bgra[i], bgra[i + 3]) for i in range(0, len(bgra), 4)]


def reference_pixels(source):
    """The independent decoder's pixels as RGBA tuples. Its own conversion
    would clip 16-bit and float grey: the first keeps its high byte, the
    second is clamped to 0..1 and scaled."""
    im = Image.open(source if isinstance(source, str) else io.BytesIO(source))
    im.load()
    if im.mode in ("I", "I;16", "I;16B", "I;16L"):
        trns = im.info.get("transparency")
        return [(v >> 8, v >> 8, v >> 8, 0 if v == trns else 255) for v in im.getdata()]
    if im.mode == "F":
        levels = [0 if not v > 0 else 255 if v >= 1 else int(v * 255 + 0.5) for v in im.getdata()]
        return [(v, v, v, 255) for v in levels]
    return [tuple(p) for p in im.convert("RGBA").getdata()]


# ---- the files made for the test ------------------------------------------

W, H = 13, 11  # odd sides: partial bytes at low depths, every interlace pass
rng = random.Random(81)


def samples(count, bits):
    """Random samples; 16-bit ones begin with those whose high byte and
    rounded value differ."""
    if bits == 16:
        first = [0xFF00, 0x8080, 0x00FF, 0xFFFF, 0x0000, 0x7F80]
        return (first + [rng.randrange(65536) for _ in range(count)])[:count]
    return [rng.randrange(1 << bits) for _ in range(count)]


def png_files():
    depths = {0: (1, 2, 4, 8, 16), 2: (8, 16), 3: (1, 2, 4, 8), 4: (8, 16), 6: (8, 16)}
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
    for ct, bit_depths in depths.items():
        for bits in bit_depths:
            s = samples(W * H * channels[ct], bits)
            palette = None
            if ct == 3:
                palette = [(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(1 << bits)]
                s = [v % len(palette) for v in s]
            variants = [("plain", {}), ("interlaced-gamma1", {"interlaced": True, "gamma": 1.0}),
                        ("srgb", {"srgb": True, "gamma": 0.45455}), ("iccp", {"iccp": True})]
            if ct == 3:
                variants.append(("trns", {"trns": [rng.randrange(256) for _ in range(len(palette) // 2 + 1)]}))
            elif ct in (0, 2):
                variants.append(("trns", {"trns": s[:channels[ct]], "interlaced": True}))
            for label, options in variants:
                data, expected = F.png(W, H, ct, bits, s, palette=palette, **options)
                yield "png-%d-%d-%s.png" % (ct, bits, label), data, expected


def jpeg_files():
    """JPEGs written and read by the independent decoder: grey, RGB (plain,
    progressive, 4:2:0), CMYK with and without the APP14 marker, and YCCK."""
    base = Image.new("RGB", (37, 23))
    base.putdata([(x * 7 % 256, y * 11 % 256, (x * y) % 256) for y in range(23) for x in range(37)])
    for mode, options, name in [("L", {}, "grey"), ("RGB", {}, "rgb"), ("RGB", {"progressive": True}, "progressive"),
                                ("RGB", {"subsampling": 2}, "420"), ("CMYK", {}, "cmyk")]:
        b = io.BytesIO()
        base.convert(mode).save(b, "JPEG", quality=90, **options)
        yield "jpeg-%s.jpg" % name, b.getvalue(), None
    cmyk = Image.new("CMYK", (37, 23))
    cmyk.putdata([(x * 7 % 256, y * 11 % 256, (x * y) % 256, (x + y) * 5 % 256) for y in range(23) for x in range(37)])
    b = io.BytesIO()
    cmyk.save(b, "JPEG", quality=95)
    data = b.getvalue()
    at = data.find(b"\xff\xee")
    length = int.from_bytes(data[at + 2:at + 4], "big")
    yield "jpeg-cmyk-ink.jpg", data, None
    yield "jpeg-cmyk-no-adobe.jpg", data[:at] + data[at + 2 + length:], None
    ycck = bytearray(data)
    ycck[at + 2 + length - 1] = 2  # the APP14 marker's transform: YCCK
    yield "jpeg-ycck.jpg", bytes(ycck), None


PALETTE = [(10, 20, 30), (200, 100, 50), (1, 2, 3), (7, 8, 9), (40, 50, 60), (250, 240, 230)]


def bmp_files():
    w, h = 11, 5
    grid = [rng.randrange(6) for _ in range(w * h)]
    grid[3:6] = [None] * 3                      # a hole inside a row: a delta
    grid[w + 8:2 * w] = [None] * 3              # a hole at the end of a row
    grid[2 * w:2 * w + 4] = [4, 4, 4, 4]        # a run
    grid[3 * w:3 * w + 6] = [1, 2, 1, 2, 1, 2]  # a run of two in turn (RLE4)
    grid[4 * w:4 * w + 3] = [0, 5, 3]           # a literal of odd length
    for bits in (4, 8):
        data, expected = F.bmp_rle(grid, w, h, bits, PALETTE)
        yield "bmp-rle%d.bmp" % bits, data, expected
    # A run past the right edge is cut there; a delta that moves up a row
    # and across leaves the pixels between transparent; the end of the
    # bitmap leaves the rest so.
    t, c = (0, 0, 0, 0), [tuple(p) + (255,) for p in PALETTE]
    ops8 = bytes([6, 1, 0, 0, 2, 2, 0, 2, 1, 1, 1, 3, 0, 1])
    expected = [t, t, t, c[3], c[2], c[2], t, t, c[1], c[1], c[1], c[1]]
    yield "bmp-rle8-edges.bmp", F.bmp_raw(4, 3, 8, PALETTE, ops8), expected
    ops4 = bytes([0, 3, 0x12, 0x30, 0, 0, 5, 0x45, 0, 1])
    yield "bmp-rle4-edges.bmp", F.bmp_raw(4, 2, 4, PALETTE, ops4), [c[4], c[5], c[4], c[5], c[1], c[2], c[3], t]


def bad_files():
    """RLE data that ends before the last row, a top-down RLE bitmap, and a
    tiled TIFF whose first tile does not inflate."""
    yield "bmp-rle8-short.bmp", F.bmp_raw(4, 3, 8, PALETTE, bytes([4, 1, 0, 0]))
    data = bytearray(F.bmp_raw(2, 1, 8, PALETTE, bytes([2, 1, 0, 1])))
    data[22:26] = struct.pack("<i", -1)
    yield "bmp-rle8-top-down.bmp", bytes(data)
    data = bytearray(F.tiff(20, 5, 2, 16, samples(300, 16), 3, tile=(16, 16), deflate=True))
    data[8:12] = bytes(4)  # the first tile's data starts right after the header
    yield "tiff-bad-tile.tif", bytes(data)


def tiff_files():
    w, h = 37, 23
    n = w * h
    cases = [  # name, photometric, bits, spp, options
        ("rgb8-tiled", 2, 8, 3, {"tile": (16, 16)}),
        ("rgb8-tiled-big", 2, 8, 3, {"tile": (16, 16), "big": True}),
        ("rgb8-planes", 2, 8, 3, {"planar": 2, "rows_per_strip": 5}),
        ("rgba8-planes-tiled", 2, 8, 4, {"planar": 2, "tile": (16, 32), "extra": [2]}),
        ("rgba8-premultiplied", 2, 8, 4, {"extra": [1]}),
        ("rgb8-unspecified-extra", 2, 8, 4, {"extra": [0]}),
        ("rgb16", 2, 16, 3, {"rows_per_strip": 4}),
        ("rgb16-big", 2, 16, 3, {"big": True}),
        ("rgba16", 2, 16, 4, {"extra": [2]}),
        ("rgba16-tiled-deflate", 2, 16, 4, {"extra": [2], "tile": (16, 16), "deflate": True, "big": True}),
        ("grey16", 1, 16, 1, {}),
        ("grey16-white", 0, 16, 1, {"big": True}),
        ("grey4", 1, 4, 1, {}),
        ("grey1-white", 0, 1, 1, {"rows_per_strip": 7}),
        ("grey-alpha8", 1, 8, 2, {"extra": [2]}),
        ("palette4", 3, 4, 1, {}),
        ("palette8-tiled", 3, 8, 1, {"tile": (16, 16)}),
        ("palette4-8-bit-entries", 3, 4, 1, {}),
        ("cmyk8", 5, 8, 4, {}),
        ("cmyk16-tiled", 5, 16, 4, {"tile": (16, 16)}),
    ]
    for name, photometric, bits, spp, options in cases:
        s = samples(n * spp, bits)
        colormap = None
        if photometric == 3:
            top = 256 if name.endswith("8-bit-entries") else 65536
            colormap = [(rng.randrange(top), rng.randrange(top), rng.randrange(top)) for _ in range(1 << bits)]
            options = dict(options, colormap=colormap)
        data = F.tiff(w, h, photometric, bits, s, spp, **options)
        yield "tiff-%s.tif" % name, data, F.tiff_expected(photometric, bits, s, spp, extra=options.get("extra"),
                                                          colormap=colormap)
    # Floating-point grey and RGB: outside 0..1 clamped, NaN black.
    special = [0.0, 1.0, 0.5, -0.25, 1.5, float("nan"), float("inf"), 0.1, 0.998]
    for bits, spp, photometric, options in [(32, 1, 1, {}), (64, 1, 1, {"big": True}), (16, 3, 2, {}),
                                            (32, 3, 2, {"tile": (16, 16), "planar": 2})]:
        s = (special + [rng.random() * 1.2 - 0.1 for _ in range(n * spp)])[:n * spp]
        code = {16: "e", 32: "f", 64: "d"}[bits]
        s = [struct.unpack(code, struct.pack(code, v))[0] for v in s]  # as stored
        data = F.tiff(w, h, photometric, bits, s, spp, fmt=3, **options)
        name = "tiff-float%d-%s%s.tif" % (bits, "rgb" if spp == 3 else "grey", "-tiled" if "tile" in options else "")
        yield name, data, F.tiff_expected(photometric, bits, s, spp, fmt=3)


def encode_source():
    """An RGBA image of at most 256 colours, alpha 0 or 255 (what every
    lossless writer, GIF too, keeps exactly), and one of every alpha."""
    few = [(rng.randrange(256), rng.randrange(256), rng.randrange(256), 255) for _ in range(200)]
    few[0] = (0, 0, 0, 0)
    pixels = [few[rng.randrange(200)] for _ in range(37 * 23)]
    many = [(rng.randrange(256), rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(37 * 23)]
    for name, px in (("few", pixels), ("many", many)):
        im = Image.new("RGBA", (37, 23))
        im.putdata(px)
        b = io.BytesIO()
        im.save(b, "PNG")
        yield name, b.getvalue(), px


def same(a, b):
    """Equal pixels; the colour of a fully transparent pixel may differ."""
    return a == b or (a[3] == 0 and b[3] == 0)


def check_made(kel, scratch):
    files = [f for make in (png_files, jpeg_files, bmp_files, tiff_files) for f in make()]
    bad = list(bad_files())
    sources = list(encode_source())
    commands = []
    for name, data, _ in files + [(n, d, None) for n, d in bad]:
        path = os.path.join(scratch, name)
        with open(path, "wb") as f:
            f.write(data)
        commands.append(("decode", name, path))
    codecs = ["bmp", "png", "gif", "jpeg", "tiff"]
    for name, data, _ in sources:
        path = os.path.join(scratch, "source-%s.png" % name)
        with open(path, "wb") as f:
            f.write(data)
        for codec in codecs:
            written = os.path.join(scratch, "out", "written-%s.%s" % (name, codec))
            commands.append(("encode", "written-%s.%s" % (name, codec), path, codec))
            commands.append(("decode", "reread-%s-%s" % (name, codec), written))
    report = run_kel(kel, scratch, commands)

    failures = []
    for name, data, expected in files:
        if not report.get(name, "").split("x")[0].isdigit():
            failures.append("%s: %s" % (name, report.get(name)))
            continue
        want = expected if expected is not None else reference_pixels(data)
        got = kel_pixels(scratch, name)
        wrong = [i for i, (a, b) in enumerate(zip(got, want)) if a != b]
        if len(got) != len(want) or wrong:
            i = wrong[0] if wrong else 0
            failures.append("%s: %d of %d pixels differ; first at %d: %s, not %s"
                            % (name, len(wrong), len(want), i, got[i:i + 1], want[i:i + 1]))
    for name, _ in bad:
        if report.get(name) != "error bad-media":
            failures.append("%s: %s, not bad-media" % (name, report.get(name)))
    for name, _, pixels in sources:
        for codec in codecs:
            written = "written-%s.%s" % (name, codec)
            path = os.path.join(scratch, "out", written)
            theirs = reference_pixels(path)
            if codec == "jpeg":  # lossy: both decoders read the same file alike
                want = kel_pixels(scratch, "reread-%s-%s" % (name, codec))
            elif codec == "gif" and name == "many":  # more than 256 colours: reduced
                continue
            else:
                want = pixels
            if len(theirs) != len(want) or not all(same(a, b) for a, b in zip(theirs, want)):
                failures.append("%s: the independent decoder reads other pixels" % written)
    for f in failures:
        print("FAIL", f)
    print("%d files decoded, %d refused, %d written and read back; %d failures"
          % (len(files), len(bad), len(sources) * len(codecs), len(failures)))
    return not failures


# ---- real files ---------------------------------------------------------------

def check_real(kel, scratch, paths):
    commands = [("decode", str(i), p) for i, p in enumerate(paths)]
    report = run_kel(kel, scratch, commands)
    tally = {}
    for i, path in enumerate(paths):
        try:
            theirs = reference_pixels(path)
            verdict = "not comparable (the independent decoder's mode)" if theirs is None else None
        except Exception:
            theirs, verdict = None, "the independent decoder cannot read it"
        ours = report.get(str(i), "")
        if not ours.split("x")[0].isdigit():
            verdict = "%s; Kel: %s" % (verdict or "the independent decoder reads it", ours)
        elif verdict is None:
            mine = kel_pixels(scratch, str(i))
            if mine == theirs:
                verdict = "same"
            elif len(mine) == len(theirs) and all(same(a, b) for a, b in zip(mine, theirs)):
                verdict = "same but under full transparency"
            else:
                worst = max((max(abs(x - y) for x, y in zip(a, b)) for a, b in zip(mine, theirs)), default=-1)
                verdict = "differ" if worst > 1 else "differ by 1"
                print("%s: %s (%d pixels, largest difference %d)" % (verdict, path, len(theirs), worst))
        tally[verdict] = tally.get(verdict, 0) + 1
    for verdict, count in sorted(tally.items(), key=lambda kv: -kv[1]):
        print("%6d  %s" % (count, verdict))


def main():
    kel, scratch = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(scratch, exist_ok=True)
    if len(sys.argv) > 3:
        check_real(kel, scratch, sys.argv[3:])
        return 0
    return 0 if check_made(kel, scratch) else 1


if __name__ == "__main__":
    sys.exit(main())
