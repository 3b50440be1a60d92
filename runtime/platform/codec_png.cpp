// PNG through libpng's simplified API.
//
// Reading: the header gives the size; the pixels come out as 8-bit BGRA
// (palettes, grey, 16-bit and transparency chunks converted by the library).
// libpng checks every chunk's length and CRC; a stream that ends early or
// fails a check is corrupt. Before the pixel buffer is filled, the size must
// also be within what the compressed data can hold: DEFLATE expands at most
// 1032 times, and each row needs a filter byte and at least one bit a pixel.
// The pixels are read, and an image written, through a stdio stream of our
// own over memory, so that Ctrl-C is heard as libpng moves the bytes: a
// read or write made while a halt is due fails, as a short file would.
// libpng is opened on first use (shared_library.h); without it every call
// fails.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <png.h>

#include "runtime/platform/image_codec.h"
#include "runtime/platform/shared_library.h"
#include "runtime/platform/terminal.h"

#define KEL_PNG_FUNCTIONS(X) \
    X(png_image_begin_read_from_memory) X(png_image_begin_read_from_stdio) X(png_image_finish_read) \
    X(png_image_free) X(png_image_write_to_stdio)

namespace kel {

namespace {

KEL_SHARED_LIBRARY(libpng, KEL_PNG_LIBRARY, KEL_PNG_FUNCTIONS)

// The bytes behind a stream: read from [data], or written to [out].
struct Bytes {
    const uint8_t* data = nullptr;
    size_t size = 0, pos = 0;
    std::vector<uint8_t>* out = nullptr;
};

ssize_t read_bytes(void* cookie, char* buf, size_t count) {
    auto* b = static_cast<Bytes*>(cookie);
    if (terminal_halt_due()) {
        errno = EINTR;
        return -1;
    }
    size_t k = std::min(count, b->size - b->pos);
    std::memcpy(buf, b->data + b->pos, k);
    b->pos += k;
    return static_cast<ssize_t>(k);
}

ssize_t write_bytes(void* cookie, const char* buf, size_t count) {
    if (terminal_halt_due()) {
        errno = EINTR;
        return -1;
    }
    auto* out = static_cast<Bytes*>(cookie)->out;
    out->insert(out->end(), buf, buf + count);
    return static_cast<ssize_t>(count);
}

// A stream over [bytes] for reading or writing; null when none can be made.
FILE* open_stream(Bytes* bytes) {
    cookie_io_functions_t io = {};
    io.read = bytes->out ? nullptr : read_bytes;
    io.write = bytes->out ? write_bytes : nullptr;
    return fopencookie(bytes, bytes->out ? "wb" : "rb", io);
}

// Closes [stream] on every way out; false when what it still held could
// not be written.
struct StreamCloser {
    FILE* stream;
    ~StreamCloser() { close(); }
    bool close() {
        bool ok = !stream || std::fclose(stream) == 0;
        stream = nullptr;
        return ok;
    }
};

// Begins reading from memory, or from [stream] when given; on success the
// caller must png_image_free.
bool begin(const libpng_functions* png, png_image* img, const uint8_t* data, size_t n, FILE* stream) {
    *img = {};
    img->version = PNG_IMAGE_VERSION;
    bool ok = stream ? png->png_image_begin_read_from_stdio(img, stream)
                     : png->png_image_begin_read_from_memory(img, data, n);
    if (!ok) {
        png->png_image_free(img);
        return false;
    }
    uint64_t min_inflated = uint64_t(img->height) * (1 + (uint64_t(img->width) + 7) / 8);
    if (min_inflated > uint64_t(n) * 1032 + 1024) {
        png->png_image_free(img);
        return false;
    }
    return true;
}

}  // namespace

bool png_probe(const uint8_t* data, size_t n, uint32_t* width, uint32_t* height) {
    const libpng_functions* png = libpng();
    png_image img;
    if (!png || !begin(png, &img, data, n, nullptr)) return false;
    *width = img.width;
    *height = img.height;
    png->png_image_free(&img);
    return true;
}

bool png_decode(const uint8_t* data, size_t n, uint32_t width, uint32_t height, uint32_t* pixels) {
    const libpng_functions* png = libpng();
    Bytes bytes;
    bytes.data = data;
    bytes.size = n;
    StreamCloser stream{png ? open_stream(&bytes) : nullptr};
    png_image img;
    if (!stream.stream || !begin(png, &img, data, n, stream.stream)) return false;
    if (img.width != width || img.height != height) {
        png->png_image_free(&img);
        return false;
    }
    img.format = PNG_FORMAT_BGRA;
    // finish_read frees the image's resources on success and on failure.
    return png->png_image_finish_read(&img, nullptr, pixels, int32_t(width * 4), nullptr) != 0;
}

bool png_encode(const uint32_t* pixels, uint32_t width, uint32_t height, std::vector<uint8_t>* out) {
    const libpng_functions* png = libpng();
    Bytes bytes;
    bytes.out = out;
    StreamCloser stream{png ? open_stream(&bytes) : nullptr};
    if (!stream.stream) return false;
    png_image img = {};
    img.version = PNG_IMAGE_VERSION;
    img.width = width;
    img.height = height;
    img.format = PNG_FORMAT_BGRA;
    bool ok = png->png_image_write_to_stdio(&img, stream.stream, 0, pixels, int32_t(width * 4), nullptr) != 0;
    png->png_image_free(&img);
    // What the stream still holds goes out as it closes.
    ok = stream.close() && ok && !out->empty();
    if (!ok) out->clear();
    return ok;
}

}  // namespace kel
