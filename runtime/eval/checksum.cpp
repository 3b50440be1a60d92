// Digests and HMAC through the cryptographic library (see checksum.h).
#include "runtime/eval/checksum.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "runtime/core/error.h"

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

const EVP_MD* digest_algorithm(int32_t method) {
    switch (method) {
    case CHECKSUM_MD5: return EVP_md5();
    case CHECKSUM_SHA1: return EVP_sha1();
    case CHECKSUM_SHA256: return EVP_sha256();
    case CHECKSUM_SHA384: return EVP_sha384();
    case CHECKSUM_SHA512: return EVP_sha512();
    default: return nullptr;
    }
}

[[noreturn]] void digest_failed() { error_raise(ErrCat::Internal, "feature-na"); }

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
    if (EVP_Digest(length ? bytes : &kEmpty, length, d.bytes, &size, md, nullptr) != 1 ||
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
    if (!HMAC(md, key_length ? key : &kEmpty, static_cast<int>(key_length), length ? bytes : &kEmpty, length,
              d.bytes, &size) ||
        size != checksum_digest_size(method))
        digest_failed();
    d.size = size;
    return d;
}

}  // namespace kel
