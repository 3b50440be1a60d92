// image!: a two-dimensional array of 32-bit pixels that behaves as a series
// of pixels in row order.
//
// Cell: header type 53; data1 the head index (pixel position from the
// top-left, row by row, 0-based); data2 the node of the image record, 0 for
// an image without pixels; data3 height << 16 | width.
//
// Image record: an 8-byte byte series whose first word is the index of the
// platform bitmap (runtime/platform/bitmap.h) in the external-resource table
// (kind "image"). The collector marks the record with the cell and the entry
// through the record; an unreachable bitmap is freed by the sweep. A bitmap
// released early (image_release) keeps its entry but has no pixels: every
// access then sees an image without pixels, never freed memory.
//
// Colours at the language level are tuples R.G.B.T, T = 255 - alpha; a
// three-byte tuple is opaque.
#pragma once
#include <cstdint>
#include <memory>

#include "runtime/core/cell.h"
#include "runtime/eval/actions.h"
#include "runtime/platform/bitmap.h"

namespace kel {

inline uint32_t image_width(const Cell* c) { return c->data3 & 0xFFFF; }
inline uint32_t image_height(const Cell* c) { return c->data3 >> 16; }
// An image without pixels (no record) has none, whatever its stated size.
inline int64_t image_pixel_count(const Cell* c) { return c->data2 ? int64_t(image_width(c)) * image_height(c) : 0; }

// The bitmap of the image, null for an image without pixels or one whose
// record no longer holds a bitmap.
Bitmap* image_bitmap(const Cell* image);
// The pixel words, decoding a pending source first; null when there are none
// (released). A source that turns out corrupt raises access bad-media.
uint32_t* image_pixels(const Cell* image);

// Writes an image! cell (head 0) over the bitmap, which the record then owns.
// May collect: `cell` must not lie in a series buffer. A null bitmap gives an
// image without pixels of the size given when a side is 0, else 0x0: the
// size and the pixels always agree.
Cell* image_make_at(Cell* cell, std::unique_ptr<Bitmap> bitmap, uint32_t width = 0, uint32_t height = 0);
// A width x height image: every pixel `fill`; sides above 65,535 raise
// out-of-range, a refused allocation internal no-memory; a 0 side gives an
// image without pixels.
Cell* image_make_filled(Cell* cell, int64_t width, int64_t height, uint32_t fill);
// Frees the pixels at once (a temporary image after drawing).
void image_release(Cell* image);

// Pixel words and colour tuples.
uint32_t image_tuple_to_pixel(const Cell* tuple);
Cell* image_pixel_to_tuple(uint32_t pixel, Cell* out);

// The pixels of the whole image as a new binary!: format 0 one byte 255 -
// alpha a pixel, 1 the bytes R, G, B, 2 the bytes B, G, R, A.
Cell* image_extract_data(const Cell* image, int32_t format, Cell* out);
// Writes pixels from a binary! (up to its end or the image's), or sets every
// pixel from a tuple! or integer!; anything else raises invalid-arg.
void image_set_data(Cell* image, const Cell* value, int32_t format);

// The codec entry points the library's codec routines call.
// Encodes into a new binary! (`where` none or binary!) or into the file
// `where` names; an image without pixels raises access bad-media, a
// codec id outside 0-4 prints "Cannot find image encoder" and gives none!.
Cell* image_encode(Cell* image, const Cell* where, int32_t codec, Cell* out);
// A binary! decodes (none! for an unknown signature, access bad-media when
// corrupt); a file! is read and decoded (access cannot-open on failure).
Cell* image_decode(const Cell* source, Cell* out);
// The same from bytes.
Cell* image_decode_bytes(const uint8_t* data, size_t n, Cell* out);

// Places the image onto the quadrilateral that one to four points give
// (`points` a block position, `count` cells of pair! or point2D!), with
// bilinear resampling; `crop` (null: none) a block of offset and size.
// Writes the new image and its box (x, y, width, height; a mirrored axis
// negative) into out; none! when nothing results.
Cell* image_transform(const Cell* image, const Cell* crop, const Cell* points, uint32_t count, Cell* out,
                      int32_t box[4]);
// Pure resampling into a new buffer of the quadrilateral's bounding box
// (p: four x, y pairs, top-left, top-right, bottom-right, bottom-left).
// Empty when the box has no pixels.
struct TransformResult {
    std::unique_ptr<uint32_t[]> pixels;
    int32_t x = 0, y = 0, width = 0, height = 0;
};
TransformResult matrix_transform_image(const uint32_t* pixels, uint32_t width, uint32_t height, const float p[8]);

// Actions shared between the image sources.
Cell* image_copy(Cell* value, Cell* dest, const Cell* part, bool deep, const Cell* types);
Cell* image_change(Cell* series, Cell* value, int32_t part, bool only, int32_t dup);

void image_init();

}  // namespace kel
