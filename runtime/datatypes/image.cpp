// image!: the record behind the cell, make and to, the text form, pixel
// access by index, pair and path, comparison, positions and registration.
// Copy and change are in image_edit.cpp, the codecs' entry points in
// image_codec.cpp, the transform onto a quadrilateral in image_transform.cpp.
#include "runtime/datatypes/image.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "runtime/core/halt.h"
#include "runtime/core/cycles.h"
#include "runtime/core/datatype.h"
#include "runtime/core/error.h"
#include "runtime/core/externals.h"
#include "runtime/core/gc.h"
#include "runtime/core/memory.h"
#include "runtime/core/symbols.h"
#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/scalar_support.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/exits.h"
#include "runtime/eval/interpreter.h"
#include "runtime/eval/stack.h"

namespace kel {

namespace {

// The external kind under which every image bitmap is registered; it stays 0 until image_init
// registers the kind and stores it here.
uint32_t g_image_kind = 0;

void release_bitmap(void* object) { delete static_cast<Bitmap*>(object); }
uint64_t bitmap_weight(const void* object) { return bitmap_bytes(*static_cast<const Bitmap*>(object)); }

// The record node holds two 32-bit words. The first is the bitmap's entry in the externals table,
// read unaligned with memcpy; the second is written as 0.
int32_t record_entry(Off node) {
    int32_t entry;
    std::memcpy(&entry, node_buffer(node)->head_ptr(), sizeof entry);
    return entry;
}

// Marks the externals entry that a live image record names, so the collector keeps that bitmap
// while any image cell still refers to the record.
void mark_record(uint32_t node) { externals_mark(record_entry(node), nullptr); }

[[noreturn]] void raise_out_of_range(const Cell* index) { error_raise(ErrCat::Script, "out-of-range", index); }

[[noreturn]] void raise_no_memory() { error_raise(ErrCat::Internal, "no-memory"); }

// Sides above 65,535 do not fit the cell; a negative side counts as 0.
void check_sides(int64_t* width, int64_t* height) {
    *width = std::max<int64_t>(*width, 0);
    *height = std::max<int64_t>(*height, 0);
    // Negative sides are clamped to 0 before this test. For example, width 70000 and height -3
    // raise out-of-range with the pair 70000x0, and each reported side is capped at INT32_MAX so
    // it fits the pair.
    if (*width > kBitmapMaxSide || *height > kBitmapMaxSide) {
        Cell size;
        pair_make_at(&size, int32_t(std::min<int64_t>(*width, INT32_MAX)), int32_t(std::min<int64_t>(*height, INT32_MAX)));
        raise_out_of_range(&size);
    }
}

// A new bitmap of a size already checked against the sides.
std::unique_ptr<Bitmap> new_bitmap(uint32_t width, uint32_t height) {
    // An allocation failure becomes a script-level no-memory error, so callers never receive a
    // null bitmap.
    std::unique_ptr<Bitmap> b = bitmap_alloc(width, height);
    if (!b) raise_no_memory();
    return b;
}

}  // namespace

// ---- the record ---------------------------------------------------------------------------

Bitmap* image_bitmap(const Cell* image) {
    // A cell with data2 of 0 has no record and no pixels. A record whose bitmap was released also
    // answers null, so callers treat both cases as an image without pixels.
    if (!image->data2) return nullptr;
    ExternalEntry& e = g_externals.entries[record_entry(image->data2)];
    auto* b = static_cast<Bitmap*>(e.object);
    return b && !b->released ? b : nullptr;
}

// When the bitmap exists but gives no pixels, a pending halt is honoured first. A bitmap marked
// failed then raises bad-media. In any other case the caller gets null and must treat the image as
// empty.
uint32_t* image_pixels(const Cell* image) {
    Bitmap* b = image_bitmap(image);
    if (!b) return nullptr;
    uint32_t* px = bitmap_pixels(*b);
    if (!px && terminal_halt_due()) exits_halt_due();
    if (!px && b->failed) error_raise(ErrCat::Access, "bad-media");
    return px;
}

// With a bitmap, the width and height come from the bitmap and the arguments are ignored. data3
// packs the height in the upper 16 bits and the width in the lower 16, so 640x480 is stored as 480
// << 16 | 640.
Cell* image_make_at(Cell* cell, std::unique_ptr<Bitmap> bitmap, uint32_t width, uint32_t height) {
    if (!bitmap) {
        // No pixels: a side must be 0, or the size would promise pixels
        // that mold writes as none and load then makes white.
        if (width && height) width = height = 0;
        cell_set(cell, TYPE_IMAGE, 0, 0, (height & 0xFFFF) << 16 | (width & 0xFFFF));
        return cell;
    }
    width = bitmap->width;
    height = bitmap->height;
    // The record first: its allocation may collect, and the bitmap's entry
    // must not be swept before a cell names it.
    Off node = alloc_bytes(8);
    SeriesBuf* buf = series_edit(node);
    // Ownership of the bitmap passes to the externals table here; from now on it is freed through
    // release_bitmap when its entry is swept.
    int32_t entry = externals_add(bitmap.release(), g_image_kind);
    uint32_t words[2] = {static_cast<uint32_t>(entry), 0};
    std::memcpy(buf->head_ptr(), words, sizeof words);
    buf->tail = buf->head + sizeof words;
    cell_set(cell, TYPE_IMAGE, 0, node, height << 16 | width);
    return cell;
}

Cell* image_make_filled(Cell* cell, int64_t width, int64_t height, uint32_t fill) {
    // Example: 3x2 with a white fill yields six pixels of 0xFFFFFFFF. A side of 0 makes a
    // record-less image whose size is kept.
    check_sides(&width, &height);
    if (width == 0 || height == 0) return image_make_at(cell, nullptr, uint32_t(width), uint32_t(height));
    std::unique_ptr<Bitmap> b = new_bitmap(uint32_t(width), uint32_t(height));
    // The fill takes the bitmap's fresh pages: Ctrl-C may halt between
    // slices of it, and the bitmap is freed.
    uint32_t* px = b->pixels.get();
    halt_sliced(uint64_t(width) * uint64_t(height),
                [px, fill](size_t from, size_t to) { std::fill(px + from, px + to, fill); });
    return image_make_at(cell, std::move(b));
}

// This frees only the pixel memory. The record and its externals entry remain, so image_pixels
// later answers null or raises bad-media, depending on the bitmap's state.
void image_release(Cell* image) {
    if (!image->data2) return;
    auto* b = static_cast<Bitmap*>(g_externals.entries[record_entry(image->data2)].object);
    if (b) bitmap_release_pixels(*b);
}

// ---- colours ------------------------------------------------------------------------------

uint32_t image_tuple_to_pixel(const Cell* t) {
    uint32_t a = tuple_length(t) >= 4 ? 255u - tuple_byte(t, 3) : 255u;
    return bitmap_argb(a, tuple_byte(t, 0), tuple_byte(t, 1), tuple_byte(t, 2));
}

Cell* image_pixel_to_tuple(uint32_t p, Cell* out) {
    // The inverse of image_tuple_to_pixel: it always yields a four-byte tuple, red, green, blue,
    // then transparency as 255 minus alpha.
    uint8_t bytes[4] = {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), uint8_t(255 - (p >> 24))};
    return tuple_make_at(out, bytes, 4);
}

// ---- pixel data ---------------------------------------------------------------------------

Cell* image_extract_data(const Cell* image_in, int32_t format, Cell* out) {
    // The cell is copied and rooted so that, if the binary allocation collects and renumbers
    // nodes, this copy still names the image's record.
    Cell image_cell = *image_in;  // kept current across the allocation below
    GcRootCell keep(&image_cell);
    const Cell* image = &image_cell;
    const uint32_t* px = image_pixels(image);
    uint64_t count = px ? uint64_t(image_pixel_count(image)) : 0;
    // Format 0 is one transparency byte per pixel, 1 is three bytes R, G, B, and 2 is the raw
    // four-byte pixel in memory order. A 10x10 rgb extract therefore makes 300 bytes. The extract
    // always starts at the first pixel, whatever the head.
    uint64_t unit = format == 0 ? 1 : format == 1 ? 3 : 4;
    if (count * unit > 0x7FFFFFFF) raise_no_memory();
    binary_make_at(out, uint32_t(count * unit));
    SeriesBuf* b = series_edit(out->data2);
    px = image_pixels(image);  // the allocation may have collected; the pixels stay
    uint8_t* to = b->head_ptr();
    if (format == 2) {
        if (count) std::memcpy(to, px, count * 4);
    } else {
        for (uint64_t i = 0; i < count; i++) {
            uint32_t p = px[i];
            if (format == 0) {
                *to++ = uint8_t(255 - (p >> 24));
            } else {
                *to++ = uint8_t(p >> 16);
                *to++ = uint8_t(p >> 8);
                *to++ = uint8_t(p);
            }
        }
    }
    b->tail = b->head + uint32_t(count * unit);
    return out;
}

void image_set_data(Cell* image, const Cell* value, int32_t format) {
    // Only the pixels the binary covers change. For example, a 10-byte binary in rgb format sets 3
    // pixels, and the other pixels keep their colour.
    uint32_t* px = image_pixels(image);
    uint64_t count = px ? uint64_t(image_pixel_count(image)) : 0;
    if (value->is(TYPE_BINARY)) {
        const uint8_t* from = binary_head(value);
        uint64_t n = binary_length(value);
        uint64_t unit = format == 0 ? 1 : format == 1 ? 3 : 4;
        uint64_t k = std::min(count, n / unit);
        for (uint64_t i = 0; i < k; i++, from += unit) {
            uint32_t p = px[i];
            // Format 0 replaces only the alpha byte, and format 1 only the colour bytes, leaving
            // the other part of each pixel as it was.
            if (format == 0) p = (p & 0xFFFFFF) | uint32_t(255 - from[0]) << 24;
            else if (format == 1) p = (p & 0xFF000000) | bitmap_argb(0, from[0], from[1], from[2]);
            else std::memcpy(&p, from, 4);
            px[i] = p;
        }
    } else if (value->is(TYPE_TUPLE) || value->is(TYPE_INTEGER)) {
        // The four bytes R, G, B, T from the lowest.
        uint32_t v = value->is(TYPE_INTEGER) ? value->data2
                                             : uint32_t(tuple_byte(value, 0)) | uint32_t(tuple_byte(value, 1)) << 8 |
                                                   uint32_t(tuple_byte(value, 2)) << 16 |
                                                   uint32_t(tuple_length(value) >= 4 ? tuple_byte(value, 3) : 0) << 24;
        // A tuple or integer fills every pixel. Format 2 writes colour and transparency, format 1
        // keeps each pixel's alpha, and the remaining branch sets alpha from the lowest byte.
        uint32_t r = v & 255, g = (v >> 8) & 255, b = (v >> 16) & 255, t = v >> 24;
        for (uint64_t i = 0; i < count; i++) {
            uint32_t p = px[i];
            if (format == 2) p = bitmap_argb(255 - t, r, g, b);
            else if (format == 1) p = (p & 0xFF000000) | bitmap_argb(0, r, g, b);
            else p = (p & 0xFFFFFF) | (255 - r) << 24;
            px[i] = p;
        }
    } else {
        // Any value that is not a binary, tuple or integer is refused before any pixel changes.
        error_raise(ErrCat::Script, "invalid-arg", value);
    }
}

namespace {

// ---- positions ----------------------------------------------------------------------------

// The pixel position an index names from the head: 1-based for pick, poke
// and at, 0-based for skip. Sets *out_of_range for a pair outside the image
// or a position outside 0 .. count - 1.
int64_t index_position(const Cell* image, const Cell* index, bool one_based, bool* out_of_range) {
    // The head is read as a signed offset. Example: for a 4x3 image at head 0, the one-based pair
    // 2x3 gives 0 + 1 + 4 * 2 = 9, and the integer 1 gives position 0.
    int64_t head = static_cast<int32_t>(image->data1), w = image_width(image), h = image_height(image);
    int64_t pos;
    *out_of_range = false;
    if (index->is(TYPE_PAIR)) {
        int64_t x = pair_x(index), y = pair_y(index), lo = one_based ? 1 : 0;
        if (x < lo || x >= w + lo || y < lo || y >= h + lo) *out_of_range = true;
        pos = head + (x - lo) + w * (y - lo);
    } else if (index->is(TYPE_INTEGER)) {
        pos = head + static_cast<int32_t>(index->data2) - (one_based ? 1 : 0);
    } else {
        // Only pairs and integers name pixels; any other index type raises invalid-arg here.
        error_raise(ErrCat::Script, "invalid-arg", index);
    }
    // Both index forms finish with this bound, so an integer past the last pixel, or an index
    // below the head that reaches before pixel 0, is flagged.
    if (pos < 0 || pos >= w * h) *out_of_range = true;
    return pos;
}

Cell* pick_at(const Cell* image, const Cell* index, Cell* out) {
    bool out_of_range;
    int64_t pos = index_position(image, index, true, &out_of_range);
    const uint32_t* px = out_of_range ? nullptr : image_pixels(image);
    // Out-of-range positions and images without pixels both pick none rather than raising.
    if (!px) return cell_set(out, TYPE_NONE), out;
    return image_pixel_to_tuple(px[pos], out);
}

void poke_at(Cell* image, const Cell* index, const Cell* value) {
    if (!value->is(TYPE_TUPLE)) error_raise(ErrCat::Script, "invalid-arg", value);
    bool out_of_range;
    int64_t pos = index_position(image, index, true, &out_of_range);
    uint32_t* px = out_of_range ? nullptr : image_pixels(image);
    if (!px) raise_out_of_range(index);
    // Owners are told before the write, which may run script code. The pixels are then fetched
    // again and the position is checked again, because a handler may have freed or replaced them.
    bool owned = owner_before(image, OwnerEvent::Poke, value, int32_t(pos), 1);
    px = image_pixels(image);  // an owner's handler may have run
    if (px && pos < image_pixel_count(image)) px[pos] = image_tuple_to_pixel(value);
    if (owned) owner_after(image, OwnerEvent::Poked, value, int32_t(pos), 1);
}

// ---- actions ------------------------------------------------------------------------------

// The RGB triplets (white once they run out) and transparency bytes (opaque
// once they run out) of a block spec; or every pixel one colour.
Cell* make_from_block(Cell* out, const Cell* spec) {
    // Only the first three items of the block are read. They are copied into rooted cells so the
    // binaries survive the collections that making the image may cause.
    uint32_t n = uint32_t(series_length(spec));
    Cell items[3] = {{TYPE_NONE, 0, 0, 0}, {TYPE_NONE, 0, 0, 0}, {TYPE_NONE, 0, 0, 0}};
    GcRootCell keep(items, 3);  // the binaries are read after the image is made
    for (uint32_t i = 0; i < n && i < 3; i++) items[i] = node_cells(spec->data2)[spec->data1 + i];
    if (!items[0].is(TYPE_PAIR)) error_raise(ErrCat::Script, "invalid-arg", &items[0]);
    if (n > 1 && !items[1].is(TYPE_BINARY) && !items[1].is(TYPE_TUPLE)) error_raise(ErrCat::Script, "invalid-arg", &items[1]);
    if (n > 2 && !items[2].is(TYPE_BINARY)) error_raise(ErrCat::Script, "invalid-arg", &items[2]);
    int64_t w = pair_x(&items[0]), h = pair_y(&items[0]);
    // A tuple as the second item fills every pixel with that colour, and any third item is
    // ignored.
    if (n > 1 && items[1].is(TYPE_TUPLE)) return image_make_filled(out, w, h, image_tuple_to_pixel(&items[1]));
    image_make_filled(out, w, h, 0xFFFFFFFFu);
    uint32_t* px = image_pixels(out);
    if (!px) return out;
    uint64_t count = uint64_t(image_pixel_count(out));
    if (n > 1) {
        const uint8_t* rgb = binary_head(&items[1]);
        uint64_t k = std::min<uint64_t>(count, binary_length(&items[1]) / 3);
        // RGB triplets set opaque pixels from the first pixel on. Leftover bytes that make no full
        // triplet are ignored, and pixels beyond the data stay white.
        for (uint64_t i = 0; i < k; i++, rgb += 3) px[i] = bitmap_argb(255, rgb[0], rgb[1], rgb[2]);
    }
    if (n > 2) {
        const uint8_t* alpha = binary_head(&items[2]);
        uint64_t k = std::min<uint64_t>(count, binary_length(&items[2]));
        // Each transparency byte replaces the alpha of one pixel. Bytes beyond the pixel count are
        // ignored, and pixels without a byte keep the alpha set above.
        for (uint64_t i = 0; i < k; i++) px[i] = (px[i] & 0xFFFFFF) | uint32_t(255 - alpha[i]) << 24;
    }
    return out;
}

// Whether the GUI engine's `face?` accepts [object]. Without the engine
// (no `face?` function) no object is a face.
bool face_q(const Cell* object) {
    // Both cells are rooted because looking up the word and calling back into the interpreter may
    // collect.
    Cell name{TYPE_WORD, 0, 0, 0}, arg = *object;
    GcRootCell keep_name(&name), keep_arg(&arg);
    word_from_cstring(&name, "face?");
    const Cell* found = context_global_value(name.data2);
    if (!found || !found->is(TYPE_FUNCTION)) return false;
    Cell result;
    interp_call_back(found, &name, &arg, 1, &result);
    // Any result other than none or false counts as a face.
    return !(result.is(TYPE_NONE) || (result.is(TYPE_LOGIC) && result.data1 == 0));
}

Cell* image_to(Cell* proto, Cell* spec, int32_t) {
    // To from an image makes a copy; to from a face answers none. Any other spec raises the
    // to-argument error.
    if (spec->is(TYPE_IMAGE)) return image_copy(spec, proto, nullptr, false, nullptr);
    // A face would be captured by the GUI backend; the text-mode backend
    // captures nothing.
    if (spec->is(TYPE_OBJECT) && face_q(spec)) return cell_set(proto, TYPE_NONE), proto;
    raise_bad_to_arg(TYPE_IMAGE, spec);
}

Cell* image_make(Cell* proto, Cell* spec, int32_t type) {
    // The new image is built in a rooted local cell and copied into proto only at the end, so
    // proto keeps its old value until the image exists.
    Cell out{TYPE_NONE, 0, 0, 0};
    GcRootCell keep(&out);
    if (spec->is(TYPE_PAIR)) {
        image_make_filled(&out, pair_x(spec), pair_y(spec), 0xFFFFFFFFu);
    } else if (spec->is(TYPE_BLOCK)) {
        if (series_length(spec) == 0) {
            // An empty block is accepted only when proto is already an image, and then it yields a
            // copy of that image.
            if (!proto->is(TYPE_IMAGE)) error_raise(ErrCat::Script, "invalid-arg", spec);
            return image_copy(proto, proto, nullptr, false, nullptr);
        }
        make_from_block(&out, spec);
    } else {
        return image_to(proto, spec, type);
    }
    return copy_cell(&out, proto);
}

// make image! [WxH #{RRGGBB...} #{TT...}]: six hexadecimal digits a pixel,
// then the transparency bytes when any pixel is not opaque.
int32_t mold_core(const Cell* value, Cell* buffer, bool only, bool flat, const Cell* part, int32_t limit, int32_t indent) {
    Cell image = *value;
    GcRootCell keep(&image);
    if (!only) {
        string_append_ascii(buffer, "make image! [");
        limit -= 13;
    }
    char text[32];
    // The size is written as WxH, for example 3x2; limit is charged with the bytes snprintf
    // reports.
    int n = std::snprintf(text, sizeof text, "%ux%u", image_width(&image), image_height(&image));
    string_append_ascii(buffer, text, size_t(n));
    limit -= n;
    const uint32_t* px = image_pixels(&image);
    int64_t count = image_pixel_count(&image), head = std::max<int64_t>(static_cast<int32_t>(image.data1), 0);
    if (!px) {
        string_append_ascii(buffer, " #{}]");
        return limit - 5;
    }
    int32_t level = indent + 1;
    // Only pixels from the head on are written. Eight or more shown pixels, unless flat, spread
    // the hex over indented lines of ten pixels each.
    int64_t shown = std::max<int64_t>(count - head, 0);
    bool lines = shown >= 8 && !flat;
    string_append_ascii(buffer, " #{");
    limit -= 3;
    if (lines) {
        string_append_char(buffer, '\n');
        limit = mold_indent(buffer, level, limit - 1);
    }
    bool any_alpha = false;
    int64_t written = 0;
    for (int64_t i = head; i < count; i++) {
        // With a part limit, the text stops as soon as the budget is spent, leaving the braces
        // unclosed.
        if (part && limit <= 0) return limit;
        uint32_t p = image_pixels(&image)[i];  // re-read: appending may collect, the pixels stay
        any_alpha |= (p >> 24) != 255;
        // Red is the highest byte, so k = 2 fills text[0..1] first. For example, 0xFF1A2B3C is
        // written as 1A2B3C.
        for (int k = 2; k >= 0; k--) {
            const char* hex = string_hex_byte(uint8_t(p >> (8 * k)));
            text[4 - 2 * k] = hex[0];
            text[5 - 2 * k] = hex[1];
        }
        string_append_ascii(buffer, text, 6);
        limit -= 6;
        written++;
        if (lines && written % 10 == 0 && i + 1 < count) {
            string_append_char(buffer, '\n');
            limit = mold_indent(buffer, level, limit - 1);
        }
    }
    if (lines) {
        string_append_char(buffer, '\n');
        limit = mold_indent(buffer, level - 1, limit - 1);
    }
    string_append_char(buffer, '}');
    limit--;
    // The transparency binary appears only if some pixel from the head on has an alpha other than
    // 255. Its bytes are 255 minus alpha, which is what make_from_block reads back.
    if (any_alpha) {
        string_append_ascii(buffer, " #{\n");
        limit = mold_indent(buffer, level, limit - 4);
        written = 0;
        for (int64_t i = head; i < count; i++) {
            const char* hex = string_hex_byte(uint8_t(255 - (image_pixels(&image)[i] >> 24)));
            string_append_ascii(buffer, hex, 2);
            limit -= 2;
            if (!flat && ++written % 10 == 0 && i + 1 < count) {
                string_append_char(buffer, '\n');
                limit = mold_indent(buffer, level, limit - 1);
            }
        }
        string_append_char(buffer, '\n');
        limit = mold_indent(buffer, level - 1, limit - 1);
        string_append_char(buffer, '}');
        limit--;
    }
    if (!only) {
        string_append_char(buffer, ']');
        limit--;
    }
    return limit;
}

int32_t image_form(const Cell* value, Cell* buffer, const Cell* part, int32_t limit) {
    // Form writes the same text as a plain mold: not only, not flat, and at indent 0.
    return mold_core(value, buffer, false, false, part, limit, 0);
}

int32_t image_mold(const Cell* value, Cell* buffer, bool only, bool, bool flat, const Cell* part, int32_t limit,
                   int32_t indent) {
    return mold_core(value, buffer, only, flat, part, limit, indent);
}

// Different pixel counts order by count; equal counts compare the bytes of
// the whole images (heads ignored). The same record and head are equal.
int32_t image_compare(const Cell* a, const Cell* b, int32_t op) {
    if (!b->is(TYPE_IMAGE)) return kCompareIncomparable;
    // Same record and same head. COMP_SAME answers from this alone, and any other comparison
    // treats it as equal before looking at pixels.
    bool same = a->data2 == b->data2 && a->data1 == b->data1;
    if (op == COMP_SAME) return same ? 0 : -1;
    if (op != COMP_EQUAL && op != COMP_NOT_EQUAL && op != COMP_STRICT_EQUAL && op != COMP_SORT &&
        op != COMP_CASE_SORT && op != COMP_FIND)
        return kCompareIncomparable;
    if (same) return 0;
    const uint32_t* pa = image_pixels(a);
    const uint32_t* pb = image_pixels(b);
    // An image without pixels counts as zero pixels, so two pixel-less images are equal whatever
    // their sizes.
    int64_t na = pa ? image_pixel_count(a) : 0, nb = pb ? image_pixel_count(b) : 0;
    if (na != nb) return na < nb ? -1 : 1;
    if (na == 0) return 0;
    // memcmp orders the raw pixel words by their memory bytes, not by colour.
    int c = std::memcmp(pa, pb, size_t(na) * 4);
    return (c > 0) - (c < 0);
}

// The word's spelling must match the whole name without regard to case, so RGB and rgb select the
// same data.
bool word_is(const Cell* element, const char* name) {
    if (!element->is(TYPE_WORD)) return false;
    std::string_view s = symbol_name(symbol_resolve(element->data2));
    return s.size() == std::strlen(name) && strncasecmp(s.data(), name, s.size()) == 0;
}

const Cell* image_eval_path(Cell* parent, Cell* element, Cell* value, const EvalPathArgs& args) {
    // The answer lives in a static cell, so each call overwrites the previous path result.
    static Cell result;
    if (element->is(TYPE_INTEGER) || element->is(TYPE_PAIR)) {
        if (!value) return pick_at(parent, element, &result);
        poke_at(parent, element, value);
        return value;
    }
    // Path words map to the formats of image_extract_data: rgb 1, alpha 0, argb 2. size may only
    // be read, and any other word raises invalid-path.
    int32_t format = word_is(element, "rgb") ? 1 : word_is(element, "alpha") ? 0 : word_is(element, "argb") ? 2 : -1;
    if (format < 0 && !(word_is(element, "size") && !value)) {
        Cell none{TYPE_NONE, 0, 0, 0};
        error_raise(ErrCat::Script, "invalid-path", args.path ? args.path : &none, element);
    }
    if (format < 0) return pair_make_at(&result, int32_t(image_width(parent)), int32_t(image_height(parent)));
    if (!value) {
        // The binary is built in a rooted cell: making it may collect.
        Cell out{TYPE_NONE, 0, 0, 0};
        GcRootCell keep(&out);
        image_extract_data(parent, format, &out);
        return copy_cell(&out, &result);
    }
    // Owners are notified of a write covering every pixel, from position 0 over the pixel count.
    bool owned = owner_before(parent, OwnerEvent::Poke, value, 0, int32_t(image_pixel_count(parent)));
    image_set_data(parent, value, format);
    if (owned) owner_after(parent, OwnerEvent::Poked, value, 0, int32_t(image_pixel_count(parent)));
    return value;
}

// The picked tuple or none is written over the series argument cell itself.
Cell* image_pick(Cell* series, int32_t, const Cell* index) { return pick_at(series, index, series); }

Cell* image_poke(Cell* series, int32_t, Cell* value, const Cell* index) {
    poke_at(series, index, value);
    return value;
}

// The length counts every pixel of the image, regardless of where its head stands.
int32_t image_length_q(const Cell* value) { return int32_t(image_pixel_count(value)); }

// at counts one-based and skip zero-based. The range flag is ignored and the position is clamped
// to 0 .. count, so moving past either end stops at head or tail.
void move_to(bool at) {
    Cell* s = stack_arg(0);
    bool out_of_range;
    int64_t pos = index_position(s, stack_arg(1), at, &out_of_range);
    s->data1 = uint32_t(std::clamp<int64_t>(pos, 0, image_pixel_count(s)));
}
void image_at() { move_to(true); }
void image_skip() { move_to(false); }

void image_next() {
    Cell* s = stack_arg(0);
    // next stops at the tail: a head equal to the pixel count is left unchanged.
    if (int64_t(static_cast<int32_t>(s->data1)) + 1 <= image_pixel_count(s)) s->data1++;
}

void image_tail() {
    Cell* s = stack_arg(0);
    s->data1 = uint32_t(image_pixel_count(s));
}

void image_tail_q() {
    Cell* s = stack_arg(0);
    // The argument cell itself becomes the logic result.
    bool at_tail = static_cast<int32_t>(s->data1) >= image_pixel_count(s);
    cell_set(s, TYPE_LOGIC, at_tail ? 1u : 0u);
}

}  // namespace

void image_init() {
    // The release and weight callbacks let the externals table free bitmaps and account for their
    // size. The collector's image hook marks each live record's entry.
    g_image_kind = externals_register_kind("image", release_bitmap, bitmap_weight);
    g_gc_mark_image = mark_record;
    TypeRow(TYPE_IMAGE)
        .set<ACT_MAKE>(image_make)
        .set<ACT_TO>(image_to)
        .set<ACT_FORM>(image_form)
        .set<ACT_MOLD>(image_mold)
        .set<ACT_EVAL_PATH>(image_eval_path)
        .set<ACT_COMPARE>(image_compare)
        .set<ACT_AT>(image_at)
        .set<ACT_SKIP>(image_skip)
        .set<ACT_NEXT>(image_next)
        .set<ACT_TAIL>(image_tail)
        .set<ACT_TAIL_Q>(image_tail_q)
        .set<ACT_LENGTH_Q>(image_length_q)
        .set<ACT_PICK>(image_pick)
        .set<ACT_POKE>(image_poke)
        .set<ACT_CHANGE>(image_change)
        .set<ACT_COPY>(image_copy)
        .inherit({ACT_BACK, ACT_HEAD, ACT_HEAD_Q, ACT_INDEX_Q, ACT_MODIFY})
        .commit();
}

}  // namespace kel
