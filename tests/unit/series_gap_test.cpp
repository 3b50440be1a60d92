// Gaps in series (runtime/core/series_gap.h): random removals and insertions
// through a gap against a plain vector of the same units, for each unit
// width, with collections between the steps; and every reader that does not
// know the gap closes it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <random>
#include <vector>

#include "runtime/core/gc.h"
#include "runtime/core/series_gap.h"
#include "runtime/datatypes/series.h"
#include "tests/unit/runtime_fixture.h"

using namespace kel;

namespace {

struct SeriesGapTest : ::testing::Test {
    void SetUp() override { test::runtime_core_init(); }
};

// A series of `unit`-byte units holding `n` units numbered from 1, rooted by
// the caller's node.
Off make_series(uint32_t unit, uint32_t n) {
    Off node = alloc_series(n ? n : 1, unit, 0);
    SeriesBuf* b = series_edit(node);
    for (uint32_t i = 0; i < n; i++) {
        if (unit == 16) {
            Cell c{TYPE_INTEGER, 0, i + 1, 0};
            std::memcpy(b->head_ptr() + 16 * i, &c, 16);
        } else {
            uint64_t v = i + 1;
            std::memcpy(b->head_ptr() + unit * i, &v, unit);
        }
    }
    b->tail = b->head + n * unit;
    return node;
}

uint64_t unit_value(const uint8_t* p, uint32_t unit) {
    if (unit == 16) {
        Cell c;
        std::memcpy(&c, p, 16);
        return c.data2;
    }
    uint64_t v = 0;
    std::memcpy(&v, p, unit);
    return v;
}

// The series as a program sees it, read past the gap without closing it.
std::vector<uint64_t> seen_past_gap(Off node, uint32_t unit) {
    uint32_t n = series_gap_units(node);
    uint32_t width = series_gap_expose(node, 0);
    std::vector<uint64_t> out;
    GapHidden hidden(node);
    const uint8_t* p = node_buffer(node)->head_ptr();
    for (uint32_t i = 0; i < n; i++) out.push_back(unit_value(p + size_t(i + width) * unit, unit));
    return out;
}

std::vector<uint64_t> seen(Off node, uint32_t unit) {
    const SeriesBuf* b = node_buffer(node);  // closes the gap
    std::vector<uint64_t> out;
    for (uint32_t i = 0; i < b->used_bytes() / unit; i++) out.push_back(unit_value(b->head_ptr() + i * unit, unit));
    return out;
}

// Random edits of series of every unit width, compared with a vector after
// each step; with `collect`, a collection that moves every node and buffer
// now and then. The first difference, or "".
std::string random_edits(bool collect) {
    for (uint32_t unit : {1u, 2u, 4u, 8u, 16u}) {
        std::mt19937 rng(unit);
        for (int trial = 0; trial < 20; trial++) {
            uint32_t n = rng() % 60;
            Off node = make_series(unit, n);
            GcRootNode keep(&node);
            std::vector<uint64_t> model;
            for (uint32_t i = 0; i < n; i++) model.push_back(i + 1);
            uint64_t next = 1000;
            uint64_t mask = unit >= 8 ? ~0ull : (1ull << (8 * unit)) - 1;
            for (int step = 0; step < 80; step++) {
                std::string where = std::to_string(unit) + "/" + std::to_string(trial) + "/" + std::to_string(step);
                uint32_t at = rng() % uint32_t(model.size() + 2);
                uint32_t k = rng() % 5;
                switch (rng() % 4) {
                case 0: case 1:
                    series_gap_remove(node, at, k);
                    if (at < model.size())
                        model.erase(model.begin() + at, model.begin() + std::min<size_t>(model.size(), at + k));
                    break;
                case 2: {
                    uint8_t* to = series_gap_insert(node, at, k);
                    at = std::min<uint32_t>(at, uint32_t(model.size()));
                    for (uint32_t i = 0; i < k; i++) {
                        uint64_t v = next++;
                        if (unit == 16) {
                            Cell c{TYPE_INTEGER, 0, uint32_t(v), 0};
                            std::memcpy(to + 16 * i, &c, 16);
                        } else {
                            std::memcpy(to + unit * i, &v, unit);
                        }
                        model.insert(model.begin() + at + i, v & mask);
                    }
                    break;
                }
                default:
                    if (unit == 16 && at < model.size() && series_gap_cell(node, at)->data2 != model[at])
                        return "cell " + where;
                    if (collect && rng() % 4 == 0) gc_collect_stress();
                    break;
                }
                if (series_gap_units(node) != model.size()) return "length " + where;
                if (seen_past_gap(node, unit) != model) return "units " + where;
            }
            if (seen(node, unit) != model || series_gap_open(node)) return "closed " + std::to_string(unit);
        }
    }
    return "";
}

TEST_F(SeriesGapTest, RandomEditsMatchAVectorForEveryUnit) { EXPECT_EQ(random_edits(false), ""); }

// The same with collections that move every node and buffer between the
// steps (in a child: they collect whatever the other tests left unrooted).
TEST_F(SeriesGapTest, RandomEditsSurviveCollections) {
    EXPECT_EXIT(
        {
            std::string failed = random_edits(true);
            if (!failed.empty()) std::fprintf(stderr, "%s\n", failed.c_str());
            std::exit(failed.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Every way to a buffer that does not know the gap closes it: the readers,
// the writers' funnel, and the close a walk makes when it ends.
TEST_F(SeriesGapTest, ReadersAndWritersCloseTheGap) {
    Off node = make_series(1, 10);
    GcRootNode keep(&node);
    series_gap_remove(node, 2, 3);
    ASSERT_TRUE(series_gap_open(node));
    EXPECT_EQ(node_buffer(node)->used_bytes(), 7u);
    EXPECT_FALSE(series_gap_open(node));

    series_gap_remove(node, 1, 1);
    ASSERT_TRUE(series_gap_open(node));
    SeriesBuf* b = series_edit(node);
    EXPECT_FALSE(series_gap_open(node));
    EXPECT_EQ(b->used_bytes(), 6u);
    EXPECT_EQ(seen(node, 1), (std::vector<uint64_t>{1, 6, 7, 8, 9, 10}));

    // A gap that reaches the tail is no gap; a removal at the tail opens none.
    series_gap_remove(node, 4, 2);
    EXPECT_FALSE(series_gap_open(node));
    EXPECT_EQ(seen(node, 1), (std::vector<uint64_t>{1, 6, 7, 8}));
    series_gap_remove(node, 0, 1);
    series_gap_remove(node, 2, 1);
    EXPECT_FALSE(series_gap_open(node));
    EXPECT_EQ(seen(node, 1), (std::vector<uint64_t>{6, 7}));
}

TEST_F(SeriesGapTest, HiddenGapShowsTheBufferAsItLiesAndComesBack) {
    Off node = make_series(1, 6);
    GcRootNode keep(&node);
    series_gap_remove(node, 1, 2);
    {
        GapHidden hidden(node);
        EXPECT_FALSE(series_gap_open(node));
        EXPECT_EQ(node_buffer(node)->used_bytes(), 6u);  // read as it lies, the gap still in it
        EXPECT_EQ(series_gap_units(node), 6u);
    }
    EXPECT_TRUE(series_gap_open(node));
    EXPECT_EQ(series_gap_units(node), 4u);
    series_gap_close(node);
    EXPECT_EQ(seen(node, 1), (std::vector<uint64_t>{1, 4, 5, 6}));
}

}  // namespace
