"""Image files made for the pixel test, each with the pixels it must decode to.

Every maker returns (bytes, expected) where expected is a list of (r, g, b, a)
tuples in row order, computed from the samples written, or None when the
pixels are to be compared with the independent decoder instead.
"""
import io
import struct
import zlib


def rgba_bytes(pixels):
    return b"".join(bytes(p) for p in pixels)


# ---- PNG, written chunk by chunk -------------------------------------------

def _chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def _pack_row(values, bits):
    """Samples of one row, packed most significant bits first."""
    if bits == 8:
        return bytes(values)
    if bits == 16:
        return b"".join(struct.pack(">H", v) for v in values)
    out, acc, n = bytearray(), 0, 0
    for v in values:
        acc, n = acc << bits | v, n + bits
        if n == 8:
            out.append(acc)
            acc, n = 0, 0
    if n:
        out.append(acc << (8 - n))
    return bytes(out)


# Adam7: (x start, y start, x step, y step) of each pass.
_ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def _png_idat(w, h, channels, bits, samples, interlaced):
    """The filtered scanlines (filter 0, or Sub on every other row)."""
    def rows_of(xs, ys):
        raw = bytearray()
        for k, y in enumerate(ys):
            vals = []
            for x in xs:
                vals += samples[(y * w + x) * channels:(y * w + x + 1) * channels]
            row = _pack_row(vals, bits)
            if k % 2:  # Sub filter, so that a filter is exercised too
                bpp = max(1, channels * bits // 8)
                row = bytes((row[i] - (row[i - bpp] if i >= bpp else 0)) & 255 for i in range(len(row)))
                raw += b"\x01" + row
            else:
                raw += b"\x00" + row
        return raw
    if not interlaced:
        return rows_of(range(w), range(h))
    raw = bytearray()
    for x0, y0, dx, dy in _ADAM7:
        xs, ys = range(x0, w, dx), range(y0, h, dy)
        if len(xs) and len(ys):
            raw += rows_of(xs, ys)
    return raw


def png(w, h, colour_type, bits, samples, interlaced=False, palette=None, trns=None, gamma=None, srgb=False,
        iccp=False):
    """A PNG of the given samples (channels per pixel from the colour type)."""
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour_type]
    ihdr = struct.pack(">IIBBBBB", w, h, bits, colour_type, 0, 0, 1 if interlaced else 0)
    chunks = _chunk(b"IHDR", ihdr)
    if gamma is not None:
        chunks += _chunk(b"gAMA", struct.pack(">I", int(gamma * 100000)))
        chunks += _chunk(b"cHRM", struct.pack(">8I", 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000))
    if srgb:
        chunks += _chunk(b"sRGB", b"\x00")
    if iccp:
        chunks += _chunk(b"iCCP", b"profile\x00\x00" + zlib.compress(b"\x00" * 132))
    if palette:
        chunks += _chunk(b"PLTE", b"".join(bytes(c) for c in palette))
    if trns is not None:
        if colour_type == 3:
            chunks += _chunk(b"tRNS", bytes(trns))
        else:
            chunks += _chunk(b"tRNS", b"".join(struct.pack(">H", v) for v in trns))
    chunks += _chunk(b"IDAT", zlib.compress(bytes(_png_idat(w, h, channels, bits, samples, interlaced))))
    data = b"\x89PNG\r\n\x1a\n" + chunks + _chunk(b"IEND", b"")
    return data, _png_expected(w, h, colour_type, bits, samples, palette, trns)


def _level(v, bits):
    """A sample of [bits] as 8 bits: low depths scaled, 16 bits by the high byte."""
    if bits == 16:
        return v >> 8
    return v * 255 // ((1 << bits) - 1)


def _png_expected(w, h, colour_type, bits, samples, palette, trns):
    out = []
    for i in range(w * h):
        if colour_type == 3:
            idx = samples[i]
            r, g, b = palette[idx]
            a = trns[idx] if trns is not None and idx < len(trns) else 255
        elif colour_type in (0, 4):
            c = 2 if colour_type == 4 else 1
            v = samples[i * c]
            r = g = b = _level(v, bits)
            a = _level(samples[i * c + 1], bits) if colour_type == 4 else (0 if trns == [v] else 255)
        else:
            c = 4 if colour_type == 6 else 3
            px = samples[i * c:i * c + 3]
            r, g, b = (_level(v, bits) for v in px)
            a = _level(samples[i * c + 3], bits) if colour_type == 6 else (0 if trns == list(px) else 255)
        out.append((r, g, b, a))
    return out


# ---- BMP, run-length coded ---------------------------------------------------

def _rle_row(row, bits, last):
    """Ops for one row of palette indexes (None: a hole left unwritten)."""
    ops, x, w = bytearray(), 0, len(row)
    while x < w:
        if row[x] is None:
            end = x
            while end < w and row[end] is None:
                end += 1
            if end == w:
                break
            ops += bytes([0, 2, end - x, 0])  # delta: move right
            x = end
            continue
        end = x + 1
        while end < w and row[end] == row[x] and end - x < 255:
            end += 1
        if bits == 4 and end - x == 1 and x + 3 < w and None not in row[x:x + 4] \
                and row[x + 2] == row[x] and row[x + 3] == row[x + 1]:
            end = x + 4  # two indexes in turn
            while end + 1 < w and row[end] == row[x] and row[end + 1] == row[x + 1] and end - x < 253:
                end += 2
            ops += bytes([end - x, row[x] << 4 | row[x + 1]])
        elif end - x >= 2:
            ops += bytes([end - x, row[x] << 4 | row[x] if bits == 4 else row[x]])
        else:
            end = x + 1
            while end < w and row[end] is not None and (end + 1 >= w or row[end + 1] != row[end]) and end - x < 255:
                end += 1
            n = end - x
            if n < 3:  # a literal needs three or more; one pixel is a run of one
                end = x + 1
                ops += bytes([1, row[x] << 4 | row[x] if bits == 4 else row[x]])
            else:
                data = bytes(row[x:end]) if bits == 8 else _pack_row(row[x:end], 4)
                ops += bytes([0, n]) + data + (b"\x00" if len(data) % 2 else b"")
        x = end
    ops += bytes([0, 1] if last else [0, 0])
    return ops


def bmp_rle(indexes, w, h, bits, palette):
    """A bitmap of palette indexes (row order from the top; None for a hole)."""
    rows = [indexes[y * w:(y + 1) * w] for y in range(h)]
    data = b"".join(_rle_row(rows[h - 1 - k], bits, k == h - 1) for k in range(h))
    expected = [(0, 0, 0, 0) if i is None else tuple(palette[i]) + (255,) for i in indexes]
    return bmp_raw(w, h, bits, palette, data), expected


def bmp_raw(w, h, bits, palette, data):
    """A bitmap of already coded RLE4 or RLE8 data."""
    header = struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, 1 if bits == 8 else 2, len(data), 2835, 2835,
                         len(palette), 0)
    pal = b"".join(bytes([b, g, r, 0]) for r, g, b in palette)
    offset = 14 + len(header) + len(pal)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + header + pal + data


# ---- TIFF, written tag by tag --------------------------------------------------

_SHORT, _LONG = 3, 4


def _pack_samples(values, bits, fmt, order):
    if fmt == 3:
        return struct.pack(order + ("e" if bits == 16 else "f" if bits == 32 else "d") * len(values), *values)
    if bits in (8, 16, 32):
        return struct.pack(order + {8: "B", 16: "H", 32: "I"}[bits] * len(values), *values)
    return _pack_row(values, bits)


def tiff(w, h, photometric, bits, samples, spp, fmt=1, big=False, tile=None, rows_per_strip=None, planar=1,
         extra=None, colormap=None, deflate=False, ink_set=None):
    """A TIFF of [samples] (spp per pixel, row order). The strips or tiles
    are cut here; tiles past the image's edge are padded with zeros."""
    order = ">" if big else "<"
    planes = spp if planar == 2 else 1
    per_plane = 1 if planar == 2 else spp

    def sample(x, y, s):
        return samples[(y * w + x) * spp + s] if x < w and y < h else 0

    def block(x0, y0, bw, bh, plane):
        rows = []
        for y in range(y0, y0 + bh):
            vals = []
            for x in range(x0, x0 + bw):
                vals += [sample(x, y, plane + s) for s in range(per_plane)] if planar == 2 else \
                    [sample(x, y, s) for s in range(per_plane)]
            rows.append(_pack_samples(vals, bits, fmt, order))
        data = b"".join(rows)
        return zlib.compress(data) if deflate else data

    blocks = []
    if tile:
        tw, th = tile
        for plane in range(planes):
            for ty in range(0, h, th):
                for tx in range(0, w, tw):
                    blocks.append(block(tx, ty, tw, th, plane))
    else:
        rps = rows_per_strip or h
        for plane in range(planes):
            for y in range(0, h, rps):
                blocks.append(block(0, y, w, min(rps, h - y), plane))

    tags = {256: (_LONG, [w]), 257: (_LONG, [h]), 258: (_SHORT, [bits] * spp), 259: (_SHORT, [8 if deflate else 1]),
            262: (_SHORT, [photometric]), 277: (_SHORT, [spp]), 284: (_SHORT, [planar]), 339: (_SHORT, [fmt] * spp)}
    if tile:
        tags[322], tags[323] = (_LONG, [tile[0]]), (_LONG, [tile[1]])
    else:
        tags[278] = (_LONG, [rows_per_strip or h])
    if extra:
        tags[338] = (_SHORT, extra)
    if colormap:
        tags[320] = (_SHORT, [c[k] for k in range(3) for c in colormap])
    if ink_set:
        tags[332] = (_SHORT, [ink_set])
    offsets_tag, counts_tag = (324, 325) if tile else (273, 279)

    out = bytearray(b"MM\x00*" if big else b"II*\x00") + b"\x00\x00\x00\x00"
    offsets = []
    for b in blocks:
        offsets.append(len(out))
        out += b + (b"\x00" if len(b) % 2 else b"")
    tags[offsets_tag] = (_LONG, offsets)
    tags[counts_tag] = (_LONG, [len(b) for b in blocks])

    ifd_at = len(out)
    entries, spill = b"", bytearray()
    spill_at = ifd_at + 2 + 12 * len(tags) + 4
    for tag in sorted(tags):
        kind, values = tags[tag]
        packed = struct.pack(order + ("H" if kind == _SHORT else "I") * len(values), *values)
        if len(packed) <= 4:
            field = packed.ljust(4, b"\x00")
        else:
            field = struct.pack(order + "I", spill_at + len(spill))
            spill += packed + (b"\x00" if len(packed) % 2 else b"")
        entries += struct.pack(order + "HHI", tag, kind, len(values)) + field
    out += struct.pack(order + "H", len(tags)) + entries + b"\x00\x00\x00\x00" + spill
    out[4:8] = struct.pack(order + "I", ifd_at)
    return bytes(out)


def tiff_expected(photometric, bits, samples, spp, fmt=1, extra=None, colormap=None):
    """The pixels a TIFF's samples stand for (colour, then the first extra
    sample as alpha when it says so)."""
    def level(v):
        if fmt == 3:
            return 0 if not v > 0 else 255 if v >= 1 else int(v * 255 + 0.5)
        return _level(v, bits)

    def unpremultiply(c, a):
        return 0 if a == 0 else min(255, (c * 255 + a // 2) // a)

    colours = {0: 1, 1: 1, 2: 3, 3: 1, 5: 4}[photometric]
    has_alpha = bool(extra) and extra[0] in (1, 2) and colours < 4
    out = []
    for i in range(len(samples) // spp):
        px = samples[i * spp:(i + 1) * spp]
        a = level(px[colours]) if has_alpha else 255
        if photometric == 3:  # entries of 16 bits, or of 8 when none is above 255
            shift = 8 if any(v > 255 for c in colormap for v in c) else 0
            r, g, b = (v >> shift for v in colormap[px[0]])
        elif photometric == 5:
            k = 255 - level(px[3])
            r, g, b = (((255 - level(v)) * k + 127) // 255 for v in px[:3])
        elif photometric == 2:
            r, g, b = (level(v) for v in px[:3])
        else:
            r = g = b = level(px[0]) if photometric == 1 else 255 - level(px[0])
        if has_alpha and extra[0] == 1 and a != 255:
            r, g, b = (unpremultiply(c, a) for c in (r, g, b))
        out.append((r, g, b, a))
    return out
