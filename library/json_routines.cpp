// The JSON codec's routines (see json_routines.h).
//
// The decoded text is never longer than the escaped text, so it is written
// back over the same buffer. It is first decoded into a scratch buffer outside
// the arena: an error then leaves the string untouched, and the one possible
// allocation (widening the buffer for a wider character) happens after the
// last read of the old buffer.
#include "library/json_routines.h"

#include <cmath>
#include <string>

#include "runtime/core/error.h"
#include "runtime/core/float_text.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/string.h"

namespace kel {

namespace {

Cell g_result = {TYPE_NONE, 0, 0, 0};

int hex_value(uint32_t c) {
    if (c >= '0' && c <= '9') return int(c - '0');
    if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
    return -1;
}

// Reads the four hexadecimal digits at unit [i] of [head]; -1 when fewer than
// four remain before [end] or one is not a digit.
int32_t hex4(const uint8_t* head, uint32_t unit, uint32_t i, uint32_t end) {
    if (end - i < 4) return -1;
    int32_t code = 0;
    for (uint32_t k = 0; k < 4; k++) {
        int d = hex_value(string_unit_at(head, unit, i + k));
        if (d < 0) return -1;
        code = code << 4 | d;
    }
    return code;
}

uint32_t short_escape(uint32_t c) {
    switch (c) {
    case '"': case '\\': case '/': return c;
    case 'b': return 8;
    case 'f': return 12;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    default: return UINT32_MAX;
    }
}

// Decodes units [from, end) of [head] into [out]; false on a bad escape.
bool decode(const uint8_t* head, uint32_t unit, uint32_t from, uint32_t end, std::u32string& out) {
    uint32_t i = from;
    while (i < end) {
        uint32_t c = string_unit_at(head, unit, i++);
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (i == end) return false;
        uint32_t e = string_unit_at(head, unit, i++);
        if (e != 'u') {
            uint32_t ch = short_escape(e);
            if (ch == UINT32_MAX) return false;
            out.push_back(ch);
            continue;
        }
        int32_t code = hex4(head, unit, i, end);
        if (code < 0) return false;
        i += 4;
        if (code >= 0xD800 && code <= 0xDBFF) {
            // A high surrogate must be followed by the escape of a low one.
            if (end - i < 6 || string_unit_at(head, unit, i) != '\\' || string_unit_at(head, unit, i + 1) != 'u')
                return false;
            int32_t low = hex4(head, unit, i + 2, end);
            if (low < 0xDC00 || low > 0xDFFF) return false;
            i += 6;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        out.push_back(char32_t(code));
    }
    return true;
}

}  // namespace

const Cell* lib_unescape(Cell* const* args, uint32_t) {
    Cell* str = args[0];
    // The string is a value of the decoded data: a line break marked on the
    // cell it was copied from (the text's place in a block) is not its own.
    g_result = *str;
    cell_clear_newline(&g_result);
    uint32_t start = string_head_index(str);
    uint32_t end = string_length_total(str);
    const SeriesBuf* b = node_buffer(str->data2);
    uint32_t unit = b->unit();
    const uint8_t* head = b->head_ptr();
    uint32_t first = start;
    while (first < end && string_unit_at(head, unit, first) != '\\') first++;
    if (first == end) return &g_result;

    static std::u32string scratch;
    scratch.clear();
    if (!decode(head, unit, first, end, scratch)) error_raise(ErrCat::Script, "invalid-data", str);
    uint32_t widest = unit;
    for (char32_t c : scratch) widest = std::max(widest, unit_for_codepoint(c));
    if (widest > unit) b = string_widen(str->data2, widest);
    uint8_t* at = series_edit(str->data2)->head_ptr() + size_t(first) * widest;
    for (char32_t c : scratch) {
        string_put_char(at, widest, c);
        at += widest;
    }
    string_truncate(str, first + uint32_t(scratch.size()));
    return &g_result;
}

const Cell* lib_json_emit_float(Cell* const* args, uint32_t) {
    double value = float_get(args[1]);
    if (!std::isfinite(value)) error_raise(ErrCat::Script, "out-of-range", args[1]);
    char text[kFloatFormDigitsMax];
    string_append_ascii(args[0], text, float_mold_to(text, value));
    g_result = *args[0];
    return &g_result;
}

}  // namespace kel
