// How the text-mode backend reads and writes the fields of a face and of
// the objects it holds (font, para, options), and the text of a string.
//
// Nothing here allocates once tui_symbols_init has run, so copies of cells
// stay valid while the backend reads a face.
//
// Field writes here are quiet: they go straight into the object's values,
// as the backend's own bookkeeping, without the face's on-change*.
#pragma once
#include <cstdint>
#include <vector>

#include "runtime/core/cell.h"

namespace kel {

// The canonical symbol of a word spelled [name]: interned at its first use
// (which may allocate), then read from a cache.
uint32_t tui_symbol(const char* name);
// Interns every name the backend reads, so that drawing and updating faces
// allocate nothing: the collector may move series at any allocation, and
// the backend holds copies of face values while it draws.
void tui_symbols_init();
// Whether [value] is a word! or lit-word! of the canonical symbol.
bool tui_word_is(const Cell* value, uint32_t canonical);

// The field [name] of [object], none! when it is no object or lacks it.
Cell tui_field(const Cell* object, const char* name);
// Sets the field quietly; nothing when the object lacks it.
void tui_set_field(const Cell* object, const char* name, const Cell& value);

// The value after the word [key] in a block (options of a face), none!
// when there is none.
Cell tui_option(const Cell* block, const char* key);

// The code points of a string from its position.
std::vector<uint32_t> tui_codepoints(const Cell* string);

// The coordinates of a pair! or point2D!; false (and nothing set) for
// any other value.
bool tui_read_xy(const Cell* value, float* x, float* y);

// A tuple (face colour) as a 256-colour cell colour word; anything else
// the default colour 0.
uint32_t tui_face_color(const Cell* value);

}  // namespace kel
