// Facet conversions for the backend (see facets.h).
#include "gui/facets.h"

#include <strings.h>

#include <cmath>
#include <cstring>
#include <string_view>

#include "runtime/core/error.h"
#include "runtime/core/number_convert.h"
#include "runtime/core/symbols.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/datatypes/word.h"

namespace kel {

namespace {

struct FlagName {
    const char* name;
    uint32_t bit;
};
// Each of the 15 names has its own bit; the first match by name wins.
constexpr FlagName kFlags[] = {
    {"all-over", FACET_FLAG_ALL_OVER},     {"focusable", FACET_FLAG_FOCUSABLE},
    {"tri-state", FACET_FLAG_TRI_STATE},   {"scrollable", FACET_FLAG_SCROLLABLE},
    {"password", FACET_FLAG_PASSWORD},     {"no-sync", FACET_FLAG_NO_SYNC},
    {"fullscreen", FACET_FLAG_FULLSCREEN}, {"popup", FACET_FLAG_POPUP},
    {"modal", FACET_FLAG_MODAL},           {"resize", FACET_FLAG_RESIZE},
    {"no-buttons", FACET_FLAG_NO_BUTTONS}, {"no-max", FACET_FLAG_NO_MAX},
    {"no-min", FACET_FLAG_NO_MIN},         {"no-title", FACET_FLAG_NO_TITLE},
    {"no-border", FACET_FLAG_NO_BORDER},
};

// A word's flag bit, matched by spelling ignoring case: it allocates
// nothing, so `value` may lie in a series buffer.
uint32_t flag_bit(const Cell* word) {
    if (word_type_q(word->type())) {
        std::string_view name = symbol_name(symbol_resolve(word->data2));
        for (const FlagName& f : kFlags)
            if (name.size() == std::strlen(f.name) && strncasecmp(name.data(), f.name, name.size()) == 0) return f.bit;
    }
    // Reached for a non-word or an unknown name; the error carries the offending value.
    error_raise(ErrCat::Script, "invalid-arg", word);
}

int32_t truncated_coord(float f) {
    double d = std::trunc(static_cast<double>(f));
    int32_t n = 0;
    // A NaN leaves n at 0; a value that fits gives itself, so -2.7 gives -2; 3e9 falls through and
    // is clamped to INT32_MAX.
    if (std::isnan(d) || float_to_int32(d, n)) return n;
    return d < 0 ? INT32_MIN : INT32_MAX;
}

}  // namespace

uint32_t tuple_to_rgba(const Cell* tuple) {
    // A 3-component tuple keeps only the low 24 bits, zeroing alpha: 255.0.0 gives 0xFF.
    return tuple_length(tuple) == 3 ? tuple->data1 & 0xFFFFFF : tuple->data1;
}

Cell* pair_to_point2d(Cell* cell) {
    // Integers beyond 2^24 in magnitude may lose precision as floats.
    return point2d_make_at(cell, static_cast<float>(pair_x(cell)), static_cast<float>(pair_y(cell)));
}

Cell* point2d_to_pair(Cell* cell) {
    // Both coordinates are read as arguments before pair_make_at overwrites the cell.
    return pair_make_at(cell, truncated_coord(point_coord(cell, 0)), truncated_coord(point_coord(cell, 1)));
}

uint32_t face_flags_to_bits(const Cell* value) {
    if (value->is(TYPE_WORD)) return flag_bit(value);
    if (!value->is(TYPE_BLOCK)) return 0;
    uint32_t bits = 0;
    int32_t n = series_length(value);
    // Words are read from the head for series_length values, and duplicates OR harmlessly: [popup
    // modal] gives 0x3000000.
    for (int32_t i = 0; i < n; i++) bits |= flag_bit(block_cell_at(value, value->data1 + static_cast<uint32_t>(i)));
    return bits;
}

}  // namespace kel
