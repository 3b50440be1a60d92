// The compact encoder (kelbin/encode-cp) and the boot data's writer.
//
// One record per value: optional prefixes (0xC0 new line, 0xC1 reference,
// 0xC4 word set to the next value), a tag byte (type id, bit 6 the type's
// own flag; 0x80-0xBF small integers, 0xC2/0xC3 logic), then the body.
// Nothing here allocates Kel memory until the result binary is made, so
// the nodes and buffers read stay put for the whole walk.
#include <cmath>
#include <cstring>

#include "runtime/core/error.h"
#include "runtime/datatypes/binary.h"
#include "runtime/core/symbols.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/error.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/loader/kelbin_internal.h"

namespace kel {

// Set to true by kelbin_encode at the start of each call; nothing in these files clears it.
bool g_kelbin_codec = false;

namespace {

// Walks a value depth first through value(), appending records to out, while core tracks the
// position counter, the nodes already entered and the symbols in first-use order. header() can
// only run after the walk, because it needs the final record size and symbol table.
class CompactWriter {
public:
    // In boot mode the core keeps no node table, so no references are ever written. The second
    // argument leaves symbol names unaligned.
    explicit CompactWriter(bool boot) : core(boot, false) {}

    void value(const Cell* v);
    // The prefix joins the next two records into one assignment. Both records go through value(),
    // which ends with core.advance(), so the counter is lowered afterwards.
    void word_set(const Cell* word, const Cell* v) {
        out.put(kSetWord);
        value(word);
        value(v);
        core.counter -= 2;  // such records leave no root
    }
    // The header and symbol table that go before the records.
    void header(uint8_t version, uint32_t roots, KelbinSink& head) const;

    KelbinEncoderCore core;
    KelbinSink out;

private:
    void byte(uint32_t b) { out.put(static_cast<uint8_t>(b)); }
    void varint(uint32_t v) {
        // Little-endian groups of 7 bits, with the high bit set on every byte but the last. For
        // example, 300 becomes 0xAC 0x02.
        if (v < 0x80) return byte(v);
        while (v >= 0x80) {
            byte((v & 0x7F) | 0x80);
            v >>= 7;
        }
        byte(v);
    }
    // Maps signed to unsigned so that small magnitudes stay short: 0→0, -1→1, 1→2, -2→3. v >> 31
    // is all ones for negatives and zero otherwise.
    void zigzag(int32_t v) { varint((static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31)); }
    void raw32(uint32_t v) {
        // Always least significant byte first, whatever the host order.
        for (int i = 0; i < 4; i++) byte((v >> (8 * i)) & 0xFF);
    }
    void bytes(const void* p, size_t n) { out.put(p, n); }
    void tag(uint32_t type, bool flag) {
        // Ids below 63 share the tag byte with the flag bit. 63 is an escape, and the full id
        // follows as a varint.
        if (type < 63) {
            byte(type | (flag ? kTagFlag : 0));
        } else {
            byte(63 | (flag ? kTagFlag : 0));
            varint(type);
        }
    }
    // A stored path: its count, then the indexes.
    void path(const uint32_t* p) {
        // p[0] is the count, so count+1 varints are written. For example, {2, 5, 0} writes 2, 5,
        // 0.
        for (uint32_t i = 0; i <= p[0]; i++) varint(p[i]);
    }
    // A series record's tag and head: with a reference, the path follows
    // and true is returned.
    bool series_start(const Cell* v, uint32_t type, bool has_head) {
        // path_of is non-null only when this node was entered earlier in the same encode. The
        // reference prefix must come before the tag, even though the path goes last.
        const uint32_t* p = core.path_of(v->data2);
        if (p) byte(kReference);
        uint32_t head = has_head ? v->data1 : 0;
        // A zero head is not written; a clear flag tells the decoder it is zero.
        tag(type, head != 0);
        if (head) varint(head);
        if (p) path(p);
        return p != nullptr;
    }
    void number(const Cell* v);
    void block(const Cell* v);
    void map(const Cell* v);
    void text(const Cell* v);
    void series_bytes(const Cell* v);
    void vector(const Cell* v);
    void bitset(const Cell* v);
    void image(const Cell* v);
    void word(const Cell* v);
    void context(Off ctx);
    void object(const Cell* v);
    void function(const Cell* v);
    void native(const Cell* v);
    void op(const Cell* v);
    void error(const Cell* v);
    // Writes a nested record that takes no position of its own.
    void unpositioned(const Cell* v) {
        // The counter is restored so that the nested record takes no index in the enclosing node,
        // and later siblings keep the positions they would otherwise have.
        uint32_t saved = core.counter;
        value(v);
        core.counter = saved;
    }
};

// float!, percent! and time!: a short integer form when it is exact.
void CompactWriter::number(const Cell* v) {
    double d = cell_get_float(v);
    uint32_t type = v->type();
    // The short integer form cannot carry the sign of -0.0, so -0.0 always takes the raw form.
    bool negative_zero = d == 0 && std::signbit(d);
    if (type == TYPE_PERCENT) {
        // The bound keeps d*100 within int32: 21474836 × 100 = 2147483600. For example, 0.5 gives
        // n = 50, and 50 / 100.0 == 0.5, so the flag is set and zigzag writes 100. For 0.123, n =
        // 12 and 0.12 differs, so the raw form follows.
        if (!negative_zero && d >= -21474836.0 && d <= 21474836.0) {
            double n = std::round(d * 100);  // half away from zero
            if (n / 100.0 == d) {
                tag(type, true);
                zigzag(static_cast<int32_t>(n));
                return;
            }
        }
    } else if (!negative_zero && d >= -2147483000.0 && d <= 2147483000.0 && double(int32_t(d)) == d) {
        tag(type, true);
        zigzag(static_cast<int32_t>(d));
        return;
    }
    tag(type, false);
    // The raw form is the cell's two data words as stored: data2, then data3.
    raw32(v->data2);
    raw32(v->data3);
}

void CompactWriter::block(const Cell* v) {
    if (series_start(v, v->type(), true)) return;
    // The node is entered before its cells are written, so a cell that points back at this node
    // finds it through path_of and becomes a reference instead of recursing.
    core.enter(v->data2);
    uint32_t n = node_cell_count(v->data2);
    // This is the node's whole cell count; the head index was already written by series_start.
    varint(n);
    for (uint32_t i = 0; i < n; i++) value(node_cells(v->data2) + i);
    core.leave();
}

// Live entries only: a removed entry's value cell has an empty header.
void CompactWriter::map(const Cell* v) {
    if (series_start(v, TYPE_MAP, false)) return;
    core.enter(v->data2);
    uint32_t n = node_cell_count(v->data2);
    // The count covers live cells only. For example, with three pairs and the middle one removed,
    // it writes 4, then the first and third pairs. Skipped pairs do not advance the counter.
    varint(KelbinEncoderCore::map_live(v->data2) * 2);
    for (uint32_t i = 0; i + 1 < n; i += 2) {
        if (!node_cells(v->data2)[i + 1].header) continue;
        value(node_cells(v->data2) + i);
        value(node_cells(v->data2) + i + 1);
    }
    core.leave();
}

void CompactWriter::text(const Cell* v) {
    if (series_start(v, v->type(), true)) return;
    core.enter(v->data2);
    const SeriesBuf* b = series_buf(v);
    uint32_t unit = b->unit(), count = b->used_bytes() / unit;
    // The low 2 bits hold unit_shift of the unit width and the rest the unit count. The bytes then
    // follow exactly as they lie in memory.
    varint(count << 2 | unit_shift(unit));
    bytes(b->head_ptr(), b->used_bytes());
    core.leave();
}

void CompactWriter::series_bytes(const Cell* v) {
    if (series_start(v, TYPE_BINARY, true)) return;
    core.enter(v->data2);
    const SeriesBuf* b = series_buf(v);
    varint(b->used_bytes());
    bytes(b->head_ptr(), b->used_bytes());
    core.leave();
}

void CompactWriter::vector(const Cell* v) {
    if (series_start(v, TYPE_VECTOR, true)) return;
    core.enter(v->data2);
    const SeriesBuf* b = series_buf(v);
    // A single byte packs data3 above the unit shift. The element count comes next, then the raw
    // bytes.
    byte(v->data3 << 2 | unit_shift(b->unit()));
    varint(b->used_bytes() / b->unit());
    bytes(b->head_ptr(), b->used_bytes());
    core.leave();
}

void CompactWriter::bitset(const Cell* v) {
    // Bitsets have no head, so the tag flag carries the complement bit instead, and series_start
    // is not used.
    const SeriesBuf* b = series_buf(v);
    bool complement = b->flags & SERIES_COMPLEMENT;
    const uint32_t* p = core.path_of(v->data2);
    if (p) byte(kReference);
    tag(TYPE_BITSET, complement);
    if (p) {
        path(p);
        return;
    }
    core.enter(v->data2);
    varint(b->used_bytes());
    bytes(b->head_ptr(), b->used_bytes());
    core.leave();
}

void CompactWriter::image(const Cell* v) {
    if (series_start(v, TYPE_IMAGE, true)) return;
    core.enter(v->data2);
    const uint32_t* pixels = image_pixels(v);
    // An image without pixels keeps its stated size when a side is 0; one
    // whose pixels were released is written as 0x0.
    bool keep = pixels || image_width(v) == 0 || image_height(v) == 0;
    uint32_t w = keep ? image_width(v) : 0, h = keep ? image_height(v) : 0;
    varint(w);
    varint(h);
    // The 64-bit counter keeps w*h from overflowing. Pixels are read only when keep held with a
    // nonzero area, which implies pixels is non-null.
    for (uint64_t i = 0; i < uint64_t(w) * h; i++) raw32(pixels[i]);
    core.leave();
}

void CompactWriter::word(const Cell* v) {
    uint32_t type = v->type();
    Off ctx = v->data1;
    // Words of the global context, of no context, or of a context owned by neither an object nor a
    // function are written as the tag and the symbol index only.
    if (core.global_context(ctx)) {
        tag(type, false);
        varint(core.symbol(v->data2));
        return;
    }
    // Boot data may hold only global words; any other word raises no-codec.
    if (core.boot) KelbinEncoderCore::no_codec(v);
    const uint32_t* p = core.path_of(ctx);
    if (p) byte(kReference);
    tag(type, true);
    varint(core.symbol(v->data2));
    // With the flag set, data3 follows the symbol, and then either a path to the context or its
    // owner written inline.
    zigzag(static_cast<int32_t>(v->data3));
    if (p) {
        path(p);
        return;
    }
    Cell owner = *context_owner_cell(ctx);
    // The new-line flag is cleared so the inline owner gets no kNewLine prefix.
    owner.header &= ~CELL_NEW_LINE;
    unpositioned(&owner);
}

// There is no reference check here; object() and function() make it and enter the node before
// calling.
void CompactWriter::context(Off ctx) {
    tag(TYPE_CONTEXT, false);
    uint32_t n = context_words_count(ctx);
    bool on_stack = context_on_stack(ctx);
    // Values follow only for a context not on the stack that holds at least one set value.
    // Otherwise the words alone are written.
    bool values = KelbinEncoderCore::context_values_follow(ctx);
    byte(context_kind(ctx) | (on_stack ? kCtxOnStack : 0) |
         (context_cell(ctx)->header & CONTEXT_FLAG24 ? kCtxFlag24 : 0) | (values ? kCtxValues : 0));
    varint(n);
    for (uint32_t i = 0; i < n; i++) varint(core.symbol(context_word_cell_at(ctx, i)->data2));
    if (!values) return;
    for (uint32_t i = 0; i < n; i++) {
        const Cell* c = context_value_at(ctx, i);
        Cell unset{TYPE_UNSET, 0, 0, 0};
        // A missing value cell is written as unset, so the decoder always reads exactly n values.
        value(c ? c : &unset);
    }
}

void CompactWriter::object(const Cell* v) {
    Off ctx = v->data1;
    const uint32_t* p = core.path_of(ctx);
    if (p) {
        byte(kReference);
        tag(TYPE_OBJECT, false);
        path(p);
        return;
    }
    Off info = context_owner_cell(ctx)->data3;
    // The flag marks an owner with an info node. Two zigzags follow: the upper 16 bits of data2
    // from its first two cells.
    tag(TYPE_OBJECT, info != 0);
    zigzag(static_cast<int32_t>(v->data2));
    if (info) {
        for (int i = 0; i < 2; i++) zigzag(static_cast<int32_t>(node_cells(info)[i].data2 >> 16));
    }
    core.enter(ctx);
    // context() is called directly, not through value(), so the context adds no depth or position
    // of its own.
    context(ctx);
    core.leave();
}

void CompactWriter::function(const Cell* v) {
    Off ctx = v->data1;
    const uint32_t* p = core.path_of(ctx);
    if (p) {
        byte(kReference);
        tag(TYPE_FUNCTION, false);
        path(p);
        return;
    }
    tag(TYPE_FUNCTION, false);
    // The spec node is wrapped in a block cell with head 0 so it can go through value().
    Cell spec{TYPE_BLOCK, 0, v->data2, 0};
    Cell body = KelbinEncoderCore::body_of(v);
    // body_of may give the function its own copy of a shared body (with collection off). A body
    // that is not a block cannot be encoded.
    if (!body.is(TYPE_BLOCK)) KelbinEncoderCore::no_codec(v);
    // Both cell counts are written before the context.
    varint(node_cell_count(spec.data2));
    varint(node_cell_count(body.data2));
    core.enter(ctx);
    context(ctx);
    // The spec and body take positions 0 and 1 under the function's record, whatever count the
    // context values left behind.
    core.counter = 0;
    value(&spec);
    core.counter = 1;
    body.header &= ~CELL_NEW_LINE;
    value(&body);
    core.leave();
}

void CompactWriter::native(const Cell* v) {
    tag(v->type(), false);
    varint(v->data1);
    Cell spec{TYPE_BLOCK, 0, v->data2, 0};
    // The spec is unpositioned, so the native itself remains the only positioned record.
    unpositioned(&spec);
}

void CompactWriter::op(const Cell* v) {
    // Bits 16–23 of the header hold the type of the wrapped function.
    uint32_t source = (v->header >> 16) & 0xFF;
    if (source == TYPE_ROUTINE) KelbinEncoderCore::no_codec(v);
    tag(TYPE_OP, false);
    Cell wrapped = *v;
    // Replacing the whole header drops every flag, new-line included, so the copy is written as a
    // plain record of the source type.
    wrapped.header = source;
    unpositioned(&wrapped);
}

void CompactWriter::error(const Cell* v) {
    tag(TYPE_ERROR, false);
    // The code goes first as a varint. Then each field from ERR_ARG1 to ERR_STACK is written under
    // the error's entered node.
    varint(error_field(v, ERR_CODE)->data2);
    core.enter(v->data1);
    for (uint32_t f = ERR_ARG1; f <= ERR_STACK; f++) value(error_field(v, static_cast<ErrorField>(f)));
    core.leave();
}

void CompactWriter::value(const Cell* v) {
    core.deeper();
    uint32_t type = v->type();
    // The new-line prefix always comes before any reference prefix or tag.
    if (v->header & CELL_NEW_LINE) byte(kNewLine);
    switch (type) {
    case TYPE_INTEGER: {
        int32_t n = static_cast<int32_t>(v->data2);
        // Values 0–63 take one byte. For example, 64 instead writes the tag and zigzag(64) = 128,
        // which is two bytes: 0x80 0x01.
        if (n >= 0 && n < 64) {
            byte(kSmallInt + n);
        } else {
            tag(TYPE_INTEGER, false);
            zigzag(n);
        }
        break;
    }
    case TYPE_LOGIC: byte(v->data1 ? kTrue : kFalse); break;
    case TYPE_DATATYPE: tag(type, false); varint(v->data1); break;
    case TYPE_UNSET: case TYPE_NONE: tag(type, false); break;
    case TYPE_CHAR: tag(type, false); varint(v->data2); break;
    case TYPE_PAIR: tag(type, false); zigzag(int32_t(v->data2)); zigzag(int32_t(v->data3)); break;
    case TYPE_POINT2D: tag(type, false); raw32(v->data1); raw32(v->data2); break;
    case TYPE_POINT3D: tag(type, false); raw32(v->data1); raw32(v->data2); raw32(v->data3); break;
    case TYPE_FLOAT: case TYPE_PERCENT: case TYPE_TIME: number(v); break;
    case TYPE_DATE: {
        // Bit 16 of data1 marks a date with a time. Only then are data2 and data3 written.
        bool time = v->data1 & (1u << 16);
        tag(type, time);
        raw32(v->data1);
        if (time) {
            raw32(v->data2);
            raw32(v->data3);
        }
        break;
    }
    case TYPE_TYPESET: {
        uint8_t mask[12];
        // The 12 bytes from data1 onward are copied, and trailing zero bytes are dropped. For
        // example, a mask whose last nonzero byte is the third writes the tag, 3 and three bytes.
        std::memcpy(mask, &v->data1, 12);
        uint32_t n = 12;
        while (n > 0 && mask[n - 1] == 0) n--;
        tag(type, false);
        byte(n);
        bytes(mask, n);
        break;
    }
    case TYPE_TUPLE: {
        uint8_t b[kTupleMaxLength];
        uint32_t n = tuple_bytes(v, b);
        // Length 3 is implied by a clear flag; any other length is written as a byte.
        tag(type, n != 3);
        if (n != 3) byte(n);
        bytes(b, n);
        break;
    }
    case TYPE_MONEY: {
        // Bit 14 of the header becomes the flag, and the 12 bytes from offset 4 (data1 to data3)
        // follow.
        tag(type, v->header & (1u << 14));
        bytes(reinterpret_cast<const uint8_t*>(v) + 4, 12);
        break;
    }
    case TYPE_ISSUE: tag(type, false); varint(core.symbol(v->data2)); break;
    case TYPE_BLOCK: case TYPE_PAREN: case TYPE_PATH: case TYPE_LIT_PATH: case TYPE_SET_PATH: case TYPE_GET_PATH:
    case TYPE_HASH: block(v); break;
    case TYPE_MAP: map(v); break;
    case TYPE_STRING: case TYPE_FILE: case TYPE_URL: case TYPE_TAG: case TYPE_EMAIL: case TYPE_REF: text(v); break;
    case TYPE_BINARY: series_bytes(v); break;
    case TYPE_VECTOR: vector(v); break;
    case TYPE_BITSET: bitset(v); break;
    case TYPE_IMAGE: image(v); break;
    case TYPE_WORD: case TYPE_SET_WORD: case TYPE_LIT_WORD: case TYPE_GET_WORD: case TYPE_REFINEMENT: word(v); break;
    case TYPE_OBJECT: object(v); break;
    case TYPE_FUNCTION: function(v); break;
    case TYPE_NATIVE: case TYPE_ACTION: native(v); break;
    case TYPE_OP: op(v); break;
    case TYPE_ERROR: error(v); break;
    // Any type without a case raises no-codec.
    default: KelbinEncoderCore::no_codec(v);
    }
    core.advance();
    core.shallower();
}

void CompactWriter::header(uint8_t version, uint32_t roots, KelbinSink& sink) const {
    // A separate writer supplies the byte helpers, so the header bytes never mix into out.
    CompactWriter head(false);
    head.bytes(kKelbinMagic, 6);
    head.byte(version);
    uint32_t symbols = core.symbol_count();
    // The symbols bit is set only when at least one symbol was used.
    head.byte(kFlagCompact | (symbols ? kFlagSymbols : 0));
    head.varint(roots);
    // The byte length of the records lets a reader find where they end.
    head.varint(static_cast<uint32_t>(out.size()));
    if (symbols) {
        head.varint(symbols);
        head.varint(static_cast<uint32_t>(core.names().size()));
        // The table holds one offset per symbol into the NUL-terminated names, then the names
        // themselves.
        for (uint32_t offset : core.offsets()) head.raw32(offset);
        head.bytes(core.names().data(), core.names().size());
    }
    sink = std::move(head.out);
}

}  // namespace

void kelbin_encode_compact(const Cell* value, KelbinSink& header, KelbinSink& records) {
    CompactWriter w(false);
    w.value(value);
    // Version 2 with exactly one root.
    w.header(2, 1, header);
    records = std::move(w.out);
}

Cell* kelbin_encode(const Cell* value, KelbinForm form, Cell* out) {
    g_kelbin_codec = true;
    KelbinSink header, records;
    if (form == KelbinForm::Compact) kelbin_encode_compact(value, header, records);
    else kelbin_encode_fixed(value, header, records);
    // The sum is checked before it is narrowed to uint32_t, and no-memory is raised above
    // INT32_MAX.
    if (header.size() + records.size() > INT32_MAX) error_raise(ErrCat::Internal, "no-memory");
    // The binary is made at its exact final size, then filled with the header and then the
    // records.
    binary_make_at(out, static_cast<uint32_t>(header.size() + records.size()));
    binary_append_raw_bytes(out, header.data(), static_cast<uint32_t>(header.size()));
    binary_append_raw_bytes(out, records.data(), static_cast<uint32_t>(records.size()));
    return out;
}

// Holds a boot-mode writer, so nothing is ever written as a reference and only global words are
// accepted.
struct KelbinBootWriter::Impl {
    CompactWriter w{true};
    uint32_t roots = 0;
};

KelbinBootWriter::KelbinBootWriter() : impl_(new Impl) {}
KelbinBootWriter::~KelbinBootWriter() { delete impl_; }
void KelbinBootWriter::word_set(const Cell* word, const Cell* value) { impl_->w.word_set(word, value); }
// Only root() counts roots; word_set records do not.
void KelbinBootWriter::root(const Cell* value) {
    impl_->w.value(value);
    impl_->roots++;
}
std::string KelbinBootWriter::finish() {
    KelbinSink head;
    // Version 1, with the root count gathered from every root() call so far.
    impl_->w.header(1, impl_->roots, head);
    return head.str() + impl_->w.out.str();
}

}  // namespace kel
