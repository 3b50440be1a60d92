// The LZ codec that compressed Kelbin payloads use (header flag bit 1).
//
// Stream: int32 packed size P (bytes after this 8-byte header), int32
// unpacked size U, then blocks until P bytes are used. A block is an int32
// length L (1 to 1 MB of output) and a bit stream, least significant bit
// first, padded to a byte: literals (0, then 8 bits) and matches (1, a
// length code for 3-566 bytes, a distance code for 1-262,144 bytes back in
// the same block).
//
// Invariants: the decompressor reads nothing outside the `length` bytes it
// is given and allocates no more than the data can produce; every overrun
// is corruption. Both directions are pure: no Kel values, no collection.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kel {

constexpr uint32_t kLzBlockMax = 0x100000;
constexpr uint32_t kLzWindow = 0x40000;
constexpr uint32_t kLzMatchMin = 3;
constexpr uint32_t kLzMatchMax = 566;

// Expands the stream of `length` bytes into `out`; false on corrupt data
// (then `out` holds nothing useful).
bool lz_decompress(const uint8_t* stream, size_t length, std::vector<uint8_t>& out);

// Compresses `n` bytes into `out`, which has room for `n` bytes; returns the
// bytes written (header included), or -1 when n <= 127 or when the result
// would not be smaller than n - 8 bytes.
int64_t lz_compress(const uint8_t* source, uint32_t n, uint8_t* out);

}  // namespace kel
