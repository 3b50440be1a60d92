// tag!: a string written between "<" and ">".
#include "runtime/datatypes/tag.h"

#include "runtime/core/datatype.h"
#include "runtime/datatypes/string.h"

namespace kel {

// "<", the text as it stands (no escaping), ">"; form and mold alike.
int32_t tag_form(const Cell* value, Cell* buffer, const Cell* part, int32_t limit) {
    string_append_char(buffer, '<');
    limit = string_form(value, buffer, part, limit - 1);
    string_append_char(buffer, '>');
    return limit - 1;
}

int32_t tag_mold(const Cell* value, Cell* buffer, bool, bool, bool, const Cell* part, int32_t limit, int32_t) {
    return tag_form(value, buffer, part, limit);
}

// make, to, reflect, path access, comparison and the series actions from
// append to take (but sort) are string!'s; random, sort and trim are empty.
void tag_init() {
    TypeRow(TYPE_TAG)
        .set<ACT_FORM>(tag_form)
        .set<ACT_MOLD>(tag_mold)
        .inherit({ACT_MAKE, ACT_REFLECT, ACT_TO, ACT_EVAL_PATH, ACT_COMPARE, ACT_APPEND, ACT_AT, ACT_BACK,
                  ACT_CHANGE, ACT_CLEAR, ACT_COPY, ACT_FIND, ACT_HEAD, ACT_HEAD_Q, ACT_INDEX_Q, ACT_INSERT,
                  ACT_LENGTH_Q, ACT_MOVE, ACT_NEXT, ACT_PICK, ACT_POKE, ACT_PUT, ACT_REMOVE, ACT_REVERSE, ACT_SELECT,
                  ACT_SKIP, ACT_SWAP, ACT_TAIL, ACT_TAIL_Q, ACT_TAKE, ACT_MODIFY})
        .commit();
}

}  // namespace kel
