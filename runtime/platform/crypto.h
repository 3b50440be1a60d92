// The cryptographic library (libcrypto), loaded on first use.
//
// Digests are rare in a run, and linking the library at start costs every
// start its thousands of relocations; so the library is opened the first
// time a digest is asked for and its few entry points are looked up then.
#pragma once
#include <openssl/evp.h>

namespace kel {

struct CryptoLibrary {
    const EVP_MD* (*md5)();
    const EVP_MD* (*sha1)();
    const EVP_MD* (*sha256)();
    const EVP_MD* (*sha384)();
    const EVP_MD* (*sha512)();
    int (*digest)(const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type,
                  ENGINE* impl);
    unsigned char* (*hmac)(const EVP_MD* md, const void* key, int key_len, const unsigned char* data,
                           size_t data_len, unsigned char* out, unsigned int* out_len);
};

// The library's entry points; null when it cannot be loaded (every later
// call answers null again without retrying).
const CryptoLibrary* crypto_library();

}  // namespace kel
