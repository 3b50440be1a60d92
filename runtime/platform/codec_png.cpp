// PNG through libpng's memory API.
//
// Reading: the header gives the size; the pixels come out as 8-bit BGRA
// (palettes, grey, 16-bit and transparency chunks converted by the library).
// libpng checks every chunk's length and CRC; a stream that ends early or
// fails a check is corrupt. Before the pixel buffer is filled, the size must
// also be within what the compressed data can hold: DEFLATE expands at most
// 1032 times, and each row needs a filter byte and at least one bit a pixel.
#include <png.h>

#include "runtime/platform/image_codec.h"

namespace kel {

namespace {

// Begins reading; on success the caller must png_image_free.
bool begin(png_image* img, const uint8_t* data, size_t n) {
    *img = {};
    img->version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(img, data, n)) {
        png_image_free(img);
        return false;
    }
    uint64_t min_inflated = uint64_t(img->height) * (1 + (uint64_t(img->width) + 7) / 8);
    if (min_inflated > uint64_t(n) * 1032 + 1024) {
        png_image_free(img);
        return false;
    }
    return true;
}

}  // namespace

bool png_probe(const uint8_t* data, size_t n, uint32_t* width, uint32_t* height) {
    png_image img;
    if (!begin(&img, data, n)) return false;
    *width = img.width;
    *height = img.height;
    png_image_free(&img);
    return true;
}

bool png_decode(const uint8_t* data, size_t n, uint32_t width, uint32_t height, uint32_t* pixels) {
    png_image img;
    if (!begin(&img, data, n)) return false;
    if (img.width != width || img.height != height) {
        png_image_free(&img);
        return false;
    }
    img.format = PNG_FORMAT_BGRA;
    // finish_read frees the image's resources on success and on failure.
    return png_image_finish_read(&img, nullptr, pixels, int32_t(width * 4), nullptr) != 0;
}

bool png_encode(const uint32_t* pixels, uint32_t width, uint32_t height, std::vector<uint8_t>* out) {
    png_image img = {};
    img.version = PNG_IMAGE_VERSION;
    img.width = width;
    img.height = height;
    img.format = PNG_FORMAT_BGRA;
    png_alloc_size_t size = 0;
    // The first call measures, the second writes.
    if (!png_image_write_to_memory(&img, nullptr, &size, 0, pixels, int32_t(width * 4), nullptr) || size == 0) {
        png_image_free(&img);
        return false;
    }
    out->resize(size);
    if (!png_image_write_to_memory(&img, out->data(), &size, 0, pixels, int32_t(width * 4), nullptr)) {
        png_image_free(&img);
        out->clear();
        return false;
    }
    out->resize(size);
    return true;
}

}  // namespace kel
