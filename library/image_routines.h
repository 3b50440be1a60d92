// The image codec routines: the code behind the encode and decode fields of
// the png, jpeg, bmp, gif and tiff codec objects of `system/codecs`. Each
// codec's encode writes its own format. Calling protocol of
// library/routines.h.
#pragma once
#include <cstdint>

#include "runtime/core/cell.h"

namespace kel {

// encode img [image!] where [any-type!]: writes the file `where` names and
// gives it back, else gives a new binary!.
const Cell* lib_image_encode_png(Cell* const* args, uint32_t count);
const Cell* lib_image_encode_jpeg(Cell* const* args, uint32_t count);
const Cell* lib_image_encode_bmp(Cell* const* args, uint32_t count);
const Cell* lib_image_encode_gif(Cell* const* args, uint32_t count);
const Cell* lib_image_encode_tiff(Cell* const* args, uint32_t count);
// decode data [any-type!]: an image! from a binary! or a file!.
const Cell* lib_image_decode(Cell* const* args, uint32_t count);

}  // namespace kel
