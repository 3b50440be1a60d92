// What the program knows of its own build: the version, the commit it was
// built from and when it was built (system/version, system/build).
#pragma once
#include <cstdint>

namespace kel {

struct BuildInfo {
    const char* version;      // "0.1.0"
    const char* branch;       // the branch built, "" when unknown
    const char* tag;          // the last tag before the commit, "" when none
    int32_t ahead;            // commits since that tag (or since the start)
    int64_t commit_time;      // the commit's time, seconds since 1970 (0: unknown)
    const char* commit;       // 40 hexadecimal digits (zeros when unknown)
    const char* message;      // the commit's subject line
    int64_t build_time;       // the build's time, seconds since 1970
};

const BuildInfo& build_info();

}  // namespace kel
