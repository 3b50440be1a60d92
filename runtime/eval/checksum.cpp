// Digests and HMAC through the cryptographic library (see checksum.h).
#include "runtime/eval/checksum.h"

#include "runtime/core/error.h"
#include "runtime/platform/crypto.h"

namespace kel {

uint32_t checksum_digest_size(int32_t method) {
    switch (method) {
    case CHECKSUM_MD5: return 16;
    case CHECKSUM_SHA1: return 20;
    case CHECKSUM_SHA256: return 32;
    case CHECKSUM_SHA384: return 48;
    case CHECKSUM_SHA512: return 64;
    default: return 0;
    }
}

uint32_t checksum_hmac_block_size(int32_t method) {
    return method == CHECKSUM_SHA384 || method == CHECKSUM_SHA512 ? 128 : 64;
}

namespace {

[[noreturn]] void digest_failed() { error_raise(ErrCat::Internal, "feature-na"); }

// The library, or internal `feature-na` when it cannot be loaded.
const libcrypto_functions& need_library() {
    const libcrypto_functions* c = libcrypto();
    if (!c) digest_failed();
    return *c;
}

const EVP_MD* digest_algorithm(int32_t method) {
    const libcrypto_functions& c = need_library();
    switch (method) {
    case CHECKSUM_MD5: return c.EVP_md5();
    case CHECKSUM_SHA1: return c.EVP_sha1();
    case CHECKSUM_SHA256: return c.EVP_sha256();
    case CHECKSUM_SHA384: return c.EVP_sha384();
    case CHECKSUM_SHA512: return c.EVP_sha512();
    default: return nullptr;
    }
}

// A present algorithm, or internal `feature-na`.
const EVP_MD* need_algorithm(int32_t method) {
    const EVP_MD* md = digest_algorithm(method);
    if (!md) digest_failed();
    return md;
}

}  // namespace

Digest checksum_crypto_hash(const uint8_t* bytes, size_t length, int32_t method) {
    const EVP_MD* md = need_algorithm(method);
    Digest d;
    unsigned int size = 0;
    static const uint8_t kEmpty = 0;
    if (need_library().EVP_Digest(length ? bytes : &kEmpty, length, d.bytes, &size, md, nullptr) != 1 ||
        size != checksum_digest_size(method))
        digest_failed();
    d.size = size;
    return d;
}

Digest checksum_hmac(const uint8_t* bytes, size_t length, const uint8_t* key, size_t key_length, int32_t method) {
    const EVP_MD* md = need_algorithm(method);
    Digest d;
    unsigned int size = 0;
    static const uint8_t kEmpty = 0;
    if (key_length > 0x7FFFFFFF) digest_failed();
    if (!need_library().HMAC(md, key_length ? key : &kEmpty, static_cast<int>(key_length), length ? bytes : &kEmpty, length,
              d.bytes, &size) ||
        size != checksum_digest_size(method))
        digest_failed();
    d.size = size;
    return d;
}

}  // namespace kel
