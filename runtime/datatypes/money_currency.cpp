// The currency list of money!: 170 built-in codes and those appended since.
#include "runtime/datatypes/money_currency.h"

#include <cstring>

namespace kel {

namespace {

// A money value stores its code's 1-based position in this table, so the order is fixed. The entry
// count must equal kMoneyCurrencyBuiltin.
constexpr const char* kBuiltin[kMoneyCurrencyBuiltin] = {
    "AED", "AFN", "ALL", "AMD", "ANG", "AOA", "ARS", "AUD", "AWG", "AZN", "BAM", "BBD", "BDT", "BTC", "BGN",
    "BHD", "BIF", "BMD", "BND", "BOB", "BRL", "BSD", "BTN", "BWP", "BYN", "BZD", "CAD", "CDF", "CHF", "CKD",
    "CLP", "CNY", "COP", "CRC", "CUC", "CUP", "CVE", "CZK", "DJF", "DKK", "DOP", "DZD", "EGP", "ERN", "ETB",
    "ETH", "EUR", "FJD", "FKP", "FOK", "GBP", "GEL", "GGP", "GHS", "GIP", "GMD", "GNF", "GTQ", "GYD", "HKD",
    "HNL", "HRK", "HTG", "HUF", "IDR", "ILS", "IMP", "INR", "IQD", "IRR", "ISK", "JEP", "JMD", "JOD", "JPY",
    "KES", "KGS", "KHR", "KID", "KMF", "KPW", "KRW", "KWD", "KYD", "KZT", "LAK", "LBP", "LKR", "LRD", "LSL",
    "LYD", "MAD", "MDL", "MGA", "MKD", "MMK", "MNT", "MOP", "MRU", "MUR", "MVR", "MWK", "MXN", "MYR", "MZN",
    "NAD", "NGN", "NIO", "NOK", "NPR", "NZD", "OMR", "PAB", "PEN", "PGK", "PHP", "PKR", "PLN", "PND", "PRB",
    "PYG", "QAR", "KEL", "RON", "RSD", "RUB", "RWF", "SAR", "SBD", "SCR", "SDG", "SEK", "SGD", "SHP", "SLL",
    "SLS", "SOS", "SRD", "SSP", "STN", "SYP", "SZL", "THB", "TJS", "TMT", "TND", "TOP", "TRY", "TTD", "TVD",
    "TWD", "TZS", "UAH", "UGX", "USD", "UYU", "UZS", "VES", "VND", "VUV", "WST", "CFA", "XAF", "XCD", "XOF",
    "CFP", "XPF", "YER", "ZAR", "ZMW",
};

struct CurrencyList {
    // Each code takes four bytes, so the zero fill leaves a NUL after the three letters, and
    // money_currency_code can return the row as a C string.
    char codes[kMoneyCurrencyMax][4];
    int32_t count;
    CurrencyList() { reset(); }
    void reset() {
        // Clearing first removes every appended code and restores the terminating zeros before the
        // built-ins are copied back.
        std::memset(codes, 0, sizeof codes);
        for (int32_t i = 0; i < kMoneyCurrencyBuiltin; i++) std::memcpy(codes[i], kBuiltin[i], 3);
        count = kMoneyCurrencyBuiltin;
    }
};

CurrencyList& list() {
    // This function-local static is built on first use, so callers need no start-up order, and
    // every function here shares this one list.
    static CurrencyList l;
    return l;
}

// [c] upper-cased when it is an ASCII letter, else 0.
char upper_letter(uint8_t c) {
    // Bytes above 127 match neither range and give 0, so non-ASCII input fails the code check; 'u'
    // becomes 'U'.
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c);
    return 0;
}

// The upper-case code of [name] in [out]; false unless three ASCII letters.
bool code_of(const uint8_t* name, size_t length, char out[3]) {
    if (length != 3) return false;
    for (int k = 0; k < 3; k++)
        if (!(out[k] = upper_letter(name[k]))) return false;
    return true;
}

}  // namespace

int32_t money_currency_count() { return list().count; }

const char* money_currency_code(int32_t index) {
    // Index 0 (no currency) and anything past count give null; with 170 codes, index 171 is null
    // until one append.
    if (index < 1 || index > list().count) return nullptr;
    return list().codes[index - 1];
}

int32_t money_currency_find(const uint8_t* name, size_t length) {
    char code[3];
    if (!code_of(name, length, code)) return -1;
    const CurrencyList& l = list();
    // A linear scan of at most 255 rows against the upper-cased code, so "usd" finds USD.
    for (int32_t i = 0; i < l.count; i++)
        if (std::memcmp(l.codes[i], code, 3) == 0) return i + 1;
    return -1;
}

bool money_currency_append(const uint8_t* name, size_t length) {
    char code[3];
    CurrencyList& l = list();
    if (!code_of(name, length, code) || l.count >= kMoneyCurrencyMax) return false;
    if (money_currency_find(name, length) > 0) return false;
    // The new code takes position count + 1, so positions already stored in values keep their
    // meaning.
    std::memcpy(l.codes[l.count++], code, 3);
    return true;
}

void money_currencies_reset() { list().reset(); }

}  // namespace kel
