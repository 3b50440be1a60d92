// Placing an image onto a quadrilateral: the resampling on plain pixel
// buffers, and the points, crop and mirroring of image_transform.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/pair.h"
#include "runtime/core/memory.h"
#include "runtime/startup.h"

using namespace kel;

namespace {

// A 4x3 source whose pixels all differ.
std::vector<uint32_t> source() {
    std::vector<uint32_t> px(12);
    for (uint32_t i = 0; i < 12; i++) px[i] = bitmap_argb(255, i * 20, 255 - i * 20, i * 7);
    return px;
}

std::vector<uint32_t> pixels_of(const TransformResult& r) {
    return std::vector<uint32_t>(r.pixels.get(), r.pixels.get() + size_t(r.width) * r.height);
}

TEST(ImageTransform, PlacedUnscaledIsTheSource) {
    auto src = source();
    const float q[8] = {10, 20, 14, 20, 14, 23, 10, 23};
    TransformResult r = matrix_transform_image(src.data(), 4, 3, q);
    ASSERT_TRUE(r.pixels);
    EXPECT_EQ(r.x, 10);
    EXPECT_EQ(r.y, 20);
    EXPECT_EQ(r.width, 4);
    EXPECT_EQ(r.height, 3);
    EXPECT_EQ(pixels_of(r), src);
}

TEST(ImageTransform, ScalingInterpolatesBetweenNeighbours) {
    // Two pixels, black and light grey: the widened row runs from one to the
    // other, the last source column held to the right edge.
    uint32_t src[2] = {bitmap_argb(255, 0, 0, 0), bitmap_argb(255, 200, 200, 200)};
    const float q[8] = {0, 0, 4, 0, 4, 1, 0, 1};
    TransformResult r = matrix_transform_image(src, 2, 1, q);
    ASSERT_TRUE(r.pixels);
    ASSERT_EQ(r.width, 4);
    std::vector<uint32_t> red;
    for (uint32_t p : pixels_of(r)) red.push_back((p >> 16) & 255);
    EXPECT_EQ(red, (std::vector<uint32_t>{0, 100, 200, 200}));
    const float q8[8] = {0, 0, 8, 0, 8, 1, 0, 1};
    TransformResult r8 = matrix_transform_image(src, 2, 1, q8);
    std::vector<uint32_t> red8;
    for (uint32_t p : pixels_of(r8)) red8.push_back((p >> 16) & 255);
    EXPECT_EQ(red8, (std::vector<uint32_t>{0, 50, 100, 150, 200, 200, 200, 200}));
    // Between rows: a 1x2 column stretched to 1x4 blends at the middle.
    const float qv[8] = {0, 0, 1, 0, 1, 4, 0, 4};
    uint32_t col[2] = {bitmap_argb(255, 0, 0, 0), bitmap_argb(255, 100, 100, 100)};
    TransformResult rv = matrix_transform_image(col, 1, 2, qv);
    ASSERT_TRUE(rv.pixels);
    EXPECT_EQ((rv.pixels[1] >> 16) & 255, 50u);
}

TEST(ImageTransform, OutsideATrapezoidStaysTransparentBlack) {
    auto src = source();
    const float q[8] = {3, 0, 5, 0, 8, 6, 0, 6};
    TransformResult r = matrix_transform_image(src.data(), 4, 3, q);
    ASSERT_TRUE(r.pixels);
    EXPECT_EQ(r.width, 8);
    EXPECT_EQ(r.pixels[0], 0u);                     // left of the top edge
    EXPECT_EQ(r.pixels[7], 0u);                     // right of it
    EXPECT_NE(r.pixels[5 * 8 + 4] >> 24, 0u);       // inside, near the bottom
}

TEST(ImageTransform, DegenerateShapesGiveNothing) {
    auto src = source();
    const float flat[8] = {0, 0, 8, 0, 8, 0, 0, 0};
    const float point[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    const float line[8] = {0, 0, 4, 4, 4, 4, 0, 0};
    const float huge[8] = {0, 0, 1e30f, 0, 1e30f, 1e30f, 0, 1e30f};
    const float nan[8] = {0, 0, NAN, 0, 4, 4, 0, 4};
    for (const float* q : {flat, point, line, huge, nan}) EXPECT_FALSE(matrix_transform_image(src.data(), 4, 3, q).pixels);
    const float ok[8] = {0, 0, 4, 0, 4, 3, 0, 3};
    EXPECT_FALSE(matrix_transform_image(src.data(), 0, 3, ok).pixels);
}

struct Transformed {
    Cell image{TYPE_NONE, 0, 0, 0};
    int32_t box[4] = {};
};

using Pairs = std::vector<std::pair<int32_t, int32_t>>;

void pairs_block(const Pairs& pairs, Cell* out) {
    cell_set(out, TYPE_BLOCK, 0, alloc_cells(8), 0);
    for (auto [x, y] : pairs) pair_append_cell(out, x, y);
}

// image_transform of the 4x3 source onto the points (and crop: offset, size).
Transformed transform(const Pairs& text, const Pairs* crop_text = nullptr) {
    runtime_boot();
    Cell src{TYPE_NONE, 0, 0, 0}, points{TYPE_NONE, 0, 0, 0}, crop{TYPE_NONE, 0, 0, 0};
    GcRootCell keep_src(&src), keep_points(&points), keep_crop(&crop);
    auto px = source();
    auto b = bitmap_alloc(4, 3);
    std::copy(px.begin(), px.end(), b->pixels.get());
    image_make_at(&src, std::move(b));
    pairs_block(text, &points);
    if (crop_text) pairs_block(*crop_text, &crop);
    Transformed t;
    Cell out{TYPE_NONE, 0, 0, 0};
    GcRootCell keep_out(&out);
    Cell copy = points;
    try {
    image_transform(&src, crop_text ? &crop : nullptr, node_cells(copy.data2) + copy.data1,
                    uint32_t(series_length(&copy)), &out, t.box);
    } catch (const KelThrow& e) { ADD_FAILURE() << e.id; }
    t.image = out;
    return t;
}

std::vector<uint32_t> image_words(const Cell* image) {
    const uint32_t* px = image_pixels(image);
    return px ? std::vector<uint32_t>(px, px + image_pixel_count(image)) : std::vector<uint32_t>{};
}

TEST(ImageTransform, PointsMakeTheQuadrilateralAndMirror) {
    runtime_boot();
    GcEnabledScope no_collection(false);  // the results below are kept in plain cells
    Transformed one = transform({{10, 20}});
    ASSERT_TRUE(one.image.is(TYPE_IMAGE));
    EXPECT_EQ(image_words(&one.image), source());
    EXPECT_EQ(std::vector<int32_t>(one.box, one.box + 4), (std::vector<int32_t>{10, 20, 4, 3}));

    Transformed two = transform({{0, 0}, {8, 6}}), mirrored = transform({{8, 0}, {0, 6}});
    ASSERT_TRUE(two.image.is(TYPE_IMAGE) && mirrored.image.is(TYPE_IMAGE));
    EXPECT_EQ(image_words(&two.image), image_words(&mirrored.image));
    EXPECT_EQ(std::vector<int32_t>(mirrored.box, mirrored.box + 4), (std::vector<int32_t>{8, 0, -8, 6}));
    Transformed up = transform({{0, 6}, {8, 0}});
    EXPECT_EQ(up.box[3], -6);

    // Three points: a parallelogram; four: any convex quadrilateral.
    EXPECT_TRUE(transform({{0, 0}, {4, 0}, {0, 3}}).image.is(TYPE_IMAGE));
    EXPECT_TRUE(transform({{0, 0}, {4, 0}, {0, 3}, {4, 3}}).image.is(TYPE_IMAGE));
    EXPECT_TRUE(transform({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}).image.is(TYPE_NONE));

    // A crop takes its rectangle first: the 2x1 block at 1x1.
    Pairs crop = {{1, 1}, {2, 1}};
    Transformed cropped = transform({{0, 0}}, &crop);
    auto src = source();
    EXPECT_EQ(image_words(&cropped.image), (std::vector<uint32_t>{src[5], src[6]}));
}

}  // namespace
