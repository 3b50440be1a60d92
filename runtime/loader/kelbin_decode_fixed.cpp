// The fixed-form decoder: 32-bit little-endian words, a header word per
// record; a zero header word is padding. Every record's leading words are
// checked to lie before the payload end before they are read.
#include <cstring>

#include "runtime/core/gc.h"
#include "runtime/datatypes/block.h"
#include "runtime/core/symbols.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/error.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/word.h"
#include "runtime/loader/kelbin_internal.h"

namespace kel {

namespace {

// A cursor over one payload. `record()` decodes one record into a target block and recurses for
// nested records, while `more()` skips padding to report whether another record starts. Reads go
// through `word()` or `take_padded`, which check the bytes remain before moving the cursor.
class FixedReader {
public:
    FixedReader(KelbinDecoderCore& core, const uint8_t* p, const uint8_t* end) : core_(core), p_(p), end_(end) {}

    void record(Cell* target);
    bool more() {
        while (end_ - p_ >= 4 && load() == 0) p_ += 4;  // padding
        return p_ < end_;
    }

private:
    // The word at the cursor, whose four bytes the caller has checked.
    uint32_t load() const { return uint32_t(p_[0]) | uint32_t(p_[1]) << 8 | uint32_t(p_[2]) << 16 | uint32_t(p_[3]) << 24; }
    void need_words(uint64_t n) {
        // The failure points at the cursor, or at the last byte when the cursor is already at the
        // end, so the position always lies inside the payload.
        if (uint64_t(end_ - p_) < 4 * n) core_.bad(p_ < end_ ? p_ : end_ - 1);
    }
    // The next word, checked, and left unread.
    uint32_t peek() {
        need_words(1);
        return load();
    }
    uint32_t word() {
        uint32_t v = peek();
        p_ += 4;
        return v;
    }
    // The records the rest of the input can hold: a word at least each.
    uint64_t left() const { return uint64_t(end_ - p_) / 4; }
    // A count of `unit`-byte items that must fit in what remains.
    uint32_t count(uint32_t unit) {
        const uint8_t* at = p_;
        uint32_t n = word();
        // Checked in 64 bits so n*unit cannot wrap. With 12 bytes left after the count word, a
        // count of 3 four-byte items passes, while 4 fails.
        if (n > INT32_MAX || uint64_t(n) * unit > uint64_t(end_ - p_)) core_.bad(at);
        return n;
    }
    // `n` bytes padded to a multiple of 4.
    const uint8_t* take_padded(uint64_t n) {
        // Rounds up to a multiple of 4: 5 bytes take 8, 8 take 8, and 0 take 0. The cursor moves
        // by the padded size, but the caller's length covers only the real bytes.
        uint64_t padded = (n + 3) & ~uint64_t(3);
        if (uint64_t(end_ - p_) < padded) core_.bad(p_ < end_ ? p_ : end_ - 1);
        const uint8_t* at = p_;
        p_ += padded;
        return at;
    }
    std::vector<int32_t> path() {
        const uint8_t* at = p_;
        uint32_t n = word();
        if (n < 1 || n > kPathMax || uint64_t(n) * 4 > uint64_t(end_ - p_)) core_.bad(at);
        std::vector<int32_t> indexes(n);
        // Each index is read as signed, so 0xFFFFFFFF becomes -1, which `in_cells` rejects during
        // resolution.
        for (uint32_t i = 0; i < n; i++) indexes[i] = static_cast<int32_t>(word());
        return indexes;
    }
    uint32_t head() {
        const uint8_t* at = p_;
        uint32_t h = word();
        // Heads above `INT32_MAX` fail, so the value fits a signed index.
        if (h > INT32_MAX) core_.bad(at);
        return h;
    }
    void records(Cell* block, uint32_t n) {
        for (uint32_t i = 0; i < n; i++) {
            // Each of the n records must start before the end. Running out, or reaching only
            // padding, fails at the last byte.
            if (!more()) core_.bad(end_ - 1);
            record(block);
        }
    }
    // Decodes one record into a rooted one-cell scratch block. It requires exactly one resulting
    // cell, so a record that appends none or several fails at `at`.
    Cell one(const uint8_t* at) {
        RootedCell scratch;
        block_make_at(scratch.get(), 1);
        records(scratch.get(), 1);
        if (node_cell_count(scratch->data2) != 1) core_.bad(at);
        return node_cells(scratch->data2)[0];
    }
    Cell reference_path_cell(const uint8_t* at) { return core_.resolve(path(), at); }

    void series(Cell* target, uint32_t header, bool newline, const uint8_t* at);
    void word_record(Cell* target, uint32_t header, bool newline, const uint8_t* at);
    Off context_record(uint32_t& kind, bool& values, const uint8_t* at);
    void context_values(Off ctx, bool values, const uint8_t* at);
    void object(Cell* target, uint32_t header, bool newline, const uint8_t* at);
    void function(Cell* target, uint32_t header, bool newline, const uint8_t* at);
    void function_block(Cell* block, const uint8_t* at);

    KelbinDecoderCore& core_;
    const uint8_t* p_;
    const uint8_t* end_;
};

void FixedReader::series(Cell* target, uint32_t header, bool newline, const uint8_t* at) {
    uint32_t type = header & 0xFF;
    bool ref = header & kFixRef;
    bool headed = type != TYPE_MAP && type != TYPE_BITSET;
    // Maps and bitsets carry no head word; every other series reads one before either the
    // reference path or the inline contents.
    uint32_t h = headed ? head() : 0;
    if (ref) {
        Cell c = core_.series_reference(type, h, reference_path_cell(at), at);
        kb_append(target, c, newline);
        return;
    }
    // Bits 8–15 of the header give the element width in bytes.
    uint32_t unit = (header >> 8) & 0xFF;
    if (type_block_family(type)) {
        uint32_t n = count(4);
        KelbinRoom room(core_, n, left());
        KbCell b(kb_new_block(target, type, h, room.cells(), newline));
        records(b.get(), n);
        // A hash block is finished only after all its records are in.
        if (type == TYPE_HASH) kb_finish_hash(target);
        return;
    }
    switch (type) {
    case TYPE_MAP: {
        uint32_t n = count(4);
        // A map count must be even, one key and one value per pair: 6 passes and 5 fails.
        if (n % 2) core_.bad(at);
        KelbinRoom room(core_, n, left());
        KbCell b(kb_new_map(target, room.cells(), newline));
        records(b.get(), n);
        kb_finish_map(core_, target, at);
        break;
    }
    case TYPE_BINARY: {
        if (unit != 1) core_.bad(at);
        uint32_t n = count(1);
        kb_binary(target, h, take_padded(n), n, newline);
        break;
    }
    case TYPE_VECTOR: {
        if (unit != 1 && unit != 2 && unit != 4 && unit != 8) core_.bad(at);
        uint32_t n = word();
        uint32_t element = word();
        // n*unit is checked against the bytes left after both the count and element words, before
        // `take_padded` rounds it up.
        if (uint64_t(n) * unit > uint64_t(end_ - p_)) core_.bad(at);
        kb_vector(core_, target, h, element, unit, take_padded(uint64_t(n) * unit), n, newline, at);
        break;
    }
    case TYPE_BITSET: {
        uint32_t n = count(1);
        kb_bitset(target, header & kFixComplement, take_padded(n), n, newline);
        break;
    }
    case TYPE_IMAGE: {
        uint32_t size = word();
        // The low 16 bits give the width and the high 16 the height. For example, 0x00030002 is 2
        // wide and 3 high, which takes 24 bytes at 4 per pixel.
        uint32_t w = size & 0xFFFF, height = size >> 16;
        kb_image(core_, target, h, w, height, take_padded(uint64_t(w) * height * 4), newline, at);
        break;
    }
    default: {  // the string family
        // Only string-family types reach here, since `record` sends only series kinds and the
        // others have their own branches.
        if (unit != 1 && unit != 2 && unit != 4) core_.bad(at);
        uint32_t n = count(unit);
        kb_string(core_, target, type, h, unit, take_padded(uint64_t(n) * unit), n, newline, at);
    }
    }
}

// Boot input gives a root index, or -1 for a global, plus a slot. Other input marks globals with
// `kFixGlobal`. Otherwise it takes the context from a reference path, or from an object or
// function record decoded in place right after.
void FixedReader::word_record(Cell* target, uint32_t header, bool newline, const uint8_t* at) {
    uint32_t type = header & 0xFF;
    const uint8_t* sym_at = p_;
    uint32_t index = word();
    int32_t i;
    Off ctx;
    bool in_place = false;
    if (core_.boot) {
        int32_t r = static_cast<int32_t>(word());
        i = static_cast<int32_t>(word());
        if (r == -1) {
            Cell w = core_.global_word(type, index, sym_at);
            // The global's value is the next record. Both cells are appended, `kb_word_set` binds
            // the value to the word, and the block's tail is then reset to its length before them.
            if (header & kFixGlobal) {  // followed by its value
                uint32_t before = node_cell_count(target->data2);
                kb_append(target, w, false);
                records(target, 1);
                // Exactly two new cells must appear: the word and one value.
                if (node_cell_count(target->data2) != before + 2) core_.bad(at);
                Cell* cells = node_cells_edit(target->data2) + before;
                kb_word_set(core_, cells[0], cells[1], at);
                block_set_tail(target, before);
                return;
            }
            kb_append(target, w, newline);
            return;
        }
        // Non-global boot words may not carry `kFixGlobal`; their context comes from the root
        // cells.
        if (header & kFixGlobal) core_.bad(at);
        ctx = core_.root_context(static_cast<uint32_t>(r), at);
    } else {
        i = static_cast<int32_t>(word());
        if (header & kFixGlobal) {
            kb_append(target, core_.global_word(type, index, sym_at), newline);
            return;
        }
        // Outside boot mode, issues must be global.
        if (type == TYPE_ISSUE) core_.bad(at);
        if (header & kFixRef) {
            ctx = core_.owner_context(reference_path_cell(at), at);
        } else {
            const uint8_t* owner_at = p_;
            if (!more()) core_.bad(at);
            // `peek` checks the owner's type without consuming it, so `kb_owner_in_place` can
            // decode the full record through the callback.
            uint32_t t = peek() & 0xFF;
            if (t != TYPE_OBJECT && t != TYPE_FUNCTION) core_.bad(owner_at);
            ctx = kb_owner_in_place(core_, target, [&] { records(target, 1); }, owner_at);
            in_place = true;
        }
    }
    // The symbol is interned only once the context is known. The slot `i` goes into `data3` of the
    // word cell.
    uint32_t sym = core_.symbol(index, sym_at);
    kb_word(core_, target, Cell{type, ctx, sym, static_cast<uint32_t>(i)}, in_place, newline, at);
}

Off FixedReader::context_record(uint32_t& kind, bool& values, const uint8_t* at) {
    if (!more()) core_.bad(at);
    const uint8_t* ctx_at = p_;
    uint32_t header = word();
    if ((header & 0xFF) != TYPE_CONTEXT) core_.bad(ctx_at);
    // The kind takes two bits at `kFixCtxKindShift`, followed by a counted list of symbol indexes,
    // each interned before `kb_context` builds the context.
    kind = (header >> kFixCtxKindShift) & 3;
    bool on_stack = header & kFixCtxOnStack;
    // On-stack contexts never get values, even when the header's values flag is set.
    values = (header & kFixCtxValues) && !on_stack;
    uint32_t n = count(4);
    std::vector<uint32_t> symbols(n);
    for (uint32_t i = 0; i < n; i++) {
        const uint8_t* sym_at = p_;
        symbols[i] = core_.symbol(word(), sym_at);
    }
    return kb_context(core_, kind, on_stack, header & kFixCtxFlag24, symbols, ctx_at);
}

void FixedReader::context_values(Off ctx, bool values, const uint8_t* at) {
    // `ctx` is registered as a GC root while nested records decode. When values are present, one
    // record per context word fills the block that `kb_context_values` returns.
    GcRootNode keep(&ctx);
    if (values) {
        KbCell block(kb_context_values(ctx));
        records(block.get(), context_words_count(ctx));
    }
    kb_context_values_done(core_, ctx, at);
}

void FixedReader::object(Cell* target, uint32_t header, bool newline, const uint8_t* at) {
    if (header & kFixRef) {
        kb_append(target, core_.owner_reference(reference_path_cell(at), TYPE_OBJECT, at), newline);
        return;
    }
    uint32_t class_id = word();
    bool events = header & kFixOnChange;
    if (events) {
        // With `kFixOnChange`, two further words follow the class id. They are consumed here and
        // their values are not used.
        word();
        word();
    }
    uint32_t kind;
    bool values;
    Off ctx = context_record(kind, values, at);
    if (kind != CTX_OBJECT) core_.bad(at);
    GcRootNode keep(&ctx);
    Cell obj;
    // Outside boot mode, the class id read is replaced by 0xFFFFFFFF.
    object_make_at(&obj, ctx, core_.boot ? class_id : 0xFFFFFFFFu, 0);
    kb_append(target, obj, newline);
    context_values(ctx, values, at);
    if (events) {
        // Values decode into the context's own block, so the last cell of target is still the
        // object appended above. Events are set up on a rooted copy, which is then written back
        // over it.
        const Cell* last = node_cells(target->data2) + node_cell_count(target->data2) - 1;
        RootedCell o(last);
        object_init_events(o.get());
        *(node_cells_edit(target->data2) + node_cell_count(target->data2) - 1) = *o;
    }
}

void FixedReader::function_block(Cell* block, const uint8_t* at) {
    if (!more()) core_.bad(at);
    const uint8_t* block_at = p_;
    uint32_t header = word();
    if ((header & 0xFF) != TYPE_BLOCK) core_.bad(block_at);
    // The head word is read for its range check but not kept.
    head();
    if (header & kFixRef) {
        Cell shared = core_.series_reference(TYPE_BLOCK, 0, reference_path_cell(at), at);
        // A referenced block shares the named cell's buffer by replacing `block->data2`. Otherwise
        // a counted list of records is appended to the block.
        block->data2 = shared.data2;
        return;
    }
    records(block, count(4));
}

void FixedReader::function(Cell* target, uint32_t header, bool newline, const uint8_t* at) {
    if (header & kFixRef) {
        kb_append(target, core_.owner_reference(reference_path_cell(at), TYPE_FUNCTION, at), newline);
        return;
    }
    // Two room counts for spec and body come before the context, which must be of function kind.
    uint32_t spec_room = count(4), body_room = count(4);
    uint32_t kind;
    bool values;
    Off ctx = context_record(kind, values, at);
    if (kind != CTX_FUNCTION) core_.bad(at);
    GcRootNode keep(&ctx);
    KelbinRoom spec_cells(core_, spec_room, left()), body_cells(core_, body_room, left());
    KbCell f(kb_function_shell(target, ctx, spec_cells.cells(), body_cells.cells(), newline));
    KbCell spec(Cell{TYPE_BLOCK, 0, f->data2, 0});
    RootedCell body(node_cells(f->data3));
    function_block(spec.get(), at);
    function_block(body.get(), at);
    // `function_block` may replace either buffer with a shared one, so the function cell, the last
    // in target, gets the final spec buffer in `data2` and a block over the final body buffer in
    // the first cell of `data3`.
    Cell* cell = node_cells_edit(target->data2) + node_cell_count(target->data2) - 1;
    cell->data2 = spec->data2;
    node_cells_edit(cell->data3)[0] = Cell{TYPE_BLOCK, 0, body->data2, 0};
    kb_function_done(core_, target, at);
}

void FixedReader::record(Cell* target) {
    const uint8_t* at = p_;
    // The depth guard lasts for this call, so each nested record adds one level.
    KelbinDepth depth(core_, at);
    uint32_t header = word();
    // The low byte of the header word is the type, and flags lie above it. Series and word types
    // go to their own readers, and the rest decode here.
    uint32_t type = header & 0xFF;
    bool newline = header & kFixNewLine;
    bool series_kind = type_block_family(type) || type_string_family(type) || type == TYPE_MAP ||
                       type == TYPE_BINARY || type == TYPE_VECTOR || type == TYPE_BITSET || type == TYPE_IMAGE;
    if (series_kind) return series(target, header, newline, at);
    if (type >= TYPE_WORD && type <= TYPE_REFINEMENT) return word_record(target, header, newline, at);
    switch (type) {
    case TYPE_DATATYPE: kb_datatype(core_, target, word(), newline, at); break;
    case TYPE_LOGIC: {
        uint32_t v = word();
        // Logic values must be 0 or 1.
        if (v > 1) core_.bad(at);
        kb_append(target, Cell{TYPE_LOGIC, v, 0, 0}, newline);
        break;
    }
    case TYPE_CHAR: kb_char(core_, target, word(), newline, at); break;
    case TYPE_INTEGER: kb_append(target, Cell{TYPE_INTEGER, 0, word(), 0}, newline); break;
    case TYPE_ISSUE: {
        const uint8_t* sym_at = p_;
        kb_append(target, core_.global_word(TYPE_ISSUE, word(), sym_at), newline);
        break;
    }
    case TYPE_UNSET: case TYPE_NONE: kb_append(target, Cell{type, 0, 0, 0}, newline); break;
    case TYPE_FLOAT: case TYPE_PERCENT: case TYPE_TIME: {
        // The first word read is the high half, stored in `data3`, and the second is the low half,
        // stored in `data2`.
        need_words(2);
        uint32_t high = word(), low = word();
        kb_append(target, Cell{type, 0, low, high}, newline);
        break;
    }
    case TYPE_PAIR: {
        need_words(2);
        uint32_t x = word(), y = word();
        kb_append(target, Cell{TYPE_PAIR, 0, x, y}, newline);
        break;
    }
    case TYPE_POINT2D: {
        need_words(2);
        uint32_t x = word(), y = word();
        kb_append(target, Cell{TYPE_POINT2D, x, y, 0}, newline);
        break;
    }
    case TYPE_POINT3D: case TYPE_TYPESET: {
        need_words(3);
        uint32_t a = word(), b = word(), c = word();
        kb_append(target, Cell{type, a, b, c}, newline);
        break;
    }
    case TYPE_DATE: {
        need_words(3);
        uint32_t d = word();
        // The time words go into a scratch cell in the same high-in-`data3`, low-in-`data2` layout
        // as floats, so `cell_get_float` can read them as one value.
        Cell t{TYPE_NONE, 0, 0, 0};
        t.data3 = word();
        t.data2 = word();
        kb_date(core_, target, d, cell_get_float(&t), newline, at);
        break;
    }
    case TYPE_TUPLE: {
        need_words(3);
        uint8_t bytes[12];
        std::memcpy(bytes, p_, 12);
        p_ += 12;
        // The tuple's length comes from bits 8–15 of the header, and its 12 bytes are copied out
        // first.
        kb_tuple(core_, target, bytes, (header >> 8) & 0xFF, newline, at);
        break;
    }
    case TYPE_MONEY: {
        need_words(3);
        const uint8_t* bytes = p_;
        p_ += 12;
        // Money passes a pointer into the input, with the sign taken from `kFixSign`.
        kb_money(core_, target, header & kFixSign, bytes, newline, at);
        break;
    }
    case TYPE_OBJECT: object(target, header, newline, at); break;
    case TYPE_FUNCTION: function(target, header, newline, at); break;
    case TYPE_NATIVE: case TYPE_ACTION: {
        const uint8_t* index_at = p_;
        uint32_t index = word();
        // Native and action indexes start at 1, and each type has its own upper limit. The spec
        // follows as exactly one record, which stays rooted while `kb_native` runs.
        if (index < 1 || (type == TYPE_ACTION ? index > 62 : index >= 120)) core_.bad(index_at);
        Cell spec = one(p_);
        RootedCell keep(&spec);
        kb_native(core_, target, type, index, *keep, newline, at);
        break;
    }
    case TYPE_OP: {
        uint32_t before = node_cell_count(target->data2);
        // The op wraps the next record, which must add exactly one cell whose type byte equals
        // bits 16–23 of the op's header.
        records(target, 1);
        if (node_cell_count(target->data2) != before + 1) core_.bad(at);
        if (((header >> 16) & 0xFF) != (node_cells(target->data2)[before].header & 0xFF)) core_.bad(at);
        if (newline) kb_set_last_newline(target);
        kb_op(core_, target, at);
        break;
    }
    case TYPE_ERROR: {
        uint32_t code = word();
        kb_error(core_, target, code, newline, at);
        // Error fields are decoded one record at a time through the callback.
        kb_error_fields(core_, target, [&](Cell* b) { records(b, 1); }, at);
        break;
    }
    // A bare reference record appends the resolved cell itself, with the record's new-line flag.
    case kRefRecord: kb_append(target, reference_path_cell(at), newline); break;
    default: core_.unknown_type(type, at);
    }
}

}  // namespace

// Decodes top-level records into `core.target` until only padding or nothing remains. Any failure
// throws from `core.bad`.
void kelbin_decode_fixed(KelbinDecoderCore& core, const uint8_t* p, const uint8_t* end) {
    FixedReader reader(core, p, end);
    while (reader.more()) reader.record(core.target);
}

}  // namespace kel
