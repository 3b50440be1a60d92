// Where the stepped shapes of the draw dialect fall, in closed form: the
// cells a line or an ellipse covers on one row or at one step, exactly as
// stepping the whole shape from its start would place them. A drawing asks
// only about the rows and columns its surface has, so a shape costs what
// the surface costs, whatever its size, and nothing overflows: the
// products of the ellipse's error terms are compared in 256 bits.
#pragma once
#include <cstdint>

namespace kel {

// Radii past this are drawn at it. A centre lies within 2^53 cells of any
// surface (pairs are 32-bit, point2D! values are held to 4e15), so an
// ellipse with so long a radius covers all that is visible either way.
constexpr int64_t kDrawMaxRadius = int64_t(1) << 60;

// What the midpoint stepping of an ellipse with radii a (columns) and b
// (rows), 0 <= a, b <= kDrawMaxRadius, plots on the rows y above and below
// its centre (0 <= y <= b): the columns lo..hi left of the centre (lo <= hi
// <= 0) and their mirrors -hi..-lo. A fill covers lo..-lo.
struct EllipseRow {
    int64_t lo, hi;
};
EllipseRow ellipse_row(int64_t a, int64_t b, int64_t y);

// The offset along the minor axis at step k (0 <= k <= major) of a stepped
// line whose ends lie `major` steps apart on one axis and `minor` on the
// other (0 <= minor <= major < 2^62): half-way cases round up.
int64_t line_minor_offset(int64_t k, int64_t major, int64_t minor);

// The column at row y of the edge from (xa, ya) to (xb, yb), the fraction
// cut toward xa; xa when the edge is level.
int64_t edge_column(int64_t xa, int64_t ya, int64_t xb, int64_t yb, int64_t y);

}  // namespace kel
