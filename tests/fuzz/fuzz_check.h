// The fuzz targets' assertion: prints the failed condition and its line,
// then aborts, so that libFuzzer keeps the input.
#pragma once
#include <cstdio>
#include <cstdlib>

#define check(ok)                                                            \
    do {                                                                     \
        if (!(ok)) {                                                         \
            std::fprintf(stderr, "failed: %s (line %d)\n", #ok, __LINE__); \
            std::abort();                                                    \
        }                                                                    \
    } while (0)
