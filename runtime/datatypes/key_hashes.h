// The hashes of the values a hash table keys on a grid (float!, percent!,
// time!, date!, money!, pair!, the points): see key_hashes.cpp.
#pragma once

namespace kel {

// Installs them as the hash tables' grid seam.
void key_hashes_init();

}  // namespace kel
