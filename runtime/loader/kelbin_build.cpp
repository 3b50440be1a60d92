// The values the Kelbin decoders build, each checked before it is made:
// nothing a buffer says reaches a datatype unless that datatype could hold
// it. Every builder appends its value to the target block.
#include <cmath>
#include <cstring>

#include "runtime/core/datatype.h"
#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/core/hashtable.h"
#include "runtime/core/memory.h"
#include "runtime/core/symbols.h"
#include "runtime/datatypes/block.h"
#include "runtime/core/symbols.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/date.h"
#include "runtime/datatypes/error.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/hash.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/map.h"
#include "runtime/datatypes/money.h"
#include "runtime/datatypes/native.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/datatypes/vector.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/natives.h"
#include "runtime/eval/stack.h"
#include "runtime/loader/kelbin_internal.h"

namespace kel {

namespace {

// Assumes the target block holds at least one cell; the builders use it to reach the value they
// appended last.
Cell* last_cell(Cell* target) { return node_cells_edit(target->data2) + node_cell_count(target->data2) - 1; }

// A series node of `bytes` bytes in units of `unit`, filled from `data`.
Off filled_series(const uint8_t* data, uint32_t bytes, uint32_t unit) {
    // Sized in units of `unit` with at least one unit, so an empty string or binary still gets a
    // real node; the tail then marks exactly `bytes` as used.
    Off node = alloc_series(std::max<uint32_t>(bytes / unit, 1), unit, 0);
    SeriesBuf* b = series_edit(node);
    if (bytes) std::memcpy(b->head_ptr(), data, bytes);
    b->tail = b->head + bytes;
    return node;
}

// Little-endian, as both decoders store 4-byte units and pixels.
uint32_t read32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Expects a month from 1 to 12, which kb_date checks first; February of a leap year gives 29.
int32_t days_in_month(int32_t year, int32_t month) {
    static const int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && date_leap_year_q(year) ? 29 : kDays[month - 1];
}

// A method's `self`: a word! spelled self (in any case) bound to an object's
// context with no index, which reads as the object itself. Binding gives it
// no index even where a field of that name exists, so it is kept as it came.
bool method_self(const Cell& word) {
    // Excluding on-stack contexts keeps function contexts out; only a word whose code shows these
    // traits keeps its missing index.
    return word.is(TYPE_WORD) && word_is_self(&word) && context_kind(word.data1) == CTX_OBJECT &&
           !context_on_stack(word.data1);
}

}  // namespace

// The newline marker goes on the stored cell, not on the caller's copy.
void kb_append(Cell* target, const Cell& value, bool newline) {
    Cell* c = block_append_value(target, &value);
    if (newline) c->header |= CELL_NEW_LINE;
}

void kb_set_last_newline(Cell* target) { last_cell(target)->header |= CELL_NEW_LINE; }

// `count` is in units, so the series holds count * unit bytes; for example 5 units of 2 bytes take
// 10 bytes.
void kb_string(KelbinDecoderCore& core, Cell* target, uint32_t type, uint32_t head, uint32_t unit,
               const uint8_t* bytes, uint32_t count, bool newline, const uint8_t* at) {
    // Only 4-byte units can hold a value above the last code point 0x10FFFF; 1- and 2-byte units
    // cannot exceed it.
    if (unit == 4)
        for (uint32_t i = 0; i < count; i++)
            if (read32(bytes + 4 * size_t(i)) > 0x10FFFF) core.bad(at);
    Cell s{type, head, filled_series(bytes, count * unit, unit), 0};
    kb_append(target, s, newline);
}

void kb_binary(Cell* target, uint32_t head, const uint8_t* bytes, uint32_t count, bool newline) {
    Cell s{TYPE_BINARY, head, filled_series(bytes, count, 1), 0};
    kb_append(target, s, newline);
}

// `element` is the vector's element type, stored in the cell's fourth word; `unit` is the byte
// width of each element.
void kb_vector(KelbinDecoderCore& core, Cell* target, uint32_t head, uint32_t element, uint32_t unit,
               const uint8_t* bytes, uint32_t count, bool newline, const uint8_t* at) {
    // Allowed widths per element type: char! and integer! 1, 2 or 4 bytes, float! 4 or 8, percent!
    // only 8; any other element type is refused.
    bool ok = (element == TYPE_CHAR || element == TYPE_INTEGER) ? unit == 1 || unit == 2 || unit == 4
              : element == TYPE_FLOAT                             ? unit == 4 || unit == 8
              : element == TYPE_PERCENT                           ? unit == 8
                                                                  : false;
    if (!ok) core.bad(at);
    if (element == TYPE_CHAR)
        for (uint32_t i = 0; i < count; i++) {
            // Each character element is read little-endian at its unit width and checked as a code
            // point.
            uint32_t cp = unit == 1 ? bytes[i] : unit == 2 ? uint32_t(bytes[2 * i] | bytes[2 * i + 1] << 8)
                                                           : read32(bytes + 4 * size_t(i));
            if (cp > 0x10FFFF) core.bad(at);
        }
    Cell v{TYPE_VECTOR, head, filled_series(bytes, count * unit, unit), element};
    kb_append(target, v, newline);
}

void kb_bitset(Cell* target, bool complement, const uint8_t* bytes, uint32_t count, bool newline) {
    Off node = filled_series(bytes, count, 1);
    // A complemented bitset keeps its bytes as they came and only carries the series flag.
    if (complement) series_set_flags(node, SERIES_COMPLEMENT);
    Cell b{TYPE_BITSET, 0, node, 0};
    kb_append(target, b, newline);
}

void kb_image(KelbinDecoderCore& core, Cell* target, uint32_t head, uint32_t width, uint32_t height,
              const uint8_t* pixels, bool newline, const uint8_t* at) {
    // Each side at most 65535 and fewer than 2^29 pixels: 16384 x 16384 (2^28) passes, 65535 x
    // 65535 is refused.
    if (width > 0xFFFF || height > 0xFFFF || uint64_t(width) * height >= (uint64_t(1) << 29)) core.bad(at);
    RootedCell img;
    image_make_filled(img.get(), width, height, 0);
    // Pixels are read as little-endian words, 4 bytes each, in row order from `pixels`.
    if (uint32_t* p = image_pixels(img.get()))
        for (uint64_t i = 0; i < uint64_t(width) * height; i++) p[i] = read32(pixels + 4 * i);
    // The head is set only after the image is made, since image_make_filled builds the cell
    // itself.
    img->data1 = head;
    kb_append(target, *img, newline);
}

void kb_date(KelbinDecoderCore& core, Cell* target, uint32_t word, double time, bool newline, const uint8_t* at) {
    int32_t month = date_month(word), day = date_day(word);
    // The day is checked against its own month and year, so 29 February passes only in a leap
    // year.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(date_year(word), month)) core.bad(at);
    if (date_has_time(word)) {
        // With a time, the time plus the zone's seconds must fall in [0, 86400): 23:00 (82800)
        // with a +2 hour zone gives 90000 and is refused.
        double local = time + date_zone_seconds(date_zone(word));
        if (!std::isfinite(time) || local < 0 || local >= 86400) core.bad(at);
    } else if (time != 0) {
        core.bad(at);
    }
    Cell d;
    date_set_cell(&d, word, time);
    kb_append(target, d, newline);
}

void kb_money(KelbinDecoderCore& core, Cell* target, bool negative, const uint8_t* bytes12, bool newline,
              const uint8_t* at) {
    Cell m;
    // The first of the 12 bytes goes to money_make_at on its own and the other 11 follow; a false
    // result refuses the record.
    if (!money_make_at(&m, negative, bytes12[0], bytes12 + 1)) core.bad(at);
    kb_append(target, m, newline);
}

void kb_tuple(KelbinDecoderCore& core, Cell* target, const uint8_t* bytes, uint32_t n, bool newline,
              const uint8_t* at) {
    if (n < 1 || n > kTupleMaxLength) core.bad(at);
    Cell t;
    tuple_make_at(&t, bytes, n);
    kb_append(target, t, newline);
}

void kb_char(KelbinDecoderCore& core, Cell* target, uint32_t cp, bool newline, const uint8_t* at) {
    if (cp > 0x10FFFF) core.bad(at);
    kb_append(target, Cell{TYPE_CHAR, 0, cp, 0}, newline);
}

void kb_datatype(KelbinDecoderCore& core, Cell* target, uint32_t id, bool newline, const uint8_t* at) {
    // Refuses id 0, ids past kTypeCount, series! itself and any id with no registered name.
    if (id < 1 || id > kTypeCount || id == TYPE_SERIES || !g_type_names[id].name) core.bad(at);
    Cell dt;
    datatype_set(&dt, static_cast<int32_t>(id));
    kb_append(target, dt, newline);
}

// Returns a copy of the new block's cell; the caller decodes the cells into it through that copy's
// node.
Cell kb_new_block(Cell* target, uint32_t type, uint32_t head, uint32_t room, bool newline) {
    RootedCell b;
    block_make_at(b.get(), static_cast<int32_t>(std::max<uint32_t>(room, 1)));
    // The header is replaced whole, so the block-family type given takes the place of block! and
    // no flag bits remain.
    b->header = type;
    b->data1 = head;
    // A hash! has its table before its cells come: a cell among them that
    // refers back to the hash copies it whole, table included.
    if (type == TYPE_HASH) hash_index_block(b.get());
    kb_append(target, *b, newline);
    return *b;
}

// The map's pairs are indexed only in kb_finish_map, after all its cells are decoded.
Cell kb_new_map(Cell* target, uint32_t room, bool newline) {
    RootedCell block, map;
    block_make_at(block.get(), static_cast<int32_t>(std::max<uint32_t>(room, 1)));
    map_make_at(map.get(), block.get(), 0, false);
    kb_append(target, *map, newline);
    return *map;
}

// The map must still be the target's last cell when this runs.
void kb_finish_map(KelbinDecoderCore& core, Cell* target, const uint8_t* at) {
    RootedCell map(last_cell(target));
    try {
        map_index_pairs(map.get());
    } catch (const KelThrow&) {
        // On a failed index the half-built map becomes none! before the error, so the target keeps
        // no map without an index.
        last_cell(target)->header = TYPE_NONE;
        core.bad(at);
    }
}

void kb_finish_hash(Cell* target) { hashtable_reset(last_cell(target)->data3, 0); }

Off kb_context(KelbinDecoderCore& core, uint32_t kind, bool on_stack, bool flag24,
               const std::vector<uint32_t>& symbols, const uint8_t* at) {
    // Objects keep their values in a block; functions on the stack.
    if (kind == CTX_GLOBAL || kind > CTX_OBJECT || on_stack != (kind == CTX_FUNCTION)) core.bad(at);
    Off ctx = context_make(static_cast<uint32_t>(symbols.size()), on_stack, flag24, 0, kind);
    GcRootNode keep(&ctx);
    for (uint32_t sym : symbols) {
        int32_t index;
        // Any non-negative result from context_find_or_add_word refuses the record.
        if (context_find_or_add_word(ctx, sym, true, &index) >= 0) core.bad(at);
    }
    return ctx;
}

// The block shares the context's value node, so records appended to it become the context's
// values.
Cell kb_context_values(Off ctx) { return Cell{TYPE_BLOCK, 0, context_cell(ctx)->data2, 0}; }

void kb_context_values_done(KelbinDecoderCore& core, Off ctx, const uint8_t* at) {
    if (context_on_stack(ctx)) return;
    // More values than words is refused; fewer are padded up to the word count by
    // context_values_ensure.
    if (context_values_count(ctx) > context_words_count(ctx)) core.bad(at);
    context_values_ensure(ctx, context_words_count(ctx));
}

// Builds the function cell before its spec and body are decoded; kb_function_done checks and
// finishes it.
Cell kb_function_shell(Cell* target, Off ctx, uint32_t spec_room, uint32_t body_room, bool newline) {
    RootedCell f;
    GcRootNode keep_ctx(&ctx);
    cell_set(f.get(), TYPE_FUNCTION, ctx, 0, 0);
    RootedCell spec, body;
    block_make_at(spec.get(), static_cast<int32_t>(std::max<uint32_t>(spec_room, 1)));
    block_make_at(body.get(), static_cast<int32_t>(std::max<uint32_t>(body_room, 1)));
    f->data2 = spec->data2;
    // A 5-cell node holds the body block in its first cell; the others are left unset and only
    // counted by the tail.
    Off more = alloc_cells_unset(5);
    SeriesBuf* b = series_edit(more);
    b->tail = b->head + 5 * sizeof(Cell);
    *node_cells_edit(more) = *body;
    f->data3 = more;
    // Paths through the function's words reach it through its context.
    *context_owner_cell(ctx) = *f;
    kb_append(target, *f, newline);
    return *f;
}

// A function spec's argument words in the order a context made from it has them.
void kb_function_done(KelbinDecoderCore& core, Cell* target, const uint8_t* at) {
    // Rooted copy of the shell; the newline bit is saved because the header is rebuilt below.
    RootedCell f(last_cell(target));
    uint32_t newline = f->header & CELL_NEW_LINE;
    Cell spec{TYPE_BLOCK, 0, f->data2, 0};
    uint32_t flags = 0;
    try {
        flags = function_validate_spec(&spec);
    } catch (const KelThrow&) {
        last_cell(target)->header = TYPE_NONE;
        core.bad(at);
    }
    Off ctx = f->data1;
    uint32_t n = node_cell_count(spec.data2), k = 0;
    // Each word-like cell in the spec must match the context's next word by resolved symbol: spec
    // [x "doc" /only y] needs words x, only, y in that order.
    for (uint32_t i = 0; i < n; i++) {
        const Cell* c = node_cells(spec.data2) + i;
        uint32_t t = c->type();
        if (t != TYPE_WORD && t != TYPE_GET_WORD && t != TYPE_LIT_WORD && t != TYPE_REFINEMENT) continue;
        if (k >= context_words_count(ctx) ||
            symbol_resolve(context_word_cell_at(ctx, k)->data2) != symbol_resolve(c->data2)) {
            last_cell(target)->header = TYPE_NONE;
            core.bad(at);
        }
        k++;
    }
    // Every context word must be matched by the spec, and the body cell must still be a block.
    if (k != context_words_count(ctx) || !node_cells(f->data3)[0].is(TYPE_BLOCK)) {
        last_cell(target)->header = TYPE_NONE;
        core.bad(at);
    }
    // The flags from spec validation are merged into the header; the owner cell keeps them but
    // drops the newline bit.
    f->header = TYPE_FUNCTION | flags | newline;
    Cell owner = *f;
    owner.header &= ~CELL_NEW_LINE;
    *context_owner_cell(ctx) = owner;
    *last_cell(target) = *f;
}

void kb_native(KelbinDecoderCore& core, Cell* target, uint32_t type, uint32_t index, const Cell& spec,
               bool newline, const uint8_t* at) {
    // The spec must be a block at head 0.
    if (!spec.is(TYPE_BLOCK) || spec.data1 != 0) core.bad(at);
    StackGuard scope;
    // `arg` starts as the block [spec index] and is then passed to the native makers; whatever it
    // holds afterwards is appended.
    Cell* arg = stack_push_cell();
    block_make_at(arg, 2);
    block_append_value(arg, &spec);
    Cell n{TYPE_INTEGER, 0, index, 0};
    block_append_value(arg, &n);
    try {
        // The boot data's interfaces are the tables' own; a buffer's must fit.
        if (core.boot) native_make_registered(arg, static_cast<int32_t>(type));
        else native_make(nullptr, arg, static_cast<int32_t>(type));
    } catch (const KelThrow&) {
        core.bad(at);
    }
    // Appends `arg` while the StackGuard still holds it.
    kb_append(target, *arg, newline);
}

void kb_op(KelbinDecoderCore& core, Cell* target, const uint8_t* at) {
    // The op's source is the record decoded just before, taken from the target's last cell.
    RootedCell source(last_cell(target));
    uint32_t newline = source->header & CELL_NEW_LINE;
    // The newline bit is held back during op_make and put back on the made op.
    source->header &= ~CELL_NEW_LINE;
    try {
        op_make(nullptr, source.get(), TYPE_OP);
    } catch (const KelThrow&) {
        core.bad(at);
    }
    source->header |= newline;
    *last_cell(target) = *source;
}

void kb_error(KelbinDecoderCore& core, Cell* target, uint32_t code, bool newline, const uint8_t* at) {
    StackGuard scope;
    // The error is made from its integer code alone; kb_error_fields supplies the rest.
    Cell spec{TYPE_INTEGER, 0, code, 0};
    Cell* made = nullptr;
    try {
        made = error_make(nullptr, &spec, TYPE_ERROR);
    } catch (const KelThrow&) {
        core.bad(at);
    }
    kb_append(target, *made, newline);
}

// Saves the files field, then cuts the values to ERR_ARG1, so the decoded fields are appended from
// the first argument on.
Cell kb_error_open(const Cell* error, Cell* files) {
    *files = *error_field(error, ERR_FILES);
    Cell values = kb_context_values(error->data1);
    block_set_tail(&values, ERR_ARG1);
    return values;
}

void kb_error_close(KelbinDecoderCore& core, const Cell* error, const Cell& files, const uint8_t* at) {
    // After decoding, the values must end at ERR_STACK; the saved files field is then appended
    // after them.
    if (context_values_count(error->data1) != ERR_STACK + 1) {
        kb_error_abandon(error);
        core.bad(at);
    }
    Cell values = kb_context_values(error->data1);
    block_append_value(&values, &files);
}

// Restores the field count after a failed decode: extra values are cut to kErrorFieldCount,
// missing ones are added.
void kb_error_abandon(const Cell* error) {
    Cell values = kb_context_values(error->data1);
    if (context_values_count(error->data1) > kErrorFieldCount) block_set_tail(&values, kErrorFieldCount);
    context_values_ensure(error->data1, kErrorFieldCount);
}

uint32_t node_cell_count_of(const Cell* block) { return node_cell_count(block->data2); }

// A copy of the block's last cell; the block must not be empty.
Cell kb_last(const Cell* block) { return node_cells(block->data2)[node_cell_count(block->data2) - 1]; }

void kb_word(KelbinDecoderCore& core, Cell* target, Cell word, bool in_place, bool newline, const uint8_t* at) {
    // In codec mode a method's self word keeps its missing index; every other word must resolve to
    // a slot of its context.
    if (core.boot || !method_self(word)) {
        int32_t i = static_cast<int32_t>(word.data3);
        // An index of 0xFFFFFFFF reads as -1 and means look the word up by its symbol.
        if (i == -1) i = context_find_word(word.data1, word.data2, false);
        if (i < 0 || static_cast<uint32_t>(i) >= context_words_count(word.data1)) core.bad(at);
        word.data3 = static_cast<uint32_t>(i);
    }
    // In place, the word replaces the owner record just decoded into the last cell instead of
    // being appended after it.
    if (!in_place) return kb_append(target, word, newline);
    if (newline) word.header |= CELL_NEW_LINE;
    *last_cell(target) = word;
}

void kb_word_set(KelbinDecoderCore&, const Cell& word, const Cell& value, const uint8_t*) {
    // Copies held as collector roots while word_set runs, since `word` and `value` may be cells of
    // a block.
    Cell w = word, v = value;
    GcRootCell keep(&w), keep_value(&v);
    word_set(&w, &v);
}

}  // namespace kel
