// paren!: mold and registration; everything else is block!'s.
#include "runtime/datatypes/paren.h"

#include "runtime/core/cycles.h"
#include "runtime/core/datatype.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/string.h"
#include "runtime/eval/stack.h"

namespace kel {

// Assigning the whole header drops any flags the cell carried, along with its old type.
Cell* paren_push_from_cell(Cell* cell) {
    cell->header = TYPE_PAREN;
    return stack_push(cell);
}

int32_t paren_mold(const Cell* value, Cell* buffer, bool only, bool all, bool flat, const Cell* part,
                   int32_t limit, int32_t indent) {
    // A paren already being molded writes the cycle marker instead and returns limit unchanged.
    if (cycles_mold_marker(value, buffer, limit, true)) return limit;
    // The guard marks this series for the rest of the scope, so a nested reference to it is caught
    // by the check above.
    CycleGuard guard(value->data2);
    // With only, the parentheses are left out and just the items are written.
    if (!only) {
        string_append_char(buffer, '(');
        limit--;
    }
    limit = block_mold_cells(value, buffer, only, all, flat, part, limit, indent);
    if (!only) {
        string_append_char(buffer, ')');
        limit--;
    }
    return limit;
}

void paren_init() {
    // Every action except mold comes by inheritance, so block_init must already have run.
    TypeRow(TYPE_PAREN)
        .set<ACT_MOLD>(paren_mold)
        .inherit({ACT_MAKE, ACT_RANDOM, ACT_REFLECT, ACT_TO, ACT_FORM, ACT_EVAL_PATH, ACT_COMPARE, ACT_APPEND, ACT_AT,
                  ACT_BACK, ACT_CHANGE, ACT_CLEAR, ACT_COPY, ACT_FIND, ACT_HEAD, ACT_HEAD_Q, ACT_INDEX_Q, ACT_INSERT,
                  ACT_LENGTH_Q, ACT_MOVE, ACT_NEXT, ACT_PICK, ACT_POKE, ACT_PUT, ACT_REMOVE, ACT_REVERSE, ACT_SELECT,
                  ACT_SORT, ACT_SKIP, ACT_SWAP, ACT_TAIL, ACT_TAIL_Q, ACT_TAKE, ACT_MODIFY})
        .commit();
}

}  // namespace kel
