// The compact decoder: reads records (prefixes, tag byte, body) with every
// count, length, index and symbol checked against the data before use.
#include <cstring>

#include "runtime/core/gc.h"
#include "runtime/datatypes/block.h"
#include "runtime/core/symbols.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/error.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/word.h"
#include "runtime/loader/kelbin_internal.h"

namespace kel {

namespace {

// Reads one compact buffer front to back; each reader call moves p_ past the bytes it used and
// sends anything short or out of range to core_.bad.
class CompactReader {
public:
    CompactReader(KelbinDecoderCore& core, const uint8_t* p, const uint8_t* end) : core_(core), p_(p), end_(end) {}

    void record(Cell* target);
    bool more() const { return p_ < end_; }

private:
    // A failure is reported at the current byte, or at the last byte when the input is already
    // used up.
    void need(uint64_t n) {
        if (uint64_t(end_ - p_) < n) core_.bad(p_ < end_ ? p_ : end_ - 1);
    }
    uint8_t byte() {
        need(1);
        return *p_++;
    }
    uint32_t varint() {
        const uint8_t* at = p_;
        uint32_t v = 0;
        // At most five 7-bit groups, low group first: bytes 0x96 0x01 read as 0x16 + (1 << 7) =
        // 150; a fifth byte may set only its low 4 bits.
        for (int shift = 0; shift < 35; shift += 7) {
            if (p_ >= end_) core_.bad(at);
            uint8_t b = *p_++;
            if (shift == 28 && (b & 0xF0)) core_.bad(p_ - 1);
            v |= uint32_t(b & 0x7F) << shift;
            if (!(b & 0x80)) return v;
        }
        core_.bad(at);
    }
    // The records the rest of the input can hold: a byte at least each.
    uint64_t left() const { return uint64_t(end_ - p_); }
    // A count or length: not negative, and at least `unit` bytes each left.
    uint32_t count(uint32_t unit) {
        const uint8_t* at = p_;
        uint32_t n = varint();
        // Every element needs at least `unit` bytes, so a claimed count larger than the bytes left
        // is refused before anything is allocated.
        if (n > INT32_MAX || uint64_t(n) * unit > uint64_t(end_ - p_)) core_.bad(at);
        return n;
    }
    int32_t zigzag() {
        uint32_t u = varint();
        // Zigzag: even values map to 0, 1, 2 and odd values to -1, -2: u = 4 gives 2, u = 3 gives
        // -2.
        return static_cast<int32_t>((u >> 1) ^ (0u - (u & 1)));
    }
    uint32_t raw32() {
        need(4);
        uint32_t v = uint32_t(p_[0]) | uint32_t(p_[1]) << 8 | uint32_t(p_[2]) << 16 | uint32_t(p_[3]) << 24;
        p_ += 4;
        return v;
    }
    const uint8_t* take(uint64_t n) {
        need(n);
        const uint8_t* at = p_;
        p_ += n;
        return at;
    }
    std::vector<int32_t> path() {
        const uint8_t* at = p_;
        uint32_t n = varint();
        // A path holds from 1 to kPathMax indexes, no more than the bytes left since each varint
        // takes at least one byte.
        if (n < 1 || n > kPathMax || n > uint64_t(end_ - p_)) core_.bad(at);
        std::vector<int32_t> indexes(n);
        for (uint32_t i = 0; i < n; i++) indexes[i] = static_cast<int32_t>(varint());
        return indexes;
    }
    uint32_t head(bool flag) {
        // A series' head index is present only when the tag's flag bit is set; otherwise it is 0.
        if (!flag) return 0;
        const uint8_t* at = p_;
        uint32_t h = varint();
        if (h > INT32_MAX) core_.bad(at);
        return h;
    }
    // Decodes `n` records into `block` (a rooted block cell).
    void records(Cell* block, uint32_t n) {
        for (uint32_t i = 0; i < n; i++) record(block);
    }
    // Decodes exactly one record into a scratch block and returns its cell.
    Cell one(const uint8_t* at) {
        RootedCell scratch;
        block_make_at(scratch.get(), 1);
        record(scratch.get());
        // The record must leave exactly one cell in the scratch block; for example a set-word
        // record would leave none.
        if (node_cell_count(scratch->data2) != 1) core_.bad(at);
        return node_cells(scratch->data2)[0];
    }

    void body(Cell* target, uint32_t type, bool flag, bool ref, bool newline, const uint8_t* at);
    void number(Cell* target, uint32_t type, bool flag, bool newline);
    void series(Cell* target, uint32_t type, bool flag, bool ref, bool newline, const uint8_t* at);
    void block(Cell* target, uint32_t type, uint32_t head, bool newline, const uint8_t* at);
    void word(Cell* target, uint32_t type, bool flag, bool ref, bool newline, const uint8_t* at);
    Off context_record(std::vector<uint32_t>& symbols, bool& values, const uint8_t* at, uint32_t& kind,
                       bool& on_stack);
    void object(Cell* target, bool flag, bool ref, bool newline, const uint8_t* at);
    void function(Cell* target, bool ref, bool newline, const uint8_t* at);
    void function_block(Cell* block, const uint8_t* at);
    void bare_context(Cell* target, bool newline, const uint8_t* at);
    void context_values(Off ctx, bool values, const uint8_t* at);
    void set_word(Cell* target, uint32_t type, bool flag, const uint8_t* at);

    KelbinDecoderCore& core_;
    const uint8_t* p_;
    const uint8_t* end_;
};

void CompactReader::record(Cell* target) {
    // The depth guard counts nesting for the whole record, including any records nested inside it.
    KelbinDepth depth(core_, p_ < end_ ? p_ : end_ - 1);
    bool newline = false, ref = false, set = false;
    need(1);
    // Prefix bytes in any order and number: newline marker, reference, and set-word, which only
    // boot mode accepts.
    for (;; p_++) {
        need(1);
        if (*p_ == kNewLine) newline = true;
        else if (*p_ == kReference) ref = true;
        else if (*p_ == kSetWord) set = true;
        else break;
        if (set && !core_.boot) core_.bad(p_);
    }
    const uint8_t* at = p_;
    uint8_t tag = *p_++;
    // Tags from 0x80 up carry the whole value: tags below 0xC0 are small integers offset by
    // kSmallInt, then true, false and a reference path.
    if (tag >= 0x80) {
        if (ref || set) core_.bad(at);
        if (tag < 0xC0) kb_append(target, Cell{TYPE_INTEGER, 0, uint32_t(tag - kSmallInt), 0}, newline);
        else if (tag == kTrue || tag == kFalse) kb_append(target, Cell{TYPE_LOGIC, tag == kTrue, 0, 0}, newline);
        else if (tag == kRefRecord) kb_append(target, core_.resolve(path(), at), newline);
        else core_.bad(at);
        return;
    }
    // The low 6 bits hold the type; 63 means the type follows as a varint, and 0 or anything above
    // 0xFF is refused.
    uint32_t type = tag & 0x3F;
    bool flag = tag & kTagFlag;
    if (type == 63) type = varint();
    if (type == 0 || type > 0xFF) core_.bad(at);
    if (set) {
        // A set record must name a word type from word! to issue! and cannot be a reference.
        if (type < TYPE_WORD || type > TYPE_ISSUE || ref) core_.bad(at);
        set_word(target, type, flag, at);
        return;
    }
    body(target, type, flag, ref, newline, at);
}

// Boot mode 0xC4: the word, then its value; neither stays in the target.
void CompactReader::set_word(Cell* target, uint32_t type, bool flag, const uint8_t* at) {
    // The word and its value are decoded into the target, exactly two cells, then cut off again
    // once the word is set.
    uint32_t before = node_cell_count(target->data2);
    body(target, type, flag, false, false, at);
    record(target);
    if (node_cell_count(target->data2) != before + 2) core_.bad(at);
    Cell* cells = node_cells_edit(target->data2) + before;
    kb_word_set(core_, cells[0], cells[1], at);
    block_set_tail(target, before);
}

void CompactReader::number(Cell* target, uint32_t type, bool flag, bool newline) {
    Cell c{type, 0, 0, 0};
    // With the flag the value is a zigzag integer; percent! divides it by 100, so 50 reads as 25
    // and becomes 0.25.
    if (flag) {
        int32_t n = zigzag();
        cell_put_float(&c, type == TYPE_PERCENT ? n / 100.0 : double(n));
    } else {
        // Without the flag the 8 raw bytes go into the cell's two value words, low word first.
        c.data2 = raw32();
        c.data3 = raw32();
    }
    kb_append(target, c, newline);
}

void CompactReader::block(Cell* target, uint32_t type, uint32_t head, bool newline, const uint8_t* at) {
    uint32_t n = count(1);
    // The block's starting room is drawn from KelbinRoom with the claimed count and the bytes
    // left.
    KelbinRoom room(core_, n, left());
    KbCell b(kb_new_block(target, type, head, room.cells(), newline));
    records(b.get(), n);
    (void)at;
}

void CompactReader::series(Cell* target, uint32_t type, bool flag, bool ref, bool newline, const uint8_t* at) {
    // map! and bitset! carry no head index, and a map! record cannot have the flag set.
    bool headed = type != TYPE_MAP && type != TYPE_BITSET;
    if (!headed && flag && type == TYPE_MAP) core_.bad(at);
    uint32_t h = headed ? head(flag) : 0;
    if (ref) {
        // A reference names an earlier value by path; core_.series_reference builds this type at
        // head `h` over that value's series.
        Cell named = core_.resolve(path(), at);
        Cell c = core_.series_reference(type, h, named, at);
        kb_append(target, c, newline);
        return;
    }
    if (type_block_family(type)) {
        block(target, type, h, newline, at);
        // A hash! is rebuilt once all its cells are in place.
        if (type == TYPE_HASH) kb_finish_hash(target);
        return;
    }
    switch (type) {
    case TYPE_MAP: {
        uint32_t n = count(1);
        // A map! holds key/value pairs, so an odd count is refused.
        if (n % 2) core_.bad(at);
        KelbinRoom room(core_, n, left());
        KbCell b(kb_new_map(target, room.cells(), newline));
        records(b.get(), n);
        kb_finish_map(core_, target, at);
        break;
    }
    case TYPE_BINARY: {
        uint32_t n = count(1);
        kb_binary(target, h, take(n), n, newline);
        break;
    }
    case TYPE_VECTOR: {
        uint8_t spec = byte();
        // The spec byte packs the unit as a power of two in its low 2 bits and the element type
        // above them: low bits 2 with n = 3 takes 12 bytes.
        uint32_t unit = 1u << (spec & 3);
        uint32_t n = count(unit);
        kb_vector(core_, target, h, spec >> 2, unit, take(uint64_t(n) * unit), n, newline, at);
        break;
    }
    case TYPE_BITSET: {
        uint32_t n = count(1);
        kb_bitset(target, flag, take(n), n, newline);
        break;
    }
    case TYPE_IMAGE: {
        uint32_t w = varint(), height = varint();
        if (w > 0xFFFF || height > 0xFFFF) core_.bad(at);
        // Each side is at most 65535, so the 64-bit product of width, height and 4 bytes cannot
        // overflow.
        uint64_t bytes = uint64_t(w) * height * 4;
        kb_image(core_, target, h, w, height, take(bytes), newline, at);
        break;
    }
    default: {  // the string family
        const uint8_t* len_at = p_;
        uint32_t word = varint();
        // One varint packs the length and unit as n << 2 | log2: 21 reads as n = 5 units of 2
        // bytes, 10 bytes in all; log2 3 is refused.
        uint32_t log2 = word & 3, n = word >> 2;
        if (log2 == 3) core_.bad(len_at);
        uint32_t unit = 1u << log2;
        if (uint64_t(n) * unit > uint64_t(end_ - p_)) core_.bad(len_at);
        kb_string(core_, target, type, h, unit, take(uint64_t(n) * unit), n, newline, at);
    }
    }
}

void CompactReader::word(Cell* target, uint32_t type, bool flag, bool ref, bool newline, const uint8_t* at) {
    const uint8_t* sym_at = p_;
    uint32_t index = varint();
    // Without the flag the word is global and only its symbol index follows; a reference to it is
    // refused.
    if (!flag) {
        if (ref) core_.bad(at);
        kb_append(target, core_.global_word(type, index, sym_at), newline);
        return;
    }
    if (type == TYPE_ISSUE) core_.bad(at);
    uint32_t sym = core_.symbol(index, sym_at);
    Off ctx;
    int32_t i;
    bool in_place = false;
    // Boot mode names the context by root number, then the index; codec mode reads the index, then
    // a path to the owner or the owner record itself.
    if (core_.boot) {
        if (ref) core_.bad(at);
        uint32_t r = varint();
        i = zigzag();
        ctx = core_.root_context(r, at);
    } else {
        i = zigzag();
        if (ref) {
            ctx = core_.owner_context(core_.resolve(path(), at), at);
        } else {
            const uint8_t* owner_at = p_;
            // Peeks at the owner's tag, which must be object! or function!, then rewinds so the
            // owner is decoded as a whole record.
            uint8_t tag = byte();
            uint32_t t = tag & 0x3F;
            if (t != TYPE_OBJECT && t != TYPE_FUNCTION) core_.bad(owner_at);
            p_ = owner_at;
            ctx = kb_owner_in_place(core_, target, [&] { record(target); }, owner_at);
            in_place = true;
        }
    }
    kb_word(core_, target, Cell{type, ctx, sym, static_cast<uint32_t>(i)}, in_place, newline, at);
}

// Tag 14, flags byte, n, n symbol indexes; the context is made and the
// values, when any follow, are left to the caller.
Off CompactReader::context_record(std::vector<uint32_t>& symbols, bool& values, const uint8_t* at, uint32_t& kind,
                                  bool& on_stack) {
    const uint8_t* tag_at = p_;
    // Only the low 6 bits of the tag byte are compared, so the flag bit is ignored.
    if ((byte() & 0x3F) != TYPE_CONTEXT) core_.bad(tag_at);
    uint8_t flags = byte();
    // Flags byte: the low 2 bits are the kind, plus on-stack, values-follow and flag-24 bits;
    // on-stack contexts never take values here.
    kind = flags & 3;
    on_stack = flags & kCtxOnStack;
    values = (flags & kCtxValues) && !on_stack;
    uint32_t n = count(1);
    symbols.resize(n);
    for (uint32_t i = 0; i < n; i++) {
        const uint8_t* sym_at = p_;
        symbols[i] = core_.symbol(varint(), sym_at);
    }
    return kb_context(core_, kind, on_stack, flags & kCtxFlag24, symbols, at);
}

void CompactReader::context_values(Off ctx, bool values, const uint8_t* at) {
    GcRootNode keep(&ctx);
    // When values follow there is one record per context word, decoded straight into the context's
    // value block.
    if (values) {
        KbCell block(kb_context_values(ctx));
        uint32_t n = context_words_count(ctx);
        records(block.get(), n);
    }
    kb_context_values_done(core_, ctx, at);
}

void CompactReader::object(Cell* target, bool flag, bool ref, bool newline, const uint8_t* at) {
    if (ref) {
        kb_append(target, core_.owner_reference(core_.resolve(path(), at), TYPE_OBJECT, at), newline);
        return;
    }
    // The class id is kept only in boot mode; otherwise the object gets 0xFFFFFFFF. The flag's two
    // extra zigzags are read and dropped.
    int32_t class_id = zigzag();
    if (flag) {
        zigzag();
        zigzag();
    }
    std::vector<uint32_t> symbols;
    bool values, on_stack;
    uint32_t kind;
    Off ctx = context_record(symbols, values, at, kind, on_stack);
    if (kind != CTX_OBJECT) core_.bad(at);
    GcRootNode keep(&ctx);
    Cell obj;
    object_make_at(&obj, ctx, core_.boot ? static_cast<uint32_t>(class_id) : 0xFFFFFFFFu, 0);
    // The object is appended before its values are decoded, so it already stands in the target
    // while they are read.
    kb_append(target, obj, newline);
    context_values(ctx, values, at);
    if (flag) {
        // A copy taken after the values are in, passed to object_init_events and written back over
        // the last cell.
        RootedCell o(node_cells(target->data2) + node_cell_count(target->data2) - 1);
        object_init_events(o.get());
        *(node_cells_edit(target->data2) + node_cell_count(target->data2) - 1) = *o;
    }
}

void CompactReader::bare_context(Cell* target, bool newline, const uint8_t* at) {
    // Rewinds to the tag byte, since context_record reads and checks the context tag itself.
    p_ = at;
    std::vector<uint32_t> symbols;
    bool values, on_stack;
    uint32_t kind;
    Off ctx = context_record(symbols, values, at, kind, on_stack);
    if (kind != CTX_OBJECT) core_.bad(at);
    GcRootNode keep(&ctx);
    Cell obj;
    object_make_at(&obj, ctx, 0xFFFFFFFFu, 0);
    kb_append(target, obj, newline);
    context_values(ctx, values, at);
}

// A spec or body: a block record, or a reference to one.
void CompactReader::function_block(Cell* block, const uint8_t* at) {
    bool ref = false;
    // Newline markers before a spec or body are skipped; a reference marker makes it a path to a
    // shared block.
    for (;; p_++) {
        need(1);
        if (*p_ == kReference) ref = true;
        else if (*p_ != kNewLine) break;
    }
    const uint8_t* tag_at = p_;
    uint8_t tag = byte();
    if ((tag & 0x3F) != TYPE_BLOCK || tag >= 0x80) core_.bad(tag_at);
    // The head index is read to move past it; the spec or body always starts at head 0.
    head(tag & kTagFlag);
    if (ref) {
        Cell named = core_.resolve(path(), at);
        Cell shared = core_.series_reference(TYPE_BLOCK, 0, named, at);
        block->data2 = shared.data2;
        return;
    }
    records(block, count(1));
}

void CompactReader::function(Cell* target, bool ref, bool newline, const uint8_t* at) {
    if (ref) {
        kb_append(target, core_.owner_reference(core_.resolve(path(), at), TYPE_FUNCTION, at), newline);
        return;
    }
    // The spec and body cell counts come before the context record and set only the blocks'
    // starting room.
    uint32_t spec_room = count(1), body_room = count(1);
    std::vector<uint32_t> symbols;
    bool values, on_stack;
    uint32_t kind;
    Off ctx = context_record(symbols, values, at, kind, on_stack);
    if (kind != CTX_FUNCTION) core_.bad(at);
    GcRootNode keep(&ctx);
    KelbinRoom spec_cells(core_, spec_room, left()), body_cells(core_, body_room, left());
    KbCell f(kb_function_shell(target, ctx, spec_cells.cells(), body_cells.cells(), newline));
    KbCell spec(Cell{TYPE_BLOCK, 0, f->data2, 0});
    RootedCell body(node_cells(f->data3));
    function_block(spec.get(), at);
    function_block(body.get(), at);
    // A shared spec or body replaces the shell's own.
    Cell* cell = node_cells_edit(target->data2) + node_cell_count(target->data2) - 1;
    cell->data2 = spec->data2;
    node_cells_edit(cell->data3)[0] = Cell{TYPE_BLOCK, 0, body->data2, 0};
    kb_function_done(core_, target, at);
}

void CompactReader::body(Cell* target, uint32_t type, bool flag, bool ref, bool newline, const uint8_t* at) {
    bool series_kind = type_block_family(type) || type_string_family(type) || type == TYPE_MAP ||
                       type == TYPE_BINARY || type == TYPE_VECTOR || type == TYPE_BITSET || type == TYPE_IMAGE;
    bool word_kind = type >= TYPE_WORD && type <= TYPE_ISSUE;
    // Reference records are taken only for series, words, object! and function!.
    if (ref && !series_kind && !word_kind && type != TYPE_OBJECT && type != TYPE_FUNCTION) core_.bad(at);
    if (series_kind) return series(target, type, flag, ref, newline, at);
    if (word_kind) return word(target, type, flag, ref, newline, at);
    // Only these types give the tag's flag a meaning; any other type with the flag set is refused.
    if (flag && type != TYPE_FLOAT && type != TYPE_PERCENT && type != TYPE_TIME && type != TYPE_DATE &&
        type != TYPE_TUPLE && type != TYPE_MONEY && type != TYPE_OBJECT)
        core_.bad(at);
    switch (type) {
    case TYPE_DATATYPE: kb_datatype(core_, target, varint(), newline, at); break;
    case TYPE_UNSET: case TYPE_NONE: kb_append(target, Cell{type, 0, 0, 0}, newline); break;
    case TYPE_INTEGER: kb_append(target, Cell{TYPE_INTEGER, 0, uint32_t(zigzag()), 0}, newline); break;
    case TYPE_CHAR: kb_char(core_, target, varint(), newline, at); break;
    case TYPE_PAIR: {
        int32_t x = zigzag(), y = zigzag();
        kb_append(target, Cell{TYPE_PAIR, 0, uint32_t(x), uint32_t(y)}, newline);
        break;
    }
    case TYPE_POINT2D: {
        uint32_t x = raw32(), y = raw32();
        kb_append(target, Cell{TYPE_POINT2D, x, y, 0}, newline);
        break;
    }
    case TYPE_POINT3D: {
        uint32_t x = raw32(), y = raw32(), z = raw32();
        kb_append(target, Cell{TYPE_POINT3D, x, y, z}, newline);
        break;
    }
    case TYPE_FLOAT: case TYPE_PERCENT: case TYPE_TIME: number(target, type, flag, newline); break;
    case TYPE_DATE: {
        uint32_t word = raw32();
        // The flag must match bit 16 of the date word, which kb_date reads as the has-time bit;
        // two raw words of time follow only then.
        if (flag != bool(word & (1u << 16))) core_.bad(at);
        Cell t{TYPE_NONE, 0, 0, 0};
        if (flag) {
            t.data2 = raw32();
            t.data3 = raw32();
        }
        kb_date(core_, target, word, cell_get_float(&t), newline, at);
        break;
    }
    case TYPE_TYPESET: {
        uint32_t n = byte();
        // Up to 12 bytes fill the cell's three 4-byte words; fewer leave the rest zero.
        if (n > 12) core_.bad(at);
        Cell ts{TYPE_TYPESET, 0, 0, 0};
        std::memcpy(&ts.data1, take(n), n);
        kb_append(target, ts, newline);
        break;
    }
    case TYPE_TUPLE: {
        // Without the flag a tuple has 3 bytes; with it a length byte from 1 to 12 comes first.
        uint32_t n = flag ? byte() : 3;
        if (n < 1 || n > 12) core_.bad(at);
        kb_tuple(core_, target, take(n), n, newline, at);
        break;
    }
    case TYPE_MONEY: kb_money(core_, target, flag, take(12), newline, at); break;
    case TYPE_CONTEXT: bare_context(target, newline, at); break;
    case TYPE_OBJECT: object(target, flag, ref, newline, at); break;
    case TYPE_FUNCTION: function(target, ref, newline, at); break;
    case TYPE_NATIVE: case TYPE_ACTION: {
        const uint8_t* index_at = p_;
        uint32_t index = varint();
        // Action indexes run from 1 to 62 and native indexes from 1 to 119; the spec follows as
        // one record.
        if (index < 1 || (type == TYPE_ACTION ? index > 62 : index >= 120)) core_.bad(index_at);
        Cell spec = one(p_);
        RootedCell keep(&spec);
        kb_native(core_, target, type, index, *keep, newline, at);
        break;
    }
    case TYPE_OP: {
        // The op's source is the next record, which must add exactly one cell; kb_op then turns it
        // into the op.
        uint32_t before = node_cell_count(target->data2);
        record(target);
        if (node_cell_count(target->data2) != before + 1) core_.bad(at);
        if (newline) kb_set_last_newline(target);
        kb_op(core_, target, at);
        break;
    }
    case TYPE_ERROR: {
        uint32_t code = varint();
        kb_error(core_, target, code, newline, at);
        // After the error is made from its code, its field records are decoded by kb_error_fields
        // through this reader.
        kb_error_fields(core_, target, [&](Cell* b) { record(b); }, at);
        break;
    }
    default: core_.unknown_type(type, at);
    }
}

}  // namespace

// Each record read at the top level becomes one root cell in core.target, until the input is used
// up.
void kelbin_decode_compact(KelbinDecoderCore& core, const uint8_t* p, const uint8_t* end) {
    CompactReader reader(core, p, end);
    while (reader.more()) reader.record(core.target);
}

}  // namespace kel
