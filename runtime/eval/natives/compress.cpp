// compress and decompress: the DEFLATE codec (runtime/loader/deflate.h)
// behind the method words zlib, deflate and gzip.
//
// The codec writes into a scratch area on the C++ heap, never into the
// arena, so a binary's bytes may be read in place while it runs: nothing
// allocates in the arena until the result is copied into an exact-size
// binary! at the end.
#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "runtime/core/error.h"
#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/exits.h"
#include "runtime/eval/natives.h"
#include "runtime/eval/natives/sys_natives.h"
#include "runtime/eval/natives/sys_values.h"
#include "runtime/eval/stack.h"
#include "runtime/loader/deflate.h"

namespace kel {

namespace {

using Codec = int32_t (*)(uint8_t* out, size_t* size, const uint8_t* in, size_t length);

struct Method {
    const char* name;
    Codec compress;
    Codec decompress;
    size_t (*bound)(size_t length);
};

constexpr Method kMethods[] = {
    {"zlib", zlib_compress, zlib_decompress, zlib_bound},
    {"deflate", deflate_compress, deflate_decompress, deflate_bound},
    {"gzip", gzip_compress, gzip_decompress, gzip_bound},
};

// The method a word names, ignoring case; script `invalid-arg` with it
// otherwise.
const Method& method_of(const Cell* word) {
    if (word_type_q(word->type()))
        for (const Method& m : kMethods)
            if (word_is(word, m.name)) return m;
    error_raise(ErrCat::Script, "invalid-arg", word);
}

bool is_gzip(const Method& m) { return m.decompress == gzip_decompress; }

// An uninitialised heap area of [n] bytes (at least one, so the codec never
// sees a null area); internal `no-memory` when the heap refuses.
std::unique_ptr<uint8_t[]> scratch(size_t n) {
    uint8_t* p = new (std::nothrow) uint8_t[n ? n : 1];
    if (!p) error_raise(ErrCat::Internal, "no-memory");
    return std::unique_ptr<uint8_t[]>(p);
}

// Runs [codec] over [length] bytes at [in] into a first area of [size]
// bytes and, when that is too small, once more into an area of the size the
// codec counted (the count does not depend on the area, so the second pass
// fits). The bytes produced become the native's result, a new binary!;
// false, with nothing stored, when the codec refuses the input. Ctrl-C
// stops the codec and halts, with nothing stored either.
bool run_codec(Codec codec, const uint8_t* in, size_t length, size_t size) {
    auto area = scratch(size);
    int32_t r = codec(area.get(), &size, in, length);
    if (r == DEFLATE_TOO_SMALL) {
        area = scratch(series_count_checked(size));
        r = codec(area.get(), &size, in, length);
    }
    if (r == DEFLATE_HALTED) exits_halt_due();
    if (r != DEFLATE_DONE) return false;
    // The first arena allocation: [in] is stale from here on.
    binary_make_bytes(stack_arguments(), area.get(), series_count_checked(size));
    stack_keep();
    return true;
}

// The first area decompress offers: the stated size (/size, or a gzip
// stream's ISIZE) when there is one, else four times the input, never more
// than DEFLATE can expand the input nor more than a series holds. A wrong
// guess costs a second pass with the size the codec counted, never a
// wrong result.
size_t first_guess(const uint8_t* in, size_t length, bool gzip, int64_t stated) {
    if (gzip) stated = -1;
    if (gzip && length >= 4) {
        const uint8_t* isize = in + length - 4;
        stated = isize[0] | isize[1] << 8 | isize[2] << 16 | int64_t(isize[3]) << 24;
    }
    size_t guess = stated >= 0 ? static_cast<size_t>(stated) : length * 4 + 64;
    return std::min({guess, length * kInflateMaxRatio + 64, kSeriesMaxBytes});
}

}  // namespace

// compress data method: the bytes of a binary! (a string's UTF-8) from
// its head, packed as a zlib, raw DEFLATE or gzip stream.
void native_compress(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(103, refs);
    const Cell* data = stack_arguments();
    const Method& method = method_of(stack_arguments() + 1);
    std::string text;
    const uint8_t* in;
    size_t length;
    if (data->is(TYPE_BINARY)) {
        in = binary_head(data);
        length = binary_length(data);
    } else if (type_string_family(data->type())) {
        text = value_bytes(data);
        in = reinterpret_cast<const uint8_t*>(text.data());
        length = text.size();
    } else {
        error_raise(ErrCat::Script, "invalid-arg", data);
    }
    // The encoder never writes more than the bound and never refuses input.
    if (!run_codec(method.compress, in, length, method.bound(length))) error_raise(ErrCat::Internal, "not-done");
}

// decompress data method /size sz: the bytes a zlib, raw DEFLATE or gzip
// stream holds; /size is the expected size (a hint, ignored for gzip). Bad
// streams raise script `invalid-data`.
void native_decompress(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(104, refs);
    const Cell* data = stack_arguments();
    const Cell* method_word = stack_arguments() + 1;
    const Method& method = method_of(method_word);
    if (!data->is(TYPE_BINARY)) error_raise(ErrCat::Script, "invalid-arg", data);
    int64_t stated = -1;
    if (refs[0] >= 0) {
        const Cell* sz = stack_arg(uint32_t(refs[0]));
        if (!sz->is(TYPE_INTEGER) || integer_get(sz) < 0) error_raise(ErrCat::Script, "invalid-arg", sz);
        stated = integer_get(sz);
    }
    // No arena allocation until the result: [in] stays valid.
    const uint8_t* in = binary_head(data);
    size_t length = binary_length(data);
    size_t guess = first_guess(in, length, is_gzip(method), stated);
    if (!run_codec(method.decompress, in, length, guess)) error_raise(ErrCat::Script, "invalid-data", method_word);
}

}  // namespace kel
