// Closed forms of the stepped lines and ellipses (see draw_raster.h).
//
// The ellipse. The midpoint stepping walks one quadrant from (-a, 0) to
// (0, b) keeping err = F(x + 1, y + 1), where
// F(u, v) = b^2 u^2 + a^2 v^2 - a^2 b^2. From (x, y) it steps x when
// F(x + 1, y + 1) + F(x, y + 1) >= 0 ("x may move") and y when
// F(x + 1, y + 1) + F(x + 1, y) <= 0 ("y may move"), both in one step when
// both hold; for x < 0 one of them always does. So the walk leaves row y
// at the first column where y may move, and leaves column x at the first
// row where x may move. Each rule alone bounds the column at which the
// walk leaves row y:
//   by rows:    -1 - m, m the largest with
//               2 b^2 m^2 <= a^2 (2 b^2 - 2 y^2 - 2 y - 1)
//               (0 when the right side is negative);
//   by columns: the leftmost column that x may not yet leave at row y - 1:
//               -(s + 1) / 2, s the largest with
//               b^2 (s^2 + 1) < 4 a^2 (b^2 - y^2)
//               (0 when there is none; -a on row 0).
// The walk leaves the row at the larger of the two (hi), and enters row
// y + 1 at hi, or at hi + 1 when x may move there too (lo). This was
// checked against the stepping itself for every pair of radii up to 70,
// thousands of random ones up to 20000 and a few near 10^5 (the draw fuzz
// target goes on checking it); rows past the stepping's end (the vertical
// run to b) come out as 0..0 like the rest.
//
// Every term is a product of two factors below 2^123 when the radii are at
// most 2^60, so the comparisons multiply out to 256 bits.
//
// The line. Stepping from one end, the major axis moves every step and the
// minor one by the rounded share of the way:
// floor((2 k minor + major) / (2 major)), the same for every pair of ends.
#include "gui/draw_raster.h"

#include <algorithm>
#include <cmath>

namespace kel {

namespace {

__extension__ typedef unsigned __int128 u128;
__extension__ typedef __int128 i128;

// p*q against r*s, exactly: -1, 0 or 1.
int compare_products(u128 p, u128 q, u128 r, u128 s) {
    struct Wide {
        uint64_t limb[4] = {};  // least significant first
    };
    auto multiply = [](u128 x, u128 y) {
        const uint64_t a[2] = {static_cast<uint64_t>(x), static_cast<uint64_t>(x >> 64)};
        const uint64_t b[2] = {static_cast<uint64_t>(y), static_cast<uint64_t>(y >> 64)};
        Wide w;
        for (int i = 0; i < 2; i++) {
            u128 carry = 0;
            for (int j = 0; j < 2; j++) {
                u128 t = static_cast<u128>(a[i]) * b[j] + w.limb[i + j] + carry;
                w.limb[i + j] = static_cast<uint64_t>(t);
                carry = t >> 64;
            }
            w.limb[i + 2] = static_cast<uint64_t>(carry);
        }
        return w;
    };
    Wide left = multiply(p, q), right = multiply(r, s);
    for (int i = 3; i >= 0; i--)
        if (left.limb[i] != right.limb[i]) return left.limb[i] < right.limb[i] ? -1 : 1;
    return 0;
}

u128 square(int64_t v) { return static_cast<u128>(static_cast<i128>(v) * v); }

// The largest n in [0, limit] for which `holds` is true, given that it
// holds at 0 and, once false, stays false. A floating-point `guess` near
// the answer narrows the search to a few steps when it brackets it; a poor
// one only costs the full search.
template <class Holds> int64_t largest(int64_t limit, long double guess, Holds holds) {
    int64_t lo = 0, hi = limit;
    if (guess >= 0 && guess <= static_cast<long double>(limit)) {
        int64_t g = static_cast<int64_t>(guess), slack = 2 + (g >> 50);
        int64_t below = std::max<int64_t>(g - slack, 0), above = std::min(g + slack, limit);
        if (holds(below)) lo = below;
        if (above < limit && !holds(above + 1)) hi = above;
    }
    while (lo < hi) {
        int64_t mid = lo + (hi - lo + 1) / 2;
        if (holds(mid))
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

// The column at which the walk leaves row y (the header's design note).
int64_t row_exit(int64_t a, int64_t b, int64_t y) {
    const u128 a2 = square(a), b2 = square(b);
    // b^2 - y^2, exact, and as a float for the guesses.
    const u128 reach = static_cast<u128>(b - y) * static_cast<u128>(b + y);
    const long double ratio = b > 0 ? static_cast<long double>(a) / b : 0, span = static_cast<long double>(reach);
    int64_t by_rows = 0;
    const u128 rise = 2 * static_cast<u128>(y) + 1;
    if (2 * reach > rise) {
        const u128 room = 2 * reach - rise;
        auto holds = [&](int64_t m) { return compare_products(2 * b2, square(m), a2, room) <= 0; };
        by_rows = -1 - largest(a, ratio * sqrtl(span - y - 0.5L), holds);
    }
    int64_t by_columns = -a;
    if (y > 0) {
        auto holds = [&](int64_t s) { return compare_products(b2, square(s) + 1, 4 * a2, reach) < 0; };
        by_columns = holds(0) ? -std::min((largest(2 * a, 2 * ratio * sqrtl(span), holds) + 1) / 2, a) : 0;
    }
    return std::max(by_rows, by_columns);
}

// Whether x may move from (x, y - 1): b^2((x+1)^2 + x^2) >= 2a^2(b^2 - y^2).
bool column_may_move(int64_t a, int64_t b, int64_t x, int64_t y) {
    return compare_products(square(b), square(x + 1) + square(x), 2 * square(a), square(b) - square(y)) >= 0;
}

}  // namespace

EllipseRow ellipse_row(int64_t a, int64_t b, int64_t y) {
    int64_t hi = row_exit(a, b, y);
    if (y == 0) return EllipseRow{-a, hi};
    int64_t below = row_exit(a, b, y - 1);
    int64_t lo = std::min<int64_t>(0, below + (column_may_move(a, b, below, y) ? 1 : 0));
    return EllipseRow{lo, hi};
}

int64_t line_minor_offset(int64_t k, int64_t major, int64_t minor) {
    if (major == 0) return 0;
    return static_cast<int64_t>((2 * static_cast<i128>(k) * minor + major) / (2 * static_cast<i128>(major)));
}

int64_t edge_column(int64_t xa, int64_t ya, int64_t xb, int64_t yb, int64_t y) {
    if (yb == ya) return xa;
    return xa + static_cast<int64_t>(static_cast<i128>(xb - xa) * (y - ya) / (yb - ya));
}

}  // namespace kel
