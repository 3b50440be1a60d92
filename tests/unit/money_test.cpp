// money!: the digit-by-digit arithmetic against a 128-bit integer reference,
// the currency list's guards, and what only C++ can reach: serialised
// amounts and the text option the system object supplies.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/money.h"
#include "runtime/datatypes/money_currency.h"
#include "runtime/datatypes/money_decimal.h"
#include "runtime_fixture.h"

using namespace kel;

namespace {

using i128 = __int128;

// Multiplies up from 1, so any n of zero or below gives 1; pow10(3) is 1000. Being constexpr lets
// kLimit below be fixed at compile time.
constexpr i128 pow10(int n) {
    i128 r = 1;
    while (n-- > 0) r *= 10;
    return r;
}
// fits() in the reference and the divide overflow check both use this as an open bound;
// random_amount's largest value is kLimit - 1.
constexpr i128 kLimit = pow10(kMoneyDigits);  // amounts lie below this, in units of 0.00001

// Reads digit 1 as the most significant and digit kMoneyDigits as the least, building the
// magnitude in units before the sign is applied; digits 1,2,3 at the last three places give 123.
i128 to_ref(const MoneyValue& v) {
    i128 n = 0;
    for (int i = 1; i <= kMoneyDigits; i++) n = n * 10 + money_get_digit(v.amount, i);
    return v.negative ? -n : n;
}

// Writes the least significant digit first, at position kMoneyDigits, dividing m by ten each step.
// Only kMoneyDigits digits are written, so callers keep |n| below kLimit. negative is set only for
// n < 0, so zero never gets a sign.
MoneyValue from_ref(i128 n) {
    MoneyValue v;
    v.negative = n < 0;
    i128 m = n < 0 ? -n : n;
    // Every digit position is written here, so the result does not depend on what default
    // construction leaves in amount.
    for (int i = kMoneyDigits; i >= 1; i--, m /= 10) money_set_digit(v.amount, i, static_cast<int>(m % 10));
    return v;
}

// The exact text of mold/all, written from the reference integer.
std::string ref_text(i128 n) {
    // Filled backwards from the end, so p always points at the first character written; 48 bytes
    // leave room for the sign, '$', the point and all digits.
    char buf[48];
    char* p = buf + sizeof buf;
    i128 m = n < 0 ? -n : n;
    // Exactly five fractional digits, zeros included: -150000 gives "-$1.50000".
    for (int k = 0; k < 5; k++, m /= 10) *--p = static_cast<char>('0' + int(m % 10));
    *--p = '.';
    // do/while puts at least one whole digit in, so 5 units read "$0.00005" and not "$.00005".
    do {
        *--p = static_cast<char>('0' + int(m % 10));
        m /= 10;
    } while (m > 0);
    *--p = '$';
    if (n < 0) *--p = '-';
    return std::string(p, buf + sizeof buf);
}

// An amount with a random number of significant digits, so that small,
// middling and 22-digit values are all common; now and then zero or the
// largest amount.
i128 random_amount(std::mt19937_64& rng) {
    // One draw in 64 returns zero and one the largest amount.
    int pick = static_cast<int>(rng() % 64);
    if (pick == 0) return 0;
    if (pick == 1) return kLimit - 1;
    // From one to kMoneyDigits random digits; leading zeros may make the value shorter.
    int digits = 1 + static_cast<int>(rng() % kMoneyDigits);
    i128 n = 0;
    for (int i = 0; i < digits; i++) n = n * 10 + static_cast<int>(rng() % 10);
    // A zero magnitude stays zero whichever sign is drawn.
    return rng() % 2 ? -n : n;
}

// value is only meaningful when status is ok.
struct Expected {
    MoneyStatus status;
    i128 value;
};

// op runs 0 to 4 in the order of apply and kOpNames. Magnitudes and the result sign are taken
// first, so multiply and divide truncate toward zero.
Expected reference(i128 a, i128 b, int op) {
    i128 ma = a < 0 ? -a : a, mb = b < 0 ? -b : b;
    bool sign = (a < 0) != (b < 0);
    auto fits = [](i128 r) { return r > -kLimit && r < kLimit; };
    switch (op) {
    case 0: {
        i128 r = a + b;
        return fits(r) ? Expected{MoneyStatus::ok, r} : Expected{MoneyStatus::overflow, 0};
    }
    case 1: {
        i128 r = a - b;
        return fits(r) ? Expected{MoneyStatus::ok, r} : Expected{MoneyStatus::overflow, 0};
    }
    case 2: {
        if (ma == 0 || mb == 0) return {MoneyStatus::ok, 0};
        // The product keeps 22 digits after dropping 5 decimals exactly
        // when it is below 10^27.
        if (mb > (pow10(27) - 1) / ma) return {MoneyStatus::overflow, 0};
        // Drops the five decimals by truncation: $1.5 times $0.00001 is 150000 * 1 / 100000 = 1
        // unit. $0.00001 squared gives 0, which the next line reports as underflow.
        i128 q = ma * mb / 100000;
        if (q == 0) return {MoneyStatus::underflow, 0};
        return {MoneyStatus::ok, sign ? -q : q};
    }
    case 3: {
        if (mb == 0) return {MoneyStatus::zero_divide, 0};
        if (ma == 0) return {MoneyStatus::ok, 0};
        // ma is below 10^22, so ma * 100000 is below 10^27 and stays inside i128. $1 / $3 is
        // 100000 * 100000 / 300000 = 33333 units.
        i128 q = ma * 100000 / mb;
        // Small divisors push the quotient to kLimit or past it.
        if (q >= kLimit) return {MoneyStatus::overflow, 0};
        if (q == 0) return {MoneyStatus::underflow, 0};
        return {MoneyStatus::ok, sign ? -q : q};
    }
    default: {
        if (mb == 0) return {MoneyStatus::zero_divide, 0};
        // Remainder of the raw units takes the dividend's sign and can never overflow: -7 units by
        // 3 units gives -1.
        i128 r = ma % mb;
        return {MoneyStatus::ok, a < 0 ? -r : r};
    }
    }
}

// The result replaces a in place; b is only read.
MoneyStatus apply(MoneyValue& a, const MoneyValue& b, int op) {
    switch (op) {
    case 0: return money_add(a, b);
    case 1: return money_subtract(a, b);
    case 2: return money_multiply(a, b);
    case 3: return money_divide(a, b);
    default: return money_remainder(a, b);
    }
}

const char* kOpNames[] = {"add", "subtract", "multiply", "divide", "remainder"};

TEST(MoneyDecimal, AgreesWithExactIntegerArithmetic) {
    // A fixed seed makes every failing round reproducible.
    std::mt19937_64 rng(20261212);
    for (int round = 0; round < 100000; round++) {
        i128 a = random_amount(rng), b = random_amount(rng);
        // Divisors of few digits make quotients that overflow or not by
        // a narrow margin; give them their share.
        if (round % 7 == 0) b = b % 1000;
        // Powers of ten ($0.01, $1 ...) divide by splitting the digits.
        if (round % 11 == 0) b = (b < 0 ? -1 : 1) * pow10(static_cast<int>(rng() % kMoneyDigits));
        // op cycles every five rounds, so each operation meets every kind of divisor.
        int op = round % 5;
        Expected want = reference(a, b, op);
        MoneyValue x = from_ref(a);
        const MoneyValue y = from_ref(b);
        MoneyStatus got = apply(x, y, op);
        ASSERT_EQ(static_cast<int>(got), static_cast<int>(want.status))
            << kOpNames[op] << " " << ref_text(a) << " " << ref_text(b);
        if (got == MoneyStatus::ok) {
            ASSERT_EQ(to_ref(x), want.value) << kOpNames[op] << " " << ref_text(a) << " " << ref_text(b);
            ASSERT_FALSE(x.negative && want.value == 0) << "a zero result carries no sign";
        } else {
            // On any refused status the digits of x must still equal a.
            ASSERT_EQ(to_ref(x), a) << "a refused operation leaves its operand alone";
        }
        if (b != 0) {
            // Whole quotient of the magnitudes; the native answers only whether it is odd.
            i128 whole = (a < 0 ? -a : a) / (b < 0 ? -b : b);
            ASSERT_EQ(money_whole_quotient_odd_q(from_ref(a).amount, y.amount), (whole & 1) != 0);
        }
        // Yields -1, 0 or 1.
        int want_order = (a > b) - (a < b);
        ASSERT_EQ(money_compare_values(from_ref(a), y), want_order);

        char text[kMoneyTextMax];
        // Formats every random amount, signs and zero included, and must equal ref_text byte for
        // byte.
        size_t n = money_format_to(text, from_ref(a), nullptr, 5, false);
        ASSERT_EQ(std::string(text, n), ref_text(a));
    }
}

TEST(MoneyDecimal, IntegersConvertExactlyAndWholePartsTruncate) {
    struct Case {
        int32_t n;
    } cases[] = {{0}, {1}, {-1}, {2147483647}, {-2147483647 - 1}, {1000000000}};
    for (auto c : cases) {
        int32_t back = 0;
        ASSERT_EQ(money_to_int32(money_from_int32(c.n), back), MoneyStatus::ok);
        EXPECT_EQ(back, c.n);
    }
    int32_t out = 0;
    // -3.7 truncates toward zero, to -3.
    EXPECT_EQ(money_to_int32(from_ref(-370000), out), MoneyStatus::ok);
    EXPECT_EQ(out, -3);
    // 2^31 whole units is one past INT_MAX.
    EXPECT_EQ(money_to_int32(from_ref(i128(2147483648) * 100000), out), MoneyStatus::overflow);
    // -2147483648.99999 truncates to INT_MIN and so still fits; one unit further, the next case
    // fails.
    EXPECT_EQ(money_to_int32(from_ref(-i128(2147483648) * 100000 - 99999), out), MoneyStatus::ok);
    EXPECT_EQ(out, -2147483647 - 1);
    EXPECT_EQ(money_to_int32(from_ref(-i128(2147483649) * 100000), out), MoneyStatus::overflow);
}

TEST(MoneyDecimal, DoublesConvertFromTheirExactValue) {
    // With strict set, a double is taken only if the nearest five-decimal amount reproduces it, so
    // -2.675 passes while 0.123456 and 1/64 fail. Without it, the amount rounds to the nearest
    // unit. 1e17 reaches kLimit units, while the double just below it fits. Any nonzero magnitude
    // below one unit is refused even where rounding would give one unit.
    struct Case {
        double x;
        bool strict;
        MoneyStatus status;
        i128 units;
    } cases[] = {
        {0.1, true, MoneyStatus::ok, 10000},
        {1.5, true, MoneyStatus::ok, 150000},
        {-2.675, true, MoneyStatus::ok, -267500},  // exactly 2.67499999999999982...
        {0.29, false, MoneyStatus::ok, 29000},     // exactly 0.28999999999999998...
        {0.00001, true, MoneyStatus::ok, 1},
        {0.123456, true, MoneyStatus::invalid, 0},
        {0.123456, false, MoneyStatus::ok, 12346},
        {-0.123459, false, MoneyStatus::ok, -12346},
        {1.0 / 64, true, MoneyStatus::invalid, 0},  // 0.015625: six decimals
        {1.0 / 64, false, MoneyStatus::ok, 1563},   // a true half rounds away from zero
        {-1.0 / 64, false, MoneyStatus::ok, -1563},
        {72057594037927936.0, true, MoneyStatus::ok, i128(72057594037927936) * 100000},  // 2^56
        {99999999999999984.0, true, MoneyStatus::ok, i128(99999999999999984) * 100000},
        {1e17, false, MoneyStatus::invalid, 0},
        {0.000001, false, MoneyStatus::invalid, 0},
        {0.0000099999999999999991, false, MoneyStatus::invalid, 0},  // the double below 1e-5
        {-0.0, true, MoneyStatus::ok, 0},
        {1.0 / 0.0, false, MoneyStatus::invalid, 0},
        {0.0 / 0.0, false, MoneyStatus::invalid, 0},
    };
    for (const auto& c : cases) {
        MoneyValue v;
        ASSERT_EQ(money_from_double(c.x, c.strict, v), c.status) << c.x;
        if (c.status == MoneyStatus::ok) {
            EXPECT_EQ(to_ref(v), c.units) << c.x;
        }
    }
    // 10000 units must give back the double nearest to 0.1.
    EXPECT_EQ(money_to_double(from_ref(-150000)), -1.5);
    EXPECT_EQ(money_to_double(from_ref(10000)), 0.1);
}

TEST(MoneyCurrency, AppendsOnlyNewThreeLetterCodesUpTo255) {
    // The reset list holds 170 codes at indices 1 to 170, so 171 is past the end. find ignores
    // case and new codes are stored upper case.
    money_currencies_reset();
    auto bytes = [](const char* s) { return reinterpret_cast<const uint8_t*>(s); };
    EXPECT_EQ(money_currency_count(), 170);
    EXPECT_EQ(money_currency_find(bytes("usd"), 3), 155);
    EXPECT_STREQ(money_currency_code(155), "USD");
    EXPECT_EQ(money_currency_code(171), nullptr);
    EXPECT_FALSE(money_currency_append(bytes("EUR"), 3));   // already there
    EXPECT_FALSE(money_currency_append(bytes("ABCD"), 4));  // not three letters
    EXPECT_FALSE(money_currency_append(bytes("A1C"), 3));
    EXPECT_TRUE(money_currency_append(bytes("qqa"), 3));
    EXPECT_STREQ(money_currency_code(171), "QQA");
    // Tries QAA to QZZ, 676 codes; QQA is already there, and appends stop once the count reaches
    // 255, so exactly 84 of them land.
    char code[4] = "QAA";
    int added = 0;
    for (char a = 'A'; a <= 'Z'; a++)
        for (char b = 'A'; b <= 'Z'; b++) {
            code[1] = a;
            code[2] = b;
            if (money_currency_append(bytes(code), 3)) added++;
        }
    EXPECT_EQ(money_currency_count(), 255) << "the index byte holds no more";
    EXPECT_EQ(added, 255 - 171);
    // Restores the built-in list for the tests that follow.
    money_currencies_reset();
}

// Each test starts with a cleared stack and the built-in currency list; TearDown drops the option
// hook so later tests see no option.
struct MoneyCellTest : ::testing::Test {
    void SetUp() override {
        test::runtime_core_init();
        test::stack_clear_all();
        money_currencies_reset();
    }
    void TearDown() override { g_money_digits_option = nullptr; }
};

TEST_F(MoneyCellTest, SerialisedAmountsAreCheckedBeforeTheyBecomeValues) {
    uint8_t amount[kMoneyAmountBytes] = {0, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0x50, 0};
    Cell c{TYPE_UNSET, 0, 0, 0};
    // Negative, with currency index 155, which the list test shows is USD.
    ASSERT_TRUE(money_make_at(&c, true, 155, amount));
    EXPECT_EQ(test::mold(&c, false, true), "-USD$123.45000");
    amount[3] = 0x1A;  // not a decimal digit
    EXPECT_FALSE(money_make_at(&c, false, 0, amount));
    amount[3] = 0;
    // Digits are valid again here, so the currency index alone is refused: the reset list ends at
    // 170.
    EXPECT_FALSE(money_make_at(&c, false, 171, amount)) << "no such currency";
}

TEST_F(MoneyCellTest, TextShowsTheDecimalsTheOptionAsksFor) {
    // Static, so the captureless lambda assigned to g_money_digits_option can read it without a
    // capture.
    static Cell option;
    auto integer = [](int32_t n) {
        Cell i;
        return *integer_set_cell(&i, n);
    };
    g_money_digits_option = [] { return static_cast<const Cell*>(&option); };
    // 123456799 units is 1234.56799.
    MoneyValue v = from_ref(i128(123456799));  // 1234.56799
    Cell c;
    money_set_cell(&c, v, 0);
    // Decimals are cut, not rounded (3 gives .567). A negative option acts like 0, none gives two,
    // and asking for more than five still shows five.
    struct Case {
        Cell option;
        const char* mold;
    } cases[] = {
        {integer(0), "$1234"},
        {integer(3), "$1234.567"},
        {integer(9), "$1234.56799"},
        {integer(-1), "$1234"},
        {Cell{TYPE_NONE, 0, 0, 0}, "$1234.56"},
    };
    for (const auto& k : cases) {
        option = k.option;
        EXPECT_EQ(test::mold(&c), k.mold);
    }
    option = integer(0);
    // mold/all ignores the option; form drops the decimals and groups the thousands with an
    // apostrophe.
    EXPECT_EQ(test::mold(&c, false, true), "$1234.56799") << "mold/all shows every decimal";
    EXPECT_EQ(test::form(&c), "$1'234");
}

}  // namespace
