// Opening shared libraries with dlopen.
#include "runtime/platform/shared_library.h"

#include <dlfcn.h>

namespace kel {

void* shared_library_open(const char* soname) { return dlopen(soname, RTLD_NOW | RTLD_LOCAL); }

void* shared_library_symbol(void* library, const char* name) { return library ? dlsym(library, name) : nullptr; }

}  // namespace kel
