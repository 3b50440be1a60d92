// Digests and HMAC through the cryptographic library (see checksum.h).
#include "runtime/eval/checksum.h"

#include <cstring>

#include "runtime/core/error.h"
#include "runtime/datatypes/file.h"
#include "runtime/eval/exits.h"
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

// The library; when it cannot be opened, the error names why (the next
// digest tries it again).
const libcrypto_functions& need_library() {
    SharedLibraryFailure why;
    const libcrypto_functions* c = libcrypto(&why);
    if (!c) file_raise_library_failure(why);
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

// A digest in progress. The context is freed on every way out, a halt
// between two slices included.
class Hasher {
public:
    explicit Hasher(int32_t method) : lib_(need_library()), method_(method) {
        const EVP_MD* md = need_algorithm(method);
        ctx_ = lib_.EVP_MD_CTX_new();
        if (!ctx_) error_raise(ErrCat::Internal, "no-memory");  // a context is only memory
        if (lib_.EVP_DigestInit_ex(ctx_, md, nullptr) != 1) {
            lib_.EVP_MD_CTX_free(ctx_);
            digest_failed();
        }
    }
    ~Hasher() { lib_.EVP_MD_CTX_free(ctx_); }
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    void feed(const uint8_t* p, size_t n) {
        for (;;) {
            size_t slice = n < kTerminalHaltSlice ? n : kTerminalHaltSlice;
            if (slice && lib_.EVP_DigestUpdate(ctx_, p, slice) != 1) digest_failed();
            p += slice;
            n -= slice;
            if (!n) return;
            exits_check_halt();
        }
    }
    Digest finish() {
        Digest d;
        unsigned int size = 0;
        if (lib_.EVP_DigestFinal_ex(ctx_, d.bytes, &size) != 1 || size != checksum_digest_size(method_))
            digest_failed();
        d.size = size;
        return d;
    }

private:
    const libcrypto_functions& lib_;
    int32_t method_;
    EVP_MD_CTX* ctx_ = nullptr;
};

}  // namespace

Digest checksum_crypto_hash(const uint8_t* bytes, size_t length, int32_t method) {
    Hasher h(method);
    h.feed(bytes, length);
    return h.finish();
}

// HMAC: H((K ^ opad) || H((K ^ ipad) || data)), K being the key (or the
// digest of a key longer than a block) padded with zeros to a block.
Digest checksum_hmac(const uint8_t* bytes, size_t length, const uint8_t* key, size_t key_length, int32_t method) {
    uint32_t block = checksum_hmac_block_size(method);
    uint8_t k[128] = {};
    if (key_length > block) {
        Digest short_key = checksum_crypto_hash(key, key_length, method);
        std::memcpy(k, short_key.bytes, short_key.size);
    } else if (key_length) {
        std::memcpy(k, key, key_length);
    }
    uint8_t pad[128];
    for (uint32_t i = 0; i < block; i++) pad[i] = k[i] ^ 0x36;
    Hasher inner(method);
    inner.feed(pad, block);
    inner.feed(bytes, length);
    Digest in = inner.finish();
    for (uint32_t i = 0; i < block; i++) pad[i] = k[i] ^ 0x5C;
    Hasher outer(method);
    outer.feed(pad, block);
    outer.feed(in.bytes, in.size);
    return outer.finish();
}

}  // namespace kel
