// The decode path of one image codec over arbitrary bytes: the header probe,
// then the pixels into a buffer of exactly the stated size (a heap copy of
// the input, so the sanitizer sees any read outside it). When the bytes
// decode, a lossless codec's own encoding of the pixels must decode to the
// same pixels. The pixel limit is lowered so that a stated size costs little.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "runtime/platform/image_codec.h"

namespace kel::fuzz {

inline int fuzz_image_codec(int codec, bool lossless, const uint8_t* data, size_t size) {
    g_bitmap_max_pixels = uint64_t(1) << 20;
    std::vector<uint8_t> in(data, data + size);
    uint32_t w = 0, h = 0;
    if (!image_codec_probe(codec, in.data(), in.size(), &w, &h)) return 0;
    if (!bitmap_size_ok(w, h)) std::abort();
    auto pixels = std::make_unique<uint32_t[]>(uint64_t(w) * h);
    if (!image_codec_decode_pixels(codec, in.data(), in.size(), w, h, pixels.get())) return 0;
    if (!lossless) return 0;
    std::vector<uint8_t> encoded;
    if (!image_codec_encode(codec, pixels.get(), w, h, &encoded)) std::abort();
    auto again = std::make_unique<uint32_t[]>(uint64_t(w) * h);
    uint32_t w2 = 0, h2 = 0;
    if (!image_codec_probe(codec, encoded.data(), encoded.size(), &w2, &h2) || w2 != w || h2 != h ||
        !image_codec_decode_pixels(codec, encoded.data(), encoded.size(), w, h, again.get()) ||
        std::memcmp(pixels.get(), again.get(), uint64_t(w) * h * 4) != 0) {
        std::fprintf(stderr, "codec %d: %ux%u pixels do not survive our encoding\n", codec, w, h);
        std::abort();
    }
    return 0;
}

}  // namespace kel::fuzz
