// TIFF pixels read sample by sample from strips or tiles.
//
// The layouts read here are those whose samples are plain levels: grey
// (zero is black, or white), RGB, a palette of up to 256 colours, and CMYK
// inks; unsigned samples of 1, 2, 4, 8 or 16 bits, or floating-point ones
// of 16, 32 or 64 bits; interleaved, or one plane a sample. Each sample
// becomes an 8-bit level by one rule: lower depths are scaled (2 bits give
// 0, 85, 170, 255), 16 bits keep their high byte, floats are clamped to
// 0..1 and scaled by 255, rounded to nearest (NaN is 0). Palette entries
// are 16-bit and keep their high byte too, unless every entry is below 256:
// such a palette was written with 8-bit entries, and they are used as they
// are. The first extra sample is alpha
// when it says so (associated alpha is divided out of the colours); other
// extra samples are ignored. Rows come as stored: the Orientation tag is
// not applied.
//
// libtiff decodes each tile, or each row of a strip, into a buffer of the
// size the layout gives, bounded before it is allocated; a block that
// decodes to fewer bytes is corrupt. Ctrl-C is heard between blocks. The
// levels of a pixel are staged in its own word, then turned into the pixel.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "runtime/platform/codec_tiff.h"
#include "runtime/platform/image_codec.h"
#include "runtime/platform/terminal.h"

namespace kel {

namespace {

struct Layout {
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, format = SAMPLEFORMAT_UINT, photometric = 0, spp = 1, planar = PLANARCONFIG_CONTIG;
    uint16_t colours = 1;  // the samples that make the colour
    uint16_t staged = 1;   // the samples kept for each pixel: the colours, then alpha
    bool alpha = false, premultiplied = false, tiled = false;
    uint32_t block_width = 0, block_height = 0;  // a tile, or a row
    uint16_t* map[3] = {};                       // the palette's red, green and blue entries
    uint16_t map_shift = 8;                      // what takes an entry to 8 bits
};

uint16_t field16(TIFF* t, uint32_t tag, uint16_t fallback) {
    uint16_t v = fallback;
    libtiff()->TIFFGetFieldDefaulted(t, tag, &v);
    return v;
}

bool sample_type_known(uint16_t bits, uint16_t format) {
    if (format == SAMPLEFORMAT_IEEEFP) return bits == 16 || bits == 32 || bits == 64;
    bool unsigned_int = format == SAMPLEFORMAT_UINT || format == SAMPLEFORMAT_VOID;
    return unsigned_int && (bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16);
}

bool palette_is_8_bit(const Layout& l) {
    for (const uint16_t* entries : l.map) {
        if (std::any_of(entries, entries + (1u << l.bits), [](uint16_t v) { return v > 255; })) return false;
    }
    return true;
}

// The number of colour samples of [l]'s photometric interpretation, 0 for
// one not read here; reads the palette.
uint16_t colour_samples(TIFF* t, Layout* l) {
    switch (l->photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
        return 1;
    case PHOTOMETRIC_RGB:
        return 3;
    case PHOTOMETRIC_PALETTE:
        if (l->format == SAMPLEFORMAT_IEEEFP || l->bits > 8 ||
            libtiff()->TIFFGetField(t, TIFFTAG_COLORMAP, &l->map[0], &l->map[1], &l->map[2]) != 1)
            return 0;
        l->map_shift = palette_is_8_bit(*l) ? 0 : 8;
        return 1;
    case PHOTOMETRIC_SEPARATED:
        return field16(t, TIFFTAG_INKSET, INKSET_CMYK) == INKSET_CMYK ? 4 : 0;
    default:
        return 0;
    }
}

// Reads whether the first extra sample is alpha; false when a pixel's word
// has no room for it beside the colours (CMYK: left to the RGBA reader).
bool read_alpha(TIFF* t, Layout* l) {
    uint16_t count = 0;
    uint16_t* kinds = nullptr;
    libtiff()->TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &count, &kinds);
    l->alpha = l->spp > l->colours && count >= 1 && kinds &&
               (kinds[0] == EXTRASAMPLE_ASSOCALPHA || kinds[0] == EXTRASAMPLE_UNASSALPHA);
    l->premultiplied = l->alpha && kinds[0] == EXTRASAMPLE_ASSOCALPHA;
    l->staged = uint16_t(l->colours + l->alpha);
    return l->staged <= 4;
}

// Tiles are read whole; strips a row at a time, which libtiff decodes as
// it goes, so that Ctrl-C is heard within a long strip.
bool read_blocks_shape(TIFF* t, Layout* l) {
    const libtiff_functions* tiff = libtiff();
    l->tiled = tiff->TIFFIsTiled(t);
    if (l->tiled) {
        return tiff->TIFFGetField(t, TIFFTAG_TILEWIDTH, &l->block_width) == 1 &&
               tiff->TIFFGetField(t, TIFFTAG_TILELENGTH, &l->block_height) == 1 && l->block_width &&
               l->block_height;
    }
    l->block_width = l->width;
    l->block_height = 1;
    return true;
}

// False for a layout not read here.
bool read_layout(TIFF* t, Layout* l) {
    l->bits = field16(t, TIFFTAG_BITSPERSAMPLE, 1);
    l->format = field16(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    l->spp = field16(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    l->planar = field16(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (libtiff()->TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &l->photometric) != 1) return false;
    if (field16(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE) == COMPRESSION_OJPEG) return false;
    if (!sample_type_known(l->bits, l->format)) return false;
    if (l->planar != PLANARCONFIG_CONTIG && l->planar != PLANARCONFIG_SEPARATE) return false;
    l->colours = colour_samples(t, l);
    if (!l->colours || l->spp < l->colours || !read_alpha(t, l)) return false;
    return read_blocks_shape(t, l);
}

float half_to_float(uint16_t h) {
    int exponent = (h >> 10) & 31;
    uint32_t fraction = h & 1023;
    float v = exponent == 0    ? std::ldexp(float(fraction), -24)
              : exponent == 31 ? (fraction ? NAN : INFINITY)
                               : std::ldexp(float(fraction | 1024), exponent - 25);
    return h & 0x8000 ? -v : v;
}

uint8_t float_level(double v) { return v > 0 ? (v < 1 ? uint8_t(v * 255 + 0.5) : 255) : 0; }

template <class T> T load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Sample [i] of [row] as an 8-bit level; a palette index stays an index.
uint8_t sample_level(const Layout& l, const uint8_t* row, uint64_t i) {
    if (l.format == SAMPLEFORMAT_IEEEFP) {
        return float_level(l.bits == 16   ? half_to_float(load<uint16_t>(row + 2 * i))
                           : l.bits == 32 ? load<float>(row + 4 * i)
                                          : load<double>(row + 8 * i));
    }
    if (l.bits == 16) return uint8_t(load<uint16_t>(row + 2 * i) >> 8);
    if (l.bits == 8) return row[i];
    uint32_t mask = (1u << l.bits) - 1, scale = l.photometric == PHOTOMETRIC_PALETTE ? 1 : 255 / mask;
    uint64_t bit = i * l.bits;
    return uint8_t(((row[bit / 8] >> (8 - l.bits - bit % 8)) & mask) * scale);
}

// The pixel from the levels staged in its word.
uint32_t finish_pixel(const Layout& l, uint32_t word) {
    uint8_t s[4];
    std::memcpy(s, &word, 4);
    uint32_t a = l.alpha ? s[l.colours] : 255, r, g, b;
    switch (l.photometric) {
    case PHOTOMETRIC_MINISWHITE:
        r = g = b = 255u - s[0];
        break;
    case PHOTOMETRIC_MINISBLACK:
        r = g = b = s[0];
        break;
    case PHOTOMETRIC_PALETTE:
        r = l.map[0][s[0]] >> l.map_shift, g = l.map[1][s[0]] >> l.map_shift, b = l.map[2][s[0]] >> l.map_shift;
        break;
    case PHOTOMETRIC_SEPARATED:
        return image_pixel_from_inverted_cmyk(255u - s[0], 255u - s[1], 255u - s[2], 255u - s[3]);
    default:
        r = s[0], g = s[1], b = s[2];
    }
    return l.premultiplied ? tiff_unpremultiplied_pixel(a, r, g, b) : bitmap_argb(a, r, g, b);
}

// The largest strip or tile read: generous beside the image's own samples
// (tiles may reach past its edges), never more than libtiff would allocate.
uint64_t block_limit(const Layout& l) {
    uint64_t samples = uint64_t(l.width) * l.height * l.spp * l.bits / 8;
    return std::min<uint64_t>(std::max<uint64_t>(samples * 16, uint64_t(4) << 20), kTiffMaxAlloc);
}

// The block at ([x], [y]) of [plane] into [buf], [size] bytes.
bool read_block(TIFF* t, const Layout& l, uint32_t x, uint32_t y, uint16_t plane, uint8_t* buf, uint64_t size) {
    const libtiff_functions* tiff = libtiff();
    if (!l.tiled) return tiff->TIFFReadScanline(t, buf, y, plane) == 1;
    return tiff->TIFFReadEncodedTile(t, tiff->TIFFComputeTile(t, x, y, 0, plane), buf, tmsize_t(size)) == tmsize_t(size);
}

bool read_pixels(TIFF* t, const Layout& l, uint32_t* pixels) {
    const bool planes = l.planar == PLANARCONFIG_SEPARATE;
    const uint32_t per_plane = planes ? 1 : l.spp;
    const uint64_t row_bytes = (uint64_t(l.block_width) * per_plane * l.bits + 7) / 8;
    const uint64_t block_bytes = row_bytes * l.block_height;
    // libtiff fills a whole scanline of its own reckoning.
    const uint64_t room = l.tiled ? block_bytes : std::max<uint64_t>(block_bytes, libtiff()->TIFFScanlineSize64(t));
    if (room > block_limit(l)) return false;
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[room]);
    if (!block) return false;
    auto* staging = reinterpret_cast<uint8_t*>(pixels);
    for (uint16_t plane = 0; plane < (planes ? l.staged : 1); plane++) {
        for (uint32_t y = 0; y < l.height; y += l.block_height) {
            uint32_t rows = std::min(l.block_height, l.height - y);
            for (uint32_t x = 0; x < l.width; x += l.block_width) {
                if (terminal_halt_due() || !read_block(t, l, x, y, plane, block.get(), block_bytes)) return false;
                uint32_t cols = std::min(l.block_width, l.width - x);
                for (uint32_t r = 0; r < rows; r++) {
                    // Only the samples a pixel keeps are read: extra samples
                    // (up to 65,535 of them) are passed over.
                    const uint8_t* row = block.get() + r * row_bytes;
                    uint8_t* to = staging + 4 * ((uint64_t(y) + r) * l.width + x);
                    for (uint32_t c = 0; c < cols; c++) {
                        for (uint32_t s = 0; s < per_plane && plane + s < l.staged; s++)
                            to[4 * c + plane + s] = sample_level(l, row, uint64_t(c) * per_plane + s);
                    }
                }
            }
        }
    }
    for (uint64_t i = 0, count = uint64_t(l.width) * l.height; i < count; i++) pixels[i] = finish_pixel(l, pixels[i]);
    return true;
}

}  // namespace

bool tiff_read_samples(TIFF* t, uint32_t width, uint32_t height, uint32_t* pixels, bool* known) {
    Layout l;
    l.width = width;
    l.height = height;
    *known = read_layout(t, &l);
    return *known && read_pixels(t, l, pixels);
}

}  // namespace kel
