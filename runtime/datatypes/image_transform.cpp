// Placing an image onto a quadrilateral: one to four points make the
// quadrilateral, points given right-to-left or bottom-to-top mirror it, and
// the source is resampled into its bounding box with bilinear interpolation.
//
// Geometry in doubles, pixel bytes in single precision; every float-to-int
// conversion truncates toward zero. A degenerate quadrilateral (an edge of
// length 0, or no area) gives nothing, never a division by zero.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/series.h"

namespace kel {

namespace {

// A plain 2-D vector in doubles; the helpers below give the difference, the z part of the cross
// product, and the length.
struct Vec {
    double x, y;
};
Vec sub(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
double cross(Vec a, Vec b) { return a.x * b.y - a.y * b.x; }
double length(Vec v) { return std::sqrt(v.x * v.x + v.y * v.y); }

// A coordinate box whose origin and size fit 32-bit integers.
bool box_fits(double lo, double hi) {
    // The finiteness checks also turn away NaN and infinite corners. The span limit of 65,536
    // keeps each bounding-box side within the 16-bit sides an image can state.
    return std::isfinite(lo) && std::isfinite(hi) && lo > -2147483648.0 && hi < 2147483647.0 && hi - lo < 65536.0;
}

}  // namespace

// Every output pixel of the bounding box is mapped back into the source through its perpendicular
// distances to the four edges. No homogeneous matrix is built.
TransformResult matrix_transform_image(const uint32_t* pixels, uint32_t width, uint32_t height, const float p[8]) {
    TransformResult r;
    Vec q[4];
    float min_x = FLT_MAX, min_y = FLT_MAX, max_x = -FLT_MAX, max_y = -FLT_MAX;
    for (int k = 0; k < 4; k++) {
        q[k] = {p[2 * k], p[2 * k + 1]};
        min_x = std::min(min_x, p[2 * k]);
        max_x = std::max(max_x, p[2 * k]);
        min_y = std::min(min_y, p[2 * k + 1]);
        max_y = std::max(max_y, p[2 * k + 1]);
    }
    // An empty result, meaning a null pixel buffer and a zero box, is how every refusal here is
    // reported; the caller turns it into none!.
    if (!pixels || width == 0 || height == 0 || !box_fits(min_x, max_x) || !box_fits(min_y, max_y)) return r;
    // Truncation moves a negative fractional corner toward zero, so a minimum of -2.5 gives an
    // origin of -2.
    int32_t x0 = int32_t(min_x), y0 = int32_t(min_y);
    int32_t bw = int32_t(max_x - min_x), bh = int32_t(max_y - min_y);
    // The span is truncated as well: a span of 99.7 gives 99 columns.
    if (bw < 1 || bh < 1 || !bitmap_size_ok(uint32_t(bw), uint32_t(bh))) return r;
    Vec e[4];
    for (int k = 0; k < 4; k++) {
        Vec d = sub(q[(k + 1) % 4], q[k]);
        double len = length(d);
        // Unit edges are needed so that the cross products below are distances in pixels.
        if (!(len > 0)) return r;  // two points coincide
        e[k] = {d.x / len, d.y / len};
    }
    // The allocation is value-initialised, so pixels left outside the quadrilateral stay 0.
    r.pixels.reset(new (std::nothrow) uint32_t[uint64_t(bw) * uint64_t(bh)]());
    if (!r.pixels) return r;
    uint32_t* out = r.pixels.get();
    for (int32_t j = 0; j < bh; j++) {
        for (int32_t i = 0; i < bw; i++) {
            Vec P{double(x0 + i), double(y0 + j)};
            bool outside = false;
            // The corners are taken clockwise on screen (y down). A positive cross product puts P
            // on the outer side of edge k, and P on an edge counts as inside. For the edge
            // (0,0)→(100,0), P=(5,3) gives -300, which is inside.
            for (int k = 0; k < 4 && !outside; k++) outside = cross(sub(P, q[k]), sub(q[(k + 1) % 4], q[k])) > 0;
            if (outside) continue;
            // These are the distances from P to the lines through each edge, in the order top,
            // right, bottom, left.
            double top = std::fabs(cross(sub(P, q[0]), e[0])), right = std::fabs(cross(sub(P, q[1]), e[1]));
            double bottom = std::fabs(cross(sub(P, q[2]), e[2])), left = std::fabs(cross(sub(P, q[3]), e[3]));
            if (!(left + right > 0) || !(top + bottom > 0)) continue;
            // For an upright 100x50 box over a 10x5 source, P=(25,10) gives left 25 and right 75,
            // so u=2.5; top 10 and bottom 40 give v=1.
            double u = left / (left + right) * width, v = top / (top + bottom) * height;
            if (!(u >= 0 && u < width && v >= 0 && v < height)) continue;
            int32_t J = int32_t(u), I = int32_t(v);
            int32_t J1 = J + 1 == int32_t(width) ? J : J + 1, I1 = I + 1 == int32_t(height) ? I : I + 1;
            float fx = std::max(float(u - J), 0.0f), fy = std::max(float(v - I), 0.0f);
            uint32_t s00 = pixels[uint64_t(I) * width + J], s10 = pixels[uint64_t(I) * width + J1];
            uint32_t s01 = pixels[uint64_t(I1) * width + J], s11 = pixels[uint64_t(I1) * width + J1];
            float w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
            uint32_t result = 0;
            // Each of the four bytes is blended on its own, then clamped and truncated.
            for (int shift = 0; shift < 32; shift += 8) {
                float c = w00 * float((s00 >> shift) & 255) + w10 * float((s10 >> shift) & 255) +
                          w01 * float((s01 >> shift) & 255) + w11 * float((s11 >> shift) & 255);
                result |= uint32_t(std::clamp(c, 0.0f, 255.0f)) << shift;
            }
            out[uint64_t(j) * bw + i] = result;
        }
    }
    // The box is filled only on success.
    r.x = x0;
    r.y = y0;
    r.width = bw;
    r.height = bh;
    return r;
}

namespace {

// Only pair! and point2D! give a point; the caller raises invalid-arg on false.
bool point_of(const Cell* c, float* x, float* y) {
    if (c->is(TYPE_PAIR)) {
        *x = float(pair_x(c));
        *y = float(pair_y(c));
        return true;
    }
    if (c->is(TYPE_POINT2D)) {
        *x = point_coord(c, 0);
        *y = point_coord(c, 1);
        return true;
    }
    return false;
}

}  // namespace

Cell* image_transform(const Cell* image, const Cell* crop, const Cell* points, uint32_t count, Cell* out,
                      int32_t box[4]) {
    cell_set(out, TYPE_NONE);
    // More than four points give none! without reading any of them.
    if (count > 4) return out;
    int64_t iw = image_width(image), ih = image_height(image), cx = 0, cy = 0, W = iw, H = ih;
    if (crop) {
        // A crop block: offset and size, clipped to the image.
        const Cell* c = node_cells(crop->data2) + crop->data1;
        if (series_length(crop) < 2 || !c[0].is(TYPE_PAIR) || !c[1].is(TYPE_PAIR))
            error_raise(ErrCat::Script, "invalid-arg", crop);
        cx = std::clamp<int64_t>(pair_x(&c[0]), 0, iw);
        cy = std::clamp<int64_t>(pair_y(&c[0]), 0, ih);
        W = std::clamp<int64_t>(pair_x(&c[1]), 0, iw - cx);
        H = std::clamp<int64_t>(pair_y(&c[1]), 0, ih - cy);
    }
    // The points are zeroed, so a count of 0 places the image at 0x0.
    float a[4][2] = {};
    for (uint32_t k = 0; k < count; k++)
        if (!point_of(&points[k], &a[k][0], &a[k][1])) error_raise(ErrCat::Script, "invalid-arg", &points[k]);
    float q[8];
    auto set = [&q](int k, float x, float y) { q[2 * k] = x, q[2 * k + 1] = y; };
    float fw = float(W), fh = float(H);
    switch (count) {
    case 0: case 1:
        set(0, a[0][0], a[0][1]), set(1, a[0][0] + fw, a[0][1]), set(2, a[0][0] + fw, a[0][1] + fh),
            set(3, a[0][0], a[0][1] + fh);
        break;
    case 2:
        set(0, a[0][0], a[0][1]), set(1, a[1][0], a[0][1]), set(2, a[1][0], a[1][1]), set(3, a[0][0], a[1][1]);
        break;
    // Three points give a parallelogram whose fourth corner is a1 + a2 - a0. For a0 (0,0), a1
    // (10,2) and a2 (1,8), that corner is (11,10).
    case 3:
        set(0, a[0][0], a[0][1]), set(1, a[1][0], a[1][1]), set(2, a[1][0] + a[2][0] - a[0][0], a[1][1] + a[2][1] - a[0][1]),
            set(3, a[2][0], a[2][1]);
        break;
    // Four points are given in the order top-left, top-right, bottom-left, bottom-right, and are
    // reordered into clockwise order.
    default:
        set(0, a[0][0], a[0][1]), set(1, a[1][0], a[1][1]), set(2, a[3][0], a[3][1]), set(3, a[2][0], a[2][1]);
        break;
    }
    // The quadrilateral is reflected about the first point so that the inside test sees clockwise
    // corners. For two points (10,10) and (0,0), the x values 10,0,0,10 become 10,20,20,10, and
    // the box reports a negative width.
    bool mirror_x = q[0] > q[2], mirror_y = q[3] > q[5];
    for (int k = 0; k < 4; k++) {
        if (mirror_x) q[2 * k] = 2 * a[0][0] - q[2 * k];
        if (mirror_y) q[2 * k + 1] = 2 * a[0][1] - q[2 * k + 1];
    }
    // The pixels are fetched only after the points are checked; a released image gives none!.
    const uint32_t* px = image_pixels(image);
    if (!px || W <= 0 || H <= 0) return out;
    std::unique_ptr<uint32_t[]> cropped;
    if (crop) {
        // The crop is copied into a packed W-wide buffer because the resampler takes rows of
        // exactly its width.
        cropped.reset(new (std::nothrow) uint32_t[uint64_t(W) * uint64_t(H)]);
        if (!cropped) error_raise(ErrCat::Internal, "no-memory");
        for (int64_t row = 0; row < H; row++)
            std::memcpy(cropped.get() + row * W, px + (cy + row) * iw + cx, size_t(W) * 4);
        px = cropped.get();
    }
    // A degenerate or oversized quadrilateral, or a refused buffer, gives none! rather than an
    // error.
    TransformResult r = matrix_transform_image(px, uint32_t(W), uint32_t(H), q);
    if (!r.pixels) return out;
    std::unique_ptr<Bitmap> b(new (std::nothrow) Bitmap);
    if (!b) error_raise(ErrCat::Internal, "no-memory");
    b->width = uint32_t(r.width);
    b->height = uint32_t(r.height);
    b->pixels = std::move(r.pixels);
    box[0] = r.x;
    box[1] = r.y;
    box[2] = mirror_x ? -r.width : r.width;
    box[3] = mirror_y ? -r.height : r.height;
    return image_make_at(out, std::move(b));
}

}  // namespace kel
