// What a hash table hashes of the values it keys on a grid (cell.h,
// KeyedBy::grid): their equality has a tolerance or a part that does not
// count, so it is not transitive and no hash gives equal values one bucket.
// Each such value hashes by a cell of a grid wider than its tolerance, and a
// lookup also probes the neighbouring cells that an equal value may lie in:
//  - float!, percent!, time!: the grid of float_almost_equal_q (float.cpp);
//  - date!: its instant in seconds, whatever its zone or time flag, with
//    the lines at half seconds;
//  - money!: its sign and amount, since $1 equals USD$1 and EUR$1;
//  - pair!, point2D!, point3D!: each coordinate as a float32 on the grid of
//    float_almost_equal_q32 (a pair equals the point it makes).
// The own cell comes first: it is where an insertion puts the value.
#include "runtime/datatypes/key_hashes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "runtime/core/hashtable.h"
#include "runtime/core/murmur.h"
#include "runtime/datatypes/date.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/money.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/point.h"

namespace kel {

namespace {

// A hash of grid cells: a MurmurHash3 round for each half of each cell.
uint32_t cells_hash(const int64_t* cells, uint32_t n) {
    uint32_t h = kHashSeed;
    for (uint32_t i = 0; i < n; i++) {
        h = murmur3_round(h, static_cast<uint32_t>(cells[i]));
        h = murmur3_round(h, static_cast<uint32_t>(static_cast<uint64_t>(cells[i]) >> 32));
    }
    return murmur3_finish(h, 8 * n);
}

uint32_t cell_hashes(const int64_t* cells, uint32_t n, uint32_t* out) {
    for (uint32_t i = 0; i < n; i++) out[i] = cells_hash(&cells[i], 1);
    return n;
}

// The instant in whole seconds from day 0 with the cell lines at half
// seconds, so that a date without a time, or with whole seconds, sits
// mid-cell; the neighbouring cell when the instant lies within a
// microsecond of a line. Two dates compare equal only within a few tenths of
// a nanosecond (ten units in the last place of a time below two days), far
// inside that margin.
uint32_t date_cells(const Cell* date, int64_t out[2]) {
    constexpr double kMargin = 1e-6;
    double t = date_time_of(date);
    if (!std::isfinite(t)) t = 0;  // no operation makes such a time
    double half = t + 0.5, whole = std::floor(half), within = half - whole;
    int64_t seconds = int64_t(date_to_days(date->data1)) * 86400 + static_cast<int64_t>(std::clamp(whole, -1e15, 1e15));
    out[0] = seconds;
    if (within < kMargin) out[1] = seconds - 1;
    else if (within > 1 - kMargin) out[1] = seconds + 1;
    else return 1;
    return 2;
}

uint32_t money_hash(const Cell* money) {
    MoneyValue v = money_value_of(money);
    uint8_t bytes[kMoneyAmountBytes + 1];
    bytes[0] = v.negative;
    std::memcpy(bytes + 1, v.amount.bytes, kMoneyAmountBytes);
    return hashtable_hash_bytes(bytes, sizeof bytes);
}

// Every combination of the coordinates' cells, the own cells' first: at
// most two cells a coordinate, so at most eight hashes.
uint32_t coordinate_hashes(const float* coords, uint32_t dims, uint32_t* out, bool neighbours) {
    int64_t cells[3][2];
    uint32_t counts[3];
    uint32_t total = 1;
    for (uint32_t i = 0; i < dims; i++) {
        if (neighbours) {
            counts[i] = float_grid_cells32(coords[i], cells[i]);
        } else {
            cells[i][0] = float_grid_cell32(coords[i]);
            counts[i] = 1;
        }
        total *= counts[i];
    }
    for (uint32_t k = 0; k < total; k++) {
        int64_t pick[3];
        for (uint32_t i = 0, rest = k; i < dims; i++) {
            pick[i] = cells[i][rest & (counts[i] - 1)];  // counts are 1 or 2
            rest >>= counts[i] - 1;
        }
        out[k] = cells_hash(pick, dims);
    }
    return total;
}

uint32_t grid_hashes(const Cell* key, uint32_t* out, bool neighbours) {
    int64_t cells[2];
    switch (key->type()) {
    case TYPE_FLOAT:
    case TYPE_PERCENT:
    case TYPE_TIME: {
        double d = cell_get_float(key);
        if (!neighbours) {
            cells[0] = float_grid_cell(d);
            return cell_hashes(cells, 1, out);
        }
        return cell_hashes(cells, float_grid_cells(d, cells), out);
    }
    case TYPE_DATE: {
        uint32_t n = date_cells(key, cells);
        return cell_hashes(cells, neighbours ? n : 1, out);
    }
    case TYPE_MONEY: out[0] = money_hash(key); return 1;
    case TYPE_PAIR: {
        const float coords[2] = {static_cast<float>(pair_x(key)), static_cast<float>(pair_y(key))};
        return coordinate_hashes(coords, 2, out, neighbours);
    }
    case TYPE_POINT2D:
    case TYPE_POINT3D: {
        float coords[3];
        for (uint32_t i = 0; i < point_count(key); i++) coords[i] = point_coord(key, i);
        return coordinate_hashes(coords, point_count(key), out, neighbours);
    }
    default: return hash_default_grid_hashes(key, out, neighbours);
    }
}

}  // namespace

bool key_holds_nan(const Cell* key) {
    switch (key->type()) {
    case TYPE_FLOAT:
    case TYPE_PERCENT:
    case TYPE_TIME: return std::isnan(cell_get_float(key));
    case TYPE_POINT2D:
    case TYPE_POINT3D:
        for (uint32_t i = 0; i < point_count(key); i++)
            if (std::isnan(point_coord(key, i))) return true;
        return false;
    default: return false;
    }
}

uint32_t key_test_operator(const Cell* key, uint32_t op) {
    return op == HASH_EQUAL && key_holds_nan(key) ? HASH_FIND : op;
}

bool key_same_but_nan(const Cell* stored, const Cell* key) {
    if (stored->type() != key->type()) return false;
    auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    switch (key->type()) {
    case TYPE_FLOAT:
    case TYPE_PERCENT:
    case TYPE_TIME: return same(cell_get_float(stored), cell_get_float(key));
    case TYPE_POINT2D:
    case TYPE_POINT3D:
        for (uint32_t i = 0; i < point_count(key); i++)
            if (!same(point_coord(stored, i), point_coord(key, i))) return false;
        return true;
    default: return false;
    }
}

void key_hashes_init() { g_hash_seams.grid_hashes = grid_hashes; }

}  // namespace kel
