// Cell primitives, growable arrays and the cycle stack.
#include <gtest/gtest.h>

#include "runtime/core/array.h"
#include "runtime/core/cell.h"
#include "runtime/core/cycles.h"
#include "runtime/core/error.h"
#include "runtime/core/memory.h"

using namespace kel;

namespace {

// Memory is initialised only once and shared by every test in this file.
struct CoreTest : ::testing::Test {
    void SetUp() override {
        if (!memory_ready()) memory_init();
    }
};

TEST_F(CoreTest, SetTypeKeepsFlagsAndCopyToSelfIsANoOp) {
    // The header's low bits hold the type and the upper bits hold flags. Setting type 5 on
    // 0x40000007 keeps 0x40000000.
    Cell c{0x40000007, 1, 2, 3};
    cell_set_type(&c, 5);
    EXPECT_EQ(c.header, 0x40000005u);
    Cell before = c;
    // Copying a cell onto itself must leave every byte unchanged.
    copy_cell(&c, &c);
    EXPECT_EQ(std::memcmp(&before, &c, sizeof c), 0);
}

TEST_F(CoreTest, AppendingToAFullFourCellBlockDoublesIt) {
    Off node = alloc_cells(4);
    for (uint32_t i = 0; i < 4; i++) {
        Cell* c = block_buffer_append_slot(node_buffer_raw(node));
        cell_set(c, TYPE_INTEGER, i);
    }
    // Four cells fill 64 bytes, so each cell takes 16.
    EXPECT_EQ(node_buffer(node)->size, 64u);
    Cell* fifth = block_buffer_append_slot(node_buffer_raw(node));
    // The buffer is fetched again after growth because the append may have moved it.
    SeriesBuf* buf = node_buffer_raw(node);
    EXPECT_EQ(buf->size, 128u);
    EXPECT_EQ(fifth->header, uint32_t(TYPE_UNSET));
    Cell* cells = arena_at<Cell>(buf->head);
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(cells[i].data1, i);
    // After doubling to 128 bytes, 5 cells are used: 5 x 16 = 80 bytes.
    EXPECT_EQ(buf->used_bytes(), 80u);
}

TEST_F(CoreTest, ReserveBytesGrowsToTwiceTheRequest) {
    Off node = alloc_bytes(64);
    SeriesBuf* buf = node_buffer_raw(node);
    std::memset(buf->head_ptr(), 'x', 10);
    buf->tail += 10;
    // Ten bytes are used when 100 more are reserved. The buffer grows to 208, and the returned
    // pointer is the old tail at offset 10.
    uint8_t* at = series_reserve_bytes(buf, 100);
    // The buffer may have moved, so it is fetched again before its contents are checked.
    buf = node_buffer_raw(node);
    EXPECT_EQ(buf->size, 208u);
    EXPECT_EQ(at, buf->head_ptr() + 10);
    EXPECT_EQ(buf->used_bytes(), 110u);
    EXPECT_EQ(buf->head_ptr()[9], 'x');
    uint8_t* tail = buf->tail_ptr();
    // Reserving zero bytes returns the tail unchanged.
    EXPECT_EQ(series_reserve_bytes(buf, 0), tail);
}

TEST_F(CoreTest, CopyPartTakesUnitsFromIndex) {
    Off node = alloc_string(8, 2);
    SeriesBuf* buf = node_buffer_raw(node);
    uint16_t text[5] = {'a', 'b', 0x3A9, 'd', 'e'};
    std::memcpy(buf->head_ptr(), text, sizeof text);
    buf->tail += sizeof text;
    series_set_flags(node, SERIES_OWNED);
    // Three two-byte units from index 1 ('b', U+03A9, 'd') make 6 bytes, and the SERIES_OWNED flag
    // is not copied.
    Off part = series_copy_part(node, 1, 3);
    SeriesBuf* p = node_buffer_raw(part);
    EXPECT_EQ(p->unit(), 2u);
    EXPECT_FALSE(p->flags & SERIES_OWNED);
    ASSERT_EQ(p->used_bytes(), 6u);
    EXPECT_EQ(std::memcmp(p->head_ptr(), text + 1, 6), 0);
}

TEST_F(CoreTest, ArraysGrowFindAndRemove) {
    Off a = array_make(0, 4);
    // An array made for 4 elements takes 16 bytes, and five ints grow it to 32.
    EXPECT_EQ(node_buffer(a)->size, 16u);
    EXPECT_EQ(array_length(a), 0u);
    for (int i = 1; i <= 5; i++) array_append_int(a, i * 10);
    EXPECT_EQ(node_buffer(a)->size, 32u);
    EXPECT_EQ(array_length(a), 5u);
    // Picks are 1-based: position 4 holds 40.
    EXPECT_EQ(array_pick_int(a, 4), 40);
    // Found at zero-based position 2, 30 gives 8, which is 2 x 4.
    EXPECT_EQ(array_find_int(a, 30), 8);
    EXPECT_EQ(array_find_int(a, 99), -1);
    // Removing a value that is absent leaves the array unchanged.
    array_remove_ptr(a, 99);
    EXPECT_EQ(array_length(a), 5u);
    array_remove_ptr(a, 20);
    EXPECT_EQ(array_pick_int(a, 2), 30);
    array_insert_int(a, 7, 0);
    EXPECT_EQ(array_pick_int(a, 1), 7);
    EXPECT_EQ(array_length(a), 5u);
    array_set_tail(a, 1);
    EXPECT_EQ(array_length(a), 0u);
}

// 999 entries fit. The 1000th push throws KelThrow and leaves the stack reset to depth 0.
TEST_F(CoreTest, CycleStackHolds999AndResetsOnOverflow) {
    cycles_reset();
    for (uint32_t i = 1; i <= 999; i++) cycles_push(i);
    EXPECT_TRUE(cycles_find(500));
    EXPECT_THROW(cycles_push(1000), KelThrow);
    EXPECT_EQ(cycles_depth(), 0u);
    cycles_pop();  // popping an empty stack does nothing
    EXPECT_EQ(cycles_depth(), 0u);
}

// Both guards pop their entries as the exception unwinds, so only the earlier 7 remains.
TEST_F(CoreTest, CycleGuardRestoresDepthOnException) {
    cycles_reset();
    cycles_push(7);
    try {
        CycleGuard outer(8);
        CycleGuard inner(9);
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(cycles_depth(), 1u);
    EXPECT_FALSE(cycles_find(8));
    cycles_reset();
}

// The buffer holds one copy of the unit, and memory_fill_pattern repeats it count times, returning
// the end. A count of 0 returns the start, giving an empty result.
TEST_F(CoreTest, PatternFillReplicates) {
    struct Case { const char* unit; uint32_t count; const char* want; } cases[] = {
        {"ab", 3, "ababab"}, {"x", 1, "x"}, {"abc", 5, "abcabcabcabcabc"}, {"ab", 0, ""},
    };
    for (auto c : cases) {
        char buf[64] = {};
        uint32_t unit = static_cast<uint32_t>(std::strlen(c.unit));
        std::memcpy(buf, c.unit, unit);
        uint8_t* end = memory_fill_pattern(reinterpret_cast<uint8_t*>(buf), unit, c.count);
        EXPECT_EQ(std::string(buf, end - reinterpret_cast<uint8_t*>(buf)), c.want);
    }
}

}  // namespace
