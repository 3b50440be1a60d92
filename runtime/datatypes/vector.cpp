// vector!: elements in and out, construction, text forms, insertion and the
// conversion to a block (see vector.h for the cell and the element rules).
// Comparison and arithmetic are in vector_math.cpp.
#include "runtime/datatypes/vector.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "runtime/core/halt.h"
#include "runtime/core/datatype.h"
#include "runtime/core/error.h"
#include "runtime/core/float_text.h"
#include "runtime/core/gc.h"
#include "runtime/core/symbols.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/char.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/eval/stack.h"

namespace kel {

namespace {

// Upper bound on a vector buffer's bytes. Every path that sizes or grows a buffer checks its byte
// count against it first and raises internal `no-memory`, so the later `uint32_t` casts of byte
// counts cannot wrap.
constexpr uint64_t kMaxVectorBytes = 0x7FFFFFF0;

// The buffer of the vector's node through series_edit, taken before any write into it.
inline SeriesBuf* buf_edit(const Cell* v) { return series_edit(v->data2); }

// Raises script `bad-make-arg` with the vector! datatype and the whole spec, for any malformed
// typed spec.
[[noreturn]] void raise_bad_make(const Cell* spec) {
    Cell dt;
    datatype_set(&dt, TYPE_VECTOR);
    error_raise(ErrCat::Script, "bad-make-arg", &dt, spec);
}

// Whether the number fits an element of `width` bytes: integers signed,
// code points unsigned, singles finite or already infinite.
bool fits(const Cell* value, uint32_t width) {
    // Integers are `data2` read as a signed 32-bit number, so width 4 always fits; for example 200
    // fails width 1 (-128..127) but passes width 2. Float and percent fall to the default case:
    // NaN and infinities pass a single, but finite values past FLT_MAX do not.
    switch (value->type()) {
    case TYPE_INTEGER: {
        int64_t n = static_cast<int32_t>(value->data2);
        return width == 4 || (width == 2 ? n >= -32768 && n <= 32767 : n >= -128 && n <= 127);
    }
    case TYPE_CHAR: return value->data2 <= vector_char_max(width);
    default: {
        double d = cell_get_float(value);
        return width == 8 || !std::isfinite(d) || std::fabs(d) <= double(FLT_MAX);
    }
    }
}

// Grows the buffer of `v` to hold `units` elements.
SeriesBuf* room_for(const Cell* v, uint64_t units, bool doubling) {
    // `need` is in bytes and is checked against the limit before anything grows. If the buffer
    // already reaches `head + need`, it comes back unchanged; otherwise growth is exact, or
    // doubled and capped. For example, 10 elements of 4 bytes need 40 bytes and reserve 80 when
    // doubling.
    SeriesBuf* b = buf_edit(v);
    uint64_t need = units * b->unit();
    if (need > kMaxVectorBytes) error_raise(ErrCat::Internal, "no-memory");
    if (uint64_t(b->head) + need <= b->data_end()) return b;
    uint64_t size = doubling ? std::min(need * 2, kMaxVectorBytes) : need;
    return series_expand(b, static_cast<int64_t>(size));
}

// The elements `value` stands for, checked and packed at the width of `v`:
// one value, the cells of a block-like value from its head, or (`vectors`)
// the elements of a vector of the same element type; at most `part` of
// them when part >= 0.
std::vector<uint8_t> packed_source(const Cell* v, const Cell* value, int32_t part, bool only, bool vectors) {
    // Every element is checked by vector_check_value and packed before the caller touches `v`, so
    // a bad element raises with `v` unchanged. With `only`, a block or vector counts as one value,
    // which then fails the type check unless it is of the element type.
    uint32_t width = vector_width(v);
    std::vector<uint8_t> bytes;
    auto add = [&](const Cell* element) {
        vector_check_value(v, element);
        bytes.resize(bytes.size() + width);
        vector_set_value(bytes.data() + bytes.size() - width, element, width);
    };
    uint32_t t = value->type();
    uint64_t limit = part >= 0 ? uint64_t(part) : UINT64_MAX;
    HaltMarks marks;  // nothing is changed yet: Ctrl-C may halt between elements
    // A negative block index is clamped to 0. The loop stops at `part` elements or at the block's
    // end, whichever comes first.
    if (!only && (t == TYPE_BLOCK || t == TYPE_PAREN || t == TYPE_HASH)) {
        uint32_t from = uint32_t(std::max(series_index(value), 0));
        for (uint64_t i = 0; i < limit && from + i < node_cell_count(value->data2); i++) {
            marks.pass(i);
            add(node_cells(value->data2) + from + i);
        }
    } else if (!only && vectors && t == TYPE_VECTOR) {
        // A vector source must have exactly the element type of `v`; widths may differ, since each
        // element is read and repacked at `v`'s width.
        if (value->data3 != v->data3) error_raise(ErrCat::Script, "invalid-arg", value);
        for (uint64_t i = vector_head(value); i - vector_head(value) < limit && i < vector_total(value); i++) {
            marks.pass(i);
            Cell element;
            vector_read(&element, vector_at(value, i), value->data3, vector_width(value));
            add(&element);
        }
    } else if (limit > 0) {
        add(value);
    }
    return bytes;
}

// Replaces `replaced` elements at `pos` by the packed `bytes` written `dup`
// times; returns the number of elements written.
uint64_t splice_elements(const Cell* v, uint32_t pos, uint32_t replaced, const std::vector<uint8_t>& bytes,
                         uint32_t dup) {
    // `written` is the repeated element count and `after` the new total. Doubling is used only for
    // `dup` below 5, so large repeat counts reserve exact room. `at` is taken after room_for
    // because growth may move the buffer. For example, total 5, pos 2, replaced 1, two packed
    // elements, dup 1: elements 3 and 4 move to 4 and 5, the pair fills 2 and 3, and the new total
    // is 6.
    uint32_t width = vector_width(v);
    uint64_t count = bytes.size() / width, written = count * dup;
    uint32_t total = vector_total(v);
    uint64_t after = uint64_t(total) - replaced + written;
    SeriesBuf* b = room_for(v, after, dup < 5);
    uint8_t* at = b->head_ptr() + uint64_t(pos) * width;
    std::memmove(at + written * width, at + uint64_t(replaced) * width, size_t(total - pos - replaced) * width);
    for (uint32_t d = 0; d < dup && !bytes.empty(); d++) std::memcpy(at + d * bytes.size(), bytes.data(), bytes.size());
    // The tail is set from the head and the new element count, not from the old tail.
    b->tail = b->head + uint32_t(after * width);
    return written;
}

}  // namespace

// ---- elements -------------------------------------------------------------------------------

int32_t vector_get_value(const uint8_t* at, uint32_t width) {
    // memcpy reads unaligned elements. The 1- and 2-byte cases sign-extend, so byte 0xFF gives -1.
    switch (width) {
    case 1: return static_cast<int8_t>(*at);
    case 2: {
        int16_t v;
        std::memcpy(&v, at, 2);
        return v;
    }
    default: {
        int32_t v;
        std::memcpy(&v, at, 4);
        return v;
    }
    }
}

Cell* vector_read(Cell* out, const uint8_t* at, uint32_t type, uint32_t width) {
    // Floats of width 4 are widened to double. Every other type goes through the signed read, so
    // char elements are masked back to unsigned. For example, byte 0xE9 reads as -23, and the mask
    // gives code point 0xE9.
    if (type == TYPE_FLOAT || type == TYPE_PERCENT) {
        double d;
        if (width == 4) {
            float f;
            std::memcpy(&f, at, 4);
            d = f;
        } else {
            std::memcpy(&d, at, 8);
        }
        cell_set(out, type);
        cell_put_float(out, d);
        return out;
    }
    uint32_t n = uint32_t(vector_get_value(at, width));
    if (type == TYPE_CHAR && width < 4) n &= width == 1 ? 0xFFu : 0xFFFFu;  // code points read unsigned
    // Integer and char cells carry their number in `data2`.
    cell_set(out, type, 0, n, 0);
    return out;
}

// The element is read straight into a fresh cell on the evaluation stack.
Cell* vector_push_value(const uint8_t* at, uint32_t width, uint32_t type) {
    return vector_read(stack_push_cell(), at, type, width);
}

// At width 4 the double is narrowed to float. vector_check_value has already refused finite values
// beyond FLT_MAX.
void vector_set_value(uint8_t* at, const Cell* value, uint32_t width) {
    if (value->is(TYPE_FLOAT) || value->is(TYPE_PERCENT)) {
        double d = cell_get_float(value);
        if (width == 8) {
            std::memcpy(at, &d, 8);
        } else {
            float f = static_cast<float>(d);
            std::memcpy(at, &f, 4);
        }
        return;
    }
    uint32_t n = value->data2;
    std::memcpy(at, &n, width);  // little-endian: the low bytes
}

// The type must match the element type exactly: an integer! into a float! vector raises
// `invalid-arg` and is not converted.
void vector_check_value(const Cell* vector, const Cell* value) {
    if (value->type() != vector->data3) error_raise(ErrCat::Script, "invalid-arg", value);
    if (!fits(value, vector_width(vector))) error_raise(ErrCat::Script, "out-of-range", value);
}

// A count of 0 still reserves room for one element. The byte check runs before the allocation, and
// the new cell's head is 0.
Cell* vector_make_at(Cell* cell, uint32_t count, uint32_t type, uint32_t width) {
    if (uint64_t(std::max<uint32_t>(count, 1)) * width > kMaxVectorBytes) error_raise(ErrCat::Internal, "no-memory");
    Off node = alloc_series(std::max<uint32_t>(count, 1), width, 0);
    cell_set(cell, TYPE_VECTOR, 0, node, type);
    return cell;
}

// The value is checked before the buffer grows, so a refused value leaves the vector as it was.
// The tail then advances by one element width.
void vector_append_value(Cell* vector, const Cell* value) {
    vector_check_value(vector, value);
    Cell v = *value;
    SeriesBuf* b = room_for(vector, uint64_t(vector_total(vector)) + 1, true);
    vector_set_value(b->tail_ptr(), &v, b->unit());
    b->tail += b->unit();
}

// The vector is rooted because block_make_at allocates. The block reserves at least one cell and
// exactly the element count when there are elements, so the appends below fit.
Cell* vector_to_block(const Cell* vector, Cell* out) {
    RootedCell v(vector);
    uint32_t from = vector_head(v.get()), n = vector_total(v.get()) - from;
    block_make_at(out, int32_t(std::max<uint32_t>(n, 1)));
    for (uint32_t i = 0; i < n; i++) {
        Cell element;
        vector_read(&element, vector_at(v.get(), from + i), v->data3, vector_width(v.get()));
        block_append_value(out, &element);  // within the room made: nothing allocates
    }
    return out;
}

// ---- make -------------------------------------------------------------------------------------

namespace {

// The element type a spec word or datatype names, or 0.
uint32_t named_type(const Cell* c) {
    // A datatype counts only if it is one of the four element types. A word is matched by resolved
    // symbol against those four type names, skipping any type name that has no symbol.
    if (c->is(TYPE_DATATYPE)) return vector_element_type_q(c->data1) ? c->data1 : 0;
    if (!c->is(TYPE_WORD)) return 0;
    for (uint32_t t : {TYPE_CHAR, TYPE_INTEGER, TYPE_FLOAT, TYPE_PERCENT})
        if (g_type_names[t].symbol && symbol_resolve(c->data2) == symbol_resolve(g_type_names[t].symbol)) return t;
    return 0;
}

// float! takes 32 or 64 bits; char! and integer! take 8, 16 or 32. For example, `float! 16` is
// refused.
bool width_allowed(uint32_t type, int32_t bits) {
    if (type == TYPE_FLOAT) return bits == 32 || bits == 64;
    return bits == 8 || bits == 16 || bits == 32;
}

// Fills the rooted `out` with `count` elements: the cells of `values` (a
// block or null) from its head, then zeros. A new vector, seen by no one
// yet: Ctrl-C may halt the fill.
void fill_vector(Cell* out, const Cell* values, uint32_t type, uint32_t width, int64_t count) {
    // The length is the larger of the count (negative treated as 0) and the number of block
    // values. For example, a count of 5 with two values gives the two values then three zeros, and
    // a count of 1 with three values gives three elements. All values are packed and checked
    // before any reach the buffer.
    uint32_t n = values ? uint32_t(series_length(values)) : 0;
    uint64_t total = std::max<uint64_t>(uint64_t(std::max<int64_t>(count, 0)), n);
    if (total * width > kMaxVectorBytes) error_raise(ErrCat::Internal, "no-memory");
    vector_make_at(out, uint32_t(total), type, width);
    if (values) {
        std::vector<uint8_t> bytes = packed_source(out, values, -1, false, false);
        SeriesBuf* b = buf_edit(out);
        if (!bytes.empty()) halt_copy(b->tail_ptr(), bytes.data(), bytes.size());  // an empty data() may be null
        b->tail += uint32_t(bytes.size());
    }
    SeriesBuf* b = buf_edit(out);
    // Whatever the values did not fill, up to the total, is zeroed.
    uint64_t zeros = total * width - b->used_bytes();
    halt_zero(b->tail_ptr(), size_t(zeros));  // the vector is seen by no one yet
    b->tail += uint32_t(zeros);
}

// make vector! [type bits count [values]] and its shorter forms.
void make_from_typed(Cell* out, const Cell* spec, const Cell* cells, uint32_t n) {
    // A type word with nothing after it is refused. Every type but percent! needs a bit width
    // here. For percent!, an integer in this place is consumed without changing the width, which
    // stays 8 bytes. An optional count and then an optional value block may follow. For example,
    // `[integer! 16 3 [1 2]]` gives 16-bit elements 1 2 0.
    uint32_t type = named_type(&cells[0]);
    if (!type || n < 2) raise_bad_make(spec);
    uint32_t i = 1;
    uint32_t width = vector_default_width(type);
    if (cells[i].is(TYPE_INTEGER)) {
        int32_t bits = int32_t(cells[i].data2);
        if (type != TYPE_PERCENT) {
            if (!width_allowed(type, bits)) raise_bad_make(spec);
            width = uint32_t(bits) / 8;
        }
        i++;
    } else if (type != TYPE_PERCENT) {
        raise_bad_make(spec);
    }
    int64_t count = 0;
    const Cell* values = nullptr;
    if (i < n && cells[i].is(TYPE_INTEGER)) count = int32_t(cells[i++].data2);
    if (i < n && cells[i].is(TYPE_BLOCK)) values = &cells[i++];
    // Any cell after the count and the block raises `invalid-spec-field` on that cell.
    if (i < n) error_raise(ErrCat::Script, "invalid-spec-field", &cells[i]);
    fill_vector(out, values, type, width, count);
}

}  // namespace

// A number spec makes that many zeroed 32-bit integers: floats are truncated, NaN or 2^31 and
// above raise `out-of-range`, and negatives give an empty vector. For example, `make vector! 3.7`
// gives three zeros.
Cell* vector_make(Cell* proto, Cell* spec, int32_t) {
    RootedCell out;
    uint32_t from = spec->type();
    if (from == TYPE_INTEGER || from == TYPE_FLOAT) {
        double n = from == TYPE_INTEGER ? double(int32_t(spec->data2)) : std::trunc(cell_get_float(spec));
        if (std::isnan(n) || n >= 2147483648.0) error_raise(ErrCat::Script, "out-of-range", spec);
        fill_vector(out.get(), nullptr, TYPE_INTEGER, 4, n < 0 ? 0 : int64_t(n));
    } else if (from == TYPE_BLOCK) {
        // The spec's cells, held still: the elements are read while the
        // vector is made.
        uint32_t from_head = uint32_t(std::max(series_index(spec), 0));
        uint32_t n = uint32_t(series_length(spec));
        // Copied uninitialised, a slice at a time (the copy takes fresh pages),
        // and rooted once whole.
        std::unique_ptr<Cell[]> cells(new Cell[n ? n : 1]);
        halt_copy(cells.get(), node_cells(spec->data2) + from_head, size_t(n) * sizeof(Cell));
        // The copied cells are rooted for the collector while the vector is made.
        GcRootCell keep(cells.get(), n);
        // An empty block gives an empty 32-bit integer vector.
        if (n == 0) {
            fill_vector(out.get(), nullptr, TYPE_INTEGER, 4, 0);
        } else if (cells[0].is(TYPE_WORD) || cells[0].is(TYPE_DATATYPE)) {
            make_from_typed(out.get(), spec, cells.get(), n);
        } else {
            // Otherwise the first value's type names the element type at its default width, and
            // every value in the block must be of that type. For example, `[1 2 3]` gives three
            // 32-bit integers.
            uint32_t type = cells[0].type();
            if (!vector_element_type_q(type)) {
                Cell dt;
                datatype_set(&dt, type);
                error_raise(ErrCat::Script, "invalid-type", &dt);
            }
            fill_vector(out.get(), spec, type, vector_default_width(type), 0);
        }
    } else {
        // Specs other than numbers and blocks raise internal `not-done`.
        error_raise(ErrCat::Internal, "not-done");
    }
    return copy_cell(out.get(), proto);
}

// ---- form and mold --------------------------------------------------------------------------------

namespace {

// Only the four element types reach here, so the default case is percent!.
const char* type_word(uint32_t type) {
    switch (type) {
    case TYPE_CHAR: return "char!";
    case TYPE_INTEGER: return "integer!";
    case TYPE_FLOAT: return "float!";
    default: return "percent!";
    }
}

// Writes the elements from the head separated by spaces; characters as
// literals with `literal_chars`, else as their escaped text.
int32_t write_elements(const Cell* v, Cell* buffer, bool literal_chars, bool all, const Cell* part, int32_t limit) {
    // `limit` falls by the characters written, counting each separating space. It is tested only
    // before an element, so the last element written may run past it. Floats use single or double
    // forms by width.
    uint32_t type = v->data3;
    for (uint32_t i = vector_head(v); i < vector_total(v); i++) {
        if (part && limit <= 0) break;
        if (i != vector_head(v)) {
            string_append_char(buffer, ' ');
            limit--;
        }
        Cell element;
        uint32_t width = vector_width(v);
        vector_read(&element, vector_at(v, i), type, width);
        char text[kFloatFormNumberMax + 1];
        size_t n = 0;
        switch (type) {
        case TYPE_INTEGER: n = integer_form_to(text, int32_t(element.data2)); break;
        case TYPE_FLOAT:
            n = float_form_number_to(text, cell_get_float(&element), width == 4 ? kFormSingle : kFormFloat,
                                     float_options.pretty);
            break;
        case TYPE_PERCENT:
            n = float_form_percent_to(text, cell_get_float(&element), width == 4 ? kFormPercentSingle : kFormPercent,
                                      float_options.pretty);
            break;
        // Characters are escaped by char_append_escaped, whose count is charged to `limit`, plus 3
        // for the `#"` and `"` when written as literals; `continue` skips the number text.
        default:
            if (literal_chars) string_append_ascii(buffer, "#\"", 2);
            limit -= int32_t(char_append_escaped(buffer, element.data2, all));
            if (literal_chars) string_append_char(buffer, '"');
            if (literal_chars) limit -= 3;
            continue;
        }
        string_append_ascii(buffer, text, n);
        limit -= int32_t(n);
    }
    return limit;
}

}  // namespace

int32_t vector_form(const Cell* value, Cell* buffer, const Cell* part, int32_t limit) {
    return write_elements(value, buffer, false, false, part, limit);
}

// 14 is the length of "make vector! [".
int32_t vector_mold(const Cell* value, Cell* buffer, bool only, bool all, bool, const Cell* part, int32_t limit,
                    int32_t) {
    if (!only) {
        string_append_ascii(buffer, "make vector! [", 14);
        limit -= 14;
    }
    uint32_t width = vector_width(value);
    // The bare element list is used only when the width is the default and there is at least one
    // element. make then takes the element type from the first value, as vector_make does.
    // Otherwise the type word and bits are written, so an empty vector or a 16-bit integer vector
    // molds as `[integer! 16 [1 2]]`.
    bool plain = width == vector_default_width(value->data3) && vector_head(value) < vector_total(value);
    if (plain) {
        limit = write_elements(value, buffer, true, all, part, limit);
    } else {
        char head[32];
        int n = std::snprintf(head, sizeof head, "%s %u [", type_word(value->data3), width * 8);
        string_append_ascii(buffer, head, size_t(n));
        limit = write_elements(value, buffer, true, all, part, limit - n);
        string_append_char(buffer, ']');
        limit--;
    }
    if (!only) {
        string_append_char(buffer, ']');
        limit--;
    }
    return limit;
}

// ---- append, insert, change ---------------------------------------------------------------------

Cell* vector_insert(Cell* series, Cell* value, int32_t part, bool only, int32_t dup, bool is_append) {
    // The value is rooted, and the head is normalised to its clamped value before any work. Append
    // inserts at the tail and insert at the head. A vector value is not spread: it counts as one
    // value and fails the element type check.
    RootedCell held(value);
    uint32_t pos = is_append ? vector_total(series) : vector_head(series);
    series->data1 = vector_head(series);
    std::vector<uint8_t> bytes = packed_source(series, held.get(), part, only, false);
    // Nothing to insert, or a repeat count below 1, leaves the elements as they were. Append still
    // returns with its head at 0.
    if (bytes.empty() || dup < 1) {
        if (is_append) series->data1 = 0;
        return series;
    }
    uint64_t written = bytes.size() / vector_width(series) * uint64_t(dup);
    // The size limit is checked before owner_before runs.
    if ((uint64_t(vector_total(series)) + written) * vector_width(series) > kMaxVectorBytes)
        error_raise(ErrCat::Internal, "no-memory");
    auto shown = static_cast<int32_t>(std::min<uint64_t>(written, INT32_MAX));
    bool owned = owner_before(series, is_append ? OwnerEvent::Append : OwnerEvent::Insert, held.get(), int32_t(pos), shown);
    // The position is recomputed from the series as it stands after owner_before and clamped to
    // its total, so the splice stays within the elements.
    pos = is_append ? vector_total(series) : std::min(pos, vector_total(series));
    splice_elements(series, pos, 0, bytes, uint32_t(dup));
    if (owned) owner_after(series, is_append ? OwnerEvent::Appended : OwnerEvent::Inserted, held.get(), int32_t(pos), shown);
    // Insert returns positioned just past the inserted elements. For example, two values with dup
    // 3 at head 2 give head 8.
    series->data1 = is_append ? 0 : uint32_t(std::min<uint64_t>(pos + written, vector_total(series)));
    return series;
}

// With `dup` below 1, only the head is normalised. `part` here counts elements replaced, not
// source values, and a vector source of the same type is spread. Without `part`, as many elements
// are replaced as are written, up to the tail. For example, at head 1 of `1 2 3 4`, changing with
// five 9s replaces three elements and gives six elements with head 6. With `part`, an empty source
// simply removes `part` elements.
Cell* vector_change(Cell* series, Cell* value, int32_t part, bool only, int32_t dup) {
    RootedCell held(value);
    uint32_t idx = vector_head(series);
    series->data1 = idx;
    if (dup < 1) return series;
    std::vector<uint8_t> bytes = packed_source(series, held.get(), -1, only, true);
    uint64_t written = bytes.size() / vector_width(series) * uint64_t(dup);
    uint32_t remaining = vector_total(series) - idx;
    uint32_t replaced = part >= 0 ? std::min<uint32_t>(uint32_t(part), remaining)
                                  : uint32_t(std::min<uint64_t>(written, remaining));
    if ((uint64_t(vector_total(series)) - replaced + written) * vector_width(series) > kMaxVectorBytes)
        error_raise(ErrCat::Internal, "no-memory");
    bool owned = owner_before(series, OwnerEvent::Change, held.get(), int32_t(idx), int32_t(replaced));
    // The index and the replaced count are clamped again against the series as it stands after
    // owner_before.
    idx = std::min(idx, vector_total(series));
    replaced = std::min(replaced, vector_total(series) - idx);
    splice_elements(series, idx, replaced, bytes, uint32_t(dup));
    auto shown = static_cast<int32_t>(std::min<uint64_t>(written, INT32_MAX));
    if (owned) owner_after(series, OwnerEvent::Changed, held.get(), int32_t(idx), shown);
    series->data1 = uint32_t(std::min<uint64_t>(idx + written, vector_total(series)));
    return series;
}

// ---- registration -------------------------------------------------------------------------------

namespace {

void check_hook(const Cell* vector, const Cell* value) { vector_check_value(vector, value); }

}  // namespace

// Append and insert share vector_insert. The series actions listed for inheritance come from
// string!'s row.
void vector_init() {
    TypeRow(TYPE_VECTOR)
        .set<ACT_MAKE>(vector_make)
        .set<ACT_FORM>(vector_form)
        .set<ACT_MOLD>(vector_mold)
        .set<ACT_COMPARE>(vector_compare)
        .set<ACT_ADD>(vector_add)
        .set<ACT_DIVIDE>(vector_divide)
        .set<ACT_MULTIPLY>(vector_multiply)
        .set<ACT_REMAINDER>(vector_remainder)
        .set<ACT_SUBTRACT>(vector_subtract)
        .set<ACT_AND_T>(vector_and)
        .set<ACT_OR_T>(vector_or)
        .set<ACT_XOR_T>(vector_xor)
        .set<ACT_APPEND>(vector_insert)
        .set<ACT_CHANGE>(vector_change)
        .set<ACT_INSERT>(vector_insert)
        .inherit({ACT_RANDOM, ACT_REFLECT, ACT_EVAL_PATH, ACT_AT, ACT_BACK, ACT_CLEAR, ACT_COPY, ACT_FIND, ACT_HEAD,
                  ACT_HEAD_Q, ACT_INDEX_Q, ACT_LENGTH_Q, ACT_MOVE, ACT_NEXT, ACT_PICK, ACT_POKE, ACT_REMOVE,
                  ACT_REVERSE, ACT_SELECT, ACT_SORT, ACT_SKIP, ACT_TAIL, ACT_TAIL_Q, ACT_TAKE, ACT_MODIFY})
        .commit();
    // These hooks are how the inherited series actions read, check, store and create vector
    // elements. The block converter lets a vector turn into a block! through vector_to_block.
    g_vector.get = vector_read;
    g_vector.check = check_hook;
    g_vector.set = vector_set_value;
    g_vector.make = vector_make_at;
    block_set_converter(TYPE_VECTOR, vector_to_block);
}

}  // namespace kel
