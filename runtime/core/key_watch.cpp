// The log of watched series changed (see key_watch.h).
#include "runtime/core/key_watch.h"

#include <algorithm>
#include <vector>

#include "runtime/core/gc.h"

namespace kel {

namespace {

std::vector<Off> g_log;
uint32_t g_era = 1;
uint32_t g_nodes_cycles = 0;  // node-renumbering collections the log has seen
size_t g_room = size_t(1) << 16;

void begin_era() {
    g_log.clear();
    g_era++;
}

// A collection that renumbered nodes made the logged numbers meaningless.
void follow_collections() {
    if (g_gc.nodes_cycles == g_nodes_cycles) return;
    g_nodes_cycles = g_gc.nodes_cycles;
    begin_era();
}

}  // namespace

uint32_t key_log_era() {
    follow_collections();
    return g_era;
}

size_t key_log_size() {
    follow_collections();
    return g_log.size();
}

Off key_log_at(size_t i) { return g_log[i]; }

void key_log_room(size_t cells) { g_room = std::max(g_room, 2 * cells); }

bool key_changed_since(Off node, uint32_t era, size_t size) {
    if (key_log_era() != era || size > g_log.size()) return true;
    return std::find(g_log.begin() + ptrdiff_t(size), g_log.end(), node) != g_log.end();
}

void key_written(Off node) {
    series_clear_flags(node, SERIES_KEYED);
    follow_collections();
    if (g_log.size() >= g_room) begin_era();
    g_log.push_back(node);
}

}  // namespace kel
