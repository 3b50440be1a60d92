// What a Kelbin load reserves for its containers stays in proportion to its
// input: containers nested deep, each claiming as many records as the rest
// of the input could hold, load (or fail) under an arena capped a small
// multiple of the input above what is in use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/series.h"
#include "runtime/loader/kelbin.h"
#include "runtime/platform/vm.h"
#include "runtime/startup.h"

using namespace kel;

namespace {

using Bytes = std::vector<uint8_t>;

void varint(Bytes& b, uint32_t v) {
    do {
        uint8_t byte = v & 0x7F;
        v >>= 7;
        b.push_back(byte | (v ? 0x80 : 0));
    } while (v);
}
void word(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

struct Claims {
    bool compact;
    uint32_t type;   // TYPE_BLOCK or TYPE_MAP
    uint32_t depth;  // nested containers
    uint32_t claim;  // records each claims
    bool hold;       // each level but the innermost claims only what it holds
};

// One root: `depth` containers, each holding a record 0 (a map's key), then
// the next container; the innermost holds `claim` records 0. Every level
// claims `claim` records unless `hold`, when each outer one claims its two:
// a file that loads.
Bytes nested(const Claims& c) {
    Bytes body;
    auto zero = [&] {
        if (c.compact) body.push_back(0x80);
        else word(body, TYPE_INTEGER), word(body, 0);
    };
    auto open = [&](uint32_t n) {
        if (c.compact) {
            body.push_back(static_cast<uint8_t>(c.type));
            varint(body, n);
        } else {
            word(body, c.type);
            if (c.type != TYPE_MAP) word(body, 0);  // head
            word(body, n);
        }
    };
    for (uint32_t level = 1; level < c.depth; level++) {
        open(c.hold ? 2 : c.claim);
        zero();
    }
    open(c.claim);
    for (uint32_t i = 0; i < c.claim; i++) zero();
    Bytes file = {'K', 'E', 'L', 'B', 'I', 'N', 2, static_cast<uint8_t>(c.compact ? 1 : 0)};
    if (c.compact) {
        varint(file, 1);
        varint(file, static_cast<uint32_t>(body.size()));
    } else {
        word(file, 1);
        word(file, static_cast<uint32_t>(body.size()));
    }
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// Decodes under an arena capped at 64 times the input (and a few frames)
// above what is committed; the error id, or "" when it loaded into `out`.
std::string load_capped(const Bytes& file, Cell* out) {
    gc_collect();
    uint64_t refused = platform_vm_limit_refusals();
    platform_vm_set_limit(platform_vm_committed() + 64 * file.size() + (16u << 20));
    std::string id;
    try {
        kelbin_decode(file.data(), file.size(), out);
    } catch (const KelThrow& t) {
        id = t.id;
    }
    platform_vm_set_limit(0);
    EXPECT_EQ(platform_vm_limit_refusals(), refused);
    return id;
}

TEST(KelbinRoom, NestedClaimsStayInProportion) {
    runtime_boot();
    // The collector's stress mode collects at every allocation, a level
    // each: there a shallow nesting stands for the deep ones.
    const std::vector<uint32_t> depths = g_gc.stress_every ? std::vector<uint32_t>{40} : std::vector<uint32_t>{1000, 2000};
    for (bool compact : {true, false}) {
        for (uint32_t type : {uint32_t(TYPE_BLOCK), uint32_t(TYPE_MAP)}) {
            for (uint32_t depth : depths) {
                SCOPED_TRACE(std::string(compact ? "compact " : "fixed ") + (type == TYPE_MAP ? "map " : "block ") +
                             std::to_string(depth));
                // Only the innermost claim holds: the level around it fails.
                RootedCell out;
                block_make_at(out.get(), 1);
                EXPECT_EQ(load_capped(nested({compact, type, depth, 6000, false}), out.get()), "kb-invalid-record");
                // The same nesting with claims that hold loads whole (as
                // deep as a load goes: the root is a level too).
                uint32_t deepest = std::min(depth, kKelbinMaxDepth - 1);
                RootedCell loaded;
                block_make_at(loaded.get(), 1);
                ASSERT_EQ(load_capped(nested({compact, type, deepest, 6000, true}), loaded.get()), "");
                ASSERT_EQ(node_cell_count(loaded->data2), 1u);
                Cell level = node_cells(loaded->data2)[0];
                uint32_t levels = 1;
                for (; type == TYPE_BLOCK && node_cell_count(level.data2) == 2; levels++)
                    level = node_cells(level.data2)[1];
                if (type == TYPE_BLOCK) {
                    EXPECT_EQ(levels, deepest);
                    EXPECT_EQ(node_cell_count(level.data2), 6000u);
                }
            }
        }
    }
}

}  // namespace
