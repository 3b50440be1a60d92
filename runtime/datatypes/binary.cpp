// binary!: the byte-series services, conversion to bytes, appending values
// as bytes, comparison, the #{} text, the bitwise actions, trim and the
// registration. The base codecs live in binary_base.cpp.
//
// Appending, inserting and changing size the value's bytes first (which is
// where a value of a refused type raises), then tell the series' owner,
// grow the buffer once and write the bytes in place. Bytes that cannot be
// read in place while the buffer changes (a block's elements, a formed
// value, the target's own bytes) are gathered into a scratch vector first.
#include "runtime/datatypes/binary.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/core/cycles.h"
#include "runtime/core/datatype.h"
#include "runtime/core/error.h"
#include "runtime/core/halt.h"
#include "runtime/core/gc.h"
#include "runtime/core/symbols.h"
#include "runtime/core/unicode.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/string_impl.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/eval/exits.h"
#include "runtime/eval/stack.h"
#include "runtime/loader/lexer_values.h"

namespace kel {

using namespace strimpl;

namespace {

[[noreturn]] void raise_bad_to_arg(const Cell* value) {
    Cell dt;
    datatype_set(&dt, TYPE_BINARY);
    error_raise(ErrCat::Script, "bad-to-arg", &dt, value);
}

bool block_like(uint32_t t) { return t == TYPE_BLOCK || t == TYPE_PAREN || t == TYPE_HASH; }

// Room for `extra` bytes after the tail: the buffer grows to twice what it
// needs (within the largest series). Returns the buffer to write into.
SeriesBuf* room_for(Off node, uint64_t extra) {
    SeriesBuf* b = series_edit(node);
    if (uint64_t(b->tail) + extra <= b->data_end()) return b;
    uint64_t need = uint64_t(b->used_bytes()) + extra;
    if (need > kMaxStringBytes) raise_no_memory();
    uint64_t grown = std::min<uint64_t>(std::max<uint64_t>(need * 2, uint64_t(b->size) * 2), kMaxStringBytes);
    GcNoEvacuation guard;  // the node is held across the move
    return series_expand(b, static_cast<int64_t>(grown));
}

// ---- the bytes of a value ---------------------------------------------------------------

enum class Mode { Insert, Change };

// What a value contributes to an edit: a few bytes of its own (char!,
// integer!, tuple!), a run read in place from a binary! or a text (UTF-8
// encoded on the way), or bytes gathered beforehand.
class ByteSource {
public:
    ByteSource(const Cell* value, int64_t part, Mode mode) : value_(value), part_(part) {
        uint32_t t = value->type();
        if (t == TYPE_BINARY) {
            kind_ = Kind::Binary;
        } else if (type_string_family(t)) {
            kind_ = Kind::Text;
        } else if (t == TYPE_CHAR || t == TYPE_INTEGER || t == TYPE_TUPLE) {
            kind_ = Kind::Small;
            small_n_ = small_bytes(value, part, small_);
        } else if (block_like(t)) {
            kind_ = Kind::Owned;
            gather_block(value, part, mode, owned_);
        } else if (mode == Mode::Change) {
            kind_ = Kind::Owned;
            gather_formed(value, owned_);
        } else {
            raise_bad_to_arg(value);
        }
        refresh();
    }

    uint64_t size() const { return size_; }

    // Measures a run read in place again: script code (an owner's hook)
    // may have changed it since.
    void refresh() {
        if (kind_ == Kind::Small) size_ = small_n_;
        else if (kind_ == Kind::Owned) size_ = owned_.size();
        else if (kind_ == Kind::Binary) size_ = std::min<uint64_t>(run_of(value_).len, limit());
        else size_ = text_size(ascii_);
    }

    // Gathers a run that lies in `node` (the edited series), so that the
    // edit does not read bytes it has already moved.
    void own_if_in(Off node) {
        if ((kind_ != Kind::Binary && kind_ != Kind::Text) || value_->data2 != node) return;
        owned_.resize(size_);
        write(owned_.data());
        kind_ = Kind::Owned;
    }

    // Writes size() bytes at `out`; nothing allocates in between, so the
    // in-place runs are read through their nodes now. With [may_stop] the
    // encoding of a text stops early when Ctrl-C asks for a halt, and false
    // says so: the caller puts back what it moved and serves the halt.
    bool write(uint8_t* out, bool may_stop = false) const {
        switch (kind_) {
        case Kind::Small: std::memcpy(out, small_, size_); break;
        case Kind::Owned: if (size_) std::memcpy(out, owned_.data(), size_); break;
        case Kind::Binary: if (size_) std::memmove(out, run_of(value_).p, size_); break;
        case Kind::Text: return write_text(out, may_stop);
        }
        return true;
    }

private:
    enum class Kind { Small, Binary, Text, Owned };

    uint64_t limit() const { return part_ < 0 ? UINT64_MAX : uint64_t(part_); }

    static uint32_t small_bytes(const Cell* v, int64_t part, uint8_t* out) {
        uint32_t n;
        if (v->is(TYPE_CHAR)) {
            n = uint32_t(unicode_encode_utf8(v->data2, out));
        } else if (v->is(TYPE_INTEGER)) {
            int32_t i = static_cast<int32_t>(v->data2);
            if (i < -128 || i > 255) error_raise(ErrCat::Script, "invalid-arg", v);
            out[0] = static_cast<uint8_t>(i);
            n = 1;
        } else {
            n = tuple_bytes(v, out);
            if (part >= 0 && uint64_t(part) < n) n = uint32_t(part);
        }
        return n;
    }

    // UTF-8 bytes of the text from its head, at most the limit; `ascii`
    // tells whether the text's units are its bytes.
    // Nothing is changed yet: Ctrl-C may halt the count.
    uint64_t text_size(bool& ascii) const {
        Run r = run_of(value_);
        uint64_t n = r.unit == 1 ? r.len : 0;
        halt_sliced(r.len, [&](size_t from, size_t to) {
            if (r.unit == 1) {
                for (size_t i = from; i < to; i++) n += r.p[i] >> 7;
            } else {
                for (size_t i = from; i < to; i++) n += uint32_t(unicode_utf8_length(r.at(uint32_t(i))));
            }
        });
        ascii = r.unit == 1 && n == r.len;
        return std::min(n, limit());
    }

    // A slice of units at a time, asking between slices when [may_stop].
    bool write_text(uint8_t* out, bool may_stop) const {
        Run r = run_of(value_);
        uint64_t left = size_;
        for (uint32_t i = 0; i < r.len && left > 0;) {
            if (i && may_stop && terminal_halt_due()) return false;
            uint32_t end = uint32_t(std::min<uint64_t>(r.len, uint64_t(i) + kTerminalHaltSlice));
            if (ascii_) {  // the bytes are the text
                uint32_t n = uint32_t(std::min<uint64_t>(end - i, left));
                std::memcpy(out, r.p + i, n);
                out += n;
                left -= n;
                i = end;
                continue;
            }
            for (; i < end && left > 0; i++) {
                int n = unicode_encode_utf8_bounded(r.at(i), out, static_cast<int32_t>(std::min<uint64_t>(left, 4)));
                out += n;
                left -= uint64_t(n);
            }
        }
        return true;
    }

    // Every element of a block from its head (at most `part` elements) by
    // the same rules; a nested block is walked in turn, bounded by the cycle
    // stack, so a block that holds itself ends in `too-deep`.
    static void gather_block(const Cell* block, int64_t part, Mode mode, std::vector<uint8_t>& out) {
        RootedCell held(block);
        CycleGuard guard(held->data2);
        for (int64_t i = 0; part < 0 || i < part; i++) {
            uint32_t total = node_cell_count(held->data2);
            uint64_t at = uint64_t(std::min(held->data1, total)) + uint64_t(i);
            if (at >= total) break;
            RootedCell element(node_cells(held->data2) + at);
            ByteSource src(element.get(), -1, mode);
            size_t old = out.size();
            out.resize(old + src.size());
            src.write(out.data() + old);
        }
    }

    // The UTF-8 of the value's form (change of a value of any other type).
    static void gather_formed(const Cell* value, std::vector<uint8_t>& out) {
        RootedCell text;
        string_make(text.get(), 16, 1, TYPE_STRING);
        RootedCell v(value);
        actions_form_call(v.get(), text.get(), nullptr, kNoPartLimit);
        std::string utf8 = string_to_utf8(text.get());
        out.assign(utf8.begin(), utf8.end());
    }

    const Cell* value_;
    int64_t part_;
    Kind kind_ = Kind::Small;
    uint8_t small_[12] = {};
    uint32_t small_n_ = 0;
    std::vector<uint8_t> owned_;
    uint64_t size_ = 0;
    bool ascii_ = false;
};

// Internal no-memory when `bytes` would not fit a series.
void check_series_size(uint64_t bytes) {
    if (bytes > kMaxStringBytes) raise_no_memory();
}

uint64_t times(uint64_t size, int32_t dup) {
    uint64_t total;
    if (__builtin_mul_overflow(size, uint64_t(dup), &total)) raise_no_memory();
    return total;
}

}  // namespace

// ---- byte-series services ---------------------------------------------------------------

uint32_t binary_length(const Cell* bin) { return string_length(bin); }

const uint8_t* binary_head(const Cell* bin) { return run_of(bin).p; }

uint8_t binary_get_byte_at(const Cell* bin, uint32_t index) { return node_buffer(bin->data2)->head_ptr()[index]; }

Cell* binary_make_at(Cell* cell, uint32_t n) {
    if (!cell) cell = stack_push_cell();
    return string_make(cell, n ? n : 1, 1, TYPE_BINARY);
}

Cell* binary_from_bytes(Cell* out, const void* bytes, size_t n) {
    check_series_size(n);
    Off node = alloc_bytes(static_cast<uint32_t>(n ? n : 1));
    SeriesBuf* b = series_edit(node);
    if (n) std::memcpy(b->head_ptr(), bytes, n);
    b->tail = b->head + static_cast<uint32_t>(n);
    cell_set(out, TYPE_BINARY, 0, node, 0);
    return out;
}

uint8_t* binary_append_raw_bytes(Cell* bin, const void* bytes, uint32_t n) {
    SeriesBuf* b = room_for(bin->data2, n);
    uint8_t* at = b->tail_ptr();
    if (n) std::memcpy(at, bytes, n);
    b->tail += n;
    return at;
}

uint8_t* binary_insert_room(Cell* bin, uint32_t offset, uint32_t n) {
    SeriesBuf* b = room_for(bin->data2, n);
    uint32_t total = b->used_bytes();
    uint32_t pos = uint32_t(std::min<uint64_t>(uint64_t(std::min(bin->data1, total)) + offset, total));
    uint8_t* at = b->head_ptr() + pos;
    std::memmove(at + n, at, total - pos);
    b->tail += n;
    return at;
}

uint8_t* binary_insert_raw_bytes(Cell* bin, uint32_t offset, const void* bytes, uint32_t n) {
    uint8_t* at = binary_insert_room(bin, offset, n);
    if (n) std::memcpy(at, bytes, n);
    return at;
}

// ---- conversion -------------------------------------------------------------------------

namespace {

void big_endian(uint64_t v, uint32_t n, uint8_t* out) {
    for (uint32_t i = 0; i < n; i++) out[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
}

// An issue's name read as base-16 text.
void binary_from_issue(const Cell* issue, Cell* out) {
    std::string name(symbol_name(issue->data2));
    std::vector<uint8_t> bytes(size_t(binary_decode_room(16, name.size())));
    int64_t n = binary_decode_base16(reinterpret_cast<const uint8_t*>(name.data()), uint32_t(name.size()), 1,
                                     bytes.data());
    if (n < 0) error_raise(ErrCat::Script, "invalid-data", issue);
    binary_from_bytes(out, bytes.data(), size_t(n));
}

}  // namespace

Cell* binary_to(Cell* proto, Cell* spec, int32_t) {
    Pin pin(spec);
    RootedCell out;
    uint8_t bytes[8];
    uint32_t t = spec->type();
    switch (t) {
    case TYPE_INTEGER:
        big_endian(spec->data2, 4, bytes);
        binary_from_bytes(out.get(), bytes, 4);
        break;
    case TYPE_FLOAT:
    case TYPE_PERCENT:
        big_endian(std::bit_cast<uint64_t>(cell_get_float(spec)), 8, bytes);
        binary_from_bytes(out.get(), bytes, 8);
        break;
    case TYPE_ISSUE:
        binary_from_issue(spec, out.get());
        break;
    case TYPE_IMAGE:
        image_extract_data(spec, 2, out.get());  // B, G, R, A of each pixel
        break;
    case TYPE_BITSET: {
        const SeriesBuf* b = node_buffer(spec->data2);
        std::vector<uint8_t> bits(b->head_ptr(), b->tail_ptr());  // read before the allocation
        binary_from_bytes(out.get(), bits.data(), bits.size());
        break;
    }
    default:
        if (t != TYPE_BINARY && t != TYPE_CHAR && t != TYPE_TUPLE && !type_string_family(t) && !block_like(t))
            raise_bad_to_arg(spec);
        binary_make_at(out.get(), block_like(t) ? 16 : 0);
        binary_append(out.get(), spec, -1, false, 1, true);
        break;
    }
    return copy_cell(out.get(), proto);
}

// ---- append, insert, change ----------------------------------------------------------------

Cell* binary_append(Cell* series, Cell* value, int32_t part, bool, int32_t dup, bool is_append) {
    Pin pin_series(series), pin_value(value);
    uint32_t total = string_length_total(series);
    series->data1 = std::min(series->data1, total);
    if (dup < 1) {
        if (is_append) series->data1 = 0;
        return series;
    }
    ByteSource src(value, part, Mode::Insert);
    uint64_t written = times(src.size(), dup);
    check_series_size(uint64_t(total) + written);
    uint32_t pos = is_append ? total : series->data1;
    bool owned = written && owner_before(series, is_append ? OwnerEvent::Append : OwnerEvent::Insert, value,
                                         int32_t(pos), int32_t(written));
    if (owned) {
        src.refresh();
        written = times(src.size(), dup);
        total = string_length_total(series);
        pos = is_append ? total : std::min(pos, total);
        check_series_size(uint64_t(total) + written);
    }
    if (written) {
        src.own_if_in(series->data2);
        SeriesBuf* b = room_for(series->data2, written);
        uint8_t* at = b->head_ptr() + pos;
        std::memmove(at + written, at, total - pos);
        if (!src.write(at, true) ||
            !memory_fill_pattern_or_halt(at, static_cast<uint32_t>(src.size()), uint32_t(dup))) {
            // Halted by Ctrl-C: the bytes after the insertion go back.
            std::memmove(at, at + written, total - pos);
            exits_halt_due();
        }
        b->tail += static_cast<uint32_t>(written);
    }
    if (owned) {
        OwnerEvent after = is_append ? OwnerEvent::Appended : OwnerEvent::Inserted;
        owner_after(series, after, value, int32_t(pos), int32_t(written));
    }
    series->data1 = is_append ? 0 : pos + static_cast<uint32_t>(written);
    return series;
}

namespace {
Cell* binary_insert(Cell* series, Cell* value, int32_t part, bool only, int32_t dup, bool) {
    return binary_append(series, value, part, only, dup, false);
}
}  // namespace

Cell* binary_change(Cell* series, Cell* value, int32_t part, bool, int32_t dup) {
    Pin pin_series(series), pin_value(value);
    uint32_t total = string_length_total(series);
    uint32_t idx = std::min(series->data1, total);
    series->data1 = idx;
    if (dup < 1) return series;
    ByteSource src(value, -1, Mode::Change);
    uint64_t written = times(src.size(), dup);
    auto replaced_of = [&](uint32_t remaining) {
        return part >= 0 ? std::min<uint32_t>(uint32_t(part), remaining)
                         : uint32_t(std::min<uint64_t>(written, remaining));
    };
    uint32_t replaced = replaced_of(total - idx);
    check_series_size(uint64_t(total) - replaced + written);
    bool owned = owner_before(series, OwnerEvent::Change, value, int32_t(idx), int32_t(replaced));
    if (owned) {
        src.refresh();
        written = times(src.size(), dup);
        total = string_length_total(series);
        idx = std::min(idx, total);
        replaced = replaced_of(total - idx);
        check_series_size(uint64_t(total) - replaced + written);
    }
    src.own_if_in(series->data2);
    SeriesBuf* b = written > replaced ? room_for(series->data2, written - replaced) : series_edit(series->data2);
    uint8_t* at = b->head_ptr() + idx;
    std::memmove(at + written, at + replaced, total - idx - replaced);
    src.write(at);
    memory_fill_pattern(at, static_cast<uint32_t>(src.size()), uint32_t(dup));
    b->tail = b->head + static_cast<uint32_t>(uint64_t(total) - replaced + written);
    if (owned) owner_after(series, OwnerEvent::Changed, value, int32_t(idx), int32_t(written));
    series->data1 = idx + static_cast<uint32_t>(written);
    return series;
}

// ---- comparison ------------------------------------------------------------------------------

int32_t binary_compare_core(const Cell* a, const Cell* b, int32_t op, bool match) {
    uint32_t tb = b->type();
    if (tb != TYPE_BINARY && !(match && type_string_family(tb))) return kCompareIncomparable;
    bool same = a->data2 == b->data2 && a->data1 == b->data1 && tb == TYPE_BINARY;
    if (op == COMP_SAME) return same ? 0 : -1;
    bool equality = op == COMP_EQUAL || op == COMP_NOT_EQUAL || op == COMP_STRICT_EQUAL || op == COMP_FIND;
    if (equality && same && !match) return 0;
    std::string text;
    const uint8_t* pb;
    uint32_t lb;
    if (tb == TYPE_BINARY) {
        Run rb = run_of(b);
        pb = rb.p;
        lb = rb.len;
    } else {
        text = string_to_utf8(b);  // text is matched as its UTF-8 bytes
        pb = reinterpret_cast<const uint8_t*>(text.data());
        lb = static_cast<uint32_t>(text.size());
    }
    Run ra = run_of(a);
    if (match) {
        if (lb == 0) return op == COMP_EQUAL || op == COMP_STRICT_EQUAL || op == COMP_FIND ? 0 : 1;
        if (ra.len < lb) return 1;
        return std::memcmp(ra.p, pb, lb) == 0 ? 0 : 1;
    }
    if (equality && ra.len != lb) return 1;
    int r = std::memcmp(ra.p, pb, std::min(ra.len, lb));
    if (r) return r < 0 ? -1 : 1;
    return ra.len < lb ? -1 : ra.len > lb ? 1 : 0;
}

int32_t binary_compare(const Cell* value1, const Cell* value2, int32_t op) {
    return binary_compare_core(value1, value2, op, false);
}

bool binary_match_value(const Cell* input, const Cell* value, int32_t op) {
    if (value->is(TYPE_CHAR)) {
        Run r = run_of(input);
        return r.len > 0 && r.p[0] == value->data2;
    }
    if (!value->is(TYPE_BINARY) && !type_string_family(value->type())) return false;
    return binary_compare_core(input, value, op, true) == 0;
}

bool binary_byte_in_bitset_q(const Cell* input, const Cell* bitset) {
    Run r = run_of(input);
    return r.len > 0 && string_bitset_has(bitset, r.p[0]);
}

// ---- text --------------------------------------------------------------------------------------

namespace {

// "#{", the bytes in upper-case hexadecimal, "}". Past 30 bytes (unless
// flat) the digits start on a new line one level in, 32 bytes a line.
// Each byte counts 2 against a /part limit, "#{" counts 2.
int32_t binary_mold_core(const Cell* value, Cell* buffer, bool only, bool flat, const Cell* part, int32_t limit,
                         int32_t level) {
    Pin pin(value);
    if (!only) {
        string_append_ascii(buffer, "#{", 2);
        limit -= 2;
    }
    uint32_t n = binary_length(value);
    bool lines = n > 30 && !flat;
    if (lines) {
        string_append_char(buffer, '\n');
        limit = mold_indent(buffer, level + 1, limit - 1);
    }
    constexpr uint32_t kChunk = 32;  // one line of digits
    char text[2 * kChunk];
    HaltMarks marks;  // the text is a mold's own: Ctrl-C may halt between lines
    for (uint32_t done = 0; done < n;) {
        marks.pass(done);
        if (part && limit <= 0) return limit;
        uint32_t k = std::min(kChunk, n - done);
        if (part) k = std::min<uint32_t>(k, uint32_t(limit + 1) / 2);
        const uint8_t* p = binary_head(value) + done;  // re-read: appending allocates
        for (uint32_t i = 0; i < k; i++) {
            text[2 * i] = "0123456789ABCDEF"[p[i] >> 4];
            text[2 * i + 1] = "0123456789ABCDEF"[p[i] & 15];
        }
        string_append_ascii(buffer, text, 2 * k);
        limit -= int32_t(2 * k);
        done += k;
        if (lines && done % kChunk == 0) {
            string_append_char(buffer, '\n');
            limit = mold_indent(buffer, level + 1, limit - 1);
        }
    }
    if (lines && n % kChunk != 0) {
        string_append_char(buffer, '\n');
        limit = mold_indent(buffer, level, limit - 1);
    }
    if (!only) {
        string_append_char(buffer, '}');
        limit--;
    }
    return limit;
}

}  // namespace

int32_t binary_form(const Cell* value, Cell* buffer, const Cell* part, int32_t limit) {
    return binary_mold_core(value, buffer, false, false, part, limit, 0);
}

int32_t binary_mold(const Cell* value, Cell* buffer, bool only, bool, bool flat, const Cell* part, int32_t limit,
                    int32_t indent) {
    return binary_mold_core(value, buffer, only, flat, part, limit, indent);
}

// ---- bitwise actions ---------------------------------------------------------------------------

namespace {

// A new binary as long as the longer operand: the shorter length combined,
// the rest copied from the longer (or, xor) or zero (and).
void binary_bitwise(int32_t op) {
    Cell* args = stack_arguments();
    if (!args[1].is(TYPE_BINARY)) error_raise(ErrCat::Script, "invalid-arg", &args[1]);
    uint32_t la = binary_length(&args[0]), lb = binary_length(&args[1]);
    uint32_t n = std::max(la, lb), common = std::min(la, lb);
    RootedCell out;
    binary_make_at(out.get(), n);
    const uint8_t* a = binary_head(&args[0]);  // read after the allocation
    const uint8_t* b = binary_head(&args[1]);
    SeriesBuf* ob = series_edit(out->data2);
    uint8_t* o = ob->head_ptr();
    for (uint32_t i = 0; i < common; i++)
        o[i] = op == OP_AND ? a[i] & b[i] : op == OP_OR ? a[i] | b[i] : a[i] ^ b[i];
    if (op == OP_AND) std::memset(o + common, 0, n - common);
    else std::memcpy(o + common, (la > lb ? a : b) + common, n - common);
    ob->tail = ob->head + n;
    copy_cell(out.get(), args);
}

}  // namespace

void binary_and() { binary_bitwise(OP_AND); }
void binary_or() { binary_bitwise(OP_OR); }
void binary_xor() { binary_bitwise(OP_XOR); }

Cell* binary_complement(Cell* value) {
    Run r = run_of(value);
    uint8_t* p = series_edit(value->data2)->head_ptr() + (r.p - node_units(value->data2));
    for (uint32_t i = 0; i < r.len; i++) p[i] = static_cast<uint8_t>(~p[i]);
    return value;
}

// ---- trim ------------------------------------------------------------------------------------------

Cell* binary_trim(Cell* series, const TrimArgs& args) {
    if (args.all || args.with) {
        // Every zero byte, or every byte the value names: the string trim.
        Cell zero{TYPE_INTEGER, 0, 0, 0};
        TrimArgs a;
        a.with = args.with ? args.with : &zero;
        return string_trim(series, a);
    }
    if (args.auto_ || args.lines) error_raise(ErrCat::Internal, "not-done");
    uint32_t total = string_length_total(series);
    uint32_t idx = std::min(series->data1, total);
    series->data1 = idx;
    if (idx >= total) return series;
    bool owned = owner_before(series, OwnerEvent::Trim, nullptr, int32_t(idx), int32_t(total - idx));
    SeriesBuf* b = series_edit(series->data2);
    total = b->used_bytes();
    idx = std::min(idx, total);
    uint8_t* p = b->head_ptr() + idx;
    uint32_t s = 0, e = total - idx;
    bool both = args.head == args.tail;
    if (args.head || both)
        while (s < e && p[s] == 0) s++;
    if (args.tail || both)
        while (e > s && p[e - 1] == 0) e--;
    std::memmove(p, p + s, e - s);
    b->tail = b->head + idx + (e - s);
    if (owned) owner_after(series, OwnerEvent::Trimmed, nullptr, int32_t(idx), int32_t(e - s));
    return series;
}

// ---- registration ------------------------------------------------------------------------------------

void binary_init() {
    TypeRow(TYPE_BINARY)
        .set<ACT_TO>(binary_to)
        .set<ACT_FORM>(binary_form)
        .set<ACT_MOLD>(binary_mold)
        .set<ACT_COMPARE>(binary_compare)
        .set<ACT_AND_T>(binary_and)
        .set<ACT_COMPLEMENT>(binary_complement)
        .set<ACT_OR_T>(binary_or)
        .set<ACT_XOR_T>(binary_xor)
        .set<ACT_APPEND>(binary_append)
        .set<ACT_CHANGE>(binary_change)
        .set<ACT_INSERT>(binary_insert)
        .set<ACT_TRIM>(binary_trim)
        .inherit({ACT_MAKE, ACT_RANDOM, ACT_REFLECT, ACT_EVAL_PATH, ACT_AT, ACT_BACK, ACT_CLEAR, ACT_COPY, ACT_FIND,
                  ACT_HEAD, ACT_HEAD_Q, ACT_INDEX_Q, ACT_LENGTH_Q, ACT_MOVE, ACT_NEXT, ACT_PICK, ACT_POKE, ACT_REMOVE,
                  ACT_REVERSE, ACT_SELECT, ACT_SKIP, ACT_SORT, ACT_SWAP, ACT_TAIL, ACT_TAIL_Q, ACT_TAKE, ACT_MODIFY})
        .commit();
    g_lexer_constructors.make_binary = [](Cell* out, const uint8_t* bytes, uint32_t count) {
        binary_from_bytes(out, bytes, count);
    };
}

}  // namespace kel
