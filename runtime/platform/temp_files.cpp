// The registry of temporary files (see temp_files.h).
#include "runtime/platform/temp_files.h"

#include <limits.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace kel {

namespace {

// A slot's life: Free -> Filling (its owner writes the name) -> Held ->
// Free again when given back, or Taken by the signal path, which then owns
// the name and never gives it back.
enum SlotState : int { Free, Filling, Held, Taken };

struct Slot {
    std::atomic<int> state{Free};
    int dir_fd = -1;
    char name[NAME_MAX + 1];
};

// One write replaces one file at a time; a few slots leave room for
// writers on other threads.
constexpr int kSlots = 8;
Slot g_slots[kSlots];

static_assert(std::atomic<int>::is_always_lock_free, "the signal path needs lock-free slots");

}  // namespace

int temp_files_add(int dir_fd, const std::string& name) {
    if (name.size() > NAME_MAX) return -1;
    for (int i = 0; i < kSlots; i++) {
        int free = Free;
        if (!g_slots[i].state.compare_exchange_strong(free, Filling)) continue;
        g_slots[i].dir_fd = dir_fd;
        std::memcpy(g_slots[i].name, name.c_str(), name.size() + 1);
        g_slots[i].state.store(Held, std::memory_order_release);
        return i;
    }
    return -1;
}

bool temp_files_drop(int slot) {
    if (slot < 0 || slot >= kSlots) return true;
    int held = Held;
    return g_slots[slot].state.compare_exchange_strong(held, Free);
}

void temp_files_remove_all() {
    for (Slot& s : g_slots) {
        int held = Held;
        if (s.state.compare_exchange_strong(held, Taken, std::memory_order_acquire)) unlinkat(s.dir_fd, s.name, 0);
    }
}

}  // namespace kel
