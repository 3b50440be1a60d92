// The currency list of money!: the three-letter codes a money! value may
// carry. A value stores the 1-based position of its code in this list in
// one byte (0 for no currency), so the list only ever grows, by one new
// code at a time, and never past 255 entries.
//
// The list starts with 170 built-in codes. The system object shows it as
// `system/locale/currencies/list` and passes appends through
// `money_currency_append`; codes are upper-case ASCII letters and compare
// ignoring case, as words do.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kel {

constexpr int32_t kMoneyCurrencyBuiltin = 170;
constexpr int32_t kMoneyCurrencyMax = 255;

// Number of codes in the list.
int32_t money_currency_count();
// The code at 1-based [index] (NUL-terminated, upper case); null outside
// 1 .. count.
const char* money_currency_code(int32_t index);
// The 1-based position of the [length] bytes of [name], ignoring ASCII case;
// -1 when absent.
int32_t money_currency_find(const uint8_t* name, size_t length);
// Appends [name] in upper case when it is three ASCII letters, not yet in
// the list, and the list has fewer than 255 codes; false otherwise, leaving
// the list as it was.
bool money_currency_append(const uint8_t* name, size_t length);
// Back to the 170 built-in codes (start-up and tests).
void money_currencies_reset();

}  // namespace kel
