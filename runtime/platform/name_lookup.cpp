// getaddrinfo in front of the C library's, noting why a lookup failed.
#include "runtime/platform/name_lookup.h"

#include <dlfcn.h>
#include <netdb.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace kel {

namespace {

// The cause of the last failure: an errno above 0, a lookup's own code
// (EAI_*, below 0) for a temporary failure, 0 for none. Written by the
// library's resolver thread, read once the request is over.
std::atomic<int> g_cause{0};

// The cause a failed lookup gives ([code] from getaddrinfo, [error] the
// errno it left). A name that is not known says nothing more, unless the
// C library met a lack of descriptors or memory, an I/O error or a refused
// permission on the way (the hosts file unreadable, say) and left its
// errno: other errnos it leaves are those of its ordinary work (a socket
// with nothing to read yet, a cache daemon not running).
int cause_of(int code, int error) {
    switch (code) {
    case EAI_MEMORY: return ENOMEM;
    case EAI_SYSTEM: return error;
    case EAI_AGAIN: return EAI_AGAIN;
    default: break;
    }
    switch (error) {
    case ENOMEM:
    case EMFILE:
    case ENFILE:
    case EIO:
    case EACCES: return error;
    default: return 0;
    }
}

using LookupFn = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

}  // namespace

void name_lookup_forget() { g_cause.store(0); }

std::string name_lookup_cause() {
    int cause = g_cause.load();
    if (cause > 0) return std::strerror(cause);
    if (cause < 0) return gai_strerror(cause);
    return "";
}

}  // namespace kel

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** result) {
    static const auto real = reinterpret_cast<kel::LookupFn>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (!real) return EAI_SYSTEM;
    errno = 0;
    int code = real(node, service, hints, result);
    if (code != 0) {
        int cause = kel::cause_of(code, errno);
        if (cause) kel::g_cause.store(cause);
    }
    return code;
}
