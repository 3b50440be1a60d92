// unset!: the value of nothing, e.g. of an empty block's evaluation.
#include "runtime/datatypes/unset.h"

#include "runtime/eval/actions.h"
#include "runtime/core/datatype.h"
#include "runtime/datatypes/string.h"
#include "runtime/eval/stack.h"

namespace kel {

// constinit builds this constant at compile time; unset_append_to_block copies it into new slots.
constinit const Cell static_unset_cell = {TYPE_UNSET, 0, 0, 0};

Cell* unset_set_result() {
    // Writes unset! into the first argument slot, which serves as the action's result.
    Cell* slot = stack_arguments();
    cell_set_unset(slot);
    return slot;
}

Cell* unset_append_to_block(const Cell* block) { return copy_cell(&static_unset_cell, block_append_slot(block)); }

Cell* unset_push() { return stack_push_cell(); }

// The spec is ignored, so make and to of anything give unset!.
Cell* unset_make(Cell* proto, Cell*, int32_t) {
    cell_set_unset(proto);
    return proto;
}

// Forms to nothing, and the limit comes back unchanged.
int32_t unset_form(const Cell*, Cell*, const Cell*, int32_t limit) { return limit; }

int32_t unset_mold(const Cell*, Cell* buffer, bool, bool all, bool, const Cell*, int32_t limit, int32_t) {
    std::string_view text = all ? "#(unset)" : "unset";
    string_append_ascii(buffer, text);
    return limit - static_cast<int32_t>(text.size());
}

int32_t unset_compare(const Cell*, const Cell* value2, int32_t op) {
    // Two unset! values compare as a pair of equal unordered keys; anything else is incomparable.
    return value2->is(TYPE_UNSET) ? compare_unordered(0, 0, op) : kCompareIncomparable;
}

void unset_init() {
    TypeRow(TYPE_UNSET)
        .set<ACT_MAKE>(unset_make)
        .set<ACT_TO>(unset_make)
        .set<ACT_FORM>(unset_form)
        .set<ACT_MOLD>(unset_mold)
        .set<ACT_COMPARE>(unset_compare)
        .commit();
}

}  // namespace kel
