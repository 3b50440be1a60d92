// Fuzz target for the escape interpreter on the in-memory console: any text
// of any unit width must run without a crash or a read past its end; the
// cursor stays inside the buffer, the buffer keeps its size, and text
// without ESC reaches the console unit for unit.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/platform/console_model.h"

using namespace kel;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    static const uint32_t kUnits[] = {1, 2, 4};
    uint32_t unit = kUnits[data[0] % 3];
    bool line = data[0] & 4;
    ConsoleModel con = console_model_make(1 + data[1] % 9, 1 + data[2] % 6, static_cast<uint16_t>(data[0] << 8 | data[1]));
    con.cursor = console_pack(data[2] % con.width, data[1] % con.height);
    // An exact copy, so that the sanitizer sees any read past the end.
    std::vector<uint8_t> text(data + 3, data + size);
    uint32_t bytes = static_cast<uint32_t>(text.size() - text.size() % unit);
    if (unit == 4) {
        for (uint32_t i = 0; i + 4 <= bytes; i += 4) text[i + 2] &= 0x10, text[i + 3] = 0;  // code points up to 0x10FFFF
        console_write_ucs4(con, text.data(), bytes, line);
    } else {
        console_write_ansi(con, text.data(), bytes, unit, line);
    }
    check(console_column(con.cursor) < con.width && console_row(con.cursor) < con.height);
    check(con.chars.size() == size_t(con.width) * size_t(con.height) && con.attrs.size() == con.chars.size());
    if (unit != 4) {
        std::vector<uint16_t> units;
        bool esc = false;
        for (uint32_t i = 0; i < bytes / unit; i++) {
            uint16_t u = unit == 1 ? text[i] : static_cast<uint16_t>(text[2 * i] | text[2 * i + 1] << 8);
            esc |= u == 0x1B;
            units.push_back(u);
        }
        if (line) units.insert(units.end(), {'\r', '\n'});
        if (!esc) check(con.transcript == units);
    }
    return 0;
}
