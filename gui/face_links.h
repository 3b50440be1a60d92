// Links the backend keeps between faces: a font's list of the faces that
// use it, and a window's screen.
#pragma once
#include <cstdint>

#include "runtime/core/cell.h"

namespace kel {

// Records `face` in the `parent` field of `font` (both object!s, else
// nothing happens): a block of the faces that use the font, each once (by
// identity), held before the block's head, so that the field reads as an
// empty block. The field is written without notifying the font.
void font_link_face(const Cell* face, const Cell* font);

// Moves the window `face` from `parent`'s pane to the pane of the screen of
// system/view/screens whose state/1 is the monitor handle `handle`, appended
// at its tail, and makes that screen the face's parent. Nothing happens
// without such a screen or when `parent` is that screen. The panes and the
// face's parent field change without notifying their owners.
void face_move_to_screen(uint32_t handle, const Cell* face, const Cell* parent);

}  // namespace kel
