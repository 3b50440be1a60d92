// PNG through libpng's memory API.
//
// Reading: the header gives the size; the pixels come out as 8-bit BGRA
// (palettes, grey, 16-bit and transparency chunks converted by the library).
// libpng checks every chunk's length and CRC; a stream that ends early or
// fails a check is corrupt. Before the pixel buffer is filled, the size must
// also be within what the compressed data can hold: DEFLATE expands at most
// 1032 times, and each row needs a filter byte and at least one bit a pixel.
// libpng is opened on first use (shared_library.h); without it every call
// fails.
#include <algorithm>

#include <png.h>

#include "runtime/platform/image_codec.h"
#include "runtime/platform/shared_library.h"

#define KEL_PNG_FUNCTIONS(X) \
    X(png_image_begin_read_from_memory) X(png_image_finish_read) X(png_image_free) X(png_image_write_to_memory)

namespace kel {

namespace {

KEL_SHARED_LIBRARY(libpng, KEL_PNG_LIBRARY, KEL_PNG_FUNCTIONS)

// The most room an encoding takes before its first pass: about the worst
// case of a 2048 x 2048 image. A larger image whose data does not fit is
// compressed again into the size the first pass reports.
constexpr png_alloc_size_t kFirstRoom = png_alloc_size_t(16) << 20;

// Begins reading; on success the caller must png_image_free.
bool begin(const libpng_functions* png, png_image* img, const uint8_t* data, size_t n) {
    *img = {};
    img->version = PNG_IMAGE_VERSION;
    if (!png->png_image_begin_read_from_memory(img, data, n)) {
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
    if (!png || !begin(png, &img, data, n)) return false;
    *width = img.width;
    *height = img.height;
    png->png_image_free(&img);
    return true;
}

bool png_decode(const uint8_t* data, size_t n, uint32_t width, uint32_t height, uint32_t* pixels) {
    const libpng_functions* png = libpng();
    png_image img;
    if (!png || !begin(png, &img, data, n)) return false;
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
    if (!png) return false;
    png_image img = {};
    img.version = PNG_IMAGE_VERSION;
    img.width = width;
    img.height = height;
    img.format = PNG_FORMAT_BGRA;
    // One pass into room for the worst case that libpng states (a first call
    // to measure would compress everything twice); past kFirstRoom, a second
    // pass into the size the first one asked for.
    png_alloc_size_t room = std::min<png_alloc_size_t>(PNG_IMAGE_PNG_SIZE_MAX(img), kFirstRoom);
    png_alloc_size_t size = room;
    out->resize(room);
    bool ok = png->png_image_write_to_memory(&img, out->data(), &size, 0, pixels, int32_t(width * 4), nullptr);
    if (!ok && size > room) {
        out->resize(size);
        ok = png->png_image_write_to_memory(&img, out->data(), &size, 0, pixels, int32_t(width * 4), nullptr);
    }
    if (!ok || size == 0) {
        png->png_image_free(&img);
        out->clear();
        return false;
    }
    out->resize(size);
    return true;
}

}  // namespace kel
