// image!: copy (whole, from the head, or a rectangle) and change (a pixel at
// the head, or another image pasted there).
#include <algorithm>
#include <cstring>

#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/scalar_support.h"
#include "runtime/datatypes/series.h"
#include "runtime/core/symbols.h"

namespace kel {

namespace {

// The column and row of a position (clamped into the image).
void position_xy(const Cell* image, int64_t pos, int64_t* x, int64_t* y) {
    int64_t w = image_width(image), count = image_pixel_count(image);
    pos = std::clamp<int64_t>(pos, 0, count);
    *x = w ? pos % w : 0;
    *y = w ? pos / w : 0;
}

// A copy of the rectangle into `dest`, clipped to the image the way a
// start inside it is clipped: a start on or past the last row or column
// leaves a side of 0, which gives an image without pixels of that size. The
// result never states pixels it lacks: an image whose pixels were released
// clips to nothing (0x0).
Cell* copy_rect(const Cell* image, int64_t x, int64_t y, int64_t w, int64_t h, Cell* dest) {
    Cell out{TYPE_NONE, 0, 0, 0};
    GcRootCell keep(&out);
    Bitmap* b = image_bitmap(image);
    int64_t width = image_width(image), height = image_height(image);
    if (!(b && image_pixels(image)) && width && height) width = height = 0;  // released
    w = std::clamp<int64_t>(w, 0, std::max<int64_t>(width - x, 0));
    h = std::clamp<int64_t>(h, 0, std::max<int64_t>(height - y, 0));
    if (w > 0 && h > 0) {
        std::unique_ptr<Bitmap> copy = bitmap_copy_rect(*b, uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h));
        if (!copy) error_raise(ErrCat::Internal, "no-memory");
        image_make_at(&out, std::move(copy));
    } else {
        image_make_at(&out, nullptr, uint32_t(w), uint32_t(h));
    }
    return copy_cell(&out, dest);
}

}  // namespace

Cell* image_copy(Cell* value, Cell* dest, const Cell* part, bool, const Cell*) {
    int64_t head = static_cast<int32_t>(value->data1), x, y;
    position_xy(value, head, &x, &y);
    int64_t w = image_width(value), h = image_height(value);
    if (!part) {
        if (head <= 0) return copy_rect(value, 0, 0, w, h, dest);
        return copy_rect(value, x, y, w - x, h - y, dest);
    }
    if (part->is(TYPE_PAIR)) return copy_rect(value, x, y, pair_x(part), pair_y(part), dest);
    if (part->is(TYPE_IMAGE) && part->data2 == value->data2) {
        int64_t x2, y2;
        position_xy(part, static_cast<int32_t>(part->data1), &x2, &y2);
        return copy_rect(value, std::min(x, x2), std::min(y, y2), std::abs(x2 - x), std::abs(y2 - y), dest);
    }
    if (part->is(TYPE_INTEGER)) error_raise(ErrCat::Internal, "not-done");
    raise_invalid_refine(g_refinements.part, part);
}

Cell* image_change(Cell* series, Cell* value, int32_t part, bool, int32_t dup) {
    if (part >= 0 || dup != 1) error_raise(ErrCat::Internal, "not-done");
    if (!value->is(TYPE_TUPLE) && !value->is(TYPE_IMAGE)) raise_invalid_type(value->type());
    int64_t head = static_cast<int32_t>(series->data1), count = image_pixel_count(series);
    if (head < 0 || head >= count || !image_pixels(series)) return series;
    bool owned = owner_before(series, OwnerEvent::Change, value, int32_t(head), 1);
    uint32_t* px = image_pixels(series);
    if (!px) return series;
    if (value->is(TYPE_TUPLE)) {
        px[head] = image_tuple_to_pixel(value);
        series->data1 = uint32_t(head + 1);
    } else {
        // Pasted at the head's column and row, clipped at the right and
        // bottom edges; the head moves past the pasted rectangle's last row.
        int64_t w = image_width(series), h = image_height(series), x, y;
        position_xy(series, head, &x, &y);
        const uint32_t* src = image_pixels(value);
        int64_t sw = src ? image_width(value) : 0, sh = src ? image_height(value) : 0;
        int64_t cw = std::min(sw, w - x), ch = std::min(sh, h - y);
        for (int64_t row = 0; row < ch; row++)
            std::memmove(px + (y + row) * w + x, src + row * sw, size_t(cw) * 4);
        if (ch > 0) series->data1 = uint32_t((y + ch - 1) * w + std::min(x + cw, w));
    }
    if (owned) owner_after(series, OwnerEvent::Changed, value, int32_t(head), 1);
    return series;
}

}  // namespace kel
