// The codec table: signatures, and probe, decode and encode by codec id.
#include "runtime/platform/image_codec.h"

#include <bit>
#include <cstring>
#include <new>

namespace kel {

// A pixel word written as a uint32_t lies in memory as B, G, R, A only on a little-endian machine.
static_assert(std::endian::native == std::endian::little, "pixel words are stored as the bytes B, G, R, A");

namespace {

// BMP is decoded by our own code, so there is no library to open and it is always ready.
bool bmp_ready(SharedLibraryFailure*) { return true; }

// Each codec has one set of function pointers, and every entry point below checks the codec id
// before indexing the table with it.
struct CodecOps {
    bool (*ready)(SharedLibraryFailure*);
    bool (*probe)(const uint8_t*, size_t, uint32_t*, uint32_t*);
    bool (*decode)(const uint8_t*, size_t, uint32_t, uint32_t, uint32_t*);
    bool (*encode)(const uint32_t*, uint32_t, uint32_t, std::vector<uint8_t>*);
};

// Indexed by codec id.
constexpr CodecOps kCodecs[kImageCodecCount] = {
    {bmp_ready, bmp_probe, bmp_decode, bmp_encode},     {png_ready, png_probe, png_decode, png_encode},
    {gif_ready, gif_probe, gif_decode, gif_encode},     {jpeg_ready, jpeg_probe, jpeg_decode, jpeg_encode},
    {tiff_ready, tiff_probe, tiff_decode, tiff_encode},
};

// The length is checked before memcmp, so data shorter than a signature is never read past its
// end.
bool starts_with(const uint8_t* data, size_t n, const char* sig, size_t len) {
    return n >= len && std::memcmp(data, sig, len) == 0;
}

}  // namespace

bool image_codec_ready(int codec, SharedLibraryFailure* why) {
    return codec >= 0 && codec < kImageCodecCount && kCodecs[codec].ready(why);
}

int image_sniff_format(const uint8_t* data, size_t n) {
    if (starts_with(data, n, "\x89PNG", 4)) return CODEC_PNG;
    if (starts_with(data, n, "\xFF\xD8\xFF", 3)) return CODEC_JPEG;
    if (starts_with(data, n, "BM", 2)) return CODEC_BMP;
    if (starts_with(data, n, "GIF87a", 6) || starts_with(data, n, "GIF89a", 6)) return CODEC_GIF;
    // memcmp compares the full given length, so the NUL inside these TIFF signatures is compared
    // like any other byte.
    if (starts_with(data, n, "II*\0", 4) || starts_with(data, n, "MM\0*", 4)) return CODEC_TIFF;
    // Data shorter than every signature, an empty buffer included, comes here.
    return -1;
}

bool image_codec_probe(int codec, const uint8_t* data, size_t n, uint32_t* width, uint32_t* height) {
    if (codec < 0 || codec >= kImageCodecCount) return false;
    // A header that reads well still fails when its stated size is outside the bitmap limits.
    return kCodecs[codec].probe(data, n, width, height) && bitmap_size_ok(*width, *height);
}

bool image_codec_decode_pixels(int codec, const uint8_t* data, size_t n, uint32_t width, uint32_t height,
                               uint32_t* pixels) {
    if (codec < 0 || codec >= kImageCodecCount || !bitmap_size_ok(width, height)) return false;
    return kCodecs[codec].decode(data, n, width, height, pixels);
}

// Only the size is read here: the pixels are left undecoded, and the encoded bytes are copied for
// that later decoding. An unknown signature leaves corrupt false.
std::unique_ptr<Bitmap> image_codec_decode(const uint8_t* data, size_t n, bool* corrupt) {
    *corrupt = false;
    int codec = image_sniff_format(data, n);
    if (codec < 0) return nullptr;
    uint32_t w = 0, h = 0;
    std::unique_ptr<Bitmap> b(new (std::nothrow) Bitmap);
    if (!b || !image_codec_probe(codec, data, n, &w, &h)) {
        *corrupt = true;
        return nullptr;
    }
    b->width = w;
    b->height = h;
    b->codec = codec;
    b->encoded.assign(data, data + n);
    return b;
}

bool image_codec_encode(int codec, const uint32_t* pixels, uint32_t width, uint32_t height, std::vector<uint8_t>* out) {
    // The output is cleared first, so a request refused before encoding leaves it empty.
    out->clear();
    if (codec < 0 || codec >= kImageCodecCount || !pixels || !bitmap_size_ok(width, height)) return false;
    return kCodecs[codec].encode(pixels, width, height, out);
}

}  // namespace kel
