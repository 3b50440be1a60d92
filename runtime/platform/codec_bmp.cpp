// BMP and DIB: our own reader and writer.
//
// Read: the core header (12 bytes) and the info headers (40 to 124 bytes);
// 1, 4 and 8 bits with a palette, 16 and 32 bits by masks (BI_RGB or
// BI_BITFIELDS), 24 bits; bottom-up and top-down rows; 4 and 8 bits
// run-length coded (RLE4, RLE8, bottom-up only). Every offset, row and run
// is checked against the data and the bitmap before it is read or written:
// the stated sizes are never trusted. 32-bit data without an alpha mask is
// opaque. Embedded JPEG or PNG bitmaps are refused.
// Write: a 124-byte header, 32 bits with B, G, R, A masks, bottom-up, so
// alpha round-trips.
#include <algorithm>
#include <bit>
#include <cstring>

#include "runtime/platform/image_codec.h"
#include "runtime/platform/terminal.h"

namespace kel {

namespace {

constexpr uint32_t kFileHeader = 14;
constexpr uint32_t BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6;

uint16_t rd16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t rd32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

struct DibInfo {
    uint32_t width = 0, height = 0;
    bool top_down = false;
    uint32_t bits = 0;
    uint32_t header_size = 0;
    uint32_t masks[4] = {};  // R, G, B, A
    uint32_t palette_count = 0;
    uint32_t palette_entry = 4;  // bytes a palette entry (3 with the core header)
    bool rle = false;            // run-length coded at `bits` (4 or 8) a pixel
};

// Reads the DIB header at the start of `data`; false for anything we do not
// read or whose header runs past the data.
bool read_dib_header(const uint8_t* data, size_t n, DibInfo* info) {
    if (n < 12) return false;
    uint32_t hs = rd32(data);
    info->header_size = hs;
    uint32_t compression = BI_RGB;
    if (hs == 12) {
        info->width = rd16(data + 4);
        info->height = rd16(data + 6);
        info->bits = rd16(data + 10);
        info->palette_entry = 3;
    } else if (hs >= 40 && hs <= 124) {
        if (n < hs) return false;
        int32_t w = int32_t(rd32(data + 4)), h = int32_t(rd32(data + 8));
        if (w <= 0 || h == 0 || h == INT32_MIN) return false;
        info->width = uint32_t(w);
        info->top_down = h < 0;
        info->height = uint32_t(h < 0 ? -h : h);
        info->bits = rd16(data + 14);
        compression = rd32(data + 16);
        info->palette_count = rd32(data + 32);
        if (hs >= 52) {
            for (int i = 0; i < 3; i++) info->masks[i] = rd32(data + 40 + 4 * i);
        }
        if (hs >= 56) info->masks[3] = rd32(data + 52);
    } else {
        return false;
    }
    if (rd16(data + (hs == 12 ? 8 : 12)) != 1) return false;  // planes
    switch (info->bits) {
    case 1: case 4: case 8:
        info->rle = (info->bits == 8 && compression == BI_RLE8) || (info->bits == 4 && compression == BI_RLE4);
        if ((compression != BI_RGB && !info->rle) || (info->rle && info->top_down)) return false;
        if (info->palette_count == 0 || info->palette_count > (1u << info->bits)) info->palette_count = 1u << info->bits;
        break;
    case 16: case 32:
        if (compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS) {
            // Masks follow a 40-byte header; longer headers hold them.
            if (hs == 40) {
                uint32_t count = compression == BI_ALPHABITFIELDS ? 4 : 3;
                if (n < 40 + 4 * count) return false;
                for (uint32_t i = 0; i < count; i++) info->masks[i] = rd32(data + 40 + 4 * i);
            }
            if (!info->masks[0] && !info->masks[1] && !info->masks[2]) return false;
        } else if (compression == BI_RGB) {
            if (info->bits == 16) {
                info->masks[0] = 0x7C00; info->masks[1] = 0x03E0; info->masks[2] = 0x001F;
            } else {
                info->masks[0] = 0xFF0000; info->masks[1] = 0xFF00; info->masks[2] = 0xFF;
            }
            info->masks[3] = 0;
        } else {
            return false;
        }
        break;
    case 24:
        if (compression != BI_RGB) return false;
        break;
    default:
        return false;
    }
    return bitmap_size_ok(info->width, info->height);
}

// Extracts the field under `mask` from `v`, scaled to 0..255.
struct MaskField {
    uint32_t mask = 0, shift = 0, max = 0;
    explicit MaskField(uint32_t m) : mask(m) {
        if (!m) return;
        shift = uint32_t(std::countr_zero(m));
        uint32_t width = uint32_t(std::countr_one(m >> shift));
        if (width > 16) {  // keep the top 16 bits of a wide field
            shift += width - 16;
            width = 16;
        }
        max = (1u << width) - 1;
    }
    uint32_t get(uint32_t v, uint32_t absent) const {
        if (!mask) return absent;
        uint32_t f = (v >> shift) & max;
        return max == 255 ? f : (f * 255 + max / 2) / max;
    }
};

uint32_t palette_colour(const DibInfo& info, const uint8_t* palette, uint32_t index) {
    if (index >= info.palette_count) index = 0;
    const uint8_t* p = palette + index * info.palette_entry;
    return bitmap_argb(255, p[2], p[1], p[0]);
}

// Decodes the pixel rows at [bits, end) after a header.
bool decode_rows(const DibInfo& info, const uint8_t* palette, const uint8_t* bits, const uint8_t* end,
                 uint32_t* pixels) {
    uint64_t stride = ((uint64_t(info.width) * info.bits + 31) / 32) * 4;
    if (bits > end || uint64_t(end - bits) < stride * (info.height - 1) + (uint64_t(info.width) * info.bits + 7) / 8)
        return false;
    MaskField r(info.masks[0]), g(info.masks[1]), b(info.masks[2]), a(info.masks[3]);
    for (uint32_t y = 0; y < info.height; y++) {
        if (terminal_halt_due()) return false;
        const uint8_t* row = bits + stride * (info.top_down ? y : info.height - 1 - y);
        uint32_t* out = pixels + uint64_t(y) * info.width;
        for (uint32_t x = 0; x < info.width; x++) {
            switch (info.bits) {
            case 1: case 4: case 8: {
                uint32_t per = 8 / info.bits;
                uint32_t byte = row[x / per];
                uint32_t index = (byte >> ((per - 1 - x % per) * info.bits)) & ((1u << info.bits) - 1);
                out[x] = palette_colour(info, palette, index);
                break;
            }
            case 16: {
                uint32_t v = rd16(row + 2 * x);
                out[x] = bitmap_argb(a.get(v, 255), r.get(v, 0), g.get(v, 0), b.get(v, 0));
                break;
            }
            case 24: {
                const uint8_t* p = row + 3 * x;
                out[x] = bitmap_argb(255, p[2], p[1], p[0]);
                break;
            }
            default: {
                uint32_t v = rd32(row + 4 * x);
                out[x] = bitmap_argb(a.get(v, 255), r.get(v, 0), g.get(v, 0), b.get(v, 0));
                break;
            }
            }
        }
    }
    return true;
}

// The pixel [i] of a run or literal run whose bytes start at [p].
uint32_t rle_index(const DibInfo& info, const uint8_t* p, uint32_t i) {
    if (info.bits == 8) return p[i];
    return i % 2 ? p[i / 2] & 0x0F : p[i / 2] >> 4;
}

// Run-length coded rows at [p, end), from the bottom row up. A run repeats
// its byte (RLE4: its two pixels in turn); a literal run's bytes are padded
// to an even count; end of line, end of bitmap and a delta move the cursor.
// Pixels are written only inside the bitmap: a run past the right edge is
// cut there, and a delta may move the cursor off it. Pixels that nothing
// writes (skipped by a delta, an end of line or the end of the bitmap) are
// transparent black. The data may end without the end-of-bitmap mark only
// after the last row.
bool decode_rle(const DibInfo& info, const uint8_t* palette, const uint8_t* p, const uint8_t* end, uint32_t* pixels) {
    const uint64_t width = info.width, height = info.height;
    std::fill(pixels, pixels + width * height, 0u);
    uint64_t x = 0, y = 0;  // y counts rows from the bottom
    auto put = [&](const uint8_t* bytes, uint32_t count, bool literal) {
        for (uint32_t i = 0; i < count && x < width; i++, x++) {
            uint32_t index = literal ? rle_index(info, bytes, i) : rle_index(info, bytes, info.bits == 8 ? 0 : i % 2);
            if (y < height) pixels[(height - 1 - y) * width + x] = palette_colour(info, palette, index);
        }
    };
    while (y < height) {
        if (terminal_halt_due() || end - p < 2) return false;
        uint32_t count = p[0], code = p[1];
        p += 2;
        if (count) {
            put(p - 1, count, false);
        } else if (code == 0) {
            x = 0;
            y++;
        } else if (code == 1) {
            return true;
        } else if (code == 2) {
            if (end - p < 2) return false;
            x += p[0];
            y += p[1];
            p += 2;
        } else {
            uint32_t bytes = info.bits == 8 ? code : (code + 1) / 2;
            if (uint64_t(end - p) < bytes) return false;
            put(p, code, true);
            p += std::min<uint64_t>(bytes + bytes % 2, uint64_t(end - p));
        }
    }
    return true;
}

// The pixels at [bits, end), stored as the header says.
bool decode_bits(const DibInfo& info, const uint8_t* palette, const uint8_t* bits, const uint8_t* end, uint32_t* pixels) {
    return info.rle ? decode_rle(info, palette, bits, end, pixels) : decode_rows(info, palette, bits, end, pixels);
}

// The palette of an indexed DIB lies right after the header (and after the
// masks a 40-byte BI_BITFIELDS header has; indexed ones have none).
bool palette_in_range(const DibInfo& info, size_t n) {
    if (info.bits > 8) return true;
    return uint64_t(info.header_size) + uint64_t(info.palette_count) * info.palette_entry <= n;
}

}  // namespace

bool bmp_probe_dib(const uint8_t* data, size_t n, uint32_t* width, uint32_t* height) {
    DibInfo info;
    if (!read_dib_header(data, n, &info) || !palette_in_range(info, n)) return false;
    *width = info.width;
    *height = info.height;
    return true;
}

bool bmp_decode_dib(const uint8_t* data, size_t n, uint32_t width, uint32_t height, uint32_t* pixels) {
    DibInfo info;
    if (!read_dib_header(data, n, &info) || info.width != width || info.height != height || !palette_in_range(info, n))
        return false;
    uint64_t bits = info.header_size;
    if (info.bits <= 8) bits += uint64_t(info.palette_count) * info.palette_entry;
    else if (info.header_size == 40 && info.masks[0] && (rd32(data + 16) == BI_BITFIELDS || rd32(data + 16) == BI_ALPHABITFIELDS))
        bits += rd32(data + 16) == BI_ALPHABITFIELDS ? 16 : 12;
    if (bits > n) return false;
    return decode_bits(info, data + info.header_size, data + bits, data + n, pixels);
}

bool bmp_probe(const uint8_t* data, size_t n, uint32_t* width, uint32_t* height) {
    if (n < kFileHeader || data[0] != 'B' || data[1] != 'M') return false;
    DibInfo info;
    if (!read_dib_header(data + kFileHeader, n - kFileHeader, &info) || !palette_in_range(info, n - kFileHeader))
        return false;
    if (rd32(data + 10) >= n) return false;  // the pixel offset lies in the data
    *width = info.width;
    *height = info.height;
    return true;
}

bool bmp_decode(const uint8_t* data, size_t n, uint32_t width, uint32_t height, uint32_t* pixels) {
    if (n < kFileHeader || data[0] != 'B' || data[1] != 'M') return false;
    DibInfo info;
    const uint8_t* dib = data + kFileHeader;
    size_t dn = n - kFileHeader;
    if (!read_dib_header(dib, dn, &info) || info.width != width || info.height != height || !palette_in_range(info, dn))
        return false;
    uint32_t offset = rd32(data + 10);
    if (offset < kFileHeader + info.header_size || offset >= n) return false;
    return decode_bits(info, dib + info.header_size, data + offset, data + n, pixels);
}

bool bmp_encode(const uint32_t* pixels, uint32_t width, uint32_t height, std::vector<uint8_t>* out) {
    constexpr uint32_t kHeader = 124;
    uint64_t image = uint64_t(width) * height * 4;
    uint64_t total = kFileHeader + kHeader + image;
    if (total > 0xFFFFFFFFu) return false;
    out->assign(size_t(total), 0);
    uint8_t* p = out->data();
    auto put16 = [](uint8_t* at, uint32_t v) { at[0] = uint8_t(v); at[1] = uint8_t(v >> 8); };
    auto put32 = [](uint8_t* at, uint32_t v) { for (int i = 0; i < 4; i++) at[i] = uint8_t(v >> (8 * i)); };
    p[0] = 'B';
    p[1] = 'M';
    put32(p + 2, uint32_t(total));
    put32(p + 10, kFileHeader + kHeader);
    uint8_t* h = p + kFileHeader;
    put32(h, kHeader);
    put32(h + 4, width);
    put32(h + 8, height);
    put16(h + 12, 1);
    put16(h + 14, 32);
    put32(h + 16, BI_BITFIELDS);
    put32(h + 20, uint32_t(image));
    put32(h + 24, 2835);  // 72 dpi in pixels a metre
    put32(h + 28, 2835);
    put32(h + 40, 0x00FF0000);
    put32(h + 44, 0x0000FF00);
    put32(h + 48, 0x000000FF);
    put32(h + 52, 0xFF000000);
    put32(h + 56, 0x73524742);  // colour space "sRGB"
    put32(h + 108, 4);          // rendering intent: perceptual
    uint8_t* bits = h + kHeader;
    for (uint32_t y = 0; y < height; y++) {
        if (terminal_halt_due()) return false;
        std::memcpy(bits + uint64_t(height - 1 - y) * width * 4, pixels + uint64_t(y) * width, uint64_t(width) * 4);
    }
    return true;
}

}  // namespace kel
