// ref!: a reference written with a leading "@".
#include "runtime/core/datatype.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/tag.h"

namespace kel {

// "@" and the text; form (string!'s) leaves the "@" out.
int32_t ref_mold(const Cell* value, Cell* buffer, bool, bool, bool, const Cell* part, int32_t limit, int32_t) {
    string_append_char(buffer, '@');
    return string_form(value, buffer, part, limit - 1);
}

// make, to, reflect, form, comparison and the series actions from at to
// take (but sort) are string!'s; path access, random, append, put, sort
// and trim are empty.
void ref_init() {
    TypeRow(TYPE_REF)
        .set<ACT_MOLD>(ref_mold)
        .inherit({ACT_MAKE, ACT_REFLECT, ACT_TO, ACT_FORM, ACT_COMPARE, ACT_AT, ACT_BACK, ACT_CHANGE, ACT_CLEAR,
                  ACT_COPY, ACT_FIND, ACT_HEAD, ACT_HEAD_Q, ACT_INDEX_Q, ACT_INSERT, ACT_LENGTH_Q, ACT_MOVE,
                  ACT_NEXT, ACT_PICK, ACT_POKE, ACT_REMOVE, ACT_REVERSE, ACT_SELECT, ACT_SKIP, ACT_SWAP, ACT_TAIL,
                  ACT_TAIL_Q, ACT_TAKE, ACT_MODIFY})
        .commit();
}

}  // namespace kel
