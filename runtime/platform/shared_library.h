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
//   SharedLibraryFailure why;
//   const libpng_functions* png = libpng(&why);   // null: see why
//   if (png) png->png_image_free(&img);
//
// Each function keeps the type its header declares. Only an opening that
// succeeded is kept: one that failed (memory short for a moment, no
// descriptor left, the library not installed yet) is tried again at the
// next call, and its failure says why, so that the service can name the
// cause instead of reporting bad data.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

namespace kel {

// Why a library could not be had.
struct SharedLibraryFailure {
    enum Cause : uint8_t { None, NotInstalled, NoMemory, Other };
    Cause cause = None;
    // The library's name and what stopped it: "libpng16.so.16: not
    // installed", or the loader's own words. Empty for NoMemory.
    char reason[256] = {};
};

// The handle of the library [soname] opened now, or null with [why] filled.
void* shared_library_open(const char* soname, SharedLibraryFailure* why);
// The address of [name] in an opened library, or null.
void* shared_library_symbol(void* library, const char* name);
// Gives up [library], in which the function [name] is missing, and says so
// in [why].
void shared_library_missing(void* library, const char* soname, const char* name, SharedLibraryFailure* why);

template <class F> bool shared_library_find(void* library, const char* name, F& fn) {
    fn = reinterpret_cast<F>(shared_library_symbol(library, name));
    return fn != nullptr;
}

// A library's opening, kept once it succeeded. Constant-initialised, so a
// static one needs no guard of its own; the lock keeps two threads from
// opening at once.
class SharedLibraryOnce {
public:
    // True once [open] (bool (SharedLibraryFailure*)) has succeeded, trying
    // it now when it has not; false with [why] filled (when given) else.
    template <class Open> bool run(SharedLibraryFailure* why, Open&& open) {
        if (open_.load(std::memory_order_acquire)) return true;
        std::lock_guard<std::mutex> hold(lock_);
        if (open_.load(std::memory_order_relaxed)) return true;
        SharedLibraryFailure failure;
        if (!open(&failure)) {
            if (why) *why = failure;
            return false;
        }
        open_.store(true, std::memory_order_release);
        return true;
    }

private:
    std::atomic<bool> open_{false};
    std::mutex lock_;
};

}  // namespace kel

#define KEL_SHARED_LIBRARY_FIELD(fn) decltype(&::fn) fn = nullptr;
#define KEL_SHARED_LIBRARY_FIND(fn) \
    if (!missing && !::kel::shared_library_find(library, #fn, table.fn)) missing = #fn;

// Defines the struct NAME_functions and
// `const NAME_functions* NAME(SharedLibraryFailure* why = nullptr)`
// (inline: a header may hold it).
#define KEL_SHARED_LIBRARY(NAME, SONAME, LIST)                                            \
    struct NAME##_functions {                                                             \
        LIST(KEL_SHARED_LIBRARY_FIELD)                                                    \
    };                                                                                    \
    inline const NAME##_functions* NAME(::kel::SharedLibraryFailure* why = nullptr) {     \
        static NAME##_functions table;                                                    \
        static ::kel::SharedLibraryOnce once;                                             \
        bool open = once.run(why, [](::kel::SharedLibraryFailure* failure) {              \
            void* library = ::kel::shared_library_open(SONAME, failure);                  \
            if (!library) return false;                                                   \
            const char* missing = nullptr;                                                \
            LIST(KEL_SHARED_LIBRARY_FIND)                                                 \
            if (missing) ::kel::shared_library_missing(library, SONAME, missing, failure); \
            return missing == nullptr;                                                    \
        });                                                                               \
        return open ? &table : nullptr;                                                   \
    }
