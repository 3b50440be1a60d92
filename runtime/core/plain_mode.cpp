// The plain-mode switch (see plain_mode.h).
#include "runtime/core/plain_mode.h"

#include <cstdlib>
#include <cstring>

namespace kel {

bool g_plain_mode = false;

void plain_mode_init() {
    const char* v = std::getenv("KEL_PLAIN");
    g_plain_mode = v && *v && std::strcmp(v, "0") != 0;
}

}  // namespace kel
