// The cryptographic library (libcrypto), opened on first use
// (shared_library.h): digests are rare in a run. libcrypto(&why) gives its
// functions, or null with why it could not be opened.
#pragma once
#include <openssl/evp.h>

#include "runtime/platform/shared_library.h"

#define KEL_CRYPTO_FUNCTIONS(X) \
    X(EVP_md5) X(EVP_sha1) X(EVP_sha256) X(EVP_sha384) X(EVP_sha512) X(EVP_MD_CTX_new) X(EVP_MD_CTX_free) \
    X(EVP_DigestInit_ex) X(EVP_DigestUpdate) X(EVP_DigestFinal_ex)

namespace kel {

KEL_SHARED_LIBRARY(libcrypto, KEL_CRYPTO_LIBRARY, KEL_CRYPTO_FUNCTIONS)

}  // namespace kel
