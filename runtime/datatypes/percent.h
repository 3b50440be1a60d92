// percent!: a float! shown as a percentage. 50% holds 0.5.
//
// Cell: header type 38; data1 0; data2..data3 the double (the fraction, not
// the number of percent), read and written with memcpy, exactly as float!.
// percent! inherits float!'s arithmetic, comparison, conversion, random and
// rounding; only its text is its own.
#pragma once
#include <cstdint>

#include "runtime/core/cell.h"

namespace kel {

inline double percent_get(const Cell* c) { return cell_get_float(c); }
// Writes a whole percent! holding [fraction] into [cell].
inline Cell* percent_set_cell(Cell* cell, double fraction) {
    cell_set(cell, TYPE_PERCENT);
    cell_put_float(cell, fraction);
    return cell;
}
// The result slot becomes that percent!.
void percent_set_result(double fraction);
Cell* percent_push_double(double fraction);
// Appends a percent! at the tail of [block]; valid until the next allocation.
Cell* percent_append_cell(const Cell* block, double fraction);

int32_t percent_form(const Cell* value, Cell* buffer, const Cell* part, int32_t limit);
int32_t percent_mold(const Cell* value, Cell* buffer, bool only, bool all, bool flat, const Cell* part,
                     int32_t limit, int32_t indent);

// Registers percent! (after float!, its parent).
void percent_init();

}  // namespace kel
