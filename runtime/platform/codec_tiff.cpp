// TIFF through libtiff, read from and written to memory.
// The library is opened on first use (shared_library.h); without it every
// call fails.
//
// Reading takes the first directory. Grey, RGB, palette and CMYK samples
// are read as stored (codec_tiff_samples.cpp), so unassociated alpha comes
// back exactly; every other layout (YCbCr, CIELab, old-style JPEG ...) goes
// through the library's RGBA reader, whose premultiplied result is divided
// back. A single allocation inside the library is capped, and its
// messages are dropped. Writing stores 8-bit RGBA with unassociated alpha,
// LZW-compressed with the horizontal predictor.
#include <algorithm>
#include <cstring>

#include "runtime/platform/codec_tiff.h"
#include "runtime/platform/image_codec.h"
#include "runtime/platform/terminal.h"

namespace kel {

namespace {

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

}  // namespace

bool tiff_ready(SharedLibraryFailure* why) { return libtiff(why) != nullptr; }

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
    bool known = false;
    if (tiff_read_samples(t.t, width, height, pixels, &known)) return true;
    if (known) return false;
    if (!libtiff()->TIFFReadRGBAImageOriented(t.t, width, height, pixels, ORIENTATION_TOPLEFT, 1)) return false;
    for (uint64_t i = 0, count = uint64_t(width) * height; i < count; i++) {
        uint32_t v = pixels[i];
        pixels[i] = tiff_unpremultiplied_pixel(TIFFGetA(v), TIFFGetR(v), TIFFGetG(v), TIFFGetB(v));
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
