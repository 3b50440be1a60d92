// The zlib and gzip containers around the raw DEFLATE routines.
//
// A container's trailer is its last bytes: the stream between header and
// trailer is inflated, and whatever follows the final block inside that span
// is ignored. The stated length of a gzip stream (ISIZE) is never trusted on
// its own: the size reported as needed is the one the inflater counted, and
// a stream whose count differs from ISIZE is refused.
#include <cstring>
#include <initializer_list>

#include "runtime/core/checksum.h"
#include "runtime/loader/deflate.h"

namespace kel {

namespace {

constexpr size_t kZlibHeader = 2, kZlibTrailer = 4;
constexpr size_t kGzipHeader = 10, kGzipTrailer = 8;

enum : uint8_t { GZIP_FHCRC = 0x02, GZIP_FEXTRA = 0x04, GZIP_FNAME = 0x08, GZIP_FCOMMENT = 0x10 };

void put32be(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
void put32le(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
uint32_t get32be(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t get32le(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }

// The container's checksum of [length] bytes into [*sum] (started as the
// method wants); false when a halt came due on the way.
bool adler32_of(const uint8_t* p, size_t length, uint32_t* sum) {
    *sum = 1;
    return checksum_sliced(checksum_adler32, p, length, sum);
}
bool crc32_of(const uint8_t* p, size_t length, uint32_t* sum) {
    *sum = 0;
    return checksum_sliced(checksum_crc32, p, length, sum);
}

// Deflates [in] into the area between a [header] and a [trailer] of an area
// of [*size] bytes. Returns DONE with the stream's length in [*stream], or
// TOO_SMALL with the whole container's size in [*size].
int32_t deflate_framed(uint8_t* out, size_t* size, const uint8_t* in, size_t length, size_t header, size_t trailer,
                       size_t* stream) {
    size_t room = *size - header - trailer;
    int32_t r = deflate_compress(out + header, &room, in, length);
    if (r != DEFLATE_DONE) {
        *size = room + header + trailer;
        return r;
    }
    *stream = room;
    return DEFLATE_DONE;
}

// The end of the gzip header of [in] (at most [end] bytes), or 0 when the
// header is malformed.
size_t gzip_header_end(const uint8_t* in, size_t end) {
    uint8_t flags = in[3];
    size_t p = kGzipHeader;
    if (flags & GZIP_FEXTRA) {
        if (end - p < 2) return 0;
        size_t extra = in[p] | size_t(in[p + 1]) << 8;
        p += 2;
        if (extra > end - p) return 0;
        p += extra;
    }
    for (uint8_t field : {GZIP_FNAME, GZIP_FCOMMENT}) {
        if (!(flags & field)) continue;
        const void* nul = std::memchr(in + p, 0, end - p);
        if (!nul) return 0;
        p = static_cast<size_t>(static_cast<const uint8_t*>(nul) - in) + 1;
    }
    if (flags & GZIP_FHCRC) {
        if (end - p < 2) return 0;
        uint32_t crc = checksum_crc32(in, p) & 0xFFFF;
        if ((in[p] | uint32_t(in[p + 1]) << 8) != crc) return 0;
        p += 2;
    }
    return p;
}

}  // namespace

int32_t zlib_compress(uint8_t* out, size_t* size, const uint8_t* in, size_t length) {
    if (!out || *size < kZlibHeader + kZlibTrailer) {
        *size = length + kZlibHeader + kZlibTrailer;
        return DEFLATE_BAD_DATA;
    }
    size_t stream = 0;
    int32_t r = deflate_framed(out, size, in, length, kZlibHeader, kZlibTrailer, &stream);
    if (r != DEFLATE_DONE) return r;
    uint32_t adler;
    if (!adler32_of(in, length, &adler)) return DEFLATE_HALTED;
    out[0] = 0x78;
    out[1] = 0x01;
    put32be(out + kZlibHeader + stream, adler);
    *size = stream + kZlibHeader + kZlibTrailer;
    return DEFLATE_DONE;
}

int32_t zlib_decompress(uint8_t* out, size_t* size, const uint8_t* in, size_t length) {
    return zlib_decompress_within(out, size, in, length, SIZE_MAX);
}

int32_t zlib_decompress_within(uint8_t* out, size_t* size, const uint8_t* in, size_t length, size_t ceiling) {
    if (length < kZlibHeader + kZlibTrailer) return DEFLATE_BAD_DATA;
    uint8_t cmf = in[0], flg = in[1];
    if ((cmf * 256u + flg) % 31 != 0 || (cmf & 0x0F) != 8 || (cmf & 0x80) || (flg & 0x20)) return DEFLATE_BAD_DATA;
    size_t body = length - kZlibHeader - kZlibTrailer;
    int32_t r = deflate_decompress_within(out, size, in + kZlibHeader, body, ceiling);
    if (r != DEFLATE_DONE) return r;
    uint32_t adler;
    if (!adler32_of(out, *size, &adler)) return DEFLATE_HALTED;
    return adler == get32be(in + length - kZlibTrailer) ? DEFLATE_DONE : DEFLATE_BAD_DATA;
}

int32_t gzip_compress(uint8_t* out, size_t* size, const uint8_t* in, size_t length) {
    if (!out || *size < kGzipHeader + kGzipTrailer) {
        *size = length + kGzipHeader + kGzipTrailer;
        return DEFLATE_BAD_DATA;
    }
    size_t stream = 0;
    int32_t r = deflate_framed(out, size, in, length, kGzipHeader, kGzipTrailer, &stream);
    if (r != DEFLATE_DONE) return r;
    uint32_t crc;
    if (!crc32_of(in, length, &crc)) return DEFLATE_HALTED;
    static const uint8_t kHeader[kGzipHeader] = {0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 4, 4};
    std::memcpy(out, kHeader, kGzipHeader);
    uint8_t* trailer = out + kGzipHeader + stream;
    put32le(trailer, crc);
    put32le(trailer + 4, static_cast<uint32_t>(length));
    *size = stream + kGzipHeader + kGzipTrailer;
    return DEFLATE_DONE;
}

int32_t gzip_decompress(uint8_t* out, size_t* size, const uint8_t* in, size_t length) {
    return gzip_decompress_within(out, size, in, length, SIZE_MAX);
}

int32_t gzip_decompress_within(uint8_t* out, size_t* size, const uint8_t* in, size_t length, size_t ceiling) {
    if (length <= kGzipHeader + kGzipTrailer - 1 || in[0] != 0x1F || in[1] != 0x8B || in[2] != 0x08 || in[3] >= 32)
        return DEFLATE_BAD_DATA;
    size_t end = length - kGzipTrailer;
    size_t start = gzip_header_end(in, end);
    if (start == 0) return DEFLATE_BAD_DATA;
    uint32_t crc = get32le(in + end), isize = get32le(in + end + 4);
    int32_t r = deflate_decompress_within(out, size, in + start, end - start, ceiling);
    if (r != DEFLATE_DONE && r != DEFLATE_TOO_SMALL) return r;
    // A count stopped past the ceiling is no stream's length.
    if (*size > ceiling) return r;
    if (static_cast<uint32_t>(*size) != isize) return DEFLATE_BAD_DATA;
    if (r == DEFLATE_TOO_SMALL) return r;
    uint32_t sum;
    if (!crc32_of(out, *size, &sum)) return DEFLATE_HALTED;
    return sum == crc ? DEFLATE_DONE : DEFLATE_BAD_DATA;
}

}  // namespace kel
