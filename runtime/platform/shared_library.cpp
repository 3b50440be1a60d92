// Opening shared libraries with dlopen, and telling why one could not be.
#include "runtime/platform/shared_library.h"

#include <dlfcn.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace kel {

namespace {

// Room a library and the ones it needs are mapped into, with some to spare:
// when not even this can be mapped now, the opening failed for memory.
constexpr size_t kProbeBytes = size_t(16) << 20;

bool memory_short() {
    void* p = mmap(nullptr, kProbeBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return errno == ENOMEM;
    munmap(p, kProbeBytes);
    return false;
}

// Nothing here allocates: it runs when memory may be short.
void say(SharedLibraryFailure* why, SharedLibraryFailure::Cause cause, const char* soname, std::string_view what,
         const char* more = "") {
    why->cause = cause;
    std::snprintf(why->reason, sizeof why->reason, "%s: %.*s%s", soname, static_cast<int>(what.size()), what.data(),
                  more);
}

// The loader's message names the object it stopped at first: this library,
// or one it needs. The text after that name is the reason.
void describe(const char* soname, const char* message, SharedLibraryFailure* why) {
    std::string_view text = message ? message : "";
    std::string_view object = text.substr(0, text.find(": "));
    std::string_view reason = object.size() < text.size() ? text.substr(object.size() + 2) : text;
    char absent[128];
    std::snprintf(absent, sizeof absent, "cannot open shared object file: %s", std::strerror(ENOENT));
    if (reason == absent) {
        if (object == soname) return say(why, SharedLibraryFailure::NotInstalled, soname, "not installed");
        return say(why, SharedLibraryFailure::NotInstalled, soname, object, " (which it needs) not installed");
    }
    // The loader's own words do not always tell memory from other causes
    // ("failed to map segment"): memory that is short now does.
    bool said_memory = text.find(std::strerror(ENOMEM)) != std::string_view::npos ||
                       text.find("out of memory") != std::string_view::npos;
    if (said_memory || memory_short()) {
        why->cause = SharedLibraryFailure::NoMemory;
        why->reason[0] = 0;
        return;
    }
    if (object == soname) return say(why, SharedLibraryFailure::Other, soname, reason);
    say(why, SharedLibraryFailure::Other, soname, text);
}

}  // namespace

void* shared_library_open(const char* soname, SharedLibraryFailure* why) {
    void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!library) describe(soname, dlerror(), why);
    return library;
}

void* shared_library_symbol(void* library, const char* name) { return library ? dlsym(library, name) : nullptr; }

void shared_library_missing(void* library, const char* soname, const char* name, SharedLibraryFailure* why) {
    dlclose(library);
    say(why, SharedLibraryFailure::Other, soname, "no function ", name);
}

}  // namespace kel
