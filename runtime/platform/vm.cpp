// The arena: a PROT_NONE reservation of up to 4 GiB with a first-fit page
// allocator.
//
// Free runs are kept by address so neighbours merge on release. Blocks are
// page-granular; the arena's first page and its last 64 KiB are never handed
// out, so offset 0 stays invalid and `offset + size` never wraps past 2^32.
//
// An address-space limit (RLIMIT_AS) counts every mapping, reserved or not:
// under one the arena and the interpreter's stack are sized by the room the
// limit leaves, so that the program starts and raises no-memory only for
// what does not fit.
#include "runtime/platform/vm.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>

namespace kel {

uint8_t* g_arena_base = nullptr;

namespace {

constexpr uint64_t kArenaMaxBytes = 1ull << 32;
constexpr uint64_t kArenaMinBytes = uint64_t(32) << 20;  // below this nothing useful runs
constexpr uint64_t kArenaFirst = kPageSize;
constexpr uint64_t kArenaGuard = 65536;
constexpr uint64_t kStackMinBytes = uint64_t(8) << 20;

std::map<uint64_t, uint64_t> free_runs;           // offset -> bytes
std::unordered_map<uint32_t, uint64_t> used_blocks;  // offset -> bytes
uint64_t committed = 0;
constexpr uint64_t kHugeAdviceBytes = uint64_t(4) << 20;
uint64_t limit = 0;
uint64_t limit_refusals = 0;

// The bytes of whole pages a block of `bytes` takes: a page at least.
uint64_t pages_for(uint32_t bytes) {
    return std::max<uint64_t>(kPageSize, (uint64_t(bytes) + kPageSize - 1) / kPageSize * kPageSize);
}

// The address space the limit leaves: the limit less what is mapped now;
// UINT64_MAX without a limit.
uint64_t address_room() {
    struct rlimit lim;
    if (getrlimit(RLIMIT_AS, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    uint64_t mapped = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        unsigned long pages = 0;
        if (std::fscanf(f, "%lu", &pages) == 1) mapped = uint64_t(pages) * uint64_t(sysconf(_SC_PAGESIZE));
        std::fclose(f);
    }
    return lim.rlim_cur > mapped ? lim.rlim_cur - mapped : 0;
}

}  // namespace

void platform_vm_init() {
    if (g_arena_base) return;
    uint64_t room = address_room();
    uint64_t want = room == UINT64_MAX ? kArenaMaxBytes : std::min(kArenaMaxBytes, room / 4 * 3);
    want = want / kPageSize * kPageSize;
    // Another mapping may take room between the look and the reservation:
    // a smaller arena is tried before giving up.
    void* p = MAP_FAILED;
    for (; want >= kArenaMinBytes; want = want / 2 / kPageSize * kPageSize) {
        p = mmap(nullptr, want, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p != MAP_FAILED) break;
    }
    if (p == MAP_FAILED) {
        static const char msg[] = "*** Runtime Error 94: out of memory\n";
        (void)!write(2, msg, sizeof msg - 1);
        std::_Exit(94);
    }
    g_arena_base = static_cast<uint8_t*>(p);
    free_runs.emplace(kArenaFirst, want - kArenaGuard - kArenaFirst);
}

uint64_t platform_stack_bytes(uint64_t wanted) {
    uint64_t room = address_room();
    if (room == UINT64_MAX) return wanted;
    mallopt(M_ARENA_MAX, 1);
    return std::min(wanted, std::max(kStackMinBytes, room / 8 / kPageSize * kPageSize));
}

void platform_vm_set_limit(uint64_t bytes) { limit = bytes; }
uint64_t platform_vm_committed() { return committed; }
uint64_t platform_vm_limit_refusals() { return limit_refusals; }

Off platform_virtual_alloc(uint32_t bytes, bool /*executable*/) {
    platform_vm_init();
    uint64_t size = pages_for(bytes);
    if (limit && committed + size > limit) {
        limit_refusals++;
        throw PlatformThrow{kThrowVmAlloc};
    }
    for (auto it = free_runs.begin(); it != free_runs.end(); ++it) {
        if (it->second < size) continue;
        uint64_t off = it->first, run = it->second;
        free_runs.erase(it);
        if (run > size) free_runs.emplace(off + size, run - size);
        if (mprotect(g_arena_base + off, size, PROT_READ | PROT_WRITE) != 0) {
            free_runs.emplace(off, size);  // merged back lazily; still free
            throw PlatformThrow{kThrowVmAlloc};
        }
        // Big blocks (large tables and series) are read at random: on 4 KB
        // pages nearly every access to them also misses the TLB. Asking for
        // huge pages before the first touch lets the kernel fault them in
        // 2 MB at a time where it grants them; elsewhere the advice is a no-op.
        if (size >= kHugeAdviceBytes) madvise(g_arena_base + off, size, MADV_HUGEPAGE);
        used_blocks.emplace(static_cast<uint32_t>(off), size);
        committed += size;
        return static_cast<Off>(off);
    }
    throw PlatformThrow{kThrowVmAlloc};
}

bool platform_vm_room_for(uint32_t bytes, uint32_t count) {
    uint64_t size = pages_for(bytes);
    if (limit && committed + size * count > limit) return false;
    uint64_t fits = 0;
    for (auto it = free_runs.begin(); it != free_runs.end() && fits < count; ++it) fits += it->second / size;
    return fits >= count;
}

void platform_virtual_prefault(Off block, uint32_t bytes) {
#ifdef MADV_POPULATE_WRITE
    (void)madvise(g_arena_base + block / kPageSize * kPageSize, bytes + block % kPageSize, MADV_POPULATE_WRITE);
#else
    (void)block;
    (void)bytes;
#endif
}

void platform_virtual_free(Off block) {
    auto used = used_blocks.find(block);
    if (used == used_blocks.end()) throw PlatformThrow{kThrowVmFree};
    uint64_t off = block, size = used->second;
    used_blocks.erase(used);
    committed -= size;
    madvise(g_arena_base + off, size, MADV_DONTNEED);
    mprotect(g_arena_base + off, size, PROT_NONE);
    auto next = free_runs.lower_bound(off);
    if (next != free_runs.end() && off + size == next->first) {
        size += next->second;
        next = free_runs.erase(next);
    }
    if (next != free_runs.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second == off) {
            prev->second += size;
            return;
        }
    }
    free_runs.emplace(off, size);
}

// Fixed buffers are few and live for the whole run, so whole pages serve.
Off heap_alloc(uint32_t bytes) {
    try {
        return platform_virtual_alloc(bytes, false);
    } catch (const PlatformThrow&) {
        return 0;
    }
}

void heap_free(Off block) {
    if (block) platform_virtual_free(block);
}

}  // namespace kel
