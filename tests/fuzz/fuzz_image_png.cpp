// Arbitrary bytes through the PNG decoder (see fuzz_image.h).
#include "tests/fuzz/fuzz_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return kel::fuzz::fuzz_image_codec(kel::CODEC_PNG, true, data, size);
}
