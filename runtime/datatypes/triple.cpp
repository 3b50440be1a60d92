// triple!: three integers, made only by runtime code; text is all it has.
#include "runtime/core/datatype.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/tag.h"

namespace kel {

// make triple! [1 2 3]; form and mold alike.
int32_t triple_form(const Cell* value, Cell* buffer, const Cell*, int32_t limit) {
    char text[14 + 3 * 12 + 1];
    size_t n = 0;
    for (char c : std::string_view("make triple! [")) text[n++] = c;
    const uint32_t words[3] = {value->data1, value->data2, value->data3};
    for (int i = 0; i < 3; i++) {
        if (i) text[n++] = ' ';
        n += integer_form_to(text + n, static_cast<int32_t>(words[i]));
    }
    text[n++] = ']';
    string_append_ascii(buffer, text, n);
    return limit - static_cast<int32_t>(n);
}

namespace {
int32_t triple_mold(const Cell* value, Cell* buffer, bool, bool, bool, const Cell* part, int32_t limit, int32_t) {
    return triple_form(value, buffer, part, limit);
}
}  // namespace

void triple_init() { TypeRow(TYPE_TRIPLE).set<ACT_FORM>(triple_form).set<ACT_MOLD>(triple_mold).commit(); }

}  // namespace kel
