// email!: an address written as it stands, with `user` and `host` paths.
#include "runtime/core/datatype.h"
#include "runtime/core/error.h"
#include "runtime/core/symbols.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/tag.h"

namespace kel {

namespace {

enum class Part { None, User, Host };

Part part_of(const Cell* element) {
    static uint32_t user = 0, host = 0;
    if (!user) {
        // Both kept together: interning the second may run out of memory.
        uint32_t u = symbol_resolve(symbol_make("user"));
        uint32_t h = symbol_resolve(symbol_make("host"));
        user = u;
        host = h;
    }
    if (!element->is(TYPE_WORD)) return Part::None;
    uint32_t s = symbol_resolve(element->data2);
    return s == user ? Part::User : s == host ? Part::Host : Part::None;
}

// The part's range from the head: before the first "@" (all of it without
// one) or after it (nothing without one).
void range_of(const Cell* email, Part part, uint32_t& start, uint32_t& count, bool& has_at) {
    uint32_t head = string_head_index(email), len = string_length(email);
    int32_t at = string_find_char(email, '@');
    has_at = at >= 0;
    if (part == Part::User) {
        start = head;
        count = has_at ? uint32_t(at) : len;
    } else {
        start = has_at ? head + uint32_t(at) + 1 : head + len;
        count = has_at ? len - uint32_t(at) - 1 : 0;
    }
}

Cell g_part_result = {TYPE_NONE, 0, 0, 0};

}  // namespace

// The text alone: no delimiters, no escaping.
int32_t email_mold(const Cell* value, Cell* buffer, bool, bool, bool, const Cell* part, int32_t limit, int32_t) {
    return string_form(value, buffer, part, limit);
}

const Cell* email_eval_path(Cell* parent, Cell* element, Cell* value, const EvalPathArgs& args) {
    if (element->is(TYPE_INTEGER)) return string_eval_path(parent, element, value, args);
    Part part = part_of(element);
    if (part == Part::None) {
        Cell none{TYPE_NONE, 0, 0, 0};
        error_raise(ErrCat::Script, "invalid-path", args.path ? args.path : &none, element);
    }
    RootedCell email(parent);
    uint32_t start, count;
    bool has_at;
    range_of(email.get(), part, start, count, has_at);
    if (!value) {
        RootedCell out;
        series_copy_range(email.get(), int32_t(start), int32_t(count), out.get(), TYPE_STRING);
        g_part_result = *out;
        return &g_part_result;
    }
    RootedCell text(value);
    if (!type_string_family(value->type())) {
        string_make(text.get(), 16, 1, TYPE_STRING);
        RootedCell v(value);
        actions_form_call(v.get(), text.get(), nullptr, kNoPartLimit);
    }
    if (part == Part::Host && !has_at) {
        string_splice(email.get(), start, 0, StringSource::of_char('@'), 1);
        start++;
    }
    string_splice(email.get(), start, count, string_source_of(text.get()), 1);
    return value;
}

// make, to, reflect, form, comparison and the series actions (but sort)
// are string!'s; random, sort and trim are empty.
void email_init() {
    TypeRow(TYPE_EMAIL)
        .set<ACT_MOLD>(email_mold)
        .set<ACT_EVAL_PATH>(email_eval_path)
        .inherit({ACT_MAKE, ACT_REFLECT, ACT_TO, ACT_FORM, ACT_COMPARE, ACT_APPEND, ACT_AT, ACT_BACK, ACT_CHANGE,
                  ACT_CLEAR, ACT_COPY, ACT_FIND, ACT_HEAD, ACT_HEAD_Q, ACT_INDEX_Q, ACT_INSERT, ACT_LENGTH_Q,
                  ACT_MOVE, ACT_NEXT, ACT_PICK, ACT_POKE, ACT_PUT, ACT_REMOVE, ACT_REVERSE, ACT_SELECT, ACT_SKIP,
                  ACT_SWAP, ACT_TAIL, ACT_TAIL_Q, ACT_TAKE, ACT_MODIFY})
        .commit();
}

}  // namespace kel
