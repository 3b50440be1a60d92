// money!'s decimal core: packed 22-digit amounts and their exact arithmetic.
//
// Sums, differences and products work on the amount's bytes as 11 decimal
// digit pairs (each byte read as 0..99 through a table), least significant
// pair first, with carries and borrows of 100: the same decimal arithmetic
// as digit by digit, in half the steps and without unpacking. Division
// unpacks into single digits, least significant first (index 0 is digit
// 22, the fifth decimal), and runs long division over only as many digits
// as the divisor has. Scratch arrays live on the stack: the widest is a
// dividend shifted left by 5 (27 digits) or a product of 22 pairs.
#include "runtime/datatypes/money_decimal.h"

#include <cmath>
#include <cstring>

#include "runtime/core/float_text.h"

namespace kel {

namespace {

constexpr int kScratch = 32;
constexpr int kPairs = kMoneyAmountBytes;
// A product of two amounts whose significant digits add up to more than
// this is at least 10^27, so it keeps more than 22 digits after dropping
// 5 decimals.
constexpr int kProductDigitsMax = 28;

using Digits = uint8_t[kScratch];
using Pairs = uint32_t[kPairs];

// Packed byte <-> the pair's value 0..99.
struct PairTables {
    uint8_t value[256];
    uint8_t packed[100];
};
constexpr PairTables make_pair_tables() {
    PairTables t{};
    for (int b = 0; b < 256; b++) t.value[b] = static_cast<uint8_t>((b >> 4) * 10 + (b & 15));
    for (int v = 0; v < 100; v++) t.packed[v] = static_cast<uint8_t>((v / 10) << 4 | v % 10);
    return t;
}
constexpr PairTables kPairTables = make_pair_tables();

// The first 8 amount bytes and the last 3 as numbers that order as the
// amounts do (packed digits compare like the numbers they spell).
inline uint64_t leading_bytes(const MoneyAmount& a) {
    uint64_t v;
    std::memcpy(&v, a.bytes, sizeof v);
    return __builtin_bswap64(v);
}
inline uint64_t trailing_bytes(const MoneyAmount& a) {
    return uint64_t(a.bytes[8]) << 16 | uint64_t(a.bytes[9]) << 8 | a.bytes[10];
}

// When [a] is a power of ten (the units of 0.00001, or $0.01, $1, $100...),
// the position of its 1 counting from the last digit (0 for 0.00001);
// else -1. Dividing by such an amount only splits the digits.
int power_of_ten_position(const MoneyAmount& a) {
    int position = -1;
    for (int k = 0; k < kMoneyAmountBytes; k++) {
        uint8_t b = a.bytes[k];
        if (!b) continue;
        if (position >= 0 || (b != 0x10 && b != 0x01)) return -1;
        position = 2 * (kMoneyAmountBytes - 1 - k) + (b == 0x10);
    }
    return position;
}

// Keeps the last [n] digits of [a], clearing the others.
void keep_last_digits(MoneyAmount& a, int n) {
    for (int k = 0; k < kMoneyAmountBytes; k++) {
        int low = 2 * (kMoneyAmountBytes - 1 - k);  // position of the byte's low digit
        if (low >= n) a.bytes[k] = 0;
        else if (low + 1 >= n) a.bytes[k] &= 0x0F;
    }
}

void unpack_pairs(const MoneyAmount& a, uint32_t* p) {
    for (int k = 0; k < kPairs; k++) p[k] = kPairTables.value[a.bytes[kPairs - 1 - k]];
}

// Packs 11 pairs, each below 100.
void pack_pairs(const uint32_t* p, MoneyAmount& a) {
    for (int k = 0; k < kPairs; k++) a.bytes[kPairs - 1 - k] = kPairTables.packed[p[k]];
}

void unpack(const MoneyAmount& a, uint8_t* d) {
    for (int k = 0; k < kMoneyAmountBytes; k++) {
        uint8_t b = a.bytes[kMoneyAmountBytes - 1 - k];
        d[2 * k] = b & 15;
        d[2 * k + 1] = b >> 4;
    }
}

// Packs the 22 digits from [d]; the caller has checked they fit.
void pack(const uint8_t* d, MoneyAmount& a) {
    for (int k = 0; k < kMoneyAmountBytes; k++)
        a.bytes[kMoneyAmountBytes - 1 - k] = static_cast<uint8_t>(d[2 * k + 1] << 4 | d[2 * k]);
}

// Significant digits of the [n] digits at [d]: 0 for zero.
int significant(const uint8_t* d, int n) {
    while (n > 0 && d[n - 1] == 0) n--;
    return n;
}

bool all_zero(const uint8_t* d, int n) { return significant(d, n) == 0; }

// Decimal digits of an amount: 0 for zero.
int digit_count(const MoneyAmount& a) {
    for (int k = 0; k < kMoneyAmountBytes; k++)
        if (a.bytes[k]) return kMoneyDigits - 2 * k - (a.bytes[k] >> 4 ? 0 : 1);
    return 0;
}

// Magnitude of [d] against [e], both [n] digits.
int compare_digits(const uint8_t* d, const uint8_t* e, int n) {
    for (int i = n - 1; i >= 0; i--)
        if (d[i] != e[i]) return d[i] < e[i] ? -1 : 1;
    return 0;
}

// d -= e over [n] digits; the caller knows d >= e.
void subtract_digits(uint8_t* d, const uint8_t* e, int n) {
    int borrow = 0;
    for (int i = 0; i < n; i++) {
        int x = d[i] - e[i] - borrow;
        borrow = x < 0;
        d[i] = static_cast<uint8_t>(borrow ? x + 10 : x);
    }
}

// Long division of the [n] digits at [num] by the 22 digits at [den]
// (non-zero), one quotient digit at a time from the most significant. The
// running remainder stays below ten times the divisor, so it never needs
// more than one digit beyond the divisor's: all the work is as wide as the
// divisor. [q] (may be null) receives [n] digits; [rem] (23 digits) the
// remainder.
//
// Each quotient digit is first estimated from the remainder's leading three
// digits over the divisor's leading two plus one, which is never above the
// true digit and at most 2 below it; the estimate times the divisor is taken
// off in one pass, and the divisor is then taken off while it still fits.
void divide_digits(const uint8_t* num, int n, const uint8_t* den, uint8_t* q, uint8_t* rem) {
    constexpr int kRem = kMoneyDigits + 1;
    uint8_t divisor[kRem] = {};
    std::memcpy(divisor, den, kMoneyDigits);
    int digits = significant(divisor, kRem);
    int width = digits + 1;
    auto at = [](const uint8_t* d, int i) { return i >= 0 ? int(d[i]) : 0; };
    int lead = at(divisor, digits - 1) * 10 + at(divisor, digits - 2) + 1;
    std::memset(rem, 0, kRem);
    if (q) std::memset(q, 0, static_cast<size_t>(n));
    for (int pos = significant(num, n) - 1; pos >= 0; pos--) {
        for (int i = width - 1; i > 0; i--) rem[i] = rem[i - 1];  // rem = rem * 10 + next digit
        rem[0] = num[pos];
        int top = at(rem, width - 1) * 100 + at(rem, width - 2) * 10 + at(rem, width - 3);
        int count = top / lead;
        if (count > 9) count = 9;
        if (count) {
            int borrow = 0;
            for (int i = 0; i < width; i++) {
                int t = rem[i] - count * divisor[i] - borrow;
                borrow = t < 0 ? (9 - t) / 10 : 0;
                rem[i] = static_cast<uint8_t>(t + borrow * 10);
            }
        }
        while (compare_digits(rem, divisor, width) >= 0) {
            subtract_digits(rem, divisor, width);
            count++;
        }
        if (q) q[pos] = static_cast<uint8_t>(count);
    }
}

// |a| + |b| into [r]; false on a carry out of digit 1. Pair by pair from
// the last byte, so [r] may be [a] or [b].
bool add_magnitudes(const MoneyAmount& a, const MoneyAmount& b, MoneyAmount& r) {
    MoneyAmount sum;
    uint32_t carry = 0;
    for (int k = kPairs - 1; k >= 0; k--) {
        uint32_t t = kPairTables.value[a.bytes[k]] + kPairTables.value[b.bytes[k]] + carry;
        carry = t >= 100;
        sum.bytes[k] = kPairTables.packed[carry ? t - 100 : t];
    }
    if (carry) return false;
    r = sum;
    return true;
}

// |a| - |b| into [r]; |a| >= |b|.
void subtract_magnitudes(const MoneyAmount& a, const MoneyAmount& b, MoneyAmount& r) {
    uint32_t borrow = 0;
    for (int k = kPairs - 1; k >= 0; k--) {
        uint32_t x = kPairTables.value[a.bytes[k]], y = kPairTables.value[b.bytes[k]] + borrow;
        borrow = x < y;
        r.bytes[k] = kPairTables.packed[borrow ? x + 100 - y : x - y];
    }
}

// The signed sum of two values; a difference is the sum with [b] negated.
MoneyStatus add_signed(MoneyValue& a, bool b_negative, const MoneyAmount& b) {
    if (money_zero_q(b)) return MoneyStatus::ok;
    if (money_zero_q(a.amount)) {
        a.negative = b_negative;
        a.amount = b;
        return MoneyStatus::ok;
    }
    if (a.negative == b_negative) {
        MoneyAmount sum;
        if (!add_magnitudes(a.amount, b, sum)) return MoneyStatus::overflow;
        a.amount = sum;
        return MoneyStatus::ok;
    }
    int c = money_compare_magnitudes(a.amount, b);
    if (c == 0) {
        a = MoneyValue{};
    } else if (c > 0) {
        subtract_magnitudes(a.amount, b, a.amount);
    } else {
        subtract_magnitudes(b, a.amount, a.amount);
        a.negative = b_negative;
    }
    return MoneyStatus::ok;
}

}  // namespace

int money_get_digit(const MoneyAmount& a, int i) {
    uint8_t b = a.bytes[(i - 1) / 2];
    return i & 1 ? b >> 4 : b & 15;
}

void money_set_digit(MoneyAmount& a, int i, int d) {
    uint8_t& b = a.bytes[(i - 1) / 2];
    b = i & 1 ? static_cast<uint8_t>((b & 0x0F) | d << 4) : static_cast<uint8_t>((b & 0xF0) | d);
}

bool money_zero_q(const MoneyAmount& a) { return (leading_bytes(a) | trailing_bytes(a)) == 0; }

bool money_amount_valid_q(const uint8_t* bytes) {
    for (int k = 0; k < kMoneyAmountBytes; k++)
        if ((bytes[k] >> 4) > 9 || (bytes[k] & 15) > 9) return false;
    return true;
}

int money_digit_count(const MoneyAmount& a) {
    int n = digit_count(a);
    return n ? n : 1;
}

int money_sign(const MoneyValue& v) { return money_zero_q(v.amount) ? 0 : v.negative ? -1 : 1; }

int money_compare_magnitudes(const MoneyAmount& a, const MoneyAmount& b) {
    uint64_t x = leading_bytes(a), y = leading_bytes(b);
    if (x == y) {
        x = trailing_bytes(a);
        y = trailing_bytes(b);
    }
    return (x > y) - (x < y);
}

int money_compare_values(const MoneyValue& a, const MoneyValue& b) {
    int sa = money_sign(a), sb = money_sign(b);
    if (sa != sb) return sa < sb ? -1 : 1;
    int c = money_compare_magnitudes(a.amount, b.amount);
    return sa < 0 ? -c : c;
}

MoneyStatus money_add(MoneyValue& a, const MoneyValue& b) { return add_signed(a, b.negative, b.amount); }

MoneyStatus money_subtract(MoneyValue& a, const MoneyValue& b) { return add_signed(a, !b.negative, b.amount); }

// Schoolbook multiplication in digit pairs: the pair products are summed
// per position, then one carry pass makes them pairs again.
MoneyStatus money_multiply(MoneyValue& a, const MoneyValue& b) {
    int na = digit_count(a.amount), nb = digit_count(b.amount);
    if (na == 0 || nb == 0) {
        a = MoneyValue{};
        return MoneyStatus::ok;
    }
    if (na + nb > kProductDigitsMax) return MoneyStatus::overflow;
    Pairs x, y;
    unpack_pairs(a.amount, x);
    unpack_pairs(b.amount, y);
    int px = (na + 1) / 2, py = (nb + 1) / 2;
    uint32_t product[2 * kPairs + 1] = {};
    for (int i = 0; i < px; i++)
        for (int j = 0; j < py; j++) product[i + j] += x[i] * y[j];
    // A product of px and py pairs has at most px + py pairs.
    uint32_t carry = 0;
    for (int k = 0; k < px + py; k++) {
        product[k] += carry;
        carry = product[k] / 100;
        product[k] %= 100;
    }
    // Dropping the 5 extra decimals keeps product digits 5..26: result pair
    // k is digit 2k+5 (the high digit of pair k+2) and digit 2k+6 (the low
    // digit of pair k+3). Anything from digit 27 on does not fit; nothing
    // left means the product fell below 0.00001.
    if (product[kPairs + 2] / 10) return MoneyStatus::overflow;
    for (int k = kPairs + 3; k <= 2 * kPairs; k++)
        if (product[k]) return MoneyStatus::overflow;
    Pairs r;
    uint32_t any = 0;
    for (int k = 0; k < kPairs; k++) any |= r[k] = product[k + 2] / 10 + product[k + 3] % 10 * 10;
    if (!any) return MoneyStatus::underflow;
    pack_pairs(r, a.amount);
    a.negative = a.negative != b.negative;
    return MoneyStatus::ok;
}

MoneyStatus money_divide(MoneyValue& a, const MoneyValue& b) {
    if (money_zero_q(b.amount)) return MoneyStatus::zero_divide;
    if (money_zero_q(a.amount)) {
        a = MoneyValue{};
        return MoneyStatus::ok;
    }
    // The dividend shifted left by 5 digits keeps 5 decimals in the quotient.
    constexpr int kShifted = kMoneyDigits + kMoneyDecimals;
    Digits num = {}, den, q, rem;
    unpack(a.amount, num + kMoneyDecimals);
    unpack(b.amount, den);
    divide_digits(num, kShifted, den, q, rem);
    if (!all_zero(q + kMoneyDigits, kShifted - kMoneyDigits)) return MoneyStatus::overflow;
    if (all_zero(q, kMoneyDigits)) return MoneyStatus::underflow;
    pack(q, a.amount);
    a.negative = a.negative != b.negative;
    return MoneyStatus::ok;
}

MoneyStatus money_remainder(MoneyValue& a, const MoneyValue& b) {
    if (money_zero_q(b.amount)) return MoneyStatus::zero_divide;
    if (int position = power_of_ten_position(b.amount); position >= 0) {
        keep_last_digits(a.amount, position);
        if (money_zero_q(a.amount)) a.negative = false;
        return MoneyStatus::ok;
    }
    Digits num, den, rem;
    unpack(a.amount, num);
    unpack(b.amount, den);
    divide_digits(num, kMoneyDigits, den, nullptr, rem);
    pack(rem, a.amount);  // below the divisor: fits
    if (money_zero_q(a.amount)) a.negative = false;
    return MoneyStatus::ok;
}

bool money_whole_quotient_odd_q(const MoneyAmount& a, const MoneyAmount& b) {
    if (int position = power_of_ten_position(b); position >= 0) {
        int i = kMoneyDigits - position;  // the digit the quotient ends with
        return money_get_digit(a, i) & 1;
    }
    Digits num, den, q, rem;
    unpack(a, num);
    unpack(b, den);
    divide_digits(num, kMoneyDigits, den, q, rem);
    return q[0] & 1;
}

MoneyValue money_from_int32(int32_t n) {
    MoneyValue v;
    v.negative = n < 0;
    // The magnitude in unsigned arithmetic: -2147483648 has no int32 opposite.
    uint32_t m = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    for (int i = kMoneyUnitsDigit; m; i--, m /= 10) money_set_digit(v.amount, i, static_cast<int>(m % 10));
    return v;
}

MoneyStatus money_to_int32(const MoneyValue& v, int32_t& out) {
    uint64_t whole = 0;
    for (int i = 1; i <= kMoneyUnitsDigit; i++) {
        whole = whole * 10 + static_cast<uint64_t>(money_get_digit(v.amount, i));
        if (whole > 2147483648u) return MoneyStatus::overflow;
    }
    bool negative = v.negative && whole != 0;
    if (whole == 2147483648u && !negative) return MoneyStatus::overflow;
    out = negative ? static_cast<int32_t>(0u - static_cast<uint32_t>(whole)) : static_cast<int32_t>(whole);
    return MoneyStatus::ok;
}

MoneyStatus money_from_digits(bool negative, const char* whole, size_t whole_len, const char* fraction,
                              size_t fraction_len, MoneyValue& out) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    while (whole_len > 0 && *whole == '0') {
        whole++;
        whole_len--;
    }
    for (size_t k = 0; k < whole_len; k++)
        if (!digit(whole[k])) return MoneyStatus::invalid;
    for (size_t k = 0; k < fraction_len; k++)
        if (!digit(fraction[k])) return MoneyStatus::invalid;
    if (fraction_len > static_cast<size_t>(kMoneyDecimals)) return MoneyStatus::invalid;
    if (whole_len > static_cast<size_t>(kMoneyWholeDigits)) return MoneyStatus::overflow;
    MoneyValue v;
    for (size_t k = 0; k < whole_len; k++)
        money_set_digit(v.amount, kMoneyUnitsDigit - static_cast<int>(whole_len - 1 - k), whole[k] - '0');
    for (size_t k = 0; k < fraction_len; k++)
        money_set_digit(v.amount, kMoneyUnitsDigit + 1 + static_cast<int>(k), fraction[k] - '0');
    v.negative = negative && !money_zero_q(v.amount);
    out = v;
    return MoneyStatus::ok;
}

namespace {

// |x| x 10^5 rounded to the nearest integer, halves away from zero, for a
// finite x with 10^-5 <= |x| < 10^17. A double is exactly m x 2^e with m
// below 2^53, so m x 10^5 takes at most 70 bits and the result, below
// 10^22, at most 74: 128-bit integers hold every step exactly.
unsigned __int128 scaled_units(double x) {
    int exponent;
    double fraction = std::frexp(std::fabs(x), &exponent);  // in [0.5, 1)
    auto m = static_cast<uint64_t>(std::ldexp(fraction, 53));
    int shift = exponent - 53;
    unsigned __int128 p = static_cast<unsigned __int128>(m) * 100000u;
    if (shift >= 0) return p << shift;
    if (shift < -127) return 0;  // far below the smallest amount
    int s = -shift;
    unsigned __int128 whole = p >> s;
    unsigned __int128 rest = p - (whole << s);
    unsigned __int128 half = static_cast<unsigned __int128>(1) << (s - 1);
    return rest >= half ? whole + 1 : whole;
}

}  // namespace

MoneyStatus money_from_double(double x, bool strict, MoneyValue& out) {
    if (!std::isfinite(x)) return MoneyStatus::invalid;
    if (x == 0) {
        out = MoneyValue{};
        return MoneyStatus::ok;
    }
    double magnitude = std::fabs(x);
    if (magnitude < 1e-5 || magnitude >= 1e17) return MoneyStatus::invalid;
    if (strict) {
        // The decimals a program wrote: those of the shortest text.
        FloatDigits fd;
        float_digits(x, 0, fd);
        if (fd.count - fd.decpt > kMoneyDecimals) return MoneyStatus::invalid;
    }
    unsigned __int128 units = scaled_units(x);
    MoneyValue v;
    for (int i = kMoneyDigits; i >= 1 && units; i--, units /= 10)
        money_set_digit(v.amount, i, static_cast<int>(units % 10));
    if (units) return MoneyStatus::overflow;  // not reached below 10^17
    v.negative = x < 0;
    out = v;
    return MoneyStatus::ok;
}

double money_to_double(const MoneyValue& v) {
    char text[kMoneyDigits];
    for (int i = 1; i <= kMoneyDigits; i++) text[i - 1] = static_cast<char>('0' + money_get_digit(v.amount, i));
    double d = float_strtod(text, text + kMoneyDigits, -kMoneyDecimals, nullptr);
    return v.negative ? -d : d;
}

size_t money_format_to(char* out, const MoneyValue& v, const char* code, int decimals, bool group) {
    char* p = out;
    if (money_sign(v) < 0) *p++ = '-';
    if (code)
        for (int k = 0; k < 3 && code[k]; k++) *p++ = code[k];
    *p++ = '$';
    int first = kMoneyUnitsDigit;  // the first significant integer digit
    for (int i = 1; i < kMoneyUnitsDigit; i++)
        if (money_get_digit(v.amount, i)) {
            first = i;
            break;
        }
    for (int i = first; i <= kMoneyUnitsDigit; i++) {
        *p++ = static_cast<char>('0' + money_get_digit(v.amount, i));
        if (group && i < kMoneyUnitsDigit && (kMoneyUnitsDigit - i) % 3 == 0) *p++ = '\'';
    }
    if (decimals > kMoneyDecimals) decimals = kMoneyDecimals;
    if (decimals > 0) {
        *p++ = '.';
        for (int k = 1; k <= decimals; k++) *p++ = static_cast<char>('0' + money_get_digit(v.amount, kMoneyUnitsDigit + k));
    }
    return static_cast<size_t>(p - out);
}

}  // namespace kel
