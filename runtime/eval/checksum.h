// Digests over byte buffers: MD5, SHA-1 and SHA-2 and their HMAC through the
// cryptographic library, and the method numbers of the checksum native. The
// plain checksums (CRC-32, Adler-32, TCP) live in core/checksum.h.
//
// Digest routines check every library result: a failing library raises
// internal `feature-na` and never returns unfilled bytes. A library that
// cannot be opened raises what stopped it (file_raise_library_failure),
// and is tried again at the next digest. They take their
// data a slice at a time and halt between slices when Ctrl-C asks.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/core/checksum.h"

namespace kel {

// Method numbers shared by the digest routines and the checksum native.
enum ChecksumMethod : int32_t {
    CHECKSUM_TCP = 0,
    CHECKSUM_CRC32 = 1,
    CHECKSUM_MD5 = 2,
    CHECKSUM_SHA1 = 3,
    CHECKSUM_SHA256 = 4,
    CHECKSUM_SHA384 = 5,
    CHECKSUM_SHA512 = 6,
};

// Digest size in bytes of a digest method (16, 20, 32, 48, 64); 0 for others.
uint32_t checksum_digest_size(int32_t method);
// HMAC block size in bytes: 128 for SHA-384 and SHA-512, 64 for the others.
uint32_t checksum_hmac_block_size(int32_t method);

// A digest result; the first `size` bytes are meaningful.
struct Digest {
    uint8_t bytes[64] = {};
    uint32_t size = 0;
};

// The digest of [length] bytes by [method] (CHECKSUM_MD5 .. CHECKSUM_SHA512).
Digest checksum_crypto_hash(const uint8_t* bytes, size_t length, int32_t method);
// HMAC of the data under [key] with the digest of [method].
Digest checksum_hmac(const uint8_t* bytes, size_t length, const uint8_t* key, size_t key_length, int32_t method);

}  // namespace kel
