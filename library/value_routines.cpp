// Routines over values: bit shifts, tuples from numbers and counting UTF-8
// characters (see value_routines.h).
#include "library/value_routines.h"

#include "library/routines.h"
#include "runtime/core/error.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/eval/natives.h"
#include "runtime/eval/stack.h"

namespace kel {

namespace {

constexpr uint32_t kShiftNative = 53;

// The shift native on the routine's own frame (data and bits are its two
// arguments); [refs] picks /left or /logical. The native leaves its result
// in the result slot, so the routine returns none of its own.
const Cell* shift(int32_t left, int32_t logical) {
    const int32_t refs[2] = {left, logical};
    native_entry(kShiftNative)(0, refs);
    return nullptr;
}

// The first negative value of [values], or null.
const Cell* first_negative(Cell* const* values, uint32_t count) {
    for (uint32_t i = 0; i < count; i++)
        if (static_cast<int32_t>(values[i]->data2) < 0) return values[i];
    return nullptr;
}

}  // namespace

const Cell* lib_shift_right(Cell* const*, uint32_t) { return shift(-1, -1); }
const Cell* lib_shift_left(Cell* const*, uint32_t) { return shift(0, -1); }
const Cell* lib_shift_logical(Cell* const*, uint32_t) { return shift(-1, 0); }

const Cell* lib_as_color(Cell* const* args, uint32_t count) {
    if (const Cell* bad = first_negative(args, count)) error_raise(ErrCat::Script, "invalid-arg", bad);
    uint8_t bytes[3];
    for (uint32_t i = 0; i < 3; i++) bytes[i] = static_cast<uint8_t>(args[i]->data2 & 0xFF);
    Cell tuple;
    return routine_return(*tuple_make_at(&tuple, bytes, 3));
}

// The four values add up as one 32-bit word, so a value above 255 carries
// into the next byte instead of being cut to 8 bits.
const Cell* lib_as_ipv4(Cell* const* args, uint32_t count) {
    if (const Cell* bad = first_negative(args, count)) error_raise(ErrCat::Script, "invalid-arg", bad);
    uint32_t word = 0;
    for (uint32_t i = 0; i < 4; i++) word += args[i]->data2 << (8 * i);
    uint8_t bytes[4];
    for (uint32_t i = 0; i < 4; i++) bytes[i] = static_cast<uint8_t>(word >> (8 * i));
    Cell tuple;
    return routine_return(*tuple_make_at(&tuple, bytes, 4));
}

const Cell* lib_count_chars(Cell* const* args, uint32_t) {
    const Cell* start = args[0];
    const SeriesBuf* buf = node_buffer(start->data2);
    const uint8_t* bytes = buf->head_ptr();
    uint32_t size = buf->used_bytes();
    uint32_t end = args[1]->data1 < size ? args[1]->data1 : size;
    int32_t n = 0;
    // A lead byte and the continuation bytes after it are one character.
    for (uint32_t i = start->data1; i < end; n++) {
        i++;
        while (i < end && (bytes[i] & 0xC0) == 0x80) i++;
    }
    return routine_return_integer(n);
}

}  // namespace kel
