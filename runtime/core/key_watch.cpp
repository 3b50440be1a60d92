// The log of watched series changed (see key_watch.h).
#include "runtime/core/key_watch.h"

#include <algorithm>
#include <vector>

namespace kel {

namespace {

std::vector<Off> g_log;
uint32_t g_era = 1;
size_t g_room = size_t(1) << 16;

}  // namespace

uint32_t key_log_era() { return g_era; }
size_t key_log_size() { return g_log.size(); }
Off key_log_at(size_t i) { return g_log[i]; }
void key_log_room(size_t cells) { g_room = std::max(g_room, 2 * cells); }

void key_written(Off node) {
    node_buffer_raw(node)->flags &= ~SERIES_KEYED;
    if (g_log.size() >= g_room) {
        g_log.clear();
        g_era++;
    }
    g_log.push_back(node);
}

}  // namespace kel
