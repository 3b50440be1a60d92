// Running a peer's program for the benchmarks that compare against another
// interpreter: the script is written to a file, run, and the first line it
// prints read back as a number (the peer's own timing, in seconds).
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kel::bench {

// Writes `script` to `path`, runs `interpreter path` and returns the number
// on the first line of its output; 0 when the peer cannot be run.
inline double peer_seconds(const std::string& interpreter, const std::string& path, const std::string& script) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return 0;
    std::fputs(script.c_str(), f);
    std::fclose(f);
    FILE* pipe = popen((interpreter + " " + path).c_str(), "r");
    if (!pipe) return 0;
    char line[128] = {};
    if (!std::fgets(line, sizeof line, pipe)) line[0] = 0;
    pclose(pipe);
    return std::strtod(line, nullptr);
}

}  // namespace kel::bench
