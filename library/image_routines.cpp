// The image codec routines (see image_routines.h).
#include "library/image_routines.h"

#include "library/routines.h"
#include "runtime/core/gc.h"
#include "runtime/datatypes/image.h"
#include "runtime/platform/image_codec.h"

namespace kel {

namespace {

// Shared body of the five encoders: args[0] is the image and args[1] is the `where` argument, both
// passed straight to image_encode with the chosen codec. The output cell stays rooted until
// routine_return, so a collection during encoding keeps it.
const Cell* encode_as(Cell* const* args, int32_t codec) {
    Cell out{TYPE_NONE, 0, 0, 0};
    GcRootCell keep(&out);
    image_encode(args[0], args[1], codec, &out);
    return routine_return(out);
}

}  // namespace

// Each encoder differs only in the codec constant it passes on.
const Cell* lib_image_encode_png(Cell* const* args, uint32_t) { return encode_as(args, CODEC_PNG); }
const Cell* lib_image_encode_jpeg(Cell* const* args, uint32_t) { return encode_as(args, CODEC_JPEG); }
const Cell* lib_image_encode_bmp(Cell* const* args, uint32_t) { return encode_as(args, CODEC_BMP); }
const Cell* lib_image_encode_gif(Cell* const* args, uint32_t) { return encode_as(args, CODEC_GIF); }
const Cell* lib_image_encode_tiff(Cell* const* args, uint32_t) { return encode_as(args, CODEC_TIFF); }

// No codec is chosen here: image_decode gets only the data argument.
const Cell* lib_image_decode(Cell* const* args, uint32_t) {
    Cell out{TYPE_NONE, 0, 0, 0};
    GcRootCell keep(&out);
    image_decode(args[0], &out);
    return routine_return(out);
}

}  // namespace kel
