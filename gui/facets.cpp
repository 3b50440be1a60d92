// Facet conversions for the backend (see facets.h).
#include "gui/facets.h"

#include <cmath>

#include "runtime/core/error.h"
#include "runtime/core/number_convert.h"
#include "runtime/core/symbols.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/datatypes/word.h"

namespace kel {

namespace {

struct FlagName {
    const char* name;
    uint32_t bit;
};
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
constexpr size_t kFlagCount = sizeof kFlags / sizeof kFlags[0];

// The canonical symbols of the flag names, learnt at the first use (the
// symbol table exists by then).
const uint32_t* flag_symbols() {
    static uint32_t symbols[kFlagCount];
    static bool learnt = false;
    if (!learnt) {
        for (size_t i = 0; i < kFlagCount; i++) symbols[i] = symbol_resolve(symbol_make(kFlags[i].name));
        learnt = true;
    }
    return symbols;
}

uint32_t flag_bit(const Cell* word) {
    if (word_type_q(word->type())) {
        const uint32_t* symbols = flag_symbols();
        uint32_t symbol = symbol_resolve(word->data2);
        for (size_t i = 0; i < kFlagCount; i++)
            if (symbols[i] == symbol) return kFlags[i].bit;
    }
    error_raise(ErrCat::Script, "invalid-arg", word);
}

int32_t truncated_coord(float f) {
    double d = std::trunc(static_cast<double>(f));
    int32_t n = 0;
    if (std::isnan(d) || float_to_int32(d, n)) return n;
    return d < 0 ? INT32_MIN : INT32_MAX;
}

}  // namespace

uint32_t tuple_to_rgba(const Cell* tuple) {
    return tuple_length(tuple) == 3 ? tuple->data1 & 0xFFFFFF : tuple->data1;
}

Cell* pair_to_point2d(Cell* cell) {
    return point2d_make_at(cell, static_cast<float>(pair_x(cell)), static_cast<float>(pair_y(cell)));
}

Cell* point2d_to_pair(Cell* cell) {
    return pair_make_at(cell, truncated_coord(point_coord(cell, 0)), truncated_coord(point_coord(cell, 1)));
}

uint32_t face_flags_to_bits(const Cell* value) {
    if (value->is(TYPE_WORD)) return flag_bit(value);
    if (!value->is(TYPE_BLOCK)) return 0;
    uint32_t bits = 0;
    int32_t n = series_length(value);
    for (int32_t i = 0; i < n; i++) bits |= flag_bit(block_cell_at(value, value->data1 + static_cast<uint32_t>(i)));
    return bits;
}

}  // namespace kel
