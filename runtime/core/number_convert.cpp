// Checked double -> int32 conversion and the number text readers.
#include "runtime/core/number_convert.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "runtime/core/datatype.h"
#include "runtime/core/error.h"
#include "runtime/core/float_text.h"
#include "runtime/datatypes/string.h"

namespace kel {

namespace {
// The digits of the largest double (309) and a terminator, with room.
constexpr size_t kFloatWholeDigitsMax = 320;
}  // namespace

int32_t float_to_int32_limit(double d, int32_t type) {
    int32_t n;
    if (!float_to_int32(d, n)) {
        Cell dt;
        datatype_set(&dt, type);
        error_raise(ErrCat::Script, "type-limit", &dt);
    }
    return n;
}

bool float_trunc_odd_q(double d) {
    if (!std::isfinite(d)) return false;
    return std::fmod(std::trunc(d), 2.0) != 0.0;
}

std::string float_whole_digits(double d) {
    char text[kFloatWholeDigitsMax];
    // Every double of 2^53 or more is whole, and "%.0f" writes a whole
    // double's exact digits.
    int n = std::snprintf(text, sizeof text, "%.0f", std::floor(d));
    return std::string(text, n > 0 ? size_t(n) : 0);
}

uint32_t digits_divide(std::string& digits, uint32_t divisor) {
    uint64_t rest = 0;
    std::string quotient;
    for (char c : digits) {
        rest = rest * 10 + uint64_t(c - '0');
        if (!quotient.empty() || rest >= divisor) quotient += char('0' + rest / divisor);
        rest %= divisor;
    }
    digits = quotient.empty() ? "0" : quotient;
    return uint32_t(rest);
}

void digits_multiply_add(std::string& digits, uint32_t factor, uint64_t addend) {
    unsigned __int128 carry = addend;
    for (size_t i = digits.size(); i-- > 0;) {
        carry += static_cast<unsigned __int128>(uint32_t(digits[i] - '0')) * factor;
        digits[i] = char('0' + uint32_t(carry % 10));
        carry /= 10;
    }
    for (; carry; carry /= 10) digits.insert(digits.begin(), char('0' + uint32_t(carry % 10)));
    size_t zeros = digits.find_first_not_of('0');
    digits.erase(0, zeros == std::string::npos ? digits.size() - 1 : zeros);
}

TextRun text_run_of(const Cell* series) {
    const SeriesBuf* buf = node_buffer(series->data2);
    uint32_t unit = buf->unit();
    uint32_t units = buf->used_bytes() / unit;
    uint32_t index = series->data1;
    if (index >= units) return {buf->head_ptr(), unit, 0};
    return {buf->head_ptr() + uint64_t(index) * unit, unit, units - index};
}

namespace {

inline uint32_t char_at(const uint8_t* chars, uint32_t unit, uint32_t i) { return string_unit_at(chars, unit, i); }

}  // namespace

int32_t number_text_to_integer(const uint8_t* chars, uint32_t unit, uint32_t count, NumberTextStatus& status) {
    uint32_t i = 0;
    bool negative = false;
    if (count > 0) {
        uint32_t c = char_at(chars, unit, 0);
        if (c == '+' || c == '-') {
            negative = c == '-';
            i = 1;
        }
    }
    // Accumulated as a magnitude; 2147483648 is allowed for the negative case.
    uint64_t magnitude = 0;
    bool digits = false, overflow = false;
    for (; i < count; i++) {
        uint32_t c = char_at(chars, unit, i);
        if (c == '\'') continue;
        if (c < '0' || c > '9') {
            status = NUMBER_TEXT_INVALID;
            return 0;
        }
        digits = true;
        if (!overflow) {
            magnitude = magnitude * 10 + (c - '0');
            if (magnitude > 2147483648u) overflow = true;
        }
    }
    if (!digits) {
        status = NUMBER_TEXT_INVALID;
        return 0;
    }
    if (overflow || magnitude > (negative ? 2147483648u : 2147483647u)) {
        status = NUMBER_TEXT_OVERFLOW;
        return 0;
    }
    status = NUMBER_TEXT_OK;
    return negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
}

bool number_float_syntax_q(const char* text, size_t n) {
    // States: 0 start (signs), 1 whole digits, 2 after a "'" in the whole
    // part, 3 fraction digits, 4 point with no whole digit before it (or a
    // "'" in the fraction), 5 point after whole digits, 6 after "e", 7
    // exponent sign, 8 exponent digits. The end column says whether the
    // text may stop there (9) or not (10); 10 anywhere else refuses.
    // Columns: other, sign, digit, e/E, point, quote, end.
    static constexpr uint8_t kTable[9][7] = {
        {10, 0, 1, 10, 4, 10, 10}, {10, 10, 1, 6, 5, 2, 9},   {10, 10, 1, 10, 10, 10, 9},
        {10, 10, 3, 6, 10, 4, 9},  {10, 10, 3, 10, 10, 10, 9}, {10, 10, 3, 10, 10, 10, 9},
        {10, 7, 8, 10, 10, 10, 10}, {10, 10, 8, 10, 10, 10, 10}, {10, 10, 8, 10, 10, 10, 9},
    };
    int state = 0;
    for (size_t i = 0; i < n; i++) {
        char c = text[i];
        int cls = c == '+' || c == '-'      ? 1
                  : c >= '0' && c <= '9'    ? 2
                  : c == 'e' || c == 'E'    ? 3
                  : c == '.'                ? 4
                  : c == '\''               ? 5
                                            : 0;
        state = kTable[state][cls];
        if (state == 10) return false;
    }
    return kTable[state][6] == 9;
}

double number_text_to_float(const uint8_t* chars, uint32_t unit, uint32_t count, int exp_adjust,
                            NumberTextStatus& status) {
    status = NUMBER_TEXT_INVALID;
    if (count == 0) return 0.0;
    char small[kFloatTextStackChars];
    std::string large;
    char* text = small;
    if (count > kFloatTextStackChars) {
        large.resize(count);
        text = large.data();
    }
    for (uint32_t i = 0; i < count; i++) {
        uint32_t c = char_at(chars, unit, i);
        if (c > 127) return 0.0;
        text[i] = c == ',' ? '.' : static_cast<char>(c);
    }
    if (!number_float_syntax_q(text, count)) return 0.0;
    size_t n = 0;
    for (uint32_t i = 0; i < count; i++)
        if (text[i] != '\'') text[n++] = text[i];
    double value;
    // The syntax check lets several signs and a lone point through; the
    // reader, which must use every byte and see a digit, refuses them.
    if (!float_read(std::string_view(text, n), value, exp_adjust)) return 0.0;
    status = NUMBER_TEXT_OK;
    return value;
}

int32_t number_text_to_hex(const uint8_t* chars, uint32_t unit, uint32_t count, NumberTextStatus& status) {
    status = NUMBER_TEXT_INVALID;
    if (count > 8) return 0;
    uint32_t value = 0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t c = char_at(chars, unit, i);
        uint32_t digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else return 0;
        value = value << 4 | digit;
    }
    status = NUMBER_TEXT_OK;
    return static_cast<int32_t>(value);
}

}  // namespace kel
