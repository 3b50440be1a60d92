// Fuzz target for the text-mode backend's input parser: any bytes, arriving
// in polls of any sizes, are parsed without a crash or a read outside the
// buffer; every record is a key or a mouse event of a known kind; a poll
// that consumes everything leaves the buffer empty, and one that does not
// keeps the unfinished item at its front.
//
// The first byte of the input gives the poll size (1 to 16 bytes).
#include <cstdint>
#include <vector>

#include "gui/tui_input.h"
#include "tests/fuzz/fuzz_check.h"

using namespace kel;

namespace {

void record(const TuiInputRecord& r) {
    uint32_t type = static_cast<uint32_t>(r.type);
    check(type == 0 || (type >= EVT_DOWN && type <= EVT_ALT_UP) || type == EVT_OVER || type == EVT_WHEEL);
    if (r.type == 0) check(r.code != 0 && r.code <= 0x10FFFF && r.code >= -42);
    if (r.type == EVT_WHEEL) check(r.amount == 1.0f || r.amount == -1.0f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t poll = 1 + data[0] % 16;
    tui_input_clear();
    g_tui_input.last_button_state = 1;
    g_tui_input.sink = record;
    for (size_t at = 1; at < size; at += poll) {
        size_t n = size - at < poll ? size - at : poll;
        tui_input_append(data + at, n);
        if (tui_process_input()) {
            check(g_tui_input.buffer.empty() && g_tui_input.pos == 0);
        } else {
            check(g_tui_input.incomplete && g_tui_input.pos == 0 && !g_tui_input.buffer.empty());
        }
    }
    // What is left is one unfinished item; a last poll of nothing more
    // keeps it (or finishes a lone Escape).
    tui_process_input();
    return 0;
}
