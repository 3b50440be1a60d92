// The stepping the draw dialect's ellipses were once painted by, kept as the
// reference the row formulas (gui/draw_raster.h) are checked against: a
// quadrant of radii a and b walked from (-a, 0) to (0, b), each step handed
// to visit(x, y).
#pragma once
#include <cstdint>

namespace kel::test {

template <class Visit> void step_ellipse_quadrant(int64_t a, int64_t b, Visit visit) {
    int64_t x = -a, y = 0, a2 = a * a, b2 = b * b, err = x * (2 * b2 + x) + b2;
    do {
        visit(x, y);
        int64_t e2 = 2 * err;
        if (e2 >= (x * 2 + 1) * b2) err += (++x * 2 + 1) * b2;
        if (e2 <= (y * 2 + 1) * a2) err += (++y * 2 + 1) * a2;
    } while (x <= 0);
    while (y++ < b) visit(0, y);
}

}  // namespace kel::test
