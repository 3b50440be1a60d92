// Arbitrary bytes through the PNG decoder (see fuzz_image.h). A mutated
// chunk almost never keeps its CRC, and the library stops at a chunk whose
// CRC fails; so every whole chunk's CRC is set right first, and the
// mutations reach the header, palette, transparency and row handling.
#include <vector>

#include "runtime/core/checksum.h"
#include "tests/fuzz/fuzz_image.h"

namespace {

// Each whole chunk after the 8-byte signature: 4 bytes of length (big
// endian), 4 of type, the data, then the CRC of type and data.
void set_chunk_crcs(std::vector<uint8_t>& png) {
    size_t at = 8;
    while (at + 12 <= png.size()) {
        uint64_t length = uint64_t(png[at]) << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
        if (length > png.size() - at - 12) return;
        uint32_t crc = kel::checksum_crc32(png.data() + at + 4, size_t(length) + 4);
        uint8_t* out = png.data() + at + 8 + length;
        out[0] = uint8_t(crc >> 24), out[1] = uint8_t(crc >> 16), out[2] = uint8_t(crc >> 8), out[3] = uint8_t(crc);
        at += 12 + size_t(length);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> png(data, data + size);
    set_chunk_crcs(png);
    return kel::fuzz::fuzz_image_codec(kel::CODEC_PNG, true, png.data(), png.size());
}
