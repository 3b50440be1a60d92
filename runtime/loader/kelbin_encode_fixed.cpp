// The fixed-form encoder (kelbin/encode): every field a 32-bit
// little-endian word, every record 4-byte aligned, a header word per record
// whose low byte is the type and whose high bits carry the type's flags.
#include <cstring>

#include "runtime/core/symbols.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/error.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/loader/kelbin_internal.h"

namespace kel {

namespace {

// Runs the same walk as CompactWriter, but every field is a 32-bit word. The core aligns names so
// that each starts at a multiple of 8.
class FixedWriter {
public:
    FixedWriter() : core(false, true) {}
    void value(const Cell* v);
    // The header and symbol table that go before the records.
    void header(KelbinSink& sink) const;

    KelbinEncoderCore core;
    KelbinSink out;

private:
    void word32(uint32_t v) {
        // Always little-endian, whatever the host order.
        uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        out.put(b, 4);
    }
    void padded(const void* p, size_t n) {
        static const uint8_t kZeros[4] = {};
        out.put(p, n);
        // Pads with zeros to the next multiple of 4. For example, 5 bytes get 3 zeros, and 8 bytes
        // get none.
        out.put(kZeros, (4 - n % 4) % 4);
    }
    // A stored path: its count, then the indexes.
    void path(const uint32_t* p) {
        // The same layout as the compact path, with the count first, but each entry is a full
        // word.
        for (uint32_t i = 0; i <= p[0]; i++) word32(p[i]);
    }
    // A series record's header and head; with a reference the path follows
    // and true is returned.
    bool series_start(const Cell* v, uint32_t header, bool has_head) {
        const uint32_t* p = core.path_of(v->data2);
        // The reference is a flag in the header word. The head is written whenever has_head is
        // set, even when it is zero.
        word32(header | (p ? kFixRef : 0));
        if (has_head) word32(v->data1);
        if (p) path(p);
        return p != nullptr;
    }
    void block(const Cell* v, uint32_t header);
    void map(const Cell* v, uint32_t header);
    void text(const Cell* v, uint32_t header);
    void vector(const Cell* v, uint32_t header);
    void bitset(const Cell* v, uint32_t header);
    void image(const Cell* v, uint32_t header);
    void word(const Cell* v, uint32_t header);
    void context(Off ctx);
    void object(const Cell* v, uint32_t header);
    void function(const Cell* v, uint32_t header);
    void unpositioned(const Cell* v) {
        uint32_t saved = core.counter;
        value(v);
        core.counter = saved;
    }
};

void FixedWriter::block(const Cell* v, uint32_t header) {
    if (series_start(v, header, true)) return;
    core.enter(v->data2);
    uint32_t n = node_cell_count(v->data2);
    word32(n);
    for (uint32_t i = 0; i < n; i++) value(node_cells(v->data2) + i);
    core.leave();
}

void FixedWriter::map(const Cell* v, uint32_t header) {
    if (series_start(v, header, false)) return;
    core.enter(v->data2);
    uint32_t n = node_cell_count(v->data2);
    // Counts live cells only; removed pairs are skipped and take no positions.
    word32(KelbinEncoderCore::map_live(v->data2) * 2);
    for (uint32_t i = 0; i + 1 < n; i += 2) {
        if (!node_cells(v->data2)[i + 1].header) continue;
        value(node_cells(v->data2) + i);
        value(node_cells(v->data2) + i + 1);
    }
    core.leave();
}

// Strings and binary!: the unit in bits 8-15.
void FixedWriter::text(const Cell* v, uint32_t header) {
    const SeriesBuf* b = series_buf(v);
    // The buffer is read before series_start because the header word needs the unit even for a
    // reference.
    if (series_start(v, header | b->unit() << 8, true)) return;
    core.enter(v->data2);
    // The count is in units, not bytes. The padded raw bytes follow.
    word32(b->used_bytes() / b->unit());
    padded(b->head_ptr(), b->used_bytes());
    core.leave();
}

void FixedWriter::vector(const Cell* v, uint32_t header) {
    const SeriesBuf* b = series_buf(v);
    if (series_start(v, header | b->unit() << 8, true)) return;
    core.enter(v->data2);
    word32(b->used_bytes() / b->unit());
    // data3 comes after the element count here, unlike in the compact form.
    word32(v->data3);
    padded(b->head_ptr(), b->used_bytes());
    core.leave();
}

void FixedWriter::bitset(const Cell* v, uint32_t header) {
    const SeriesBuf* b = series_buf(v);
    // There is no head; the complement bit goes into the header word.
    if (series_start(v, header | (b->flags & SERIES_COMPLEMENT ? kFixComplement : 0), false)) return;
    core.enter(v->data2);
    word32(b->used_bytes());
    padded(b->head_ptr(), b->used_bytes());
    core.leave();
}

void FixedWriter::image(const Cell* v, uint32_t header) {
    if (series_start(v, header, true)) return;
    core.enter(v->data2);
    const uint32_t* pixels = image_pixels(v);
    // An image without pixels keeps its stated size when a side is 0; one
    // whose pixels were released is written as 0x0.
    bool keep = pixels || image_width(v) == 0 || image_height(v) == 0;
    uint32_t w = keep ? image_width(v) : 0, h = keep ? image_height(v) : 0;
    // Both sides share one word: width in the low 16 bits, height in the high 16.
    word32(w | h << 16);
    for (uint64_t i = 0; i < uint64_t(w) * h; i++) word32(pixels[i]);
    core.leave();
}

void FixedWriter::word(const Cell* v, uint32_t header) {
    Off ctx = v->data1;
    if (core.global_context(ctx)) {
        // Global words still carry data3, which the compact form omits. No boot check applies,
        // since this core is never in boot mode.
        word32(header | kFixGlobal);
        word32(core.symbol(v->data2));
        word32(v->data3);
        return;
    }
    const uint32_t* p = core.path_of(ctx);
    word32(header | (p ? kFixRef : 0));
    word32(core.symbol(v->data2));
    word32(v->data3);
    if (p) {
        path(p);
        return;
    }
    Cell owner = *context_owner_cell(ctx);
    owner.header &= ~CELL_NEW_LINE;
    // The new-line flag is cleared so the inline owner does not get kFixNewLine.
    unpositioned(&owner);
}

void FixedWriter::context(Off ctx) {
    uint32_t n = context_words_count(ctx);
    bool on_stack = context_on_stack(ctx);
    bool values = KelbinEncoderCore::context_values_follow(ctx);
    // The kind sits at kFixCtxKindShift, next to the on-stack, flag24 and values bits.
    word32(TYPE_CONTEXT | context_kind(ctx) << kFixCtxKindShift | (on_stack ? kFixCtxOnStack : 0) |
           (context_cell(ctx)->header & CONTEXT_FLAG24 ? kFixCtxFlag24 : 0) | (values ? kFixCtxValues : 0));
    word32(n);
    for (uint32_t i = 0; i < n; i++) word32(core.symbol(context_word_cell_at(ctx, i)->data2));
    if (!values) return;
    for (uint32_t i = 0; i < n; i++) {
        const Cell* c = context_value_at(ctx, i);
        Cell unset{TYPE_UNSET, 0, 0, 0};
        // A missing value is written as unset, so exactly n value records follow.
        value(c ? c : &unset);
    }
}

void FixedWriter::object(const Cell* v, uint32_t header) {
    Off ctx = v->data1;
    if (const uint32_t* p = core.path_of(ctx)) {
        word32(header | kFixRef);
        path(p);
        return;
    }
    Off info = context_owner_cell(ctx)->data3;
    // kFixOnChange marks an info node. Two words follow: the upper 16 bits of data2 from its first
    // two cells.
    word32(header | (info ? kFixOnChange : 0));
    word32(v->data2);
    if (info)
        for (int i = 0; i < 2; i++) word32(node_cells(info)[i].data2 >> 16);
    core.enter(ctx);
    context(ctx);
    core.leave();
}

void FixedWriter::function(const Cell* v, uint32_t header) {
    Off ctx = v->data1;
    if (const uint32_t* p = core.path_of(ctx)) {
        word32(header | kFixRef);
        path(p);
        return;
    }
    Cell spec{TYPE_BLOCK, 0, v->data2, 0};
    // The body is checked before any word is written, so a non-block body raises no-codec without
    // leaving part of a record.
    Cell body = KelbinEncoderCore::body_of(v);
    if (!body.is(TYPE_BLOCK)) KelbinEncoderCore::no_codec(v);
    body.header &= ~CELL_NEW_LINE;
    word32(header);
    word32(node_cell_count(spec.data2));
    word32(node_cell_count(body.data2));
    core.enter(ctx);
    context(ctx);
    // The spec and body take positions 0 and 1 under the function's record.
    core.counter = 0;
    value(&spec);
    core.counter = 1;
    value(&body);
    core.leave();
}

void FixedWriter::value(const Cell* v) {
    core.deeper();
    uint32_t type = v->type();
    // The new-line mark is a header bit here, not a prefix byte as in the compact form.
    uint32_t header = type | (v->header & CELL_NEW_LINE ? kFixNewLine : 0);
    switch (type) {
    case TYPE_DATATYPE: case TYPE_LOGIC:
        word32(header);
        word32(v->data1);
        break;
    case TYPE_CHAR: case TYPE_INTEGER: word32(header); word32(v->data2); break;
    case TYPE_ISSUE: word32(header); word32(core.symbol(v->data2)); break;
    case TYPE_UNSET: case TYPE_NONE: word32(header); break;
    case TYPE_FLOAT: case TYPE_PERCENT: case TYPE_TIME:
        // A zero word is inserted so the header word starts at a multiple of 8 within the records.
        // For example, at size 12 a pad word is written and the header lands at 16. data3 is then
        // written before data2.
        if (out.size() % 8) word32(0);
        word32(header);
        word32(v->data3);
        word32(v->data2);
        break;
    case TYPE_PAIR: word32(header); word32(v->data2); word32(v->data3); break;
    case TYPE_POINT2D: word32(header); word32(v->data1); word32(v->data2); break;
    // A typeset's 12 mask bytes are written whole, with no trimming as in the compact form.
    case TYPE_POINT3D: case TYPE_TYPESET:
        word32(header);
        word32(v->data1);
        word32(v->data2);
        word32(v->data3);
        break;
    // All three words are always written, in the order data1, data3, data2.
    case TYPE_DATE: word32(header); word32(v->data1); word32(v->data3); word32(v->data2); break;
    case TYPE_TUPLE:
        // The length goes in bits 8 and up, and all three data words follow whatever the length.
        word32(header | tuple_length(v) << 8);
        word32(v->data1);
        word32(v->data2);
        word32(v->data3);
        break;
    case TYPE_MONEY:
        word32(header | (v->header & (1u << 14) ? kFixSign : 0));
        word32(v->data1);
        word32(v->data2);
        word32(v->data3);
        break;
    case TYPE_BLOCK: case TYPE_PAREN: case TYPE_PATH: case TYPE_LIT_PATH: case TYPE_SET_PATH: case TYPE_GET_PATH:
    case TYPE_HASH: block(v, header); break;
    case TYPE_MAP: map(v, header); break;
    case TYPE_STRING: case TYPE_FILE: case TYPE_URL: case TYPE_TAG: case TYPE_EMAIL: case TYPE_REF:
    case TYPE_BINARY: text(v, header); break;
    case TYPE_VECTOR: vector(v, header); break;
    case TYPE_BITSET: bitset(v, header); break;
    case TYPE_IMAGE: image(v, header); break;
    case TYPE_WORD: case TYPE_SET_WORD: case TYPE_LIT_WORD: case TYPE_GET_WORD: case TYPE_REFINEMENT:
        word(v, header);
        break;
    case TYPE_OBJECT: object(v, header); break;
    case TYPE_FUNCTION: function(v, header); break;
    case TYPE_NATIVE: case TYPE_ACTION: {
        word32(header);
        word32(v->data1);
        Cell spec{TYPE_BLOCK, 0, v->data2, 0};
        unpositioned(&spec);
        break;
    }
    case TYPE_OP: {
        uint32_t source = (v->header >> 16) & 0xFF;
        if (source == TYPE_ROUTINE) KelbinEncoderCore::no_codec(v);
        // The source type goes in bits 16–23 of the header word, and the copy is then written as
        // that type.
        word32(header | source << 16);
        Cell wrapped = *v;
        wrapped.header = source;
        unpositioned(&wrapped);
        break;
    }
    case TYPE_ERROR:
        word32(header);
        word32(error_field(v, ERR_CODE)->data2);
        // The code goes first. Then each field from ERR_ARG1 to ERR_STACK is written under the
        // error's entered node.
        core.enter(v->data1);
        for (uint32_t f = ERR_ARG1; f <= ERR_STACK; f++) value(error_field(v, static_cast<ErrorField>(f)));
        core.leave();
        break;
    // Any type without a case raises no-codec.
    default: KelbinEncoderCore::no_codec(v);
    }
    core.advance();
    core.shallower();
}

void FixedWriter::header(KelbinSink& sink) const {
    FixedWriter head;
    head.out.put(kKelbinMagic, 6);
    // The version is always 2. A flags byte without the compact bit is what marks this form.
    head.out.put(2);
    uint32_t symbols = core.symbol_count();
    head.out.put(symbols ? kFlagSymbols : 0);
    // The magic, version and flags take 8 bytes, so the root count (always 1) and the records size
    // start on word boundaries.
    head.word32(1);
    head.word32(static_cast<uint32_t>(out.size()));
    if (symbols) {
        head.word32(symbols);
        head.word32(static_cast<uint32_t>(core.names().size()));
        // The names follow the offsets, each padded to a multiple of 8 by the core.
        for (uint32_t offset : core.offsets()) head.word32(offset);
        head.out.put(core.names().data(), core.names().size());
    }
    sink = std::move(head.out);
}

}  // namespace

void kelbin_encode_fixed(const Cell* value, KelbinSink& header, KelbinSink& records) {
    FixedWriter w;
    // The header is built only after the walk, since it needs the final records size and symbol
    // table.
    w.value(value);
    w.header(header);
    records = std::move(w.out);
}

}  // namespace kel
