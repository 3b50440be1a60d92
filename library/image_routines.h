// The image codec routines: the code behind the image codec objects'
// encode and decode (each codec object passes its codec id: BMP 0, PNG 1,
// GIF 2, JPEG 3, TIFF 4).
#pragma once
#include <cstdint>

#include "runtime/core/cell.h"

namespace kel {

// image-encode img [image!] where [any-type!] codec [integer!]: a new
// binary!, or the file `where` names after writing it.
const Cell* lib_image_encode(Cell* const* args, uint32_t count);
// image-decode data [any-type!]: an image! from a binary! or a file!.
const Cell* lib_image_decode(Cell* const* args, uint32_t count);

// Binds the global words image-encode and image-decode to the routines,
// until the codec registry holds codec objects made of them.
void image_routines_define();

}  // namespace kel
