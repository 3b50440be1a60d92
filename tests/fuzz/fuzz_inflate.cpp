// Arbitrary bytes through the inflater and its containers: nothing is read
// or written outside the input and the area (both exact heap copies), a
// too-small area reports a size that then fits exactly and gives the same
// leading bytes, every stream zlib accepts inflates to the same bytes here,
// a count within a ceiling agrees with the count or stops just past the
// ceiling, and the bytes themselves survive our compress and both
// inflaters, and the chosen container's compress and inflater.
//
// The first byte chooses the container (bits 0-1: raw, zlib, gzip) and the
// first area's size (bits 2-7); the rest is the stream.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "runtime/loader/deflate.h"
#include "runtime/platform/terminal.h"
#include "tests/fuzz/fuzz_check.h"

using namespace kel;

namespace {

using Routine = int32_t (*)(uint8_t*, size_t*, const uint8_t*, size_t);
using Within = int32_t (*)(uint8_t*, size_t*, const uint8_t*, size_t, size_t);

constexpr size_t kMaxOutput = 4u << 20;

// Runs [f] into an area of exactly [area] bytes; returns the code and fills
// [out] with the bytes stored.
int32_t run(Routine f, const uint8_t* in, size_t n, size_t area, size_t* size, std::vector<uint8_t>& out) {
    auto buffer = std::make_unique_for_overwrite<uint8_t[]>(area);
    *size = area;
    int32_t r = f(area ? buffer.get() : nullptr, size, in, n);
    check(r >= 0 && r <= 5);
    out.assign(buffer.get(), buffer.get() + std::min(*size, area));
    return r;
}

// zlib's raw inflate, when it ends the stream within kMaxOutput bytes.
bool peer_inflate(const uint8_t* in, size_t n, std::vector<uint8_t>& out) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(n);
    int r = Z_OK;
    out.resize(4096);
    while (r == Z_OK || (r == Z_BUF_ERROR && z.avail_out == 0 && out.size() < kMaxOutput)) {
        if (z.total_out == out.size()) out.resize(std::min(out.size() * 4, kMaxOutput));
        z.next_out = out.data() + z.total_out;
        z.avail_out = static_cast<uInt>(out.size() - z.total_out);
        r = inflate(&z, Z_FINISH);
    }
    out.resize(z.total_out);
    inflateEnd(&z);
    return r == Z_STREAM_END;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const Routine kInflaters[] = {deflate_decompress, zlib_decompress, gzip_decompress, deflate_decompress};
    Routine inflate_with = kInflaters[data[0] & 3];
    size_t first_area = size_t(data[0] >> 2) * 53;
    auto owned = std::make_unique<uint8_t[]>(size - 1);
    std::memcpy(owned.get(), data + 1, size - 1);
    const uint8_t* in = owned.get();
    size_t n = size - 1;

    size_t got = 0;
    std::vector<uint8_t> first;
    int32_t r = run(inflate_with, in, n, first_area, &got, first);
    if (r == DEFLATE_DONE) check(got <= first_area);
    if (r == DEFLATE_TOO_SMALL) {
        check(got > first_area && got <= n * kInflateMaxRatio + 1032);
        if (got <= kMaxOutput) {
            size_t again = 0;
            std::vector<uint8_t> full;
            int32_t r2 = run(inflate_with, in, n, got, &again, full);
            // A container's checksum is checked only once everything is stored.
            check(r2 == DEFLATE_DONE || (inflate_with != deflate_decompress && r2 == DEFLATE_BAD_DATA));
            if (r2 == DEFLATE_DONE) check(again == got && std::equal(first.begin(), first.end(), full.begin()));
        }
    }

    // Within a ceiling the count ends as it did, or stops past the ceiling
    // (a slice of work after it at most) when the stream would pass it.
    static const Within kWithin[] = {deflate_decompress_within, zlib_decompress_within, gzip_decompress_within,
                                     deflate_decompress_within};
    size_t ceiling = first_area * 7;
    size_t counted = 0;
    int32_t rc = kWithin[data[0] & 3](nullptr, &counted, in, n, ceiling);
    if (r == DEFLATE_TOO_SMALL && got <= ceiling) check(rc == r && counted == got);
    if (rc == DEFLATE_TOO_SMALL && counted > ceiling)
        check(counted <= ceiling + kTerminalHaltSlice + 65535 && (r != DEFLATE_TOO_SMALL || got >= counted));
    else if (r == DEFLATE_TOO_SMALL || r == DEFLATE_DONE)
        check(counted <= ceiling);

    // Whatever zlib inflates, ours inflates to the same bytes.
    std::vector<uint8_t> peer;
    if (peer_inflate(in, n, peer)) {
        size_t ours_size = 0;
        std::vector<uint8_t> ours;
        check(run(deflate_decompress, in, n, peer.size(), &ours_size, ours) == DEFLATE_DONE);
        check(ours == peer);
    }

    // Our stream of these bytes inflates back with ours and with zlib.
    size_t packed_size = deflate_bound(n);
    std::vector<uint8_t> packed;
    check(run(deflate_compress, in, n, packed_size, &packed_size, packed) == DEFLATE_DONE);
    size_t back_size = 0;
    std::vector<uint8_t> back;
    check(run(deflate_decompress, packed.data(), packed.size(), n, &back_size, back) == DEFLATE_DONE);
    check(back_size == n && std::equal(back.begin(), back.end(), in));
    check(peer_inflate(packed.data(), packed.size(), peer) && peer == back);

    // So does the chosen container's, whatever the bytes begin with (a
    // stream of that container too).
    static const Routine kPackers[] = {deflate_compress, zlib_compress, gzip_compress, deflate_compress};
    static size_t (*const kBounds[])(size_t) = {deflate_bound, zlib_bound, gzip_bound, deflate_bound};
    size_t framed_size = kBounds[data[0] & 3](n);
    std::vector<uint8_t> framed;
    check(run(kPackers[data[0] & 3], in, n, framed_size, &framed_size, framed) == DEFLATE_DONE);
    check(run(inflate_with, framed.data(), framed.size(), n, &back_size, back) == DEFLATE_DONE);
    check(back_size == n && std::equal(back.begin(), back.end(), in));
    return 0;
}
