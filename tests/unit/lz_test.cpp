// The LZ codec: the stream's bounds, round trips through both directions,
// and a Kelbin buffer whose records travel compressed.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/loader/kelbin.h"
#include "runtime/loader/lz.h"
#include "runtime/startup.h"

using namespace kel;

namespace {

using Bytes = std::vector<uint8_t>;

void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A stream of one block of `size` bytes whose bit stream is `bits`.
Bytes stream(uint32_t size, const Bytes& bits, uint32_t unpacked) {
    Bytes s;
    put32(s, 4 + static_cast<uint32_t>(bits.size()));
    put32(s, unpacked);
    put32(s, size);
    s.insert(s.end(), bits.begin(), bits.end());
    return s;
}

Bytes round_trip(const Bytes& in) {
    Bytes packed(in.size());
    int64_t n = lz_compress(in.data(), static_cast<uint32_t>(in.size()), packed.data());
    EXPECT_GT(n, 0);
    Bytes out;
    EXPECT_TRUE(lz_decompress(packed.data(), static_cast<size_t>(n), out));
    return out;
}

TEST(Lz, StreamBounds) {
    Bytes out;
    Bytes empty = {0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(lz_decompress(empty.data(), empty.size(), out));
    EXPECT_TRUE(out.empty());
    // The literal "A": bit 0, then 0x41 (9 bits, padded to 2 bytes).
    Bytes a = stream(1, {0x82, 0x00}, 1);
    EXPECT_TRUE(lz_decompress(a.data(), a.size(), out));
    EXPECT_EQ(out, Bytes{'A'});
    struct Case {
        const char* why;
        Bytes data;
    } bad[] = {
        {"block of 0 bytes", stream(0, {0x82, 0x00}, 1)},
        {"block of 1,048,577 bytes", stream(0x100001, {0x82, 0x00}, 0x100001)},
        {"block larger than the stated size", stream(2, {0x82, 0x00}, 1)},
        // Match bit, length code 1 (3 bytes), distance code k=0 d=0.
        {"match at the first byte", stream(3, {0x03, 0x00}, 3)},
        {"bits end before the block", stream(2, {0x82, 0x00}, 2)},
        {"packed size past the input", {9, 0, 0, 0, 1, 0, 0, 0}},
        {"stated size beyond what the data can give", {0, 0, 0, 0, 0, 0, 0, 1}},
        {"shorter than the header", {0, 0, 0}},
    };
    for (const Case& c : bad) EXPECT_FALSE(lz_decompress(c.data.data(), c.data.size(), out)) << c.why;
}

TEST(Lz, CompressesOnlyWhatShrinks) {
    Bytes small(127, 'x'), out(200);
    EXPECT_EQ(lz_compress(small.data(), 127, out.data()), -1);
    std::mt19937 rng(7);
    Bytes noise(5000);
    for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
    Bytes room(noise.size());
    EXPECT_EQ(lz_compress(noise.data(), static_cast<uint32_t>(noise.size()), room.data()), -1);
}

TEST(Lz, RoundTrips) {
    // A run: one literal, then matches of distance 1.
    Bytes run(1000, 'z'), packed(1000);
    int64_t n = lz_compress(run.data(), 1000, packed.data());
    EXPECT_GT(n, 0);
    EXPECT_LT(n, 30);
    EXPECT_EQ(round_trip(run), run);
    std::string text;
    for (int i = 0; i < 20000; i++) text += "word" + std::to_string(i % 97) + (i % 5 ? " " : "\n");
    Bytes t(text.begin(), text.end());
    EXPECT_EQ(round_trip(t), t);
    // Past one block, with far matches.
    std::mt19937 rng(11);
    Bytes big(1100000);
    for (size_t i = 0; i < big.size(); i++) big[i] = i % 3000 < 1500 ? static_cast<uint8_t>(rng() % 4) : big[i - 1500];
    EXPECT_EQ(round_trip(big), big);
}

// A compact buffer whose bytes after the flags travel as one LZ stream.
TEST(Lz, KelbinPayload) {
    runtime_boot();
    RootedCell block;
    block_make_at(block.get(), 300);
    for (int i = 0; i < 300; i++) {
        RootedCell s;
        string_make(s.get(), 8);
        string_append_ascii(s.get(), "repeated text");
        block_append_value(block.get(), s.get());
    }
    RootedCell encoded;
    kelbin_encode(block.get(), KelbinForm::Compact, encoded.get());
    Bytes plain(binary_head(encoded.get()), binary_head(encoded.get()) + binary_length(encoded.get()));
    Bytes packed(plain.size() + 8);
    std::memcpy(packed.data(), plain.data(), 8);
    packed[7] |= 2;
    int64_t n = lz_compress(plain.data() + 8, static_cast<uint32_t>(plain.size() - 8), packed.data() + 8);
    ASSERT_GT(n, 0);
    packed.resize(8 + static_cast<size_t>(n));
    RootedCell out;
    block_make_at(out.get(), 1);
    kelbin_decode(packed.data(), packed.size(), out.get());
    ASSERT_EQ(node_cell_count(out->data2), 1u);
    EXPECT_EQ(node_cell_count(node_cells(out->data2)->data2), 300u);
    // A corrupt stream is refused as a whole.
    packed[12] ^= 0xFF;
    RootedCell none;
    block_make_at(none.get(), 1);
    EXPECT_THROW(kelbin_decode(packed.data(), packed.size(), none.get()), KelThrow);
}

}  // namespace
