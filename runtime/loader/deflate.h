// DEFLATE with the zlib and gzip containers: the runtime's own encoder (one
// final fixed-Huffman block, greedy matches through a small hash) and an
// inflater for every block type. Design and measurements in deflate_notes.md.
//
// Every routine writes into a caller's area of [*size] bytes and never
// allocates. On return [*size] holds the bytes written, or with
// DEFLATE_TOO_SMALL the size needed; bytes that do not fit are counted, not
// stored, and nothing is read or written outside the input and the area.
// Every routine asks about every kTerminalHaltSlice bytes of its work
// whether Ctrl-C wants a halt, and stops with DEFLATE_HALTED when it does.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kel {

// Result codes of the six routines.
enum DeflateResult : int32_t {
    DEFLATE_DONE = 0,
    DEFLATE_TOO_SMALL = 1,      // *size holds the size needed
    DEFLATE_BAD_DATA = 2,       // container, checksum or Huffman data refused
    DEFLATE_SHORT_STORED = 3,   // a stored block longer than the remaining input
    DEFLATE_BAD_BLOCK = 4,      // block type 3
    DEFLATE_DISTANCE_FAR = 5,   // a distance before the start of the output
    DEFLATE_HALTED = 6,         // Ctrl-C asked for a halt (terminal_halt_due)
};

// Raw DEFLATE. Compression returns DONE or TOO_SMALL; decompression any code.
int32_t deflate_compress(uint8_t* out, size_t* size, const uint8_t* in, size_t length);
int32_t deflate_decompress(uint8_t* out, size_t* size, const uint8_t* in, size_t length);

// zlib container: header 78 01, the stream, Adler-32 big-endian.
int32_t zlib_compress(uint8_t* out, size_t* size, const uint8_t* in, size_t length);
int32_t zlib_decompress(uint8_t* out, size_t* size, const uint8_t* in, size_t length);

// gzip container: a 10-byte header, the stream, CRC-32 and the length mod
// 2^32, little-endian. Every input is packed, one that is itself a gzip
// stream too, so inflating gives back exactly the bytes given.
int32_t gzip_compress(uint8_t* out, size_t* size, const uint8_t* in, size_t length);
int32_t gzip_decompress(uint8_t* out, size_t* size, const uint8_t* in, size_t length);

// The decompressions within a ceiling: as above, but counting stops once
// more than [ceiling] bytes would be produced, with TOO_SMALL and [*size]
// past the ceiling (by a slice of work and one symbol or stored block at
// most) rather than the size needed. A stream that expands without bound
// then costs no more work than the ceiling's worth of output.
int32_t deflate_decompress_within(uint8_t* out, size_t* size, const uint8_t* in, size_t length, size_t ceiling);
int32_t zlib_decompress_within(uint8_t* out, size_t* size, const uint8_t* in, size_t length, size_t ceiling);
int32_t gzip_decompress_within(uint8_t* out, size_t* size, const uint8_t* in, size_t length, size_t ceiling);

// The largest stream the encoder writes for [length] input bytes (9 bits a
// byte at worst, plus the block header and end code); the container forms
// add their header and trailer.
constexpr size_t deflate_bound(size_t length) { return (length * 9 + 10 + 7) / 8; }
constexpr size_t zlib_bound(size_t length) { return deflate_bound(length) + 6; }
constexpr size_t gzip_bound(size_t length) { return deflate_bound(length) + 18; }

// No DEFLATE stream expands more than this: one 258-byte match per 2 bits.
constexpr size_t kInflateMaxRatio = 1032;

}  // namespace kel
