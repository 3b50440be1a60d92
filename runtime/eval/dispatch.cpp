// The action dispatchers: one general path that every slot takes unless its
// arguments need more (make, form, append, ...), the /part normalisation of
// append, insert and change, and the comparison entry.
#include "runtime/eval/dispatch.h"

#include <tuple>
#include <type_traits>
#include <utility>

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/core/error.h"
#include "runtime/eval/eval_deps.h"
#include "runtime/core/memory.h"
#include "runtime/core/number_convert.h"
#include "runtime/core/plain_mode.h"
#include "runtime/eval/natives/value_natives.h"
#include "runtime/eval/stack.h"

namespace kel {

AnyAction (*g_port_action_lookup)(const Cell*, int32_t) = nullptr;
bool (*g_port_forward)(int32_t, const int32_t*) = nullptr;

namespace {

constexpr const char* kActionSpecs[kActionCount + 1] = {
    "",
#define X(slot, text) text,
#include "runtime/eval/action_specs.def"
#undef X
};

inline Cell* arg(uint32_t i) { return stack_arguments() + i; }
// The argument cell of a refinement, null when it is absent.
inline Cell* ref_cell(const int32_t* refs, int i) { return refs[i] >= 0 ? arg(static_cast<uint32_t>(refs[i])) : nullptr; }
inline bool ref_on(const int32_t* refs, int i) { return refs[i] >= 0; }

// The implementation of `slot` for `type` (of `value`): the registry's entry
// read in place; ports, unknown types, empty entries and the plain mode go
// the long way.
inline AnyAction entry_for(int32_t type, const Cell* value, int32_t slot) {
    AnyAction entry = nullptr;
    if (type > 0 && type <= kTypeCount && type != TYPE_PORT && !g_plain_mode) entry = action_entry(type, slot);
    return __builtin_expect(entry != nullptr, 1) ? entry : actions_get_action_ptr_from(type, value, slot);
}

template <int Slot> typename ActionSig<Slot>::Fn impl_for(const Cell* value) {
    return reinterpret_cast<typename ActionSig<Slot>::Fn>(entry_for(value->type(), value, Slot));
}

void set_result(const Cell* result) {
    if (result) copy_cell(result, stack_arguments());
}

void set_logic_result(bool b) { cell_set(stack_arguments(), TYPE_LOGIC, b ? 1u : 0u); }

void clamp_to_tail(Cell* s) {
    int32_t len = series_length_total(s);
    if (static_cast<int32_t>(s->data1) > len) s->data1 = static_cast<uint32_t>(len);
}

Cell part_refinement() {
    Cell r{TYPE_WORD, 0, 0, 0};
    word_make_global_at(symbol_make("part"), &r);
    cell_set_type(&r, TYPE_REFINEMENT);
    return r;
}

// ---------------------------------------------------------------------------
// The general dispatcher. What differs between slots is read from the slot's
// implementation signature (ActionSig) and, for a slot whose implementation
// takes an options record, from the record's field list below; everything is
// resolved at compile time, so each slot's instance is the straight call a
// hand-written dispatcher would make.
//
// The implementation's first parameter and the `Cell*` ones that follow it
// are the action's arguments in order. Each later parameter stands for the
// next refinement: a `bool` is its presence, a `const Cell*` its argument cell
// (null when absent), and an options record takes the refinements from there
// on, one per field. The result: a `Cell*` is copied into the result slot, a
// `bool` becomes logic!, an `int32_t` is a length (negative: none!), and a
// frame action (no parameters) reads its frame and writes the result slot
// itself.

// The fields of a slot's options record in the order of its refinements.
template <int Slot> struct OptionFields;
template <> struct OptionFields<ACT_ROUND> {
    static constexpr auto list = std::tuple{&RoundArgs::to, &RoundArgs::even, &RoundArgs::down,
                                            &RoundArgs::half_down, &RoundArgs::floor, &RoundArgs::ceiling,
                                            &RoundArgs::half_ceiling};
};
template <> struct OptionFields<ACT_SELECT> {
    static constexpr auto list = std::tuple{&FindArgs::part, &FindArgs::only, &FindArgs::case_, &FindArgs::same,
                                            &FindArgs::any,  &FindArgs::with, &FindArgs::skip,  &FindArgs::last,
                                            &FindArgs::reverse};
};
// find has select's refinements and two more.
template <> struct OptionFields<ACT_FIND> {
    static constexpr auto list =
        std::tuple_cat(OptionFields<ACT_SELECT>::list, std::tuple{&FindArgs::tail, &FindArgs::match});
};
template <> struct OptionFields<ACT_SORT> {
    static constexpr auto list = std::tuple{&SortArgs::case_, &SortArgs::skip, &SortArgs::compare, &SortArgs::part,
                                            &SortArgs::all, &SortArgs::reverse, &SortArgs::stable};
};
template <> struct OptionFields<ACT_TRIM> {
    static constexpr auto list = std::tuple{&TrimArgs::head,  &TrimArgs::tail, &TrimArgs::auto_,
                                            &TrimArgs::lines, &TrimArgs::all,  &TrimArgs::with};
};
template <> struct OptionFields<ACT_OPEN> {
    static constexpr auto list =
        std::tuple{&OpenArgs::new_, &OpenArgs::read, &OpenArgs::write, &OpenArgs::seek, &OpenArgs::allow};
};
template <> struct OptionFields<ACT_READ> {
    static constexpr auto list = std::tuple{&ReadArgs::part,  &ReadArgs::seek, &ReadArgs::binary,
                                            &ReadArgs::lines, &ReadArgs::info, &ReadArgs::as};
};
template <> struct OptionFields<ACT_WRITE> {
    static constexpr auto list =
        std::tuple{&WriteArgs::binary, &WriteArgs::lines, &WriteArgs::info,  &WriteArgs::append,
                   &WriteArgs::part,   &WriteArgs::seek,  &WriteArgs::allow, &WriteArgs::as};
};

// Refinement `i` as a parameter of type T.
template <class T> T refinement(const int32_t* refs, size_t i) {
    if constexpr (std::is_same_v<T, bool>) {
        return ref_on(refs, static_cast<int>(i));
    } else {
        static_assert(std::is_same_v<T, const Cell*>, "a refinement is a bool or a const Cell*");
        return ref_cell(refs, static_cast<int>(i));
    }
}

template <class Record, class... Field> Record options_from(const int32_t* refs, Field Record::*... fields) {
    Record record;
    size_t i = 0;
    ((record.*fields = refinement<Field>(refs, i++)), ...);
    return record;
}

// How many of the parameters P are the action's arguments: the first (every
// action has one) and the Cell* ones that follow it.
template <class... P> constexpr size_t leading_arguments() {
    size_t n = 0;
    bool leading = true;
    ((leading = leading && (n == 0 || std::is_same_v<P, Cell*>), n += leading ? 1 : 0), ...);
    return n;
}

// Parameter K (of type P) of a slot's implementation, the first NArgs being
// the action's arguments.
template <int Slot, class P, size_t K, size_t NArgs> std::remove_cvref_t<P> parameter(const int32_t* refs) {
    using T = std::remove_cvref_t<P>;
    if constexpr (K < NArgs) {
        return arg(K);
    } else if constexpr (std::is_class_v<T>) {
        return std::apply([refs](auto... fields) { return options_from<T>(refs, fields...); },
                          OptionFields<Slot>::list);
    } else {
        return refinement<T>(refs, K - NArgs);
    }
}

template <int Slot, class R, class... P> R call_with_frame(R (*fn)(P...), [[maybe_unused]] const int32_t* refs) {
    constexpr size_t nargs = leading_arguments<P...>();
    return [&]<size_t... K>(std::index_sequence<K...>) {
        return fn(parameter<Slot, P, K, nargs>(refs)...);
    }(std::index_sequence_for<P...>{});
}

template <int Slot> void dispatch(const int32_t* refs) {
    auto call = [refs] { return call_with_frame<Slot>(impl_for<Slot>(arg(0)), refs); };
    using R = decltype(call());
    if constexpr (std::is_void_v<R>) {
        call();
    } else if constexpr (std::is_same_v<R, bool>) {
        set_logic_result(call());
    } else if constexpr (std::is_same_v<R, int32_t>) {
        int32_t n = call();
        if (n < 0) cell_set(arg(0), TYPE_NONE);
        else cell_set(arg(0), TYPE_INTEGER, 0, static_cast<uint32_t>(n));
    } else {
        set_result(call());
    }
}

// ---------------------------------------------------------------------------
// The slots whose arguments need more than the reading above.

// remainder of two integers, as integer! computes it, without the frame
// action's calls; the errors, every other pair and the plain mode go the
// general way.
void dispatch_remainder(const int32_t* refs) {
    Cell* a = arg(0);
    const Cell* b = arg(1);
    if (a->is(TYPE_INTEGER) && b->is(TYPE_INTEGER) && !g_plain_mode &&
        action_entry(TYPE_INTEGER, ACT_REMAINDER) == reinterpret_cast<AnyAction>(integer_remainder)) {
        int32_t r;
        if (integer_remainder_defined(integer_get(a), integer_get(b), &r)) {
            integer_put(a, r);
            return;
        }
    }
    dispatch<ACT_REMAINDER>(refs);
}

void dispatch_make_to(int slot) {
    Cell* proto = arg(0);
    int32_t type = proto->is(TYPE_DATATYPE) ? static_cast<int32_t>(proto->data1) : proto->type();
    if (type <= 0 || type > kTypeCount) action_unsupported(type, slot);
    AnyAction entry = entry_for(type, proto, slot);
    set_result(reinterpret_cast<MakeFn>(entry)(proto, arg(1), type));
}
void dispatch_make(const int32_t*) { dispatch_make_to(ACT_MAKE); }
void dispatch_to(const int32_t*) { dispatch_make_to(ACT_TO); }

void dispatch_reflect(const int32_t*) {
    set_result(impl_for<ACT_REFLECT>(arg(0))(arg(0), static_cast<int32_t>(arg(1)->data2)));
}

// A /part limit of 0 or less makes form and mold give an empty string
// without asking the value's type at all; true when that is the result.
bool empty_text_result(const int32_t* part_ref) {
    if (*part_ref < 0 || static_cast<int32_t>(arg(static_cast<uint32_t>(*part_ref))->data2) > 0) return false;
    string_make(arg(0), 16);
    stack_keep();
    return true;
}

// form and mold write into a fresh string buffer that becomes the result;
// a /part limit here is above 0.
template <class Call> void text_action(const int32_t* part_ref, Call call) {
    Cell part_copy{TYPE_NONE, 0, 0, 0};
    const Cell* part = nullptr;
    int32_t limit = kNoPartLimit;
    if (*part_ref >= 0) {
        part_copy = *arg(static_cast<uint32_t>(*part_ref));
        part = &part_copy;
        limit = static_cast<int32_t>(part_copy.data2);
    }
    stack_keep();
    Cell* buffer = stack_push_cell();
    string_make(buffer, 16);
    call(arg(0), buffer, part, limit);
    buffer = arg(1);
    if (part) {
        SeriesBuf* buf = series_edit(buffer->data2);
        uint32_t unit = buf->unit();
        if (string_length(buffer) > static_cast<uint32_t>(limit)) buf->tail = buf->head + static_cast<uint32_t>(limit) * unit;
    }
    copy_cell(buffer, arg(0));
    stack_keep();
}

void dispatch_form(const int32_t* refs) {
    if (empty_text_result(&refs[0])) return;
    FormFn fn = impl_for<ACT_FORM>(arg(0));
    text_action(&refs[0], [fn](const Cell* v, Cell* buf, const Cell* part, int32_t limit) { fn(v, buf, part, limit); });
}

void dispatch_mold(const int32_t* refs) {
    if (empty_text_result(&refs[3])) return;
    MoldFn fn = impl_for<ACT_MOLD>(arg(0));
    bool only = ref_on(refs, 0), all = ref_on(refs, 1), flat = ref_on(refs, 2);
    if (fn == block_mold && !ref_on(refs, 3) && arg(0)->is(TYPE_BLOCK) && block_mold_integers(arg(0), only, flat)) {
        stack_keep();
        return;
    }
    text_action(&refs[3], [=](const Cell* v, Cell* buf, const Cell* part, int32_t limit) {
        fn(v, buf, only, all, flat, part, limit, 0);
    });
}

// eval-path: refs[0] non-zero when a value to set is the third argument.
void dispatch_eval_path(const int32_t* refs) {
    Cell* parent = arg(0);
    AnyAction entry = action_entry(parent->type(), ACT_EVAL_PATH);
    if (!entry) {
        Cell dt;
        datatype_set(&dt, parent->type());
        error_raise(ErrCat::Script, "bad-path-type2", arg(1), &dt);
    }
    EvalPathArgs args;
    args.tail = true;
    Cell* value = refs[0] > 0 ? arg(2) : nullptr;
    set_result(reinterpret_cast<EvalPathFn>(entry)(parent, arg(1), value, args));
}

// Applies the /part and /dup rules of append and insert; returns false when
// nothing is to be inserted (the series argument is then the result).
bool normalise_insert(const int32_t* refs, bool is_insert, int32_t* part, int32_t* dup) {
    Cell* series = arg(0);
    Cell* value = arg(1);
    if (is_insert && type_series(series->type())) clamp_to_tail(series);
    *part = -1;
    if (ref_on(refs, 0)) {
        Cell* limit = ref_cell(refs, 0);
        if (!(type_series(value->type()) || value->is(TYPE_MAP)) || !value->data2)
            error_raise(ErrCat::Script, "invalid-part", limit);
        clamp_to_tail(value);
        int32_t count;
        if (limit->is(TYPE_INTEGER)) {
            count = static_cast<int32_t>(limit->data2);
        } else {
            if (limit->type() != value->type() || limit->data2 != value->data2 || value->is(TYPE_PORT)) {
                Cell r = part_refinement();
                error_raise(ErrCat::Script, "invalid-refine-arg", &r, limit);
            }
            clamp_to_tail(limit);
            count = static_cast<int32_t>(limit->data1) - static_cast<int32_t>(value->data1);
        }
        int32_t index = static_cast<int32_t>(value->data1);
        if (count == 0 || (count < 0 && index == 0)) return false;
        if (count < 0) {
            int32_t start = index + count < 0 ? 0 : index + count;
            count = index - start;
            value->data1 = static_cast<uint32_t>(start);
        }
        *part = count;
    }
    *dup = 1;
    if (ref_on(refs, 2)) {
        Cell* d = ref_cell(refs, 2);
        *dup = d->is(TYPE_INTEGER) ? static_cast<int32_t>(d->data2) : 1;
        if (*dup <= 0) return false;
    }
    return true;
}

void dispatch_insert_like(const int32_t* refs, bool is_append) {
    int32_t part, dup;
    if (!normalise_insert(refs, !is_append, &part, &dup)) {
        stack_keep();
        return;
    }
    InsertFn fn = is_append ? impl_for<ACT_APPEND>(arg(0)) : impl_for<ACT_INSERT>(arg(0));
    set_result(fn(arg(0), arg(1), part, ref_on(refs, 1), dup, is_append));
}
void dispatch_append(const int32_t* refs) {
    if (!ref_on(refs, 0) && !ref_on(refs, 2) && !g_plain_mode) {
        // No /part, no /dup: nothing to normalise.
        set_result(impl_for<ACT_APPEND>(arg(0))(arg(0), arg(1), -1, ref_on(refs, 1), 1, true));
        return;
    }
    dispatch_insert_like(refs, true);
}
void dispatch_insert(const int32_t* refs) { dispatch_insert_like(refs, false); }

void dispatch_change(const int32_t* refs) {
    Cell* series = arg(0);
    bool raw = series->is(TYPE_PORT) || series->is(TYPE_IMAGE);
    // A series left past its tail stands at the tail, whatever else is
    // given: a change that writes nothing (/dup 0) returns it there too, and
    // a limit position is measured from there, as the limit itself is.
    if (!raw) clamp_to_tail(series);
    int32_t part = -1;
    if (ref_on(refs, 0)) {
        Cell* limit = ref_cell(refs, 0);
        int32_t count;
        // A count is an integer!, as for append and insert: a float! is no
        // position on the series either, so it is refused with them.
        if (limit->is(TYPE_INTEGER)) {
            count = static_cast<int32_t>(limit->data2);
        } else {
            if (limit->data2 != series->data2 || !type_series(limit->type())) {
                Cell r = part_refinement();
                error_raise(ErrCat::Script, "invalid-refine-arg", &r, limit);
            }
            if (!raw) clamp_to_tail(limit);
            count = static_cast<int32_t>(limit->data1) - static_cast<int32_t>(series->data1);
        }
        if (raw) {
            if (count < 0) count = 0;
        } else {
            int32_t index = static_cast<int32_t>(series->data1);
            if (count < 0) {
                int32_t start = index + count < 0 ? 0 : index + count;
                count = index - start;
                series->data1 = static_cast<uint32_t>(start);
            }
        }
        part = count;
    }
    int32_t dup = 1;
    if (ref_on(refs, 2)) {
        Cell* d = ref_cell(refs, 2);
        dup = d->is(TYPE_FLOAT) ? float_to_int32_limit(cell_get_float(d), TYPE_INTEGER) : static_cast<int32_t>(d->data2);
        if (dup <= 0) {
            stack_keep();
            return;
        }
    }
    set_result(impl_for<ACT_CHANGE>(arg(0))(arg(0), arg(1), part, ref_on(refs, 1), dup));
}

void dispatch_copy(const int32_t* refs) {
    Cell* types = ref_cell(refs, 2);
    if (types && !types->is(TYPE_DATATYPE) && !types->is(TYPE_TYPESET)) {
        Cell where = stack_get_call();
        Cell dt;
        datatype_set(&dt, types->type());
        Cell kind{TYPE_WORD, 0, 0, 0};
        word_make_global_at(symbol_make("kind"), &kind);
        error_raise(ErrCat::Script, "expect-arg", &where, &dt, &kind);
    }
    CopyFn fn = impl_for<ACT_COPY>(arg(0));
    // The destination lies above every argument, so none is overwritten.
    Cell* dest = stack_push_cell();
    Cell* result = fn(arg(0), dest, ref_cell(refs, 0), ref_on(refs, 1), ref_cell(refs, 2));
    set_result(result);
    stack_keep();
}

void dispatch_pick(const int32_t*) {
    set_result(impl_for<ACT_PICK>(arg(0))(arg(0), actions_index_argument(arg(1)), arg(1)));
}

void dispatch_poke(const int32_t*) {
    impl_for<ACT_POKE>(arg(0))(arg(0), actions_index_argument(arg(1)), arg(2), arg(1));
    copy_cell(arg(2), arg(0));
}

// The slots with a dispatcher of their own; reserved and compare have none.
struct OwnDispatcher {
    int slot;
    DispatchFn fn;
};
constexpr OwnDispatcher kOwnDispatchers[] = {
    {ACT_MAKE, dispatch_make},     {ACT_REFLECT, dispatch_reflect},     {ACT_TO, dispatch_to},
    {ACT_FORM, dispatch_form},     {ACT_MOLD, dispatch_mold},           {ACT_EVAL_PATH, dispatch_eval_path},
    {ACT_RESERVED, nullptr},       {ACT_COMPARE, nullptr},              {ACT_REMAINDER, dispatch_remainder},
    {ACT_APPEND, dispatch_append}, {ACT_CHANGE, dispatch_change},       {ACT_COPY, dispatch_copy},
    {ACT_INSERT, dispatch_insert}, {ACT_PICK, dispatch_pick},           {ACT_POKE, dispatch_poke},
};

// A slot's dispatcher: its own, else the general one.
template <int Slot> constexpr DispatchFn dispatcher_of() {
    constexpr auto own = [] {
        for (const OwnDispatcher& o : kOwnDispatchers)
            if (o.slot == Slot) return &o;
        return static_cast<const OwnDispatcher*>(nullptr);
    }();
    if constexpr (own != nullptr) return own->fn;
    else return dispatch<Slot>;
}

// From slot 25 on, a port! goes to the port module first.
template <int Slot> void port_first(const int32_t* refs) {
    if (arg(0)->is(TYPE_PORT) && g_port_forward && g_port_forward(Slot, refs)) [[unlikely]]
        return;
    dispatcher_of<Slot>()(refs);
}

// Only slots 8 and 9 have no dispatcher.
template <int Slot> constexpr DispatchFn table_entry() {
    if constexpr (Slot >= ACT_APPEND) return port_first<Slot>;
    else return dispatcher_of<Slot>();
}

}  // namespace

const DispatchFn g_actions_table[kActionCount] = {
#define X(slot, cname, word) table_entry<slot>(),
#include "runtime/eval/action_slots.def"
#undef X
};

const char* action_spec_text(int slot) { return slot >= 1 && slot <= kActionCount ? kActionSpecs[slot] : ""; }

AnyAction actions_get_action_ptr_from(int32_t type, const Cell* value, int32_t slot) {
    if (type == TYPE_PORT && slot >= ACT_APPEND && g_port_action_lookup) {
        AnyAction own = g_port_action_lookup(value, slot);
        if (own) return own;
    }
    AnyAction entry = type > 0 && type <= kTypeCount ? action_entry(type, slot) : nullptr;
    if (!entry) action_unsupported(type, slot);
    return entry;
}

Cell* actions_compare_dispatch(int32_t op) {
    bool r = actions_compare_call(arg(0), arg(1), op);
    set_logic_result(r);
    return arg(0);
}

Cell* ops_math(int32_t op, const Cell* word, const Cell* value1, const Cell* value2) {
    if (value1->is(TYPE_INTEGER) && value2->is(TYPE_INTEGER)) {
        int32_t a = static_cast<int32_t>(value1->data2), b = static_cast<int32_t>(value2->data2), r = 0;
        bool overflow = false;
        switch (op) {
        case OP_ADD: overflow = __builtin_add_overflow(a, b, &r); break;
        case OP_SUB: overflow = __builtin_sub_overflow(a, b, &r); break;
        case OP_MUL: overflow = __builtin_mul_overflow(a, b, &r); break;
        case OP_OR: r = a | b; break;
        case OP_AND: r = a & b; break;
        case OP_XOR: r = a ^ b; break;
        default: fatal_runtime_error(101);
        }
        Cell* out = stack_push_cell();
        if (overflow) {
            double d = op == OP_ADD ? double(a) + b : op == OP_SUB ? double(a) - b : double(a) * b;
            cell_set(out, TYPE_FLOAT);
            cell_put_float(out, d);
        } else {
            cell_set(out, TYPE_INTEGER, 0, static_cast<uint32_t>(r));
        }
        return out;
    }
    static constexpr int kSlots[] = {ACT_ADD, ACT_SUBTRACT, ACT_MULTIPLY, 0, 0, ACT_OR_T, ACT_AND_T, ACT_XOR_T};
    if (op < 0 || op > OP_XOR || kSlots[op] == 0) fatal_runtime_error(101);
    stack_mark_native(word->data2, word->data1);
    stack_push(value1);
    stack_push(value2);
    int32_t none[1] = {-1};
    action_dispatcher(static_cast<uint32_t>(kSlots[op]))(none);
    stack_unwind();
    return stack_top();
}

bool ops_compare(int32_t op, const Cell* word, const Cell* value1, const Cell* value2) {
    if (op == COMP_SAME) return natives_same_values(value1, value2);
    if (value1->is(TYPE_INTEGER) && value2->is(TYPE_INTEGER)) {
        int32_t a = static_cast<int32_t>(value1->data2), b = static_cast<int32_t>(value2->data2);
        switch (op) {
        case COMP_EQUAL: case COMP_STRICT_EQUAL: return a == b;
        case COMP_NOT_EQUAL: return a != b;
        case COMP_LESSER: return a < b;
        case COMP_LESSER_EQUAL: return a <= b;
        case COMP_GREATER: return a > b;
        case COMP_GREATER_EQUAL: return a >= b;
        default: fatal_runtime_error(101);
        }
    }
    Cell* top = g_stack.top;  // the caller's cells above its arguments stay
    stack_mark_native(word->data2, word->data1);
    stack_push(value1);
    stack_push(value2);
    bool r = actions_compare_call(arg(0), arg(1), op);
    stack_unwind_drop();
    g_stack.top = top;
    return r;
}

}  // namespace kel
