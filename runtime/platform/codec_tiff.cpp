// TIFF through libtiff, read from and written to memory.
// The library is opened on first use (shared_library.h); without it every
// call fails.
//
// Reading takes the first directory. 8-bit RGB or RGBA strips are read row
// by row as stored, so unassociated alpha comes back exactly; every other
// layout goes through the library's RGBA reader, whose premultiplied result
// is divided back. A single allocation inside the library is capped, and its
// messages are dropped. Writing stores 8-bit RGBA with unassociated alpha,
// LZW-compressed with the horizontal predictor.
#include <tiffio.h>

#include <algorithm>
#include <cstring>

#include "runtime/platform/image_codec.h"
#include "runtime/platform/shared_library.h"
#include "runtime/platform/terminal.h"

#define KEL_TIFF_FUNCTIONS(X) \
    X(TIFFClientOpenExt) X(TIFFClose) X(TIFFDefaultStripSize) X(TIFFGetField) X(TIFFGetFieldDefaulted) \
    X(TIFFIsTiled) X(TIFFOpenOptionsAlloc) X(TIFFOpenOptionsFree) X(TIFFOpenOptionsSetErrorHandlerExtR) \
    X(TIFFOpenOptionsSetMaxSingleMemAlloc) X(TIFFOpenOptionsSetWarningHandlerExtR) \
    X(TIFFReadRGBAImageOriented) X(TIFFReadScanline) X(TIFFScanlineSize) X(TIFFSetField) \
    X(TIFFWriteDirectory) X(TIFFWriteScanline)

namespace kel {

namespace {

KEL_SHARED_LIBRARY(libtiff, KEL_TIFF_LIBRARY, KEL_TIFF_FUNCTIONS)

constexpr tmsize_t kTiffMaxAlloc = tmsize_t(256) << 20;

struct MemFile {
    const uint8_t* data = nullptr;  // reading
    std::vector<uint8_t>* out = nullptr;  // writing
    uint64_t size = 0, pos = 0;
};

// A halt due makes every read come back empty: the library then fails as
// for data that ends early (the RGBA reader hears Ctrl-C no sooner than its
// next strip or tile).
tmsize_t mem_read(thandle_t h, void* buf, tmsize_t count) {
    auto* f = static_cast<MemFile*>(h);
    if (!f->data || count < 0 || f->pos >= f->size || terminal_halt_due()) return 0;
    uint64_t k = std::min<uint64_t>(uint64_t(count), f->size - f->pos);
    std::memcpy(buf, f->data + f->pos, k);
    f->pos += k;
    return tmsize_t(k);
}

tmsize_t mem_write(thandle_t h, void* buf, tmsize_t count) {
    auto* f = static_cast<MemFile*>(h);
    if (!f->out || count < 0) return 0;
    uint64_t end = f->pos + uint64_t(count);
    if (end > f->out->size()) f->out->resize(end);
    std::memcpy(f->out->data() + f->pos, buf, size_t(count));
    f->pos = end;
    f->size = std::max(f->size, end);
    return count;
}

toff_t mem_seek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<MemFile*>(h);
    uint64_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? f->size : 0;
    uint64_t to = base + off;
    // Reading never seeks past the data; writing may (the gap is zeros).
    if (f->data && to > f->size) return toff_t(-1);
    f->pos = to;
    return to;
}

int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<MemFile*>(h)->size; }
int no_map(thandle_t, void**, toff_t*) { return 0; }
void no_unmap(thandle_t, void*, toff_t) {}
int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

TIFF* open_tiff(MemFile* f, const char* mode) {
    TIFFOpenOptions* opts = libtiff()->TIFFOpenOptionsAlloc();
    if (!opts) return nullptr;
    libtiff()->TIFFOpenOptionsSetMaxSingleMemAlloc(opts, kTiffMaxAlloc);
    libtiff()->TIFFOpenOptionsSetErrorHandlerExtR(opts, quiet, nullptr);
    libtiff()->TIFFOpenOptionsSetWarningHandlerExtR(opts, quiet, nullptr);
    TIFF* t = libtiff()->TIFFClientOpenExt("memory", mode, f, mem_read, mem_write, mem_seek, mem_close, mem_size, no_map, no_unmap,
                                opts);
    libtiff()->TIFFOpenOptionsFree(opts);
    return t;
}

struct TiffCloser {
    TIFF* t;
    ~TiffCloser() {
        if (t) libtiff()->TIFFClose(t);
    }
};

bool read_size(TIFF* t, uint32_t* width, uint32_t* height) {
    return libtiff()->TIFFGetField(t, TIFFTAG_IMAGEWIDTH, width) == 1 && libtiff()->TIFFGetField(t, TIFFTAG_IMAGELENGTH, height) == 1;
}

// 8-bit RGB(A) strips, read as stored.
bool read_plain(TIFF* t, uint32_t width, uint32_t height, uint32_t* pixels, bool* handled) {
    uint16_t bits = 0, spp = 0, photometric = 0, planar = PLANARCONFIG_CONTIG;
    libtiff()->TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    libtiff()->TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    libtiff()->TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    if (libtiff()->TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric) != 1) return false;
    uint16_t extra_count = 0;
    uint16_t* extra = nullptr;
    libtiff()->TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
    bool unassoc = spp == 4 && extra_count == 1 && extra && extra[0] == EXTRASAMPLE_UNASSALPHA;
    *handled = bits == 8 && planar == PLANARCONFIG_CONTIG && photometric == PHOTOMETRIC_RGB && !libtiff()->TIFFIsTiled(t) &&
               (spp == 3 || unassoc);
    if (!*handled) return false;
    tmsize_t line = libtiff()->TIFFScanlineSize(t);
    if (line < tmsize_t(uint64_t(width) * spp)) return false;
    std::vector<uint8_t> row(static_cast<size_t>(line));
    for (uint32_t y = 0; y < height; y++) {
        if (terminal_halt_due() || libtiff()->TIFFReadScanline(t, row.data(), y, 0) != 1) return false;
        uint32_t* out = pixels + uint64_t(y) * width;
        for (uint32_t x = 0; x < width; x++) {
            const uint8_t* p = row.data() + uint64_t(x) * spp;
            out[x] = bitmap_argb(spp == 4 ? p[3] : 255, p[0], p[1], p[2]);
        }
    }
    return true;
}

uint32_t unpremultiply(uint32_t c, uint32_t a) { return a == 0 ? 0 : std::min<uint32_t>(255, (c * 255 + a / 2) / a); }

}  // namespace

bool tiff_probe(const uint8_t* data, size_t n, uint32_t* width, uint32_t* height) {
    if (!libtiff()) return false;
    MemFile f{data, nullptr, n, 0};
    TiffCloser t{open_tiff(&f, "rm")};
    return t.t && read_size(t.t, width, height);
}

bool tiff_decode(const uint8_t* data, size_t n, uint32_t width, uint32_t height, uint32_t* pixels) {
    if (!libtiff()) return false;
    MemFile f{data, nullptr, n, 0};
    TiffCloser t{open_tiff(&f, "rm")};
    uint32_t w, h;
    if (!t.t || !read_size(t.t, &w, &h) || w != width || h != height) return false;
    bool handled = false;
    if (read_plain(t.t, width, height, pixels, &handled)) return true;
    if (handled) return false;
    if (!libtiff()->TIFFReadRGBAImageOriented(t.t, width, height, pixels, ORIENTATION_TOPLEFT, 1)) return false;
    for (uint64_t i = 0, count = uint64_t(width) * height; i < count; i++) {
        uint32_t v = pixels[i];
        uint32_t a = TIFFGetA(v), r = TIFFGetR(v), g = TIFFGetG(v), b = TIFFGetB(v);
        if (a != 255) {
            r = unpremultiply(r, a);
            g = unpremultiply(g, a);
            b = unpremultiply(b, a);
        }
        pixels[i] = bitmap_argb(a, r, g, b);
    }
    return true;
}

bool tiff_encode(const uint32_t* pixels, uint32_t width, uint32_t height, std::vector<uint8_t>* out) {
    if (!libtiff()) return false;
    MemFile f{nullptr, out, 0, 0};
    TIFF* t = open_tiff(&f, "w");
    if (!t) return false;
    uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    bool ok = libtiff()->TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width) && libtiff()->TIFFSetField(t, TIFFTAG_IMAGELENGTH, height) &&
              libtiff()->TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8) && libtiff()->TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4) &&
              libtiff()->TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
              libtiff()->TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              libtiff()->TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra) &&
              libtiff()->TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW) &&
              libtiff()->TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
              libtiff()->TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, libtiff()->TIFFDefaultStripSize(t, 0));
    std::vector<uint8_t> row(size_t(width) * 4);
    for (uint32_t y = 0; ok && y < height; y++) {
        if (terminal_halt_due()) {
            ok = false;
            break;
        }
        const uint32_t* in = pixels + uint64_t(y) * width;
        for (uint32_t x = 0; x < width; x++) {
            uint32_t p = in[x];
            row[4 * x] = uint8_t(p >> 16);
            row[4 * x + 1] = uint8_t(p >> 8);
            row[4 * x + 2] = uint8_t(p);
            row[4 * x + 3] = uint8_t(p >> 24);
        }
        ok = libtiff()->TIFFWriteScanline(t, row.data(), y, 0) == 1;
    }
    ok = ok && libtiff()->TIFFWriteDirectory(t) == 1;
    libtiff()->TIFFClose(t);
    if (!ok) out->clear();
    else out->resize(f.size);
    return ok;
}

}  // namespace kel
