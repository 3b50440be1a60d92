// The decoders' shared state: failures with their positions, the symbol
// table (interned on first use, once per index), reference paths, and the
// boot mode's root contexts.
#include <cstring>

#include "runtime/core/datatype.h"
#include "runtime/core/error.h"
#include "runtime/core/symbols.h"
#include "runtime/core/unicode.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/error.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/word.h"
#include "runtime/loader/kelbin_internal.h"

namespace kel {

namespace {

uint32_t read32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

bool valid_name(const uint8_t* s, const uint8_t* e) {
    if (s == e) return false;
    for (const uint8_t* q = s; q < e;) {
        if (*q < 0x80) {
            q++;
            continue;
        }
        int32_t cp;
        q = unicode_fast_decode_utf8_char(q, e, &cp);
        if (cp < 0) return false;
    }
    return true;
}

bool in_cells(int32_t index, uint32_t count) { return index >= 0 && static_cast<uint32_t>(index) < count; }

}  // namespace

// `base_root` is the number of cells the root block already holds, so root indexes in the input
// count from there. For example, with 5 existing cells, root 0 names cell 5.
KelbinDecoderCore::KelbinDecoderCore(const uint8_t* base, uint32_t base_position, bool boot_mode, Cell* root)
    : boot(boot_mode), target(root), base_root(node_cell_count(root->data2)), base_(base),
      base_position_(base_position) {}

// Reported positions are one-based and absolute. With `base_position_` at 100, the byte at `base_`
// reports 101.
uint32_t KelbinDecoderCore::position(const uint8_t* at) const {
    return static_cast<uint32_t>(at - base_) + base_position_ + 1;
}

// Every decoding failure leaves through this exception, which carries the position. Control never
// returns from `bad()`.
void KelbinDecoderCore::bad(const uint8_t* at) const { throw KelbinFailure{KelbinBootResult::BadRecord, position(at)}; }

// Counts nesting. Once the count passes `kKelbinMaxDepth`, the record at `at` fails, which bounds
// recursion on deeply nested input.
void KelbinDecoderCore::deeper(const uint8_t* at) {
    if (++depth_ > kKelbinMaxDepth) bad(at);
}

// The offset and name tables are only pointed at, so they must stay alive while symbols are looked
// up. Both caches are sized to `count` and zeroed, and zero means the entry is not yet resolved.
void KelbinDecoderCore::set_symbols(const uint8_t* offsets, uint32_t count, const uint8_t* names, uint32_t size) {
    sym_offsets_ = offsets;
    sym_names_ = names;
    sym_count_ = count;
    sym_size_ = size;
    sym_ids_.assign(count, 0);
    global_slots_.assign(count, 0);
}

// Interns lazily. The first use of an index reads its offset, finds the NUL within the rest of the
// name table, checks the name and interns it. Later uses return the cached id.
uint32_t KelbinDecoderCore::symbol(uint32_t index, const uint8_t* at) {
    if (index >= sym_count_) bad(at);
    if (sym_ids_[index]) return sym_ids_[index];
    uint32_t offset = read32(sym_offsets_ + 4 * size_t(index));
    // An offset at or past the table size fails before any name byte is read.
    if (offset >= sym_size_) bad(at);
    const uint8_t* name = sym_names_ + offset;
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(name, 0, sym_size_ - offset));
    if (!valid_name(name, end)) bad(at);
    return sym_ids_[index] = symbol_intern(g_symbol_table, name, static_cast<uint32_t>(end - name), false);
}

Cell KelbinDecoderCore::global_word(uint32_t type, uint32_t index, const uint8_t* at) {
    uint32_t sym = symbol(index, at);
    Cell w;
    // Issues and refinements stay unbound, as the lexer makes them.
    if (type == TYPE_ISSUE) return Cell{TYPE_ISSUE, g_global_context, sym, kWordUnresolved};
    if (type == TYPE_REFINEMENT) return Cell{TYPE_REFINEMENT, 0, sym, kWordUnresolved};
    // Words are never removed from the global context: the slot found for
    // a symbol index serves every later word of it.
    if (global_slots_[index]) return Cell{type, g_global_context, sym, global_slots_[index] - 1};
    word_from_symbol(&w, sym);
    // Only words that `word_from_symbol` bound to the global context are cached. The slot is
    // stored plus one so a zero entry still means unknown: slot 0 is stored as 1 and read back
    // with one subtracted above.
    if (w.data1 == g_global_context) global_slots_[index] = w.data3 + 1;
    // The whole header is replaced by the record's type, so any flags set by `word_from_symbol`
    // are dropped.
    w.header = type;
    return w;
}

// Returns the context of the r-th cell appended after `base_root`. Only objects, functions and
// word types from `TYPE_WORD` through `TYPE_GET_WORD` qualify, and a zero context fails.
Off KelbinDecoderCore::root_context(uint32_t r, const uint8_t* at) const {
    uint32_t n = node_cell_count(target->data2);
    if (r >= n - base_root) bad(at);
    const Cell* c = node_cells(target->data2) + base_root + r;
    uint32_t t = c->type();
    if (t != TYPE_OBJECT && t != TYPE_FUNCTION && !(t >= TYPE_WORD && t <= TYPE_GET_WORD)) bad(at);
    if (!c->data1) bad(at);
    return c->data1;
}

// One step of a path: the cell at `index` inside `cell`.
Cell KelbinDecoderCore::step(const Cell& cell, int32_t index, const uint8_t* at) const {
    uint32_t t = cell.type();
    // Blocks and maps index their cells directly, with the index checked against the cell count.
    if (type_block_family(t) || t == TYPE_MAP) {
        if (!in_cells(index, node_cell_count(cell.data2))) bad(at);
        return node_cells(cell.data2)[index];
    }
    if (t >= TYPE_WORD && t <= TYPE_REFINEMENT) {
        Off ctx = cell.data1;
        if (!ctx) bad(at);
        // A word bound to a context on the stack is redirected to the context's owner, which must
        // be a function, and the same index is stepped again on that function.
        if (context_on_stack(ctx)) {
            Cell owner = *context_owner_cell(ctx);
            if (!owner.is(TYPE_FUNCTION)) bad(at);
            return step(owner, index, at);
        }
        if (!in_cells(index, context_values_count(ctx))) bad(at);
        return *context_value_at(ctx, static_cast<uint32_t>(index));
    }
    switch (t) {
    case TYPE_NATIVE: case TYPE_ACTION:
        if (!in_cells(index, node_cell_count(cell.data2))) bad(at);
        return node_cells(cell.data2)[index];
    case TYPE_OP: case TYPE_FUNCTION:
        // For ops and functions, index 0 yields the spec as a block over `data2` at head 0. Index
        // 1, for functions only, yields the body kept in the first cell of `data3`. Any other
        // index fails.
        if (index == 0) return Cell{TYPE_BLOCK, 0, cell.data2, 0};
        if (index == 1 && t == TYPE_FUNCTION) {
            Cell body = node_cells(cell.data3)[0];
            if (!body.is(TYPE_BLOCK)) bad(at);
            return body;
        }
        bad(at);
    case TYPE_OBJECT:
        if (!in_cells(index, context_values_count(cell.data1))) bad(at);
        return *context_value_at(cell.data1, static_cast<uint32_t>(index));
    case TYPE_ERROR: {
        // Error indexes are offset by `ERR_ARG1`, so path index 0 selects the first argument
        // field, not the error's first context value.
        int32_t field = index + static_cast<int32_t>(ERR_ARG1);
        if (!in_cells(field, context_values_count(cell.data1))) bad(at);
        return *context_value_at(cell.data1, static_cast<uint32_t>(field));
    }
    default: bad(at);
    }
}

// The first path element picks a root cell after `base_root`, and each later element steps into
// the cell reached so far. The path must hold at least one element, which the fixed reader's
// `path()` guarantees.
Cell KelbinDecoderCore::resolve(const std::vector<int32_t>& path, const uint8_t* at) const {
    Cell cell{TYPE_BLOCK, base_root, target->data2, 0};
    if (!in_cells(path[0], node_cell_count(target->data2) - base_root)) bad(at);
    cell = node_cells(target->data2)[base_root + uint32_t(path[0])];
    for (size_t i = 1; i < path.size(); i++) cell = step(cell, path[i], at);
    return cell;
}

Cell KelbinDecoderCore::series_reference(uint32_t type, uint32_t head, const Cell& named, const uint8_t* at) const {
    uint32_t t = named.type();
    bool ok;
    // Block-family references (except hash) may name any block-family cell or a native, action,
    // op, function or routine, and share its cell buffer. String types accept any string type.
    // Every other type must match exactly, and a zero `data2` fails.
    if (type_block_family(type) && type != TYPE_HASH)
        ok = type_block_family(t) || t == TYPE_NATIVE || t == TYPE_ACTION || t == TYPE_OP || t == TYPE_FUNCTION ||
             t == TYPE_ROUTINE;
    else if (type_string_family(type))
        ok = type_string_family(t);
    else
        ok = t == type;
    if (!ok || !named.data2) bad(at);
    // A block or string reference takes the record's type and head over the
    // shared buffer; the others keep the named cell whole (a vector's
    // element type, an image's size, a hash's index), with the record's head
    // where they have one. Every kind keeps a type: the record's, which the
    // check above made the named one's where they must agree.
    Cell c = named;
    if (type_block_family(type) && type != TYPE_HASH) {
        cell_set(&c, type, head, named.data2, 0);
    } else if (type_string_family(type) || type == TYPE_BINARY) {
        cell_set(&c, type, head, named.data2, 0);
    } else {
        // Keeps the named header's flags except the type and new-line bits, then puts in the
        // record's type.
        c.header = (named.header & ~(CELL_TYPE_MASK | CELL_NEW_LINE)) | type;
        if (type == TYPE_HASH || type == TYPE_VECTOR || type == TYPE_IMAGE) c.data1 = head;
    }
    return c;
}

Off KelbinDecoderCore::owner_context(const Cell& named, const uint8_t* at) const {
    uint32_t t = named.type();
    if (t == TYPE_OBJECT || t == TYPE_FUNCTION || t == TYPE_OP || (t >= TYPE_WORD && t <= TYPE_GET_WORD)) {
        // An op qualifies only when the byte at bits 16–23 of its header equals `TYPE_FUNCTION`.
        if (t == TYPE_OP && ((named.header >> 16) & 0xFF) != TYPE_FUNCTION) bad(at);
        if (!named.data1) bad(at);
        return named.data1;
    }
    bad(at);
}

// Returns the cell owning the named context, which must have the requested type. Its new-line flag
// is cleared so layout follows the record being decoded.
Cell KelbinDecoderCore::owner_reference(const Cell& named, uint32_t type, const uint8_t* at) const {
    Cell owner = *context_owner_cell(owner_context(named, at));
    if (!owner.is(static_cast<TypeId>(type))) bad(at);
    owner.header &= ~CELL_NEW_LINE;
    return owner;
}

void KelbinDecoderCore::unknown_type(uint32_t type, const uint8_t* at) const {
    // Types that `kelbin_no_codec_type` recognises go to `error_raise` as an Access "no-codec"
    // error naming the datatype. Any other type ends in a `BadRecord` failure.
    if (kelbin_no_codec_type(type)) {
        Cell dt{TYPE_DATATYPE, type, 0, 0};
        error_raise(ErrCat::Access, "no-codec", &dt);
    }
    bad(at);
}

}  // namespace kel
