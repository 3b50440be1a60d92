// Conversions the backend makes when it reads a face's facets: colour
// tuples to colour words, pairs to and from point2D!s, and the `flags`
// facet to its bits.
#pragma once
#include <cstdint>

#include "runtime/core/cell.h"

namespace kel {

// Face flag bits of the `flags` facet.
enum FaceFlag : uint32_t {
    FACET_FLAG_ALL_OVER = 0x1,
    FACET_FLAG_FOCUSABLE = 0x2,
    FACET_FLAG_TRI_STATE = 0x20000,
    FACET_FLAG_SCROLLABLE = 0x40000,
    FACET_FLAG_PASSWORD = 0x80000,
    FACET_FLAG_NO_SYNC = 0x100000,
    FACET_FLAG_FULLSCREEN = 0x200000,
    FACET_FLAG_POPUP = 0x1000000,
    FACET_FLAG_MODAL = 0x2000000,
    FACET_FLAG_RESIZE = 0x4000000,
    FACET_FLAG_NO_BUTTONS = 0x8000000,
    FACET_FLAG_NO_MAX = 0x10000000,
    FACET_FLAG_NO_MIN = 0x20000000,
    FACET_FLAG_NO_TITLE = 0x40000000,
    FACET_FLAG_NO_BORDER = 0x80000000,
};

// The colour word of a tuple: R in bits 0-7, G 8-15, B 16-23, the fourth
// component (alpha) in 24-31; 0 there for a tuple of 3 components.
uint32_t tuple_to_rgba(const Cell* tuple);
// Rewrites a pair! cell in place as the point2D! of the same coordinates.
Cell* pair_to_point2d(Cell* cell);
// Rewrites a point2D! cell in place as a pair!, each coordinate truncated
// toward zero (NaN gives 0; a coordinate beyond the integers is clamped).
Cell* point2d_to_pair(Cell* cell);
// The bits of a `flags` facet: a word's bit, the OR of a block's words from
// its head, 0 for any other value. A word that names no flag, or a block
// element that is no word, raises script error invalid-arg with it.
uint32_t face_flags_to_bits(const Cell* value);

}  // namespace kel
