// bitset!: spec processing in its four modes, make and to, the text form,
// comparison, the set operations and the series-like actions.
#include "runtime/datatypes/bitset.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "runtime/core/cycles.h"
#include "runtime/core/datatype.h"
#include "runtime/core/error.h"
#include "runtime/core/halt.h"
#include "runtime/core/gc.h"
#include "runtime/core/memory.h"
#include "runtime/core/number_convert.h"
#include "runtime/core/symbols.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/eval/natives/value_natives.h"
#include "runtime/eval/stack.h"

namespace kel {

namespace {

// The most bytes a bitset may hold: 2147483640 bits, the most whole bytes
// whose bit count (what length? gives) is still an integer!. A number
// above that is a member of a negated bitset only.
constexpr uint64_t kMaxBitsetBytes = uint64_t(INT32_MAX) >> 3;

const SeriesBuf* bits_buf(const Cell* bs) { return node_buffer(bs->data2); }
SeriesBuf* bits_edit(const Cell* bs) { return series_edit(bs->data2); }
uint64_t bit_count(const Cell* bs) { return uint64_t(bits_buf(bs)->used_bytes()) * 8; }
uint8_t mask_of(uint64_t n) { return static_cast<uint8_t>(0x80u >> (n & 7)); }

// A new bitset of n bytes, each `fill`, with the negation flag as given.
Cell* make_bits(Cell* out, uint64_t n, uint8_t fill, bool negated) {
    if (n > kMaxBitsetBytes) error_raise(ErrCat::Internal, "no-memory");
    Off node = alloc_bytes_filled(static_cast<uint32_t>(n), fill);
    SeriesBuf* b = series_edit(node);
    b->tail = b->head + static_cast<uint32_t>(n);
    if (negated) b->flags |= SERIES_COMPLEMENT;
    cell_set(out, TYPE_BITSET, 0, node, 0);
    return out;
}

// Makes the buffer hold number n: n / 8 + 1 bytes, the new ones filled so
// that no membership changes.
void grow_for(Cell* bs, uint64_t n) {
    uint64_t need = n / 8 + 1;
    SeriesBuf* b = bits_edit(bs);
    uint32_t used = b->used_bytes();
    if (need <= used) return;
    if (need > kMaxBitsetBytes) error_raise(ErrCat::Internal, "no-memory");
    if (b->head + need > b->data_end()) {
        GcNoEvacuation guard;  // the node is held across the move
        b = series_expand(b, static_cast<int64_t>(std::min(kMaxBitsetBytes, std::max<uint64_t>(need, 2 * used))));
    }
    std::memset(b->head_ptr() + used, (b->flags & SERIES_COMPLEMENT) ? 0xFF : 0, need - used);
    b->tail = b->head + static_cast<uint32_t>(need);
}

bool minus_word(const Cell* v) { return v->is(TYPE_WORD) && symbol_name(v->data2) == std::string_view("-"); }

// One walk of a spec value in a mode.
struct SpecWalk {
    Cell* bits;
    BitsetMode mode;
    BitsetSpecError error;
    int64_t highest = -1;
    bool all = true;

    [[noreturn]] void refuse(const Cell* v) const {
        Cell dt;
        datatype_set(&dt, TYPE_BITSET);
        if (error == BitsetSpecError::Make) error_raise(ErrCat::Script, "bad-make-arg", &dt, v);
        if (error == BitsetSpecError::To) error_raise(ErrCat::Script, "bad-to-arg", &dt, v);
        error_raise(ErrCat::Script, "invalid-arg", v);
    }

    // The number a char!, integer! or float! names; -1 for a negative number
    // in test mode (never a member).
    int64_t number_of(const Cell* v) const {
        int64_t n;
        if (v->is(TYPE_CHAR)) return v->data2;
        if (v->is(TYPE_INTEGER)) {
            n = static_cast<int32_t>(v->data2);
        } else {
            int32_t i;
            if (!float_to_int32(cell_get_float(v), i)) error_raise(ErrCat::Script, "out-of-range", v);
            n = i;
        }
        if (n < 0) {
            if (mode == BITSET_TEST) return -1;
            error_raise(ErrCat::Script, "out-of-range", v);
        }
        return n;
    }

    // The numbers lo..hi; those within the stored bits are set, cleared or
    // tested whatever is decided for the rest.
    void range(uint64_t lo, uint64_t hi) {
        if (mode == BITSET_SIZE) {
            highest = std::max<int64_t>(highest, int64_t(hi));
            return;
        }
        bool negated = bitset_negated_q(bits);
        uint64_t count = bit_count(bits);
        if (hi >= count) {
            if (mode == BITSET_TEST) all = all && negated;
            else if ((mode == BITSET_SET) != negated) grow_for(bits, hi);
            count = bit_count(bits);
        }
        uint8_t* p = bits_edit(bits)->head_ptr();
        HaltMarks marks;  // Ctrl-C may halt between bits
        for (uint64_t n = lo; n <= hi && n < count; n++) {
            marks.pass(n - lo);
            if (mode == BITSET_SET) p[n >> 3] |= mask_of(n);
            else if (mode == BITSET_CLEAR) p[n >> 3] &= static_cast<uint8_t>(~mask_of(n));
            else if (!(p[n >> 3] & mask_of(n))) all = false;
        }
    }

    void number(const Cell* v) {
        int64_t n = number_of(v);
        if (n < 0) all = false;
        else range(uint64_t(n), uint64_t(n));
    }

    // Every character from the head; read by index, as setting may allocate.
    void text(const Cell* s) {
        RootedCell held(s);
        HaltMarks marks;  // Ctrl-C may halt between characters
        for (uint32_t i = 0;; i++) {
            marks.pass(i);
            uint32_t len = string_length(held.get());
            if (i >= len) break;
            uint32_t cp = string_get_char_at(node_buffer(held->data2), held->data1 + i);
            range(cp, cp);
        }
    }

    void block(const Cell* blk) {
        RootedCell held(blk);
        CycleGuard guard(held->data2);
        HaltMarks marks;  // Ctrl-C may halt between values
        for (uint32_t i = 0;; i++) {
            marks.pass(i);
            uint32_t total = node_cell_count(held->data2);
            uint64_t at = uint64_t(std::min(held->data1, total)) + i;
            if (at >= total) break;
            RootedCell el(node_cells(held->data2) + at);
            bool bound = el->is(TYPE_CHAR) || el->is(TYPE_INTEGER);
            if (bound && at + 1 < total && minus_word(node_cells(held->data2) + at + 1)) {
                if (at + 2 >= total) error_raise(ErrCat::Script, "past-end");
                RootedCell high(node_cells(held->data2) + at + 2);
                if (high->type() != el->type()) error_raise(ErrCat::Script, "invalid-arg", high.get());
                int64_t lo = number_of(el.get()), hi = number_of(high.get());
                if (lo < 0 || hi < 0) {
                    all = false;
                } else {
                    if (hi < lo) error_raise(ErrCat::Script, "past-end");
                    range(uint64_t(lo), uint64_t(hi));
                }
                i += 2;
                continue;
            }
            if (el->is(TYPE_BINARY)) error_raise(ErrCat::Internal, "not-done");
            value(el.get());
        }
    }

    void value(const Cell* v) {
        uint32_t t = v->type();
        if (t == TYPE_CHAR || t == TYPE_INTEGER || t == TYPE_FLOAT) number(v);
        else if (type_string_family(t)) text(v);
        else if (t == TYPE_BLOCK) block(v);
        else refuse(v);
    }
};

// A bitset a spec names in set mode: the "not" block form, a binary!'s
// bytes, a copy of a bitset, or the numbers of any other spec.
Cell* bitset_from_spec(Cell* proto, const Cell* spec_in, BitsetSpecError error) {
    RootedCell spec(spec_in), out;
    bool negated = false;
    if (spec->is(TYPE_BLOCK) && series_length(spec.get()) > 0 && node_cells(spec->data2)[spec->data1].is(TYPE_WORD) &&
        symbol_name(node_cells(spec->data2)[spec->data1].data2) == std::string_view("not")) {
        negated = true;
        spec->data1++;
        if (series_length(spec.get()) > 0 && node_cells(spec->data2)[spec->data1].is(TYPE_BINARY))
            *spec = node_cells(spec->data2)[spec->data1];
    }
    if (spec->is(TYPE_BITSET)) {
        uint32_t n = bits_buf(spec.get())->used_bytes();
        make_bits(out.get(), n, 0, bitset_negated_q(spec.get()));
        std::memcpy(bits_edit(out.get())->head_ptr(), bits_buf(spec.get())->head_ptr(), n);
        if (negated) {
            bitset_invert_bytes(out.get());
            bits_edit(out.get())->flags ^= SERIES_COMPLEMENT;
        }
    } else if (spec->is(TYPE_BINARY)) {
        uint32_t n = string_length(spec.get());
        make_bits(out.get(), n, 0, negated);
        const uint8_t* src = node_buffer(spec->data2)->head_ptr() + std::min(spec->data1, bits_buf(spec.get())->used_bytes());
        uint8_t* dst = bits_edit(out.get())->head_ptr();
        for (uint32_t i = 0; i < n; i++) dst[i] = negated ? static_cast<uint8_t>(~src[i]) : src[i];
    } else {
        SpecWalk size{nullptr, BITSET_SIZE, error};
        size.value(spec.get());
        uint64_t bytes = size.highest < 0 ? 1 : uint64_t(size.highest) / 8 + 1;
        make_bits(out.get(), bytes, negated ? 0xFF : 0, negated);
        SpecWalk fill{out.get(), negated ? BITSET_CLEAR : BITSET_SET, error};
        fill.value(spec.get());
    }
    return copy_cell(out.get(), proto);
}

}  // namespace

// ---- services ----------------------------------------------------------------------------

bool bitset_negated_q(const Cell* bitset) { return (bits_buf(bitset)->flags & SERIES_COMPLEMENT) != 0; }

bool bitset_has(const Cell* bitset, uint64_t n) {
    if (n >= bit_count(bitset)) return bitset_negated_q(bitset);
    return (bits_buf(bitset)->head_ptr()[n >> 3] & mask_of(n)) != 0;
}

void bitset_invert_bytes(Cell* bitset) {
    SeriesBuf* b = bits_edit(bitset);
    uint8_t* p = b->head_ptr();
    for (uint32_t i = 0, n = b->used_bytes(); i < n; i++) p[i] = static_cast<uint8_t>(~p[i]);
}

int64_t bitset_process_spec(Cell* bitset, const Cell* spec, BitsetMode mode, BitsetSpecError error) {
    RootedCell bits, held_spec(spec);
    if (bitset) *bits = *bitset;
    SpecWalk walk{bitset ? bits.get() : nullptr, mode, error};
    walk.value(held_spec.get());
    if (bitset) *bitset = *bits;
    if (mode == BITSET_SIZE) return walk.highest;
    return mode == BITSET_TEST && walk.all ? 1 : 0;
}

// The set operations; see the header. Over the shorter length the bytes
// combine; past it or, xor, union and difference copy the longer operand,
// intersect leaves zeros, exclude copies the first when it is the longer,
// and and~ ends at the shorter length. The result is negated when exactly
// one operand is.
namespace {

// One byte of a set operation: or, and, exclude, or xor (the rest).
uint8_t combine(int32_t op, uint8_t a, uint8_t b) {
    switch (op) {
    case OP_OR: case OP_UNION: return a | b;
    case OP_AND: case OP_INTERSECT: return a & b;
    case OP_EXCLUDE: return a & static_cast<uint8_t>(~b);
    default: return a ^ b;
    }
}

}  // namespace

// A negated operand holds every number past its stored bytes, so each side
// reads as 0xFF there and the result's flag is the operation on the flags:
// the result answers for every number as the two sets do. Between plain
// sets this is the byte-wise operation, with and~ cut to the shorter.
void bitset_do_math(int32_t op) {
    Cell* args = stack_arguments();
    if (op == OP_UNIQUE) return;
    if (!args[1].is(TYPE_BITSET)) {
        Cell dt;
        datatype_set(&dt, args[1].type());
        error_raise(ErrCat::Script, "invalid-type", &dt);
    }
    uint32_t la = bits_buf(&args[0])->used_bytes(), lb = bits_buf(&args[1])->used_bytes();
    bool na = bitset_negated_q(&args[0]), nb = bitset_negated_q(&args[1]);
    bool shorter_negated = la < lb ? na : nb;
    uint32_t n = op == OP_AND && !shorter_negated ? std::min(la, lb) : std::max(la, lb);
    uint8_t pad_a = na ? 0xFF : 0, pad_b = nb ? 0xFF : 0;
    RootedCell out;
    make_bits(out.get(), n, 0, combine(op, pad_a, pad_b) != 0);
    const uint8_t* a = bits_buf(&args[0])->head_ptr();  // read after the allocation
    const uint8_t* b = bits_buf(&args[1])->head_ptr();
    uint8_t* o = bits_edit(out.get())->head_ptr();
    for (uint32_t i = 0; i < n; i++) o[i] = combine(op, i < la ? a[i] : pad_a, i < lb ? b[i] : pad_b);
    copy_cell(out.get(), args);
}

// ---- make, to, text ----------------------------------------------------------------------

Cell* bitset_make(Cell* proto, Cell* spec, int32_t) {
    if (spec->is(TYPE_INTEGER) || spec->is(TYPE_FLOAT)) {
        int32_t n;
        if (spec->is(TYPE_INTEGER)) n = static_cast<int32_t>(spec->data2);
        else if (!float_to_int32(cell_get_float(spec), n)) error_raise(ErrCat::Script, "out-of-range", spec);
        if (n < 0) error_raise(ErrCat::Script, "out-of-range", spec);
        Cell out;
        make_bits(&out, (uint64_t(n) + 7) / 8, 0, false);
        return copy_cell(&out, proto);
    }
    return bitset_from_spec(proto, spec, BitsetSpecError::Make);
}

Cell* bitset_to(Cell* proto, Cell* spec, int32_t) {
    if (spec->is(TYPE_INTEGER) || spec->is(TYPE_FLOAT)) {
        Cell dt;
        datatype_set(&dt, TYPE_BITSET);
        error_raise(ErrCat::Script, "bad-to-arg", &dt, spec);
    }
    return bitset_from_spec(proto, spec, BitsetSpecError::To);
}

// make bitset! #{...}, or [not #{...}] with the bytes complemented so that
// the text shows the numbers that are not members.
int32_t bitset_mold(const Cell* value, Cell* buffer, bool, bool, bool, const Cell* part, int32_t limit, int32_t) {
    RootedCell held(value);
    bool negated = bitset_negated_q(value);
    std::string_view open = negated ? "make bitset! [not #{" : "make bitset! #{";
    string_append_ascii(buffer, open);
    limit -= static_cast<int32_t>(open.size());
    char text[64];
    uint32_t n = bits_buf(held.get())->used_bytes();
    for (uint32_t done = 0; done < n;) {
        if (part && limit <= 0) return limit;
        uint32_t k = std::min<uint32_t>(32, n - done);
        const uint8_t* p = bits_buf(held.get())->head_ptr() + done;  // re-read: appending allocates
        for (uint32_t i = 0; i < k; i++) {
            uint8_t byte = negated ? static_cast<uint8_t>(~p[i]) : p[i];
            text[2 * i] = "0123456789ABCDEF"[byte >> 4];
            text[2 * i + 1] = "0123456789ABCDEF"[byte & 15];
        }
        string_append_ascii(buffer, text, 2 * k);
        limit -= static_cast<int32_t>(2 * k);
        done += k;
    }
    string_append_ascii(buffer, negated ? "}]" : "}");
    return limit - (negated ? 2 : 1);
}

int32_t bitset_form(const Cell* value, Cell* buffer, const Cell* part, int32_t limit) {
    return bitset_mold(value, buffer, false, false, false, part, limit, 0);
}

// ---- comparison ---------------------------------------------------------------------------

int32_t bitset_compare(const Cell* value1, const Cell* value2, int32_t op) {
    if (!value2->is(TYPE_BITSET)) return kCompareIncomparable;
    if (op == COMP_SAME) return value1->data2 == value2->data2 ? 0 : 1;
    uint32_t la = bits_buf(value1)->used_bytes(), lb = bits_buf(value2)->used_bytes();
    if (la != lb) return la > lb ? 1 : -1;
    bool na = bitset_negated_q(value1), nb = bitset_negated_q(value2);
    if (na != nb) return na ? 1 : -1;
    const uint8_t* a = bits_buf(value1)->head_ptr();
    const uint8_t* b = bits_buf(value2)->head_ptr();
    for (uint32_t i = la; i-- > 0;)
        if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
    return 0;
}

// ---- actions -------------------------------------------------------------------------------

const Cell* bitset_eval_path(Cell* parent, Cell* element, Cell* value, const EvalPathArgs&) {
    if (!element->is(TYPE_CHAR) && !element->is(TYPE_INTEGER)) {
        Cell dt;
        datatype_set(&dt, element->type());
        error_raise(ErrCat::Script, "invalid-type", &dt);
    }
    if (value) return bitset_poke(parent, 0, value, element);
    return bitset_pick(parent, 0, element);
}

// The set complement: a copy with the flag toggled and every byte inverted.
Cell* bitset_complement(Cell* value) {
    RootedCell held(value), out;
    uint32_t n = bits_buf(value)->used_bytes();
    make_bits(out.get(), n, 0, !bitset_negated_q(value));
    const uint8_t* src = bits_buf(held.get())->head_ptr();
    uint8_t* dst = bits_edit(out.get())->head_ptr();
    for (uint32_t i = 0; i < n; i++) dst[i] = static_cast<uint8_t>(~src[i]);
    return copy_cell(out.get(), value);
}

Cell* bitset_append(Cell* series, Cell* value, int32_t, bool, int32_t, bool is_append) {
    RootedCell s(series), v(value);
    bool owned = owner_before(s.get(), is_append ? OwnerEvent::Append : OwnerEvent::Insert, v.get(), 0, 0);
    bitset_process_spec(s.get(), v.get(), BITSET_SET, BitsetSpecError::Arg);
    if (owned) owner_after(s.get(), is_append ? OwnerEvent::Appended : OwnerEvent::Inserted, v.get(), 0, 0);
    return copy_cell(s.get(), series);
}

// Every stored byte 0, or 0xFF under the flag: the text then shows no numbers.
Cell* bitset_clear(Cell* value) {
    bool owned = owner_before(value, OwnerEvent::Clear, nullptr, 0, 0);
    SeriesBuf* b = bits_edit(value);
    std::memset(b->head_ptr(), (b->flags & SERIES_COMPLEMENT) ? 0xFF : 0, b->used_bytes());
    if (owned) owner_after(value, OwnerEvent::Cleared, nullptr, 0, 0);
    return value;
}

Cell* bitset_copy(Cell* value, Cell* dest, const Cell*, bool, const Cell*) {
    RootedCell held(value);
    uint32_t n = bits_buf(value)->used_bytes();
    make_bits(dest, n, 0, bitset_negated_q(value));
    std::memcpy(bits_edit(dest)->head_ptr(), bits_buf(held.get())->head_ptr(), n);
    return dest;
}

Cell* bitset_find(Cell* series, Cell* value, const FindArgs&) {
    bool all = bitset_process_spec(series, value, BITSET_TEST, BitsetSpecError::Arg) != 0;
    if (all) cell_set(series, TYPE_LOGIC, 1);
    else cell_set(series, TYPE_NONE);
    return series;
}

int32_t bitset_length_q(const Cell* value) { return static_cast<int32_t>(bit_count(value)); }

Cell* bitset_pick(Cell* series, int32_t, const Cell* index_cell) {
    bool all = bitset_process_spec(series, index_cell, BITSET_TEST, BitsetSpecError::Arg) != 0;
    cell_set(series, TYPE_LOGIC, all ? 1 : 0);
    return series;
}

// none, false, 0 and 0.0 clear the named numbers; any other value sets them.
Cell* bitset_poke(Cell* series, int32_t, Cell* value, const Cell* index_cell) {
    bool clear = value->is(TYPE_NONE) || (value->is(TYPE_LOGIC) && !value->data1) ||
                 (value->is(TYPE_INTEGER) && value->data2 == 0) || (value->is(TYPE_FLOAT) && cell_get_float(value) == 0.0);
    RootedCell v(value);
    bool owned = owner_before(series, OwnerEvent::Poke, v.get(), 0, 0);
    bitset_process_spec(series, index_cell, clear ? BITSET_CLEAR : BITSET_SET, BitsetSpecError::Arg);
    if (owned) owner_after(series, OwnerEvent::Poked, v.get(), 0, 0);
    return value;
}

// remove/part: the part's numbers leave the set, negated or not (the
// stored bits say membership directly in both).
Cell* bitset_remove(Cell* series, const Cell* part, const Cell*) {
    if (!part) error_raise(ErrCat::Script, "missing-arg");
    bool owned = owner_before(series, OwnerEvent::Remove, part, 0, 0);
    bitset_process_spec(series, part, BITSET_CLEAR, BitsetSpecError::Arg);
    if (owned) owner_after(series, OwnerEvent::Removed, part, 0, 0);
    return series;
}

namespace {
Cell* bitset_negate(Cell* value) { return bitset_complement(value); }
void bitset_and() { bitset_do_math(OP_AND); }
void bitset_or() { bitset_do_math(OP_OR); }
void bitset_xor() { bitset_do_math(OP_XOR); }
}  // namespace

void bitset_init() {
    TypeRow(TYPE_BITSET)
        .set<ACT_MAKE>(bitset_make)
        .set<ACT_REFLECT>(series_reflect)
        .set<ACT_TO>(bitset_to)
        .set<ACT_FORM>(bitset_form)
        .set<ACT_MOLD>(bitset_mold)
        .set<ACT_EVAL_PATH>(bitset_eval_path)
        .set<ACT_COMPARE>(bitset_compare)
        .set<ACT_NEGATE>(bitset_negate)
        .set<ACT_AND_T>(bitset_and)
        .set<ACT_COMPLEMENT>(bitset_complement)
        .set<ACT_OR_T>(bitset_or)
        .set<ACT_XOR_T>(bitset_xor)
        .set<ACT_APPEND>(bitset_append)
        .set<ACT_CLEAR>(bitset_clear)
        .set<ACT_COPY>(bitset_copy)
        .set<ACT_FIND>(bitset_find)
        .set<ACT_INSERT>(bitset_append)
        .set<ACT_LENGTH_Q>(bitset_length_q)
        .set<ACT_PICK>(bitset_pick)
        .set<ACT_POKE>(bitset_poke)
        .set<ACT_REMOVE>(bitset_remove)
        .set<ACT_MODIFY>(series_modify)
        .commit();
    g_value_services.bitset_do_math = bitset_do_math;
}

}  // namespace kel
