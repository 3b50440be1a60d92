// The hashes of the values a hash table keys on a grid (float!, percent!,
// time!, date!, money!, pair!, the points): see key_hashes.cpp. And how a
// table's key test takes a key holding a NaN.
#pragma once

#include <cstdint>

#include "runtime/core/cell.h"

namespace kel {

// Whether the value is a NaN, or a point with a NaN coordinate.
bool key_holds_nan(const Cell* key);

// The operator a hash table's key test asks the comparison under `op`. A
// NaN is not equal? to a NaN, but find's equality matches a NaN with a NaN
// (a point coordinate by coordinate): under equal? a key holding a NaN is
// tested by find's equality, or each such key would be one of its own that
// no lookup finds (a map! would gather them, unique keep them all).
uint32_t key_test_operator(const Cell* key, uint32_t op);

// Whether the stored key is the key holding a NaN under strict-equal?, a NaN
// matching a NaN: the key a map!'s case-exact lookups and remove/key find.
bool key_same_but_nan(const Cell* stored, const Cell* key);

// Installs them as the hash tables' grid seam.
void key_hashes_init();

}  // namespace kel
