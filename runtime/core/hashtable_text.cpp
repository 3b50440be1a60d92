// Hash tables: a map!'s lookups of string!-family keys under equal? and
// strict-equal?, with the table's tags current. The common key is a unit-1
// ASCII text whose first probe settles it: that probe is laid out straight
// and calls nothing, so that its cache misses overlap with the next
// lookup's; the rest of the walk, other widths and case variants go out of
// line.
//
// Invariants: a bucket's key text pair (node, buffer) is trusted only once
// it matches the key cell and the node, and an out-of-date pair is brought
// up to date; a stored text identical in width and code points matches
// without the comparison seam.
#include <cstring>

#include "runtime/core/hashtable_internal.h"

namespace kel {

using namespace hashtab;

namespace {

// The walk of a text key of n code points of Unit bytes at p, whose hash is
// `hash`, from probe `step` at bucket b: a stored text with the key's code
// points at the key's width matches after one comparison of bytes; any other
// candidate of the key's type (a case variant, another width, a tag
// collision) goes to the comparison seam.
// The stored key c of bucket b was found: its bucket's pair, which a
// collection may have left out of date, becomes the cell's node and buffer.
inline Cell* found_at(const HashRecord* rec, uint32_t b, Cell* c) {
    uint32_t* pair = hashtable_record_key_nodes(rec) + 2 * size_t(b);
    if (pair[0] != c->data2 || pair[1] != node_word(c->data2)) key_text_set(pair, c);
    return c;
}

template <uint32_t Unit>
inline Cell* text_walk_from(const HashRecord* rec, const Cell* key, uint32_t mode, const uint8_t* p, uint32_t n,
                            uint32_t hash, uint32_t b, uint32_t step) {
    uint64_t bytes = uint64_t(n) * Unit;
    const int32_t* keys = keys_of(rec);
    const SeriesBuf* blk = node_buffer(rec->block);
    uint32_t mask = rec->buckets - 1;
    const uint8_t* tags = hashtable_record_tags(rec);
    uint32_t type = key->header & CELL_TYPE_MASK;
    uint8_t tag = hash_tag(hash);
    while (step <= mask) {
        uint8_t t = tags[b];
        if (t == tag) {
            uint64_t at = blk->head + uint64_t(static_cast<uint32_t>(keys[b])) * 16;
            Cell* c = reinterpret_cast<Cell*>(arena_ptr(static_cast<Off>(at)));
            if (at < blk->tail && (c->header & CELL_TYPE_MASK) == type) {
                if (c->data2) {
                    // The stored text, when it has the key's unit, ends exactly
                    // `bytes` after its head.
                    const SeriesBuf* sb = node_buffer(c->data2);
                    int64_t index = static_cast<int32_t>(c->data1);
                    uint64_t start = sb->head + uint64_t(index < 0 ? 0 : index) * Unit;
                    if (sb->unit() == Unit && start + bytes == sb->tail &&
                        bytes_equal(arena_ptr(static_cast<Off>(start)), p, bytes))
                        return found_at(rec, b, c);
                }
                if (key_hash(c) == hash && g_hash_seams.key_test(c, key, mode, false)) return found_at(rec, b, c);
            }
        } else if (t == kHashTagEmpty) {
            return nullptr;
        }
        step++;
        b = (b + step) & mask;
    }
    return nullptr;
}

// Every text key but a unit-1 ASCII one: hashed by its code points, which
// for a unit-1 text with a byte of 128 or more folds through the case seam.
template <uint32_t Unit>
__attribute__((noinline)) Cell* get_text_units(const HashRecord* rec, const Cell* key, uint32_t mode,
                                               const uint8_t* p, uint32_t n) {
    uint32_t hash = hash_text_by_units(CodePoints{p, n, Unit}, false);
    return text_walk_from<Unit>(rec, key, mode, p, n, hash, hash & (rec->buckets - 1), 0);
}

// The text of a unit-1 key cell from its head: *n code points at the result.
inline const uint8_t* unit1_text(uint8_t* base, const SeriesBuf* kb, const Cell* key, uint32_t* n) {
    int64_t index = static_cast<int32_t>(key->data1);
    uint64_t start = kb->head + uint64_t(index < 0 ? 0 : index);
    *n = start < kb->tail ? static_cast<uint32_t>(kb->tail - start) : 0;
    return base + start;
}

// A stored text cell that is byte-identical to the unit-1 key text p[0, n):
// unit 1, n bytes from its head to its tail, the same bytes. `buf` is the
// buffer of the cell's node, or its bucket's copy of it once checked: a copy
// read beside the keys word lets the buffer load start with the cell's,
// where the cell's own data2 would make it wait for the cell and the node.
inline bool unit1_identical(uint8_t* base, const Cell* c, Off buf, const uint8_t* p, uint32_t n) {
    const SeriesBuf* sb = arena_at<SeriesBuf>(buf);
    // A short text from its buffer's data start ends on the next line 3
    // times in 8: fetch that line with the header, not after it.
    __builtin_prefetch(reinterpret_cast<const uint8_t*>(sb) + sizeof(SeriesBuf) - 1 + n);
    int64_t index = static_cast<int32_t>(c->data1);
    uint64_t start = sb->head + uint64_t(index < 0 ? 0 : index);
    return __builtin_expect(sb->unit() == 1 && start + n == sb->tail, 1) &&
           __builtin_expect(bytes_equal(base + start, p, n), 1);
}

// A bucket's pair (key node, its buffer) when it is the cell's node and that
// node's buffer: the checks are branches, not data dependencies, so the
// caller's loads through the copy need not wait for the cell and the node
// (the empty asm keeps the compiler from using the equal words it compared
// with instead).
inline bool key_node_checked(const Cell* c, uint64_t pair, uint32_t* node, uint32_t* buf) {
    *node = static_cast<uint32_t>(pair);
    *buf = static_cast<uint32_t>(pair >> 32);
    if (__builtin_expect(!*node || c->data2 != *node || node_word(*node) != *buf, 0)) return false;
    asm("" : "+r"(*node), "+r"(*buf));
    return true;
}

// The candidate cell c of bucket b (of the key's type), whose bucket's pair
// is out of date, is byte-identical to the key text: read through the cell,
// and then the pair is brought up to date.
__attribute__((noinline)) bool unit1_identical_repair(uint8_t* base, const Cell* c, uint32_t* nodes, uint32_t b,
                                                     const uint8_t* p, uint32_t n) {
    if (!c->data2 || !unit1_identical(base, c, node_word(c->data2), p, n)) return false;
    key_text_set(nodes + 2 * size_t(b), c);
    return true;
}

// The rest of a unit-1 ASCII key's walk, from probe `step` at bucket b on,
// once its first probe did not settle it: the hash is known already. Still
// call-free until a candidate of the key's type is not byte-identical; the
// general walk takes over from that bucket.
__attribute__((noinline)) Cell* get_text_rest(const HashRecord* rec, const Cell* key, uint32_t mode, uint32_t hash,
                                              uint32_t b, uint32_t step) {
    uint8_t* const base = g_arena_base;
    uint32_t n;
    const uint8_t* p = unit1_text(base, arena_at<SeriesBuf>(node_word(key->data2)), key, &n);
    const uint32_t nb = rec->buckets, mask = nb - 1;
    const uint8_t* tags = hashtable_record_tags(rec);
    const uint8_t* keys = tags + nb;
    uint32_t* nodes = hashtable_record_key_nodes(rec);
    const SeriesBuf* blk = arena_at<SeriesBuf>(node_word(rec->block));
    const uint8_t tag = hash_tag(hash), type = static_cast<uint8_t>(key->header);
    for (;;) {
        uint8_t t = tags[b];
        if (t == tag) {
            uint32_t k, node, buf;
            uint64_t pair;
            std::memcpy(&k, keys + 4 * size_t(b), 4);
            std::memcpy(&pair, nodes + 2 * size_t(b), 8);
            uint64_t at = blk->head + uint64_t(k) * 16;  // past the tail: never a match
            Cell* c = reinterpret_cast<Cell*>(base + at);
            if (at < blk->tail && static_cast<uint8_t>(c->header) == type) {
                if (key_node_checked(c, pair, &node, &buf) ? unit1_identical(base, c, buf, p, n)
                                               : unit1_identical_repair(base, c, nodes, b, p, n))
                    return c;
                return text_walk_from<1>(rec, key, mode, p, n, hash, b, step);
            }
        } else if (t == kHashTagEmpty) {
            return nullptr;
        }
        if (++step > mask) return nullptr;
        b = (b + step) & mask;
    }
}

// The common lookup: a unit-1 ASCII key whose first probe finds its stored
// text byte-identical or an empty bucket. Three lookups in four end there,
// so that probe is laid out straight and calls nothing (anything else goes
// on in get_text_rest): the function keeps everything in scratch registers
// and its cache misses (tag, keys word and key text pair; then the key cell,
// the node word and the stored text's buffer at once) overlap with the next
// lookup's.
inline Cell* text_first_probe(uint8_t* base, const HashRecord* rec, const Cell* key, uint32_t mode,
                              const uint8_t* p, uint32_t n) {
    const uint32_t hash = hash_tabled(p, n, kAsciiBlocks.folded);
    const uint32_t nb = rec->buckets;
    const uint8_t* tags = hashtable_record_tags(rec);
    const uint32_t b = hash & (nb - 1);
    const uint8_t t = tags[b];
    if (__builtin_expect(t == hash_tag(hash), 1)) {
        uint32_t k, node, buf;
        uint64_t pair;
        std::memcpy(&k, tags + nb + 4 * size_t(b), 4);
        std::memcpy(&pair, tags + 5 * size_t(nb) + 8 * size_t(b), 8);
        const SeriesBuf* blk = arena_at<SeriesBuf>(node_word(rec->block));
        uint64_t at = blk->head + uint64_t(k) * 16;  // past the tail: never a match
        Cell* c = reinterpret_cast<Cell*>(base + at);
        if (__builtin_expect(at < blk->tail && static_cast<uint8_t>(c->header) == static_cast<uint8_t>(key->header), 1) &&
            key_node_checked(c, pair, &node, &buf) && unit1_identical(base, c, buf, p, n))
            return c;
    } else if (t == kHashTagEmpty) {
        return nullptr;
    }
    return get_text_rest(rec, key, mode, hash, b, 0);
}


// Every text key but a unit-1 ASCII one.
__attribute__((noinline)) Cell* get_text_other(const HashRecord* rec, const Cell* key, uint32_t mode) {
    CodePoints text = code_points(key);
    if (text.unit == 2) return get_text_units<2>(rec, key, mode, text.p, text.n);
    if (text.unit == 4) return get_text_units<4>(rec, key, mode, text.p, text.n);
    return get_text_units<1>(rec, key, mode, text.p, text.n);
}

}  // namespace

// Kind-1 lookup of a string!-family key under equal? or strict-equal?, with
// current tags. The unit-1 ASCII path calls nothing but its continuations.
Cell* hashtable_get_text(const HashRecord* rec, const Cell* key, uint32_t mode) {
    uint8_t* const base = g_arena_base;
    if (Off kn = key->data2) {
        const SeriesBuf* kb = arena_at<SeriesBuf>(node_word(kn));
        if (kb->unit() == 1) {  // the common case, read as code_points reads it
            uint32_t n;
            const uint8_t* p = unit1_text(base, kb, key, &n);
            if (__builtin_expect(all_ascii(p, n), 1)) return text_first_probe(base, rec, key, mode, p, n);
        }
    }
    return get_text_other(rec, key, mode);
}

}  // namespace kel
