// Arbitrary bytes through the LZ decompressor: nothing is read outside the
// input (an exact heap copy), the output never passes the stated size, and
// the bytes themselves compress (when they can) and expand back unchanged.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "runtime/loader/lz.h"
#include "tests/fuzz/fuzz_check.h"

using namespace kel;

namespace {

uint32_t read32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto in = std::make_unique<uint8_t[]>(size ? size : 1);
    if (size) std::memcpy(in.get(), data, size);
    std::vector<uint8_t> out;
    if (lz_decompress(in.get(), size, out)) check(size >= 8 && out.size() <= read32(in.get() + 4));

    auto packed = std::make_unique<uint8_t[]>(size ? size : 1);
    int64_t n = lz_compress(in.get(), static_cast<uint32_t>(size), packed.get());
    if (size <= 127) check(n == -1);
    if (n < 0) return 0;
    check(n >= 8 && n < int64_t(size));
    std::vector<uint8_t> back;
    check(lz_decompress(packed.get(), static_cast<size_t>(n), back));
    check(back.size() == size && std::memcmp(back.data(), in.get(), size) == 0);
    return 0;
}
