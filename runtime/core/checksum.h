// Checksums over byte buffers computed here: CRC-32, Adler-32 and the
// Internet (TCP) checksum. They are pure and allocation-free; the checksum
// native and the compression codecs' trailers share them.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kel {

// Reflected CRC-32 (polynomial 0xEDB88320, initial and final complement).
// The two-argument form starts a new CRC; [crc] continues one over a further
// chunk (pass the previous result).
uint32_t checksum_crc32(const uint8_t* bytes, size_t length, uint32_t crc = 0);

// Adler-32 (modulus 65521): (b << 16) | a. [adler] continues a previous
// result; 1 starts a new one.
uint32_t checksum_adler32(const uint8_t* bytes, size_t length, uint32_t adler = 1);

// Internet checksum: big-endian 16-bit words summed, folded, complemented;
// 0 .. 65535. An odd final byte is the high byte of a word. [sum]
// continues a previous result over an even number of bytes; 0xFFFF (the
// checksum of nothing) starts a new one.
uint32_t checksum_tcp(const uint8_t* bytes, size_t length, uint32_t sum = 0xFFFF);

// One of the three above, started with [sum], over [length] bytes a slice
// (kTerminalHaltSlice, an even size) at a time, asking between slices
// whether Ctrl-C wants a halt: false, with [*sum] left part-way, when it
// does.
using ChecksumStep = uint32_t (*)(const uint8_t* bytes, size_t length, uint32_t sum);
bool checksum_sliced(ChecksumStep step, const uint8_t* bytes, size_t length, uint32_t* sum);

}  // namespace kel
