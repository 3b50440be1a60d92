// series!: position actions, element access and in-place edits shared by
// every series type, whatever its unit. The concrete types (block!, string!,
// binary!, vector! ...) take these entries by inheritance at registration.
#include "runtime/datatypes/series.h"

#include <algorithm>
#include <cstring>

#include "runtime/core/datatype.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/word.h"
#include "runtime/core/error.h"
#include "runtime/core/halt.h"
#include "runtime/core/hashtable.h"
#include "runtime/core/plain_mode.h"
#include "runtime/core/series_gap.h"
#include "runtime/datatypes/image.h"
#include "runtime/eval/random.h"
#include "runtime/eval/stack.h"
#include "runtime/core/symbols.h"

namespace kel {

namespace {

// The buffer-kept types of the ids table are the families the actions here
// read through a buffer: a type added to one must be added to the other.
constexpr bool families_match_ids() {
    // Walks every type id from 1 through kTypeCount inclusive; the first type for which the family
    // test and type_buffer_series disagree makes the result false, and the static_assert below
    // then stops the build.
    for (uint32_t t = 1; t <= uint32_t(kTypeCount); t++) {
        bool family = type_block_family(t) || type_string_family(t) || t == TYPE_BINARY || t == TYPE_VECTOR;
        if (family != type_buffer_series(t)) return false;
    }
    return true;
}
static_assert(families_match_ids());

// The owner's word of each event; insert and remove have no fixed word of
// their own and are made from their symbols.
using EventWord = Cell FixedWords::*;
// Indexed by the integer value of an OwnerEvent, so the entries must follow the enum's declaration
// order. The static_assert below checks only the count, not the order. The null entries are never
// dereferenced as long as they sit where notify_owner builds the word from a symbol instead.
constexpr EventWord kEventWords[] = {
    &FixedWords::append, &FixedWords::appended, nullptr, &FixedWords::inserted, &FixedWords::change,
    &FixedWords::changed, &FixedWords::clear, &FixedWords::cleared, &FixedWords::poke, &FixedWords::poked,
    &FixedWords::put, &FixedWords::put_ed, nullptr, &FixedWords::removed, &FixedWords::random,
    &FixedWords::randomized, &FixedWords::reverse, &FixedWords::reversed, &FixedWords::sort, &FixedWords::sorted,
    &FixedWords::swap, &FixedWords::swaped, &FixedWords::take, &FixedWords::taken, &FixedWords::trim,
    &FixedWords::trimmed, &FixedWords::move, &FixedWords::moved,
};
// One entry per event, from the first through OwnerEvent::Moved.
static_assert(sizeof kEventWords / sizeof kEventWords[0] == size_t(OwnerEvent::Moved) + 1);

// Builds the event's word, passes a none cell when there is no value, and hands the series, word,
// value, index and part to symctx_owner_get; owner_before passes its result on to callers as the
// flag that gates owner_after.
bool notify_owner(Cell* s, OwnerEvent e, const Cell* value, int32_t index, int32_t part) {
    Cell word;
    if (e == OwnerEvent::Insert) word_from_symbol(&word, g_sym.insert);
    else if (e == OwnerEvent::Remove) word_from_symbol(&word, g_sym.remove);
    else word = g_words.*kEventWords[static_cast<int>(e)];
    Cell none{TYPE_NONE, 0, 0, 0};
    return symctx_owner_get(s, &word, value ? value : &none, index, part);
}

// Integer cells keep their value in data2, as set_integer below writes it.
int32_t int_value(const Cell* c) { return static_cast<int32_t>(c->data2); }

void set_none(Cell* c) { cell_set(c, TYPE_NONE); }
void set_integer(Cell* c, int32_t v) { cell_set(c, TYPE_INTEGER, 0, static_cast<uint32_t>(v)); }
void set_logic(Cell* c, bool v) { cell_set(c, TYPE_LOGIC, v ? 1 : 0); }

// Pins a position into 0..total, e.g. -3 gives 0 and total + 5 gives total.
int32_t clamp_position(int64_t pos, int32_t total) {
    if (pos < 0) return 0;
    if (pos > total) return total;
    return static_cast<int32_t>(pos);
}

// Sets the used length of a series' buffer to `units` from its first unit.
void set_units(SeriesBuf* b, int64_t units) { b->tail = b->head + static_cast<uint32_t>(units << unit_shift(b->unit())); }

// Byte address of unit `pos`: the unit index shifted by the unit's log2 size, e.g. pos 3 in a
// 4-byte-unit buffer is head + 12.
uint8_t* unit_ptr(SeriesBuf* b, int64_t pos) { return b->head_ptr() + (pos << unit_shift(b->unit())); }
const uint8_t* unit_ptr(const SeriesBuf* b, int64_t pos) { return b->head_ptr() + (pos << unit_shift(b->unit())); }

// Stores a code point in a 1-, 2- or 4-byte unit, truncating it to the unit's width; any unit
// other than 1 or 2 is written as 4 bytes, and memcpy avoids unaligned stores.
void write_unit(uint8_t* at, uint32_t unit, uint32_t cp) {
    switch (unit) {
    case 1: *at = static_cast<uint8_t>(cp); break;
    case 2: {
        uint16_t v = static_cast<uint16_t>(cp);
        std::memcpy(at, &v, 2);
        break;
    }
    default: std::memcpy(at, &cp, 4); break;
    }
}

// The two ranges of n bytes must not overlap, as std::swap_ranges requires.
void swap_bytes(uint8_t* a, uint8_t* b, uint32_t n) { std::swap_ranges(a, a + n, b); }

// Count of a /part argument: an integer!, or the distance to a position of
// the same series.
int64_t part_count(const Cell* s, const Cell* part) {
    // Either count may be negative: an integer is taken as it is, and a position before the
    // current index gives a negative distance. A position of another series raises
    // invalid-refine-arg in series_part_position.
    if (part->is(TYPE_INTEGER)) return int_value(part);
    return int64_t(series_part_position(s, part)) - series_index(s);
}

}  // namespace

VectorHooks g_vector;

// Only buffers flagged SERIES_OWNED tell an owner anything; callers keep the result and call
// owner_after only when it is true, so the before and after notices come in pairs.
bool owner_before(Cell* s, OwnerEvent e, const Cell* value, int32_t index, int32_t part) {
    if (!(series_buf(s)->flags & SERIES_OWNED)) return false;
    return notify_owner(s, e, value, index, part);
}

// Notifies with no check of its own: the gate is the value owner_before returned.
void owner_after(Cell* s, OwnerEvent e, const Cell* value, int32_t index, int32_t part) {
    notify_owner(s, e, value, index, part);
}

void raise_invalid_refine(const Cell& refinement, const Cell* value) {
    error_raise(ErrCat::Script, "invalid-refine-arg", &refinement, value);
}

// Validates /skip, /all and /compare for a sort over n units and turns them into a record size, a
// zero-based field offset or a compare function. /skip must divide n evenly, /all needs /skip, and
// an integer /compare needs /skip without /all.
SortRecords sort_records_of(const SortArgs& args, int64_t n) {
    SortRecords r;
    if (args.skip) {
        int32_t size = args.skip->is(TYPE_INTEGER) ? static_cast<int32_t>(args.skip->data2) : 0;
        // A non-integer /skip gives size 0, which fails the test and is reported as
        // invalid-refine-arg; e.g. n 6 with /skip 4 fails (6 % 4 is 2), /skip 3 gives records of
        // 3.
        if (size < 1 || n < size || n % size != 0) raise_invalid_refine(g_refinements.skip, args.skip);
        r.size = uint32_t(size);
    } else if (args.all) {
        error_raise(ErrCat::Script, "bad-refines");
    }
    if (args.compare) {
        uint32_t t = args.compare->type();
        if (t == TYPE_INTEGER) {
            if (!args.skip || args.all) error_raise(ErrCat::Script, "bad-refines");
            int32_t i = static_cast<int32_t>(args.compare->data2);
            // The field number is 1-based within the record: with /skip 3, /compare 2 gives offset
            // 1 and /compare 4 raises out-of-range.
            if (i < 1 || uint32_t(i) > r.size) error_raise(ErrCat::Script, "out-of-range", args.compare);
            r.offset = uint32_t(i - 1);
        } else if (t == TYPE_FUNCTION || t == TYPE_NATIVE || t == TYPE_ACTION || t == TYPE_OP || t == TYPE_ROUTINE) {
            r.fn = args.compare;
        } else {
            raise_invalid_refine(g_refinements.compare, args.compare);
        }
    }
    return r;
}

// ---- edits through a gap ---------------------------------------------------------

namespace {

// Whether `scratch` is an empty-able series the units for `s` may be made
// in: a block for a list, a series of `s`'s datatype and unit otherwise.
bool scratch_fits(const Cell* scratch, const Cell* s, uint32_t unit) {
    // A hash! cell keeps its index in data3 (the take below stores a table there), so only a block
    // with data3 zero serves as scratch for a list.
    if (type_block_family(s->type())) return scratch->is(TYPE_BLOCK) && scratch->data3 == 0;
    return scratch->type() == s->type() && series_gap_unit(scratch->data2) == unit;
}

}  // namespace

// Replaces `replaced` units at `at` in a gap-kept series. The units for `value` are first built in
// a separate series (a reused scratch or a fresh one) by the made series' own insert or change
// action; the old units are removed only after that; then the new ones are copied in. Returns
// false before `s` is touched when the value needs a wider unit than `s` has. With no value it
// only removes and reports 0 inserted.
bool series_gap_replace(const Cell* s, uint32_t at, uint32_t replaced, Cell* value, bool only, bool change,
                        uint32_t* inserted, Cell* scratch) {
    uint32_t unit = series_gap_unit(s->data2), made_unit = unit, n = 0;
    RootedCell made(s);
    // Reusing the scratch: its index is reset to the head and its buffer emptied, so it holds only
    // this value's units.
    if (value && scratch && scratch_fits(scratch, s, unit)) {
        *made = *scratch;
        made->data1 = 0;
        SeriesBuf* b = series_edit(made->data2);
        b->tail = b->head;  // made afresh: no one else holds it
    } else if (value) {
        made->data1 = 0;
        if (type_block_family(s->type())) {
            cell_set_type(made.get(), TYPE_BLOCK);  // a hash!'s index stays out of it
            made->data3 = 0;
            made->data2 = alloc_cells(4);
        } else {
            made->data2 = type_string_family(s->type()) ? alloc_string(0, unit) : alloc_series(8, unit, 0);
        }
        if (scratch) *scratch = *made;
    }
    if (value) {
        if (change) action_fn<ACT_CHANGE>(made->type())(made.get(), value, -1, only, 1);
        else action_fn<ACT_INSERT>(made->type())(made.get(), value, -1, only, 1, false);
        // Re-read after the action: inserting a character may have widened the made string.
        made_unit = node_buffer(made->data2)->unit();
        if (made_unit > unit) return false;
        n = node_buffer(made->data2)->used_bytes() >> unit_shift(made_unit);
    }
    // Removal comes before insertion, so `at` names the same place for both steps.
    series_gap_remove(s->data2, at, replaced);
    if (n) {
        uint8_t* to = series_gap_insert(s->data2, at, n);  // may allocate: `made` is read after it
        const uint8_t* from = node_buffer(made->data2)->head_ptr();
        // Equal units copy as bytes; a narrower made series is converted unit by unit into `s`'s
        // width.
        if (made_unit == unit) std::memcpy(to, from, size_t(n) << unit_shift(unit));
        else
            for (uint32_t i = 0; i < n; i++) string_put_char(to + size_t(i) * unit, unit, string_unit_at(from, made_unit, i));
    }
    series_gap_edited(s);
    *inserted = n;
    return true;
}

// ---- positions ----------------------------------------------------------------

int32_t series_length_total(const Cell* s) {
    // An image's node is its record, not its pixels: its length is its size.
    if (!type_buffer_series(s->type())) [[unlikely]]
        return s->is(TYPE_IMAGE) ? static_cast<int32_t>(image_pixel_count(s)) : 0;
    // Counted past a gap a walk left open (runtime/core/series_gap.h), which
    // stays open: a body that asks for a length or a tail keeps its walk
    // linear.
    return static_cast<int32_t>(series_gap_units(s->data2));
}

// An index past the tail also counts as at the tail.
bool series_at_tail_q(const Cell* s) { return series_index(s) >= series_length_total(s); }

// Moves only when the new position stays within 0..total, otherwise leaves the index as it was;
// returns whether the index is at or past the tail. E.g. index 3, total 4, n 2: position 5 is
// refused and the result is false.
bool series_advance(Cell* s, int32_t n) {
    int32_t total = series_length_total(s);
    int64_t pos = int64_t(series_index(s)) + n;
    if (pos <= total && pos >= 0) series_set_index(s, pos);
    return series_index(s) >= total;
}

// An index past the tail is pulled back to the tail and the length is 0; with from_start, or with
// a negative index, the count runs from the head.
int32_t series_get_length(Cell* s, bool from_start) {
    int32_t total = series_length_total(s);
    int32_t i = series_index(s);
    if (i > total) {
        series_set_index(s, total);
        return 0;
    }
    if (from_start || i < 0) i = 0;
    return total - i;
}

// The part position must be of the same type and the same buffer node as the series; its index is
// then clamped into that series' length.
int32_t series_part_position(const Cell* s, const Cell* part) {
    if (part->type() != s->type() || part->data2 != s->data2) raise_invalid_refine(g_refinements.part, part);
    return clamp_position(series_index(part), series_length_total(part));
}

Cell* series_element_get(const Cell* s, int32_t pos, Cell* out) {
    // Read past a gap a walk left open, which stays open: the read takes
    // one element and runs no code.
    const uint8_t* at = series_gap_unit_at(s->data2, static_cast<uint32_t>(pos));
    // The element comes out by type: a whole cell for lists, the byte as integer! for binary!, the
    // vector hook's conversion for vector!, and a char! from the unit for every other type.
    uint32_t type = s->type();
    if (type_block_family(type)) {
        std::memcpy(out, at, sizeof(Cell));
    } else if (type == TYPE_BINARY) {
        set_integer(out, *at);
    } else if (type == TYPE_VECTOR) {
        // The vector hooks are filled in elsewhere; until they are, reading a vector element
        // raises internal not-done.
        if (!g_vector.get) error_raise(ErrCat::Internal, "not-done");
        g_vector.get(out, at, s->data3, series_gap_unit(s->data2));
    } else {
        cell_set(out, TYPE_CHAR, 0, string_unit_at(at, series_gap_unit(s->data2), 0));
    }
    return out;
}

// ---- frame actions: arguments on the stack, result in the result slot ----------

void series_head() { series_set_index(stack_arg(0), 0); }

void series_tail() {
    Cell* s = stack_arg(0);
    series_set_index(s, series_length_total(s));
}

// Never steps past the tail; series_back below never steps before the head.
void series_next() {
    Cell* s = stack_arg(0);
    if (int64_t(series_index(s)) + 1 <= series_length_total(s)) series_set_index(s, int64_t(series_index(s)) + 1);
}

void series_back() {
    Cell* s = stack_arg(0);
    if (series_index(s) > 0) series_set_index(s, series_index(s) - 1);
}

// With `at`, a positive argument is 1-based and zero or negative ones move like skip; the result
// is clamped to 0..total. E.g. at index 2: at 3 gives 4, skip 3 gives 5, at -1 gives 1.
static void move_to(bool at) {
    Cell* s = stack_arg(0);
    const Cell* n = stack_arg(1);
    if (!n->is(TYPE_INTEGER)) error_raise(ErrCat::Script, "invalid-arg", n);
    int64_t v = int_value(n);
    int64_t pos = int64_t(series_index(s)) + (at && v >= 1 ? v - 1 : v);
    series_set_index(s, clamp_position(pos, series_length_total(s)));
}

void series_at() { move_to(true); }
void series_skip() { move_to(false); }

// The result overwrites the argument's own cell.
void series_head_q() {
    Cell* s = stack_arg(0);
    set_logic(s, series_index(s) == 0);
}

void series_tail_q() {
    Cell* s = stack_arg(0);
    set_logic(s, series_at_tail_q(s));
}

// Positions are 0-based inside, 1-based as index? reports them.
void series_index_q() {
    Cell* s = stack_arg(0);
    set_integer(s, series_index(s) + 1);
}

int32_t series_length_q(const Cell* s) { return series_length(s); }

// ---- element access ---------------------------------------------------------------

// The unit position of a 1-based pick/poke index: -1 is just before the head.
static int64_t pick_position(const Cell* s, int32_t index) {
    // Positive indexes are 1-based from the current position and negative ones count back from it.
    // E.g. at index 5, pick 2 reads unit 6 and pick -2 reads unit 3; callers treat index 0 as out
    // of range.
    return int64_t(series_index(s)) + (index < 0 ? index : int64_t(index) - 1);
}

// Index 0, a position before the head, or one at or past the tail gives none; the result is
// written into `s` itself.
Cell* series_pick(Cell* s, int32_t index, const Cell*) {
    int64_t p = pick_position(s, index);
    if (index == 0 || p < 0 || p >= series_length_total(s)) {
        set_none(s);
        return s;
    }
    Cell element;
    series_element_get(s, static_cast<int32_t>(p), &element);
    return copy_cell(&element, s);
}

static void raise_poke_out_of_range(int32_t index) {
    Cell n;
    set_integer(&n, index);
    error_raise(ErrCat::Script, "out-of-range", &n);
}

// series_poke at an index in range, beyond the common case (below): other
// series types, owned buffers; every poke in the plain mode.
static __attribute__((noinline)) Cell* series_poke_general(Cell* s, int64_t p, Cell* value, int32_t index) {
    // The value's kind is checked before the owner is told or anything changes, so a refused poke
    // leaves no trace.
    uint32_t type = s->type();
    // Check the value's kind before anything is told or changed.
    if (type == TYPE_VECTOR) {
        if (!g_vector.check) error_raise(ErrCat::Internal, "not-done");
        g_vector.check(s, value);
    } else if (type == TYPE_BINARY) {
        if (!value->is(TYPE_CHAR) && !value->is(TYPE_INTEGER)) error_raise(ErrCat::Script, "invalid-arg", value);
    } else if (!type_block_family(type)) {
        if (!value->is(TYPE_CHAR)) error_raise(ErrCat::Script, "invalid-arg", value);
    }
    // The value is held in a RootedCell while the owner's handler runs, and the write uses that
    // held copy.
    RootedCell held(value);
    Cell& v = *held;
    auto pos = static_cast<int32_t>(p);
    // The owner's handler may change the series, so the length is tested again after it.
    bool owned = owner_before(s, OwnerEvent::Poke, &v, pos, 1);
    // The owner's handler shortened the series: the value has no place.
    if (pos >= series_length_total(s)) raise_poke_out_of_range(index);
    if (type_block_family(type)) {
        std::memcpy(unit_ptr(series_buf_edit(s), pos), &v, sizeof(Cell));
        series_hash_edited(s, uint32_t(pos), 1, 1);
    } else if (type == TYPE_VECTOR) {
        SeriesBuf* b = series_buf_edit(s);
        g_vector.set(unit_ptr(b, pos), &v, b->unit());
    } else if (type == TYPE_BINARY) {
        *unit_ptr(series_buf_edit(s), pos) = static_cast<uint8_t>(v.data2);
    } else {
        uint32_t cp = v.data2;
        // A code point too wide for the string's unit widens the whole string first; the buffer is
        // fetched again afterwards because widening may replace it.
        if (series_buf(s)->unit() < unit_for_codepoint(cp)) string_widen(s->data2, unit_for_codepoint(cp));
        SeriesBuf* b = series_buf_edit(s);
        write_unit(unit_ptr(b, pos), b->unit(), cp);
    }
    // Poked is sent only when Poke was sent.
    if (owned) owner_after(s, OwnerEvent::Poked, &v, pos, 1);
    return value;
}

Cell* series_poke(Cell* s, int32_t index, Cell* value, const Cell*) {
    int64_t p = pick_position(s, index);
    if (index == 0 || p < 0 || p >= series_length_total(s)) raise_poke_out_of_range(index);
    SeriesBuf* b = series_buf_edit(s);
    // The fast path applies only to lists with no owner outside plain mode; every other case takes
    // series_poke_general.
    if (type_block_family(s->type()) && !(b->flags & SERIES_OWNED) && !g_plain_mode) {
        // No owner to tell: nothing runs or allocates before the cell is written.
        Cell v = *value;
        std::memcpy(unit_ptr(b, p), &v, sizeof(Cell));
        // Only a hash! needs its index told of the changed cell here.
        if (s->is(TYPE_HASH)) series_hash_edited(s, uint32_t(p), 1, 1);
        return value;
    }
    return series_poke_general(s, p, value, index);
}

// ---- edits ----------------------------------------------------------------------

Cell* series_clear(Cell* s) {
    // Clears from the current index to the tail; an empty remainder is left alone, and a negative
    // index clears from the head.
    int32_t len = series_get_length(s, false);
    if (len < 1) return s;
    int32_t idx = std::max(series_index(s), 0);
    bool owned = owner_before(s, OwnerEvent::Clear, nullptr, idx, len);
    SeriesBuf* b = series_buf_edit(s);
    // Truncates only when the index is still inside the buffer, which the owner's handler may have
    // shortened.
    if (idx < buf_units(b)) set_units(b, idx);
    series_hash_edited(s, uint32_t(idx), uint32_t(len), 0);
    if (owned) owner_after(s, OwnerEvent::Cleared, nullptr, idx, 0);
    return s;
}

// Removes `count` units at `pos` (clamped to the tail), closing the gap.
static void remove_units(Cell* s, int32_t pos, int64_t count) {
    // Removes units and closes the hole. E.g. total 10: pos 7 with count 5 just truncates to 7
    // units; pos 2 with count 3 moves units 5..9 down to 2 and leaves 7 units.
    SeriesBuf* b = series_buf_edit(s);
    int32_t total = buf_units(b);
    if (pos >= total || count <= 0) return;
    if (pos + count >= total) {
        set_units(b, pos);
        return;
    }
    uint32_t shift = unit_shift(b->unit());
    uint8_t* at = unit_ptr(b, pos);
    std::memmove(at, at + (count << shift), size_t(total - pos - count) << shift);
    set_units(b, total - count);
}

Cell* series_remove(Cell* s, const Cell* part, const Cell* key) {
    int64_t count = part ? part_count(s, part) : 1;
    if (count < 1) return s;
    // With /key the key is found case-sensitively in a copy of the cell. If it is absent, the
    // result is none. If it is found, the position moves there and one more unit is removed, so
    // remove/key on [a 1 b 2] with 'b takes out b and 2.
    if (key) {
        RootedCell probe(s), k(key);
        FindArgs args;
        args.case_ = true;
        Cell* found = action_fn<ACT_FIND>(s->type())(probe.get(), k.get(), args);
        if (!type_series(found->type())) {
            set_none(s);
            return s;
        }
        series_set_index(s, series_index(found));
        count += 1;
    }
    int32_t idx = series_index(s);
    // A position outside the series removes nothing.
    if (idx < 0 || idx >= series_length_total(s)) return s;
    // The owner is given the count clamped to int32 range.
    int32_t shown = static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
    bool owned = owner_before(s, OwnerEvent::Remove, nullptr, idx, shown);
    // The number actually removed, for the hash index: e.g. total 10, index 8, count 5 removes 2.
    int64_t removed = std::clamp<int64_t>(series_length_total(s) - int64_t(idx), 0, count);
    remove_units(s, idx, count);
    series_hash_edited(s, uint32_t(idx), uint32_t(removed), 0);
    if (owned) owner_after(s, OwnerEvent::Removed, nullptr, idx, 0);
    return s;
}

// Reverses `range` units from the index, clamped to the length, or whole records of /skip units. A
// /skip equal to the range is one record and is left as it is; a range that is not a multiple of
// the record size raises invalid-refine-arg.
Cell* series_reverse(Cell* s, const Cell* part, const Cell* skip) {
    int32_t len = series_length(s);
    int64_t range = part ? part_count(s, part) : len;
    if (range < 1) return s;
    if (range > len) range = len;
    int64_t size = 1;
    if (skip) {
        if (!skip->is(TYPE_INTEGER) || int_value(skip) < 1) error_raise(ErrCat::Script, "out-of-range", skip);
        size = int_value(skip);
        if (size == range) return s;
        if (range < size || range % size != 0) raise_invalid_refine(g_refinements.skip, skip);
    }
    if (range < 2) return s;
    int32_t idx = series_index(s);
    bool owned = owner_before(s, OwnerEvent::Reverse, nullptr, idx, static_cast<int32_t>(range));
    SeriesBuf* b = series_buf_edit(s);
    // Clamped again after the owner's handler, then cut down to whole records.
    range = std::min<int64_t>(range, std::max(buf_units(b) - idx, 0));  // the owner may have shortened it
    range -= range % size;
    uint32_t record = static_cast<uint32_t>(size << unit_shift(b->unit()));
    // Ctrl-C may halt between swaps: the units stand permuted, and a hash!
    // indexes them again.
    HaltMarks marks;
    try {
        // Swaps records from both ends toward the middle. E.g. index 0, range 6, size 2: records
        // 0-1 and 4-5 swap, then lo and hi meet at 2 and the middle record stays.
        for (int64_t lo = idx, hi = idx + range - size; lo < hi; lo += size, hi -= size) {
            marks.pass(uint64_t(lo - idx));
            swap_bytes(unit_ptr(b, lo), unit_ptr(b, hi), record);
        }
    } catch (const KelThrow&) {
        // On a halt the hash index is rebuilt over the whole range before the throw goes on.
        series_hash_edited(s, uint32_t(idx), uint32_t(range), uint32_t(range));
        throw;
    }
    series_hash_edited(s, uint32_t(idx), uint32_t(range), uint32_t(range));
    if (owned) owner_after(s, OwnerEvent::Reversed, nullptr, idx, static_cast<int32_t>(range));
    return s;
}

Cell* series_copy_range(const Cell* s, int32_t start, int32_t count, Cell* out, uint32_t header) {
    uint32_t unit = series_buf(s)->unit();
    uint32_t shift = unit_shift(unit);
    // Refuses copies over 0x7FFFFFF0 bytes before allocating; a count of 0 still allocates room
    // for 1 unit.
    if ((uint64_t(count) << shift) > 0x7FFFFFF0) error_raise(ErrCat::Internal, "no-memory");
    // A copy is an ordinary collected buffer whatever its source was; it keeps
    // the unit and the bitset complement flag, not the owner flag.
    Off node = alloc_series(count > 0 ? uint32_t(count) : 1, unit, 0);
    const SeriesBuf* from = series_buf(s);
    SeriesBuf* to = series_edit(node);
    to->flags |= from->flags & SERIES_COMPLEMENT;
    // Ctrl-C may halt a long copy: [out] is written only once it is made.
    halt_copy(to->data(), unit_ptr(from, start), size_t(count) << shift);
    to->tail = to->head + (uint32_t(count) << shift);
    // A vector copy keeps data3 from its source; every other type gets 0 there, which is why a
    // hash! copy needs its own table.
    cell_set(out, header, 0, node, s->is(TYPE_VECTOR) ? s->data3 : 0);
    return out;
}

// A new series of `s`'s type holding `count` units from `start`, in `out`.
static Cell* copy_units(const Cell* s, int32_t start, int32_t count, Cell* out) {
    // The copy keeps the source cell's new-line flag.
    return series_copy_range(s, start, count, out, s->type() | (s->header & CELL_NEW_LINE));
}

// The unnamed bool argument is not used.
Cell* series_take(Cell* s, const Cell* part, bool, bool last) { return series_take_finished(s, part, last, nullptr); }

Cell* series_take_finished(Cell* s, const Cell* part, bool last, TakeFinish finish) {
    RootedCell held(s);
    Cell& src = *held;
    // An empty remainder takes nothing and returns none.
    int32_t len = series_get_length(&src, false);
    if (len < 1) {
        set_none(s);
        return s;
    }
    int32_t idx = series_index(&src);
    int64_t count = 1;
    if (part) {
        if (part->is(TYPE_INTEGER)) {
            count = int_value(part);
        } else {
            int32_t q = series_part_position(&src, part);
            // A position before the index takes nothing. With /last the units run from the
            // position to the tail, otherwise from the index to the position.
            count = q < idx ? 0 : last ? int64_t(idx) + len - q : int64_t(q) - idx;
        }
    }
    int64_t available = len;
    bool before_head = count < 0;
    // A negative count takes units just before the index, at most as many as precede it; with
    // /last it takes a single unit.
    if (before_head) {
        available = idx;
        count = last ? 1 : -count;
    }
    count = std::min(count, available);
    int32_t total = idx + len;
    // E.g. index 4, length 6 (total 10): /part 3 starts at 4; /last/part 3 starts at 7; /part -2
    // starts at 2 with count 2.
    int64_t start = last ? total - count : before_head ? idx - count : idx;

    bool owned = owner_before(&src, OwnerEvent::Take, nullptr, static_cast<int32_t>(start), static_cast<int32_t>(count));
    // Start and count are clamped again, because the owner's handler may have changed the series.
    total = series_length_total(&src);  // the owner may have changed it
    start = std::min<int64_t>(start, total);
    count = std::min<int64_t>(count, total - start);

    RootedCell result;
    // With /part the result is a new series, even when empty; without it, one element, or none
    // when there is nothing to take.
    if (part) copy_units(&src, static_cast<int32_t>(start), static_cast<int32_t>(count), result.get());
    else if (count > 0) series_element_get(&src, static_cast<int32_t>(start), result.get());
    else set_none(result.get());
    // `finish` sees the result before the units leave the source.
    if (finish && count > 0) finish(result.get());
    remove_units(&src, static_cast<int32_t>(start), count);
    series_hash_edited(&src, uint32_t(start), uint32_t(count), 0);
    // A copied hash! comes out with no table (data3 is 0), so the taken records are indexed
    // afresh.
    if (part && result->is(TYPE_HASH)) {
        Off table = hashtable_make(uint32_t(count), result.get(), HASH_KIND_BLOCK, 0);
        result->data3 = table;
    }
    if (owned) owner_after(&src, OwnerEvent::Taken, nullptr, static_cast<int32_t>(start), 0);
    // The result replaces the source cell in place.
    return copy_cell(result.get(), s);
}

Cell* series_copy(Cell* s, Cell* dest, const Cell* part, bool, const Cell*) {
    int32_t total = series_length_total(s);
    int32_t idx = series_index(s);
    int64_t start = idx;
    // By default the copy runs from the index to the tail; a negative index counts from the head.
    int64_t count = idx >= total ? 0 : total - std::max(idx, 0);
    if (part) {
        if (part->is(TYPE_INTEGER)) {
            count = int_value(part);
        } else if (part->is(TYPE_PAIR)) {
            // A pair gives two positions relative to the index, read like pick indexes. E.g. index
            // 2 with 2x5 starts at 3 and copies 3 units; y below x copies nothing.
            int64_t x = static_cast<int32_t>(part->data2), y = static_cast<int32_t>(part->data3);
            start = std::max<int64_t>(0, idx + (x < 0 ? x : x - 1));
            count = y >= x ? y - x : 0;
        } else {
            count = int64_t(series_part_position(s, part)) - idx;
        }
    }
    // A negative count copies units before the start. E.g. start 5, count -3 copies units 2..4;
    // start 1, count -3 copies only unit 0.
    if (count < 0) {
        if (start + count < 0) {
            count = start;
            start = 0;
        } else {
            start += count;
            count = -count;
        }
    }
    start = std::clamp<int64_t>(start, 0, total);
    count = std::clamp<int64_t>(count, 0, total - start);
    return copy_units(s, static_cast<int32_t>(start), static_cast<int32_t>(count), dest);
}

// ---- move ---------------------------------------------------------------------------

static bool move_compatible(const Cell* origin, const Cell* target) {
    // Moving between buffers is allowed only between two buffer-kept series of the same family.
    // Lists always match; vectors need the same type and the same data3; units of different widths
    // mix only between strings, where code points convert.
    uint32_t o = origin->type(), t = target->type();
    // An image's node is its record: no units of another series go there.
    if (!type_buffer_series(o) || !type_buffer_series(t)) return false;
    if (type_block_family(o) != type_block_family(t)) return false;
    if (type_block_family(o)) return true;
    // Elements of another type would be read as this one's bits.
    if ((o == TYPE_VECTOR || t == TYPE_VECTOR) && (o != t || origin->data3 != target->data3)) return false;
    uint32_t uo = series_buf(origin)->unit(), ut = series_buf(target)->unit();
    if (uo == ut) return true;
    bool raw = o == TYPE_BINARY || o == TYPE_VECTOR || t == TYPE_BINARY || t == TYPE_VECTOR;
    return !raw;  // strings of different widths convert code points
}

// Moves `count` units from origin's head to target's head, between buffers.
static void move_between(Cell* origin, Cell* target, int32_t count) {
    // Opens room for `count` units at the target's clamped index, copies them in from the origin's
    // index, then removes them from the origin. A narrower target is widened first, and a target
    // short of room is expanded to twice the need.
    int32_t o_idx = series_index(origin);
    int32_t t_idx = clamp_position(series_index(target), series_length_total(target));
    uint32_t o_unit = series_buf(origin)->unit();
    if (series_buf(target)->unit() < o_unit) string_widen(target->data2, o_unit);
    SeriesBuf* tb = series_buf_edit(target);
    uint32_t t_unit = tb->unit();
    int32_t t_total = buf_units(tb);
    uint64_t need = (uint64_t(t_total) + count) * t_unit;
    // The combined size must stay under 2^31 bytes.
    if (need > 0x7FFFFFFF) error_raise(ErrCat::Internal, "no-memory");
    if (tb->head + need > tb->data_end()) tb = series_expand(tb, int64_t(need) * 2);
    uint32_t t_shift = unit_shift(t_unit);
    uint8_t* at = unit_ptr(tb, t_idx);
    std::memmove(at + (size_t(count) << t_shift), at, size_t(t_total - t_idx) << t_shift);
    set_units(tb, int64_t(t_total) + count);
    const SeriesBuf* ob = series_buf(origin);  // re-read: the expansion may have collected
    const uint8_t* from = unit_ptr(ob, o_idx);
    if (o_unit == t_unit) {
        std::memcpy(at, from, size_t(count) << t_shift);
    } else {
        // The target is at least as wide as the origin here, so each code point fits its unit.
        for (int32_t i = 0; i < count; i++) write_unit(at + (size_t(i) << t_shift), t_unit, string_unit_at(from, o_unit, i));
    }
    remove_units(origin, o_idx, count);
}

// Moves `count` units inside one buffer so that they start at `to` in the
// final series (rotation of the span between the two places).
static void move_within(Cell* s, int32_t from, int32_t count, int32_t to) {
    // Rotates the span between the two places. E.g. [a b c d e f], from 1, count 2, to 4: rotating
    // units 1..5 gives [a d e f b c], with b and c now starting at 4.
    SeriesBuf* b = series_buf_edit(s);
    uint32_t shift = unit_shift(b->unit());
    uint8_t* base = b->head_ptr();
    auto bytes = [&](int64_t units) { return base + (units << shift); };
    if (to < from) std::rotate(bytes(to), bytes(from), bytes(int64_t(from) + count));
    else std::rotate(bytes(from), bytes(int64_t(from) + count), bytes(int64_t(to) + count));
}

// The target must be a series and /part a positive integer; the count is clipped to the origin's
// length from its index. Between two buffers both owners are told, and the count is clipped again
// after their handlers; within one buffer the units are rotated in place.
Cell* series_move(Cell* origin, Cell* target, const Cell* part) {
    if (!type_series(target->type())) {
        Cell none, dt;
        set_none(&none);
        datatype_set(&dt, target->type());
        error_raise(ErrCat::Script, "expect-arg", &none, &dt, &none);
    }
    int32_t len = series_length(origin);
    if (len < 1) return target;
    int64_t count = 1;
    if (part) {
        if (!part->is(TYPE_INTEGER)) raise_invalid_refine(g_refinements.part, part);
        count = int_value(part);
        if (count < 1) return target;
    }
    auto n = static_cast<int32_t>(std::min<int64_t>(count, len));
    int32_t o_idx = series_index(origin);
    if (origin->data2 != target->data2) {
        if (!move_compatible(origin, target)) {
            Cell dt_target, dt_origin;
            datatype_set(&dt_target, target->type());
            datatype_set(&dt_origin, origin->type());
            error_raise(ErrCat::Script, "move-bad", &dt_target, &dt_origin);
        }
        int32_t t_idx = clamp_position(series_index(target), series_length_total(target));
        bool owned_o = owner_before(origin, OwnerEvent::Move, nullptr, o_idx, n);
        bool owned_t = owner_before(target, OwnerEvent::Move, nullptr, t_idx, n);
        n = std::min(n, series_length(origin));
        move_between(origin, target, n);
        series_hash_edited(origin, uint32_t(o_idx), uint32_t(n), 0);
        series_hash_edited(target, uint32_t(t_idx), 0, uint32_t(n));
        if (owned_o) owner_after(origin, OwnerEvent::Moved, nullptr, o_idx, n);
        if (owned_t) owner_after(target, OwnerEvent::Moved, nullptr, t_idx, n);
        return target;
    }
    int32_t total = series_length_total(origin);
    int32_t to = std::min(series_index(target), total);
    if (to == o_idx) return target;
    // A destination after the start but not at the tail, with fewer than n units after it, moves
    // nothing and returns the origin.
    if (to > o_idx && to < total && total - to < n) return origin;
    // A destination at the tail places the units at the end, so their final start is total - n.
    int32_t final_start = to == total ? total - n : to;
    if (to > o_idx && to < o_idx + n && to != total) final_start = to;
    bool owned = owner_before(origin, OwnerEvent::Move, nullptr, o_idx, n);
    total = series_length_total(origin);
    // Nothing moves when the owner's handler left too few units for either span.
    if (int64_t(o_idx) + n > total || int64_t(final_start) + n > total) return target;  // changed by the owner
    move_within(origin, o_idx, n, final_start);
    // The hash index is told of the whole span between the two places, since every unit in it may
    // have shifted.
    int32_t moved_from = std::min(o_idx, final_start), moved_to = std::max(o_idx, final_start) + n;
    series_hash_edited(origin, uint32_t(moved_from), uint32_t(moved_to - moved_from), uint32_t(moved_to - moved_from));
    if (owned) owner_after(origin, OwnerEvent::Moved, nullptr, final_start, n);
    return target;
}

// ---- random, reflect, modify ------------------------------------------------------------

namespace {

// The seed a series gives: the hash of its units from the head. A cell of a
// list that refers to memory (a series, a context) counts by its type and
// position only, so that a list seeds alike whatever addresses its values
// got.
uint32_t seed_of(const Cell* s) {
    // Strings, binaries and vectors seed from their raw bytes, from the index to the tail. Lists
    // seed from two words per cell: the type and the value's hash, or the index for a series, or 0
    // for another type that refers to memory.
    const SeriesBuf* b = series_buf(s);
    int32_t len = series_length(s);
    const uint8_t* from = unit_ptr(b, std::max(series_index(s), 0));
    if (!type_block_family(s->type())) return hashtable_hash_bytes(from, uint32_t(len) << unit_shift(b->unit()));
    std::vector<uint32_t> words;
    const Cell* cells = reinterpret_cast<const Cell*>(from);
    for (int32_t i = 0; i < len; i++) {
        const Cell& c = cells[i];
        uint32_t t = c.type();
        bool refers = type_series(t) || t == TYPE_OBJECT || t == TYPE_ERROR || t == TYPE_PORT || t == TYPE_MAP ||
                      t == TYPE_BITSET || t == TYPE_FUNCTION || t == TYPE_ROUTINE || t == TYPE_OP ||
                      t == TYPE_EVENT || t == TYPE_HANDLE;
        words.push_back(t);
        words.push_back(!refers ? hashtable_hash_value(&c, true) : type_series(t) ? c.data1 : 0);
    }
    return hashtable_hash_bytes(words.data(), uint32_t(words.size() * sizeof(uint32_t)));
}

}  // namespace

Cell* series_random(Cell* s, bool seed, bool secure, bool only) {
    if (seed) {
        // /seed only seeds the generator; the result is unset.
        random_seed(static_cast<int32_t>(seed_of(s)));
        cell_set_unset(s);
        return s;
    }
    int32_t len = series_length(s);
    if (only) {
        if (len < 1) {
            set_none(s);
            return s;
        }
        // /only picks one element from the index onward; an empty remainder gives none.
        int32_t pos = series_index(s) + random_int(secure, len) - 1;
        Cell element;
        series_element_get(s, pos, &element);
        return copy_cell(&element, s);
    }
    if (len < 2) return s;
    int32_t idx = series_index(s);
    // The shuffle runs over the buffer's length after the owner's handler, not over `len`.
    bool owned = owner_before(s, OwnerEvent::Random, nullptr, idx, len);
    SeriesBuf* b = series_buf_edit(s);
    int32_t total = buf_units(b);
    uint32_t unit = b->unit();
    // Ctrl-C may halt between swaps: the units stand permuted, and a hash!
    // indexes them again.
    HaltMarks marks;
    try {
        for (int32_t i = idx; i + 1 < total; i++) {
            marks.pass(uint64_t(i - idx));
            // For random_int results from 1 to n, j falls in i..total-1, so each unit is swapped
            // with itself or one after it (a Fisher-Yates shuffle).
            int32_t j = i + random_int(secure, total - i) - 1;
            if (j != i) swap_bytes(unit_ptr(b, i), unit_ptr(b, j), unit);
        }
    } catch (const KelThrow&) {
        // On a halt the hash index is rebuilt over the shuffled span before the throw goes on.
        series_hash_edited(s, uint32_t(idx), uint32_t(total - idx), uint32_t(total - idx));
        throw;
    }
    series_hash_edited(s, uint32_t(idx), uint32_t(total - idx), uint32_t(total - idx));
    if (owned) owner_after(s, OwnerEvent::Randomized, nullptr, idx, len);
    return s;
}

static bool is_owned_field(uint32_t symbol) {
    // A zero symbol, or a call made before the symbols are ready, never matches; otherwise the two
    // resolved symbols are compared.
    return symbol != 0 && symbols_ready() && symbol_resolve(symbol) == symbol_resolve(g_sym.owned);
}

// Only the owned field is answered, with the owner cell or none; any other field raises internal
// not-done.
Cell* series_reflect(Cell* s, int32_t field_symbol) {
    if (!is_owned_field(uint32_t(field_symbol))) error_raise(ErrCat::Internal, "not-done");
    const Cell* owner = symctx_owner_find(s->data2);
    if (owner) return copy_cell(owner, s);
    set_none(s);
    return s;
}

// Fields other than owned are ignored. For owned, none detaches the owner, and a block of at least
// two values from its index sets the first as owner and the second as word; any other value
// changes nothing, and the value is always returned.
Cell* series_modify(Cell* s, Cell* field, Cell* value, bool) {
    if (!is_owned_field(field->data2)) return value;
    if (value->is(TYPE_NONE)) {
        symctx_owner_clear(s);
    } else if (value->is(TYPE_BLOCK) && series_length(value) >= 2) {
        Cell owner = node_cells(value->data2)[series_index(value)];
        Cell word = node_cells(value->data2)[series_index(value) + 1];
        symctx_owner_set(s, &owner, &word);
    }
    return value;
}

// ---- registration ----------------------------------------------------------------------

void series_init() {
    // The concrete series types take these entries by inheritance, so their registrations must run
    // after this one.
    TypeRow(TYPE_SERIES)
        .set<ACT_RANDOM>(series_random)
        .set<ACT_REFLECT>(series_reflect)
        .set<ACT_AT>(series_at)
        .set<ACT_BACK>(series_back)
        .set<ACT_CLEAR>(series_clear)
        .set<ACT_COPY>(series_copy)
        .set<ACT_HEAD>(series_head)
        .set<ACT_HEAD_Q>(series_head_q)
        .set<ACT_INDEX_Q>(series_index_q)
        .set<ACT_LENGTH_Q>(series_length_q)
        .set<ACT_MOVE>(series_move)
        .set<ACT_NEXT>(series_next)
        .set<ACT_PICK>(series_pick)
        .set<ACT_POKE>(series_poke)
        .set<ACT_REMOVE>(series_remove)
        .set<ACT_REVERSE>(series_reverse)
        .set<ACT_SKIP>(series_skip)
        .set<ACT_TAIL>(series_tail)
        .set<ACT_TAIL_Q>(series_tail_q)
        .set<ACT_TAKE>(series_take)
        .set<ACT_MODIFY>(series_modify)
        .commit();
}

}  // namespace kel
