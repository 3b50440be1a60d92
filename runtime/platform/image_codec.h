// Image codecs: BMP (our own), PNG (libpng), GIF (giflib), JPEG
// (libjpeg-turbo) and TIFF (libtiff), all from memory to memory.
//
// Every decoder is bounded by its data: it reads nothing outside the bytes
// given, checks the stated size against the limits before anything is
// allocated, and reports corrupt, truncated or hostile data as failure
// (false), never by crashing. The library's own messages are silenced.
// Every encoder checks each library result and reports failure the same way.
//
// Decoders and encoders hear Ctrl-C: between rows (or as the library reads
// or writes its bytes) they ask terminal_halt_due() and stop with false when
// a halt is due. A caller tells that failure from corrupt data by asking
// the same question: it stays true until the evaluator serves the halt.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/platform/bitmap.h"
#include "runtime/platform/shared_library.h"

namespace kel {

enum ImageCodecId : int { CODEC_BMP = 0, CODEC_PNG = 1, CODEC_GIF = 2, CODEC_JPEG = 3, CODEC_TIFF = 4 };
constexpr int kImageCodecCount = 5;

// An opaque pixel from inks stored inverted, 255 - ink (as CMYK JPEGs store
// them): each colour is its inverted ink times the inverted black, rounded.
inline uint32_t image_pixel_from_inverted_cmyk(uint32_t c, uint32_t m, uint32_t y, uint32_t k) {
    auto times = [](uint32_t a, uint32_t b) { return (a * b + 127) / 255; };
    return bitmap_argb(255, times(c, k), times(m, k), times(y, k));
}

// Whether the library [codec] works through is open (BMP needs none),
// opening it now when it is not; false with [why] filled when it cannot be.
// The codecs below answer false, as for bad data, without their library: a
// caller that names the cause asks this first. A failed opening is tried
// again at the next call.
bool image_codec_ready(int codec, SharedLibraryFailure* why);

// The codec whose signature the bytes start with, -1 for none.
int image_sniff_format(const uint8_t* data, size_t n);

// The size a codec's header states; false when the header is unreadable or
// the size is outside the bitmap limits.
bool image_codec_probe(int codec, const uint8_t* data, size_t n, uint32_t* width, uint32_t* height);

// Decodes the first frame into `pixels` (width x height words, the size the
// probe gave); false when the data is corrupt or does not give that size.
bool image_codec_decode_pixels(int codec, const uint8_t* data, size_t n, uint32_t width, uint32_t height,
                               uint32_t* pixels);

// Sniffs and probes the bytes into a bitmap whose pixels are decoded on first
// access (the bytes are copied). Null for an unknown signature; sets *corrupt
// when the signature is known but the header is not readable.
std::unique_ptr<Bitmap> image_codec_decode(const uint8_t* data, size_t n, bool* corrupt);

// Encodes the pixels in the codec's container, replacing `out`; false on
// failure (an unknown codec id included).
bool image_codec_encode(int codec, const uint32_t* pixels, uint32_t width, uint32_t height, std::vector<uint8_t>* out);

// A device-independent bitmap (a BMP without its 14-byte file header, as the
// clipboard carries it): size and pixels, bounded by the data.
bool bmp_probe_dib(const uint8_t* data, size_t n, uint32_t* width, uint32_t* height);
bool bmp_decode_dib(const uint8_t* data, size_t n, uint32_t width, uint32_t height, uint32_t* pixels);

// The codecs one by one (codec_<name>.cpp).
bool png_ready(SharedLibraryFailure* why);
bool gif_ready(SharedLibraryFailure* why);
bool jpeg_ready(SharedLibraryFailure* why);
bool tiff_ready(SharedLibraryFailure* why);
bool bmp_probe(const uint8_t* data, size_t n, uint32_t* width, uint32_t* height);
bool bmp_decode(const uint8_t* data, size_t n, uint32_t width, uint32_t height, uint32_t* pixels);
bool bmp_encode(const uint32_t* pixels, uint32_t width, uint32_t height, std::vector<uint8_t>* out);
bool png_probe(const uint8_t* data, size_t n, uint32_t* width, uint32_t* height);
bool png_decode(const uint8_t* data, size_t n, uint32_t width, uint32_t height, uint32_t* pixels);
bool png_encode(const uint32_t* pixels, uint32_t width, uint32_t height, std::vector<uint8_t>* out);
bool gif_probe(const uint8_t* data, size_t n, uint32_t* width, uint32_t* height);
bool gif_decode(const uint8_t* data, size_t n, uint32_t width, uint32_t height, uint32_t* pixels);
bool gif_encode(const uint32_t* pixels, uint32_t width, uint32_t height, std::vector<uint8_t>* out);
bool jpeg_probe(const uint8_t* data, size_t n, uint32_t* width, uint32_t* height);
bool jpeg_decode(const uint8_t* data, size_t n, uint32_t width, uint32_t height, uint32_t* pixels);
bool jpeg_encode(const uint32_t* pixels, uint32_t width, uint32_t height, std::vector<uint8_t>* out);
bool tiff_probe(const uint8_t* data, size_t n, uint32_t* width, uint32_t* height);
bool tiff_decode(const uint8_t* data, size_t n, uint32_t width, uint32_t height, uint32_t* pixels);
bool tiff_encode(const uint32_t* pixels, uint32_t width, uint32_t height, std::vector<uint8_t>* out);

}  // namespace kel
