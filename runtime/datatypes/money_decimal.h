// money!'s decimal core: signed amounts of 22 packed decimal digits with
// five decimals, and their exact arithmetic.
//
// An amount is 11 bytes, two digits a byte, most significant first: digit i
// (1..22) is the high nibble of byte (i - 1) / 2 when i is odd, the low
// nibble when i is even. Digit 17 is the units digit and digits 18-22 the
// decimals, so an amount is the integer of its 22 digits times 10^-5, from 0
// to 99999999999999999.99999. Packed this way, two amounts compare as their
// bytes compare. A sign flag travels beside the amount; a zero amount has no
// sign whatever its flag says.
//
// Every operation works digit by digit on unpacked digits in scratch arrays
// on the machine stack: nothing allocates, nothing passes through binary
// floating point, and a result that does not fit is reported to the caller,
// never cut short. Nothing here raises: the datatype turns a status into its
// script error.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kel {

constexpr int kMoneyDigits = 22;       // digits of an amount
constexpr int kMoneyAmountBytes = 11;  // packed bytes of an amount
constexpr int kMoneyUnitsDigit = 17;   // position of the units digit
constexpr int kMoneyDecimals = 5;      // digits after the units digit
constexpr int kMoneyWholeDigits = kMoneyUnitsDigit;
constexpr int32_t kMoneyFractionMax = 99999;  // 10^5 - 1: a fraction part in units of 0.00001
// Longest text of `money_format_to`: "-", a 3-letter code, "$", 17 digits
// with 5 group marks, ".", 5 decimals.
constexpr size_t kMoneyTextMax = 1 + 3 + 1 + 17 + 5 + 1 + 5;

struct MoneyAmount {
    uint8_t bytes[kMoneyAmountBytes] = {};
};

struct MoneyValue {
    bool negative = false;
    MoneyAmount amount;
};

enum class MoneyStatus : uint8_t {
    ok,
    overflow,     // more than 17 integer digits
    underflow,    // a non-zero product or quotient below 0.00001
    zero_divide,  // division or remainder by zero
    invalid,      // a number or text no money can hold
};

// Digit [i] (1..22) of [a], and writing it (0..9).
int money_get_digit(const MoneyAmount& a, int i);
void money_set_digit(MoneyAmount& a, int i, int d);
// True when all 22 digits are 0.
bool money_zero_q(const MoneyAmount& a);
// True when every nibble is a decimal digit (0..9): the check for amounts
// that come from outside, such as serialised data.
bool money_amount_valid_q(const uint8_t* bytes);
// 22 minus the leading zero digits, at least 1.
int money_digit_count(const MoneyAmount& a);
// 0 for zero, -1 negative, 1 positive.
int money_sign(const MoneyValue& v);
// -1, 0 or 1 by magnitude, and by value (the signs first).
int money_compare_magnitudes(const MoneyAmount& a, const MoneyAmount& b);
int money_compare_values(const MoneyValue& a, const MoneyValue& b);

// a op b into a. Products and quotients keep 5 decimals, the rest dropped
// (truncation toward zero); a remainder takes the sign of [a]. On a status
// other than ok, [a] is left unchanged. A zero result is never negative.
MoneyStatus money_add(MoneyValue& a, const MoneyValue& b);
MoneyStatus money_subtract(MoneyValue& a, const MoneyValue& b);
MoneyStatus money_multiply(MoneyValue& a, const MoneyValue& b);
MoneyStatus money_divide(MoneyValue& a, const MoneyValue& b);
MoneyStatus money_remainder(MoneyValue& a, const MoneyValue& b);
// Whether the whole quotient |a| / |b| (no decimals) is odd; [b] non-zero.
bool money_whole_quotient_odd_q(const MoneyAmount& a, const MoneyAmount& b);

// The exact money of [n].
MoneyValue money_from_int32(int32_t n);
// The whole part with its sign (decimals dropped) into [out]; overflow when
// it lies outside the int32 range.
MoneyStatus money_to_int32(const MoneyValue& v, int32_t& out);

// The money of decimal digit texts: [whole] (digits only, leading zeros
// allowed) and [fraction] (at most 5 digits). Overflow past 17 significant
// integer digits; invalid for a non-digit or a sixth decimal.
MoneyStatus money_from_digits(bool negative, const char* whole, size_t whole_len, const char* fraction,
                              size_t fraction_len, MoneyValue& out);

// The money of a double: its exact binary value rounded to 5 decimals,
// halves away from zero (so 0.29, exactly 0.28999999999999998..., gives
// 0.29000, and 2^56 keeps all its digits). Invalid for an infinity or NaN,
// a magnitude of 1e17 or more, a non-zero magnitude below 0.00001, and,
// when [strict], a shortest round-trip text with more than 5 decimals.
MoneyStatus money_from_double(double x, bool strict, MoneyValue& out);
// The nearest double (the decimal text read with correct rounding).
double money_to_double(const MoneyValue& v);

// Text of [v]: "-" when negative, the currency [code] (null for none), "$",
// the integer part ("0" when it is zero; with [group], "'" between groups of
// three digits), then "." and the first [decimals] decimals (0..5; none for
// 0), truncated, never rounded. Writes at most kMoneyTextMax bytes, no NUL;
// returns the length.
size_t money_format_to(char* out, const MoneyValue& v, const char* code, int decimals, bool group);

}  // namespace kel
