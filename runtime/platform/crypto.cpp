// Loading libcrypto with dlopen.
#include "runtime/platform/crypto.h"

#include <dlfcn.h>

namespace kel {

namespace {

// Looks [name] up in [lib] and stores it in [fn]; true only when the symbol was found.
template <class F> bool find(void* lib, const char* name, F& fn) {
    fn = reinterpret_cast<F>(dlsym(lib, name));
    return fn != nullptr;
}

bool load(CryptoLibrary& c) {
    void* lib = dlopen(KEL_CRYPTO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
    // Stops at the first symbol not found, so later members of [c] stay unset and the whole load
    // counts as failed.
    return find(lib, "EVP_md5", c.md5) && find(lib, "EVP_sha1", c.sha1) && find(lib, "EVP_sha256", c.sha256) &&
           find(lib, "EVP_sha384", c.sha384) && find(lib, "EVP_sha512", c.sha512) &&
           find(lib, "EVP_Digest", c.digest) && find(lib, "HMAC", c.hmac);
}

}  // namespace

const CryptoLibrary* crypto_library() {
    static CryptoLibrary library;
    // The first call loads once; every later call reuses that outcome, so a failed load is never
    // tried again.
    static const bool loaded = load(library);
    return loaded ? &library : nullptr;
}

}  // namespace kel
