// The generator's exact sequence, the range mapping and the secure source.
#include <gtest/gtest.h>

#include "runtime/datatypes/integer.h"
#include "runtime/eval/random.h"

using namespace kel;

// Values from an independent model of the generator (arithmetic shifts,
// seeding without a first twist): the first draws and the draws on both
// sides of the first twist.
TEST(Random, SequenceOfTheGenerator) {
    random_seed(42);
    int32_t d[630];
    for (int32_t& x : d) x = random_next();
    EXPECT_EQ(d[0], 168040107);
    EXPECT_EQ(d[1], 2058374225);
    EXPECT_EQ(d[2], 1181955946);
    EXPECT_EQ(d[623], 1712155520);
    EXPECT_EQ(d[624], 144502293);
    EXPECT_EQ(d[625], 1426667971);
    EXPECT_EQ(d[626], 9715587);
    random_seed(-5);  // a negative seed word shifts in ones while seeding
    int32_t first = random_next();
    for (int i = 1; i < 699; i++) random_next();
    EXPECT_EQ(first, 16908868);
    EXPECT_EQ(random_next(), 1234346371);
    random_init();
    EXPECT_EQ(random_next(), 1573102752);
}

TEST(Random, RangeMapping) {
    random_seed(1);
    for (int i = 0; i < 2000; i++) {
        int32_t r = random_int(false, 6);
        ASSERT_GE(r, 1);
        ASSERT_LE(r, 6);
        int32_t q = random_int(false, -3);
        ASSERT_GE(q, -3);
        ASSERT_LE(q, -1);
        ASSERT_LT(random_int(false, INT32_MIN), 0);
        ASSERT_EQ(random_int(false, 1), 1);
        ASSERT_EQ(random_int(false, -1), -1);
    }
    EXPECT_EQ(random_int(false, 0), 0);
    // Seeding repeats the mapped sequence too.
    random_seed(42);
    int32_t a[5];
    for (int32_t& x : a) x = random_int(false, 100);
    random_seed(42);
    for (int32_t x : a) EXPECT_EQ(random_int(false, 100), x);
}

TEST(Random, SecureSourceAndServices) {
    bool differs = false;
    int32_t first = random_secure();
    for (int i = 0; i < 16; i++) {
        int32_t s = random_secure();
        ASSERT_GE(s, 0);
        differs |= s != first;
        int32_t r = random_int(true, 10);
        ASSERT_TRUE(r >= 1 && r <= 10);
    }
    EXPECT_TRUE(differs);
    random_init();
    EXPECT_EQ(g_number_services.random_int, &random_int);
    EXPECT_EQ(g_number_services.random_seed, &random_seed);
}
