// The TIFF codec's shared parts: libtiff, opened on first use
// (shared_library.h), and the reader of the layouts that are decoded sample
// by sample (codec_tiff_samples.cpp).
#pragma once
#include <tiffio.h>

#include <algorithm>
#include <cstdint>

#include "runtime/platform/bitmap.h"
#include "runtime/platform/shared_library.h"

#define KEL_TIFF_FUNCTIONS(X) \
    X(TIFFClientOpenExt) X(TIFFClose) X(TIFFComputeTile) X(TIFFDefaultStripSize) \
    X(TIFFGetField) X(TIFFGetFieldDefaulted) X(TIFFIsTiled) X(TIFFOpenOptionsAlloc) X(TIFFOpenOptionsFree) \
    X(TIFFOpenOptionsSetErrorHandlerExtR) X(TIFFOpenOptionsSetMaxSingleMemAlloc) \
    X(TIFFOpenOptionsSetWarningHandlerExtR) X(TIFFReadEncodedTile) X(TIFFReadRGBAImageOriented) \
    X(TIFFReadScanline) X(TIFFScanlineSize64) X(TIFFSetField) X(TIFFWriteDirectory) X(TIFFWriteScanline)

namespace kel {

KEL_SHARED_LIBRARY(libtiff, KEL_TIFF_LIBRARY, KEL_TIFF_FUNCTIONS)

// The most that one allocation of the library, or one block read, may take.
constexpr tmsize_t kTiffMaxAlloc = tmsize_t(256) << 20;

// The pixel of alpha [a] whose colour levels were premultiplied by it,
// each divided back (rounded).
inline uint32_t tiff_unpremultiplied_pixel(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
    auto divided = [a](uint32_t c) { return a == 0 ? 0 : std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
    return a == 255 ? bitmap_argb(a, r, g, b) : bitmap_argb(a, divided(r), divided(g), divided(b));
}

// Reads the pixels of [t]'s current directory, width x height, from its
// strips or tiles, when its layout is one read sample by sample: grey,
// RGB, palette or CMYK, of 1 to 16 bits or floating point, interleaved or
// in planes. [*known] tells whether it was; false with [*known] set means
// corrupt data (or a halt).
bool tiff_read_samples(TIFF* t, uint32_t width, uint32_t height, uint32_t* pixels, bool* known);

}  // namespace kel
