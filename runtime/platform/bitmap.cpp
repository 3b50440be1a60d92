// The platform bitmap: allocation within the limits, lazy decoding, copies.
#include "runtime/platform/bitmap.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "runtime/platform/image_codec.h"
#include "runtime/platform/terminal.h"

namespace kel {

// The pixel limit that bitmap_size_ok enforces. It starts at kBitmapMaxPixels, and because it is a
// variable it can be set lower at run time.
uint64_t g_bitmap_max_pixels = kBitmapMaxPixels;

bool bitmap_size_ok(uint64_t width, uint64_t height) {
    // The product is taken in 64 bits, and each side is at most 65,535, so it cannot wrap. For
    // example, 65,535 × 65,535 is 4,294,836,225, which is above 2^28 (268,435,456), so the size is
    // refused even though each side passes.
    return width >= 1 && height >= 1 && width <= kBitmapMaxSide && height <= kBitmapMaxSide &&
           width * height <= g_bitmap_max_pixels;
}

std::unique_ptr<Bitmap> bitmap_alloc(uint32_t width, uint32_t height) {
    if (!bitmap_size_ok(width, height)) return nullptr;
    // Allocation uses nothrow, so refused memory makes the function return null instead of
    // throwing.
    std::unique_ptr<Bitmap> b(new (std::nothrow) Bitmap);
    if (!b) return nullptr;
    b->pixels.reset(new (std::nothrow) uint32_t[uint64_t(width) * height]);
    if (!b->pixels) return nullptr;
    b->width = width;
    b->height = height;
    return b;
}

uint32_t* bitmap_pixels(Bitmap& bitmap) {
    // A bitmap that already has pixels, was released or failed returns what it holds, which is
    // null for the last two, and is never decoded again.
    if (bitmap.pixels || bitmap.released || bitmap.failed) return bitmap.pixels.get();
    if (bitmap.codec < 0) return nullptr;
    std::unique_ptr<uint32_t[]> px(new (std::nothrow) uint32_t[uint64_t(bitmap.width) * bitmap.height]);
    if (px && image_codec_decode_pixels(bitmap.codec, bitmap.encoded.data(), bitmap.encoded.size(), bitmap.width,
                                        bitmap.height, px.get())) {
        bitmap.pixels = std::move(px);
        // Swapping with an empty vector frees the encoded bytes' storage. Setting codec to -1
        // tells later calls and bitmap_bytes that no decode is pending.
        std::vector<uint8_t>().swap(bitmap.encoded);
        bitmap.codec = -1;
        return bitmap.pixels.get();
    }
    // Stopped by Ctrl-C, the decode is still to be done; anything else that
    // failed found the data corrupt.
    if (px && terminal_halt_due()) return nullptr;
    bitmap.failed = true;
    return nullptr;
}

std::unique_ptr<Bitmap> bitmap_copy_rect(Bitmap& source, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    const uint32_t* px = bitmap_pixels(source);
    // Refusing x >= width and y >= height keeps the differences below positive.
    if (!px || x >= source.width || y >= source.height) return nullptr;
    // The rectangle is clipped to the source. With width 100, x 90 and w 50, w becomes 10. A w or
    // h of 0 reaches bitmap_alloc, which refuses it, so the result is null.
    w = std::min(w, source.width - x);
    h = std::min(h, source.height - y);
    std::unique_ptr<Bitmap> copy = bitmap_alloc(w, h);
    if (!copy) return nullptr;
    for (uint32_t row = 0; row < h; row++)
        std::memcpy(copy->pixels.get() + uint64_t(row) * w, px + uint64_t(y + row) * source.width + x,
                    sizeof(uint32_t) * w);
    return copy;
}

void bitmap_release_pixels(Bitmap& bitmap) {
    bitmap.pixels.reset();
    // Setting released makes bitmap_pixels return null from then on instead of decoding.
    std::vector<uint8_t>().swap(bitmap.encoded);
    bitmap.codec = -1;
    bitmap.released = true;
}

uint64_t bitmap_bytes(const Bitmap& bitmap) {
    // A pending decode counts as width × height × 4 bytes. For example, a 100 × 50 pending bitmap
    // counts 20,000 bytes plus its encoded capacity.
    uint64_t pixels = bitmap.pixels || bitmap.codec >= 0 ? uint64_t(bitmap.width) * bitmap.height * 4 : 0;
    return sizeof bitmap + pixels + bitmap.encoded.capacity();
}

}  // namespace kel
