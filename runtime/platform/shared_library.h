// Shared libraries opened on first use.
//
// Linking a library makes every start of the program pay for loading and
// relocating it, and for the libraries it needs in turn, whether the run
// uses it or not. A service that few runs need (digests, image codecs)
// opens its library the first time it is asked for instead and looks up
// the functions it calls by name:
//
//   #define KEL_PNG_FUNCTIONS(X) X(png_image_free) X(png_image_finish_read)
//   KEL_SHARED_LIBRARY(libpng, "libpng16.so.16", KEL_PNG_FUNCTIONS)
//   ...
//   const libpng_functions* png = libpng();   // null: not available
//   if (png) png->png_image_free(&img);
//
// Each function keeps the type its header declares. The library is opened
// once; when it or one of the functions cannot be found, every call of the
// accessor answers null and the service reports failure as it would for
// bad data.
#pragma once

namespace kel {

// The handle of the library [soname] opened now, or null.
void* shared_library_open(const char* soname);
// The address of [name] in an opened library, or null.
void* shared_library_symbol(void* library, const char* name);

template <class F> bool shared_library_find(void* library, const char* name, F& fn) {
    fn = reinterpret_cast<F>(shared_library_symbol(library, name));
    return fn != nullptr;
}

}  // namespace kel

#define KEL_SHARED_LIBRARY_FIELD(fn) decltype(&::fn) fn = nullptr;
#define KEL_SHARED_LIBRARY_FIND(fn) found = found && ::kel::shared_library_find(library, #fn, table.fn);

// Defines the struct NAME_functions and `const NAME_functions* NAME()`
// (inline: a header may hold it).
#define KEL_SHARED_LIBRARY(NAME, SONAME, LIST)                       \
    struct NAME##_functions {                                        \
        LIST(KEL_SHARED_LIBRARY_FIELD)                               \
    };                                                               \
    inline const NAME##_functions* NAME() {                          \
        static NAME##_functions table;                               \
        static const bool loaded = [] {                              \
            void* library = ::kel::shared_library_open(SONAME);      \
            bool found = library != nullptr;                         \
            LIST(KEL_SHARED_LIBRARY_FIND)                            \
            return found;                                            \
        }();                                                         \
        return loaded ? &table : nullptr;                            \
    }
