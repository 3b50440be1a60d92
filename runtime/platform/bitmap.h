// The platform bitmap: the pixels behind an image! value, kept outside the
// collected memory and held through the external-resource table.
//
// Pixels are 32-bit words A << 24 | R << 16 | G << 8 | B (alpha 255 opaque),
// row by row from the top-left, so in memory each pixel is the bytes B, G,
// R, A. A decoded bitmap keeps its encoded bytes and builds the pixels on
// first access: its size is known from the header at once, the pixel work is
// paid only when someone looks.
//
// Limits: a side above 65,535 is refused by the callers (out-of-range); a
// bitmap above kBitmapMaxPixels pixels is refused here (its buffer is never
// allocated). Sizes are computed in 64 bits.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kel {

constexpr uint32_t kBitmapMaxSide = 65535;
// 2^28 pixels (1 GiB of pixel words).
constexpr uint64_t kBitmapMaxPixels = uint64_t(1) << 28;

// The pixel limit in force (lowered by fuzz targets to keep runs small).
extern uint64_t g_bitmap_max_pixels;

struct Bitmap {
    uint32_t width = 0;
    uint32_t height = 0;
    std::unique_ptr<uint32_t[]> pixels;  // null until built (or for a pending decode)
    std::vector<uint8_t> encoded;        // a pending decode's bytes
    int codec = -1;                      // the pending decode's codec, -1 when none
    bool failed = false;                 // the pending decode found the data corrupt
    bool released = false;               // pixels freed early: the bitmap has none
};

inline uint32_t bitmap_argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return a << 24 | r << 16 | g << 8 | b; }

// True when a width x height bitmap is within the limits (each side 1 to
// 65,535 and the pixel count within g_bitmap_max_pixels).
bool bitmap_size_ok(uint64_t width, uint64_t height);

// A new bitmap of that size with uninitialised pixels; null when the size is
// outside the limits or the memory is refused.
std::unique_ptr<Bitmap> bitmap_alloc(uint32_t width, uint32_t height);

// The bitmap's pixels, decoding a pending source first; null when there are
// none (released, or the source turned out corrupt: `failed` tells) or when
// Ctrl-C stopped the decode (terminal_halt_due(): it is tried again later).
uint32_t* bitmap_pixels(Bitmap& bitmap);

// A copy of the rectangle (x, y, w, h), clipped to the bitmap; null when the
// source has no pixels, the rectangle is empty or memory is refused.
std::unique_ptr<Bitmap> bitmap_copy_rect(Bitmap& source, uint32_t x, uint32_t y, uint32_t w, uint32_t h);

// Frees the pixels and any pending source; the bitmap then has none.
void bitmap_release_pixels(Bitmap& bitmap);

// The bytes of process memory the bitmap holds, counting a pending decode's
// pixels as held already (its first access makes them).
uint64_t bitmap_bytes(const Bitmap& bitmap);

}  // namespace kel
