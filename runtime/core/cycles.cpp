// The cycle stack and the /dup pattern fill.
#include "runtime/core/cycles.h"

#include <algorithm>
#include <cstring>

#include "runtime/datatypes/string.h"
#include "runtime/core/error.h"
#include "runtime/platform/terminal.h"

namespace kel {

CycleStack g_cycles = {};

// The node is stored before the check, so the push that makes top 1000 is the one that empties the
// stack and raises.
void cycles_push(Off node) {
    g_cycles.entries[g_cycles.top++] = node;
    if (g_cycles.top >= kCycleCapacity) {
        cycles_reset();
        error_raise(ErrCat::Internal, "too-deep");
    }
}

// An extra pop on an empty stack does nothing.
void cycles_pop() {
    if (g_cycles.top > 0) g_cycles.top--;
}

void cycles_drop(uint32_t n) { g_cycles.top = n > g_cycles.top ? 0 : g_cycles.top - n; }

void cycles_reset() { g_cycles.top = g_cycles.base = 0; }

// Only entries from base up count, so the series of walks set apart by CycleWalkApart are no
// cycles here.
bool cycles_find(Off node) {
    for (uint32_t i = g_cycles.base; i < g_cycles.top; i++)
        if (g_cycles.entries[i] == node) return true;
    return false;
}

// With only second on the stack, a is false and b true, so the answer is 1.
int32_t cycles_compare_order(Off first, Off second) {
    bool a = cycles_find(first), b = cycles_find(second);
    if (!a && !b) return 2;
    return a == b ? 0 : a ? -1 : 1;
}

bool cycles_mold_marker(const Cell* value, Cell* buffer, int32_t& limit, bool mold) {
    uint32_t type = value->type();
    bool object = type == TYPE_OBJECT || type == TYPE_ERROR || type == TYPE_PORT;
    // Objects, errors and ports are looked up by their context node in data1, every other type by
    // its series node in data2.
    if (!cycles_find(object ? value->data1 : value->data2)) return false;
    const char* marker = "...";
    if (mold) {
        switch (type) {
        case TYPE_BLOCK: case TYPE_HASH: marker = "[...]"; break;
        case TYPE_PAREN: marker = "(...)"; break;
        case TYPE_MAP: marker = "#[...]"; break;
        case TYPE_OBJECT: marker = "make object! [...]"; break;
        default: break;
        }
    }
    size_t n = std::strlen(marker);
    string_append_ascii(buffer, marker, n);
    limit -= static_cast<int32_t>(n);
    return true;
}

int32_t mold_indent(Cell* buffer, int32_t n, int32_t limit) {
    for (int32_t i = 0; i < n; i++) string_append_ascii(buffer, "    ", 4);
    return n > 0 ? limit - 4 * n : limit;
}

// The first unit bytes must already hold the pattern; each copy doubles the filled part from the
// bytes before it, so source and destination never overlap. For unit 3 and count 5 (15 bytes) the
// copies fill 6, then 12 bytes, and the last copies the remaining 3.
uint8_t* memory_fill_pattern(uint8_t* dst, uint32_t unit, uint32_t count) {
    uint64_t total = uint64_t(unit) * count;
    if (total == 0) return dst;
    uint64_t filled = unit;
    while (filled * 2 <= total) {
        std::memcpy(dst + filled, dst, filled);
        filled *= 2;
    }
    std::memcpy(dst + filled, dst, total - filled);
    return dst + total;
}

bool memory_fill_pattern_or_halt(uint8_t* dst, uint32_t unit, uint32_t count) {
    uint64_t total = uint64_t(unit) * count;
    if (total == 0) return true;
    // The run doubles up to a slice; then it is copied whole (a whole
    // number of patterns, so every copy lands in step), asking after each.
    uint64_t run = unit;
    // The run stays unit times a power of two, so each whole copy below starts on a pattern
    // boundary; doubling stops once the run reaches a slice or would pass the total.
    for (; run < kTerminalHaltSlice && run * 2 <= total; run *= 2) std::memcpy(dst + run, dst, run);
    for (uint64_t filled = run; filled < total;) {
        uint64_t step = std::min(run, total - filled);
        std::memcpy(dst + filled, dst, step);
        filled += step;
        // No halt is asked after the final copy, so a fill that finished answers true.
        if (filled < total && terminal_halt_due()) return false;
    }
    return true;
}

}  // namespace kel
