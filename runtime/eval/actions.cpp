// Typed action calls: the implementation lookup and the calls that other
// modules make directly (form, mold, compare).
#include "runtime/eval/actions.h"

#include <cstring>

#include "runtime/core/datatype.h"
#include "runtime/eval/dispatch.h"
#include "runtime/core/error.h"
#include "runtime/eval/eval_deps.h"
#include "runtime/eval/stack.h"

namespace kel {

namespace {

// Entry 0 is empty, so action slots, numbered from 1, index the table directly.
constexpr const char* kActionNames[kActionCount + 1] = {
    "",
#define X(slot, cname, word) word,
#include "runtime/eval/action_slots.def"
#undef X
};

}  // namespace

// Out-of-range slots give an empty name instead of reading outside the table.
const char* action_name(int slot) { return slot >= 1 && slot <= kActionCount ? kActionNames[slot] : ""; }

void action_unsupported(int32_t type, int32_t slot) {
    Cell dt;
    datatype_set(&dt, type);
    Cell where{TYPE_NONE, 0, 0, 0};
    // With no call on the stack, the error names none! as the place.
    if (stack_ready() && stack_depth() > 0) where = stack_get_call();
    // The first argument word of the action's interface block, after its
    // doc string.
    Cell word{TYPE_NONE, 0, 0, 0};
    const char* spec = action_spec_text(slot);
    // For example, the spec "Doc" value [any-type!] is skipped past its closing quote and
    // following spaces, giving value. An unclosed quote skips to the end, leaving an empty name.
    if (*spec == '"') {
        const char* end = std::strchr(spec + 1, '"');
        spec = end ? end + 1 + std::strspn(end + 1, " ") : spec + std::strlen(spec);
    }
    size_t n = std::strcspn(spec, " ");
    // When no argument name is found, the error's word stays none!.
    if (n > 0) word_make_global_at(symbol_make_len(spec, static_cast<uint32_t>(n)), &word);
    error_raise(ErrCat::Script, "expect-arg", &where, &dt, &word);
}

template <int Slot> typename ActionSig<Slot>::Fn action_fn(int32_t type) {
    AnyAction entry = action_entry(type, Slot);
    // A type without this action raises expect-arg instead of returning a null function.
    if (!entry) action_unsupported(type, Slot);
    return reinterpret_cast<typename ActionSig<Slot>::Fn>(entry);
}

// Instantiate every slot once so callers only need the declaration.
#define X(slot, cname, word) template ActionSig<slot>::Fn action_fn<slot>(int32_t);
#include "runtime/eval/action_slots.def"
#undef X

int32_t actions_form_call(const Cell* value, Cell* buffer, const Cell* part, int32_t limit) {
    return action_fn<ACT_FORM>(value->type())(value, buffer, part, limit);
}

int32_t actions_mold_call(const Cell* value, Cell* buffer, bool only, bool all, bool flat, const Cell* part,
                          int32_t limit, int32_t indent) {
    return action_fn<ACT_MOLD>(value->type())(value, buffer, only, all, flat, part, limit, indent);
}

int32_t actions_compare_values(const Cell* value1, const Cell* value2, int32_t op) {
    // The compare action is fetched first, so a type without one raises even for the special cases
    // below.
    CompareFn fn = action_fn<ACT_COMPARE>(value1->type());
    switch (value1->type()) {
    case TYPE_LOGIC:
        // Two logic values order by the difference of their stored data1 fields.
        if (value2->is(TYPE_LOGIC)) return static_cast<int32_t>(value1->data1) - static_cast<int32_t>(value2->data1);
        break;
    case TYPE_NATIVE:
    case TYPE_ACTION:
    case TYPE_OP:
        if (value2->type() == value1->type()) {
            // An op!'s number is its source's: a native index, an action
            // slot or a function's context; the source type comes first.
            uint32_t sa = (value1->header >> 16) & 0xFF, sb = (value2->header >> 16) & 0xFF;
            if (value1->is(TYPE_OP) && sa != sb) return sa < sb ? -1 : 1;
            int32_t a = static_cast<int32_t>(value1->data1), b = static_cast<int32_t>(value2->data1);
            return a < b ? -1 : a > b ? 1 : 0;
        }
        break;
    case TYPE_FUNCTION:
    case TYPE_ROUTINE:
        if (value2->type() == value1->type()) {
            // Two values of the same one of these types are ordered by their data3 fields.
            int32_t a = static_cast<int32_t>(value1->data3), b = static_cast<int32_t>(value2->data3);
            return a < b ? -1 : a > b ? 1 : 0;
        }
        break;
    default: break;
    }
    return fn(value1, value2, op);
}

bool actions_compare_call(const Cell* value1, const Cell* value2, int32_t op) {
    int32_t r = action_fn<ACT_COMPARE>(value1->type())(value1, value2, op);
    // An incomparable pair is an ordinary inequality for the equality and find ops. Only ordering
    // ops raise invalid-compare.
    if (r == kCompareIncomparable) {
        switch (op) {
        case COMP_EQUAL: case COMP_NOT_EQUAL: case COMP_STRICT_EQUAL: case COMP_SAME:
        case COMP_FIND_WORD: case COMP_FIND_WORD_CASE: case COMP_FIND:
            break;
        default:
            error_raise(ErrCat::Script, "invalid-compare", value1, value2);
        }
    }
    // The three-way result becomes a truth value: each ordering op checks its sign, and every
    // other op tests r == 0.
    switch (op) {
    case COMP_NOT_EQUAL: return r != 0;
    case COMP_LESSER: return r < 0;
    case COMP_LESSER_EQUAL: return r <= 0;
    case COMP_GREATER: return r > 0;
    case COMP_GREATER_EQUAL: return r >= 0;
    default: return r == 0;
    }
}

}  // namespace kel
