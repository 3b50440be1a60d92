// Fuzz target for the hash-table engine. One run of two:
//  - map! tables of integer and text keys (string! and file!, every width,
//    letter-case variants, non-ASCII characters, texts that start past their
//    buffer's data) indexed while the table grows: every lookup under
//    equal? and strict-equal?, and every walk over the keys equal? to a key,
//    must agree with a plain model of the keys stored so far;
//  - map! and hash! tables of the keys hashed on a grid (dates across zones
//    and time flags and near the grid's lines, money with and without a
//    currency, floats, percents and times a few units apart, NaNs, pairs and
//    the points they equal, points with NaN coordinates), with the
//    datatypes' own comparisons and hashes: every answer must be the one a
//    scan of the stored keys gives, the first of several.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "runtime/core/hashtable.h"
#include "runtime/core/memory.h"
#include "runtime/datatypes/date.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/key_hashes.h"
#include "runtime/datatypes/money.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/point.h"
#include "tests/fuzz/fuzz_gen.h"

using namespace kel;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// Case folding as the engine's seam gives it here: two non-ASCII pairs, so
// that the paths through the seam see letters that fold and ones that don't.
uint32_t seam_upper(uint32_t c) { return c == 0xE9 ? 0xC9 : c == 0x3B1 ? 0x391 : c; }
uint32_t fold(uint32_t c) { return c < 128 ? (c - 'a' < 26u ? c - 32 : c) : seam_upper(c); }

struct Key {
    uint32_t type = TYPE_INTEGER;
    int32_t value = 0;
    std::u32string text;
    uint32_t unit = 1;
    uint32_t skip = 0;  // characters before the text's head

    // Identity under strict-equal?, and under equal? (folded text).
    std::pair<uint32_t, std::u32string> strict() const {
        if (type == TYPE_INTEGER) return {type, std::u32string(1, static_cast<char32_t>(value))};
        return {type, text};
    }
    std::pair<uint32_t, std::u32string> loose() const {
        auto k = strict();
        if (type != TYPE_INTEGER)
            for (char32_t& c : k.second) c = static_cast<char32_t>(fold(c));
        return k;
    }
};

const char32_t kAlphabet[] = {U'a', U'A', U'b', U'B', U'z', U'0', U'_', 0xE9, 0xC9, 0x3B1, 0x391, 0x1F600};

uint32_t unit_for(const std::u32string& text, fuzz::Gen& g) {
    uint32_t need = 1;
    for (char32_t c : text) need = std::max(need, c > 0xFFFF ? 4u : c > 0xFF ? 2u : 1u);
    uint32_t wide = g.pick(4) == 0 ? (g.pick(2) ? 2u : 4u) : 1u;  // sometimes wider than the text needs
    return std::max(need, wide);
}

Key make_key(fuzz::Gen& g) {
    Key k;
    uint32_t what = g.pick(8);
    if (what < 3) {
        if (what == 0) {
            k.value = static_cast<int32_t>(g.pick_wide(64)) - 32;
        } else {
            uint32_t v = g.byte() << 24 | g.byte() << 16 | g.byte() << 8 | g.byte();
            k.value = static_cast<int32_t>(v);
        }
        return k;
    }
    k.type = what == 7 ? TYPE_FILE : TYPE_STRING;
    uint32_t n = g.pick(what == 3 ? 3 : 24);
    for (uint32_t i = 0; i < n; i++) k.text += kAlphabet[g.pick(what >= 5 ? 12 : 7)];
    k.unit = unit_for(k.text, g);
    k.skip = g.pick(4) == 0 ? g.pick(3) : 0;
    return k;
}

// A stored key again, as a lookup would bring it: the same text or another
// letter case of it, at some width.
Key variant_of(const Key& stored, fuzz::Gen& g) {
    Key k = stored;
    if (k.type == TYPE_INTEGER) return k;
    if (g.pick(2))
        for (char32_t& c : k.text) {
            if (!g.pick(3)) continue;
            if (c < 128 && fold(c) != c) c = static_cast<char32_t>(fold(c));
            else if (c >= 'A' && c <= 'Z') c = c + 32;
            else if (c == 0xE9 || c == 0x3B1) c = static_cast<char32_t>(seam_upper(c));
        }
    k.unit = unit_for(k.text, g);
    k.skip = g.pick(3) ? 0 : 1;
    return k;
}

Cell cell_of(const Key& k) {
    if (k.type == TYPE_INTEGER) return Cell{TYPE_INTEGER, 0, static_cast<uint32_t>(k.value), 0};
    uint32_t n = static_cast<uint32_t>(k.text.size()) + k.skip;
    Off node = alloc_string(n, k.unit);
    SeriesBuf* b = node_buffer_raw(node);
    for (uint32_t i = 0; i < n; i++) {
        uint32_t c = i < k.skip ? uint32_t('#') : uint32_t(k.text[i - k.skip]);
        std::memcpy(b->data() + size_t(i) * k.unit, &c, k.unit);  // little-endian low bytes
    }
    b->tail = b->head + n * k.unit;
    return Cell{k.type, k.skip, node, 0};
}

Cell* cell_at(Off block, uint32_t i) { return reinterpret_cast<Cell*>(node_buffer_raw(block)->head_ptr()) + i; }

uint32_t append(Off block, const Cell& c) {
    SeriesBuf* b = node_buffer_raw(block);
    if (b->tail + 16 > b->data_end()) b = series_expand(b, 0);
    std::memcpy(b->tail_ptr(), &c, 16);
    b->tail += 16;
    return b->used_bytes() / 16 - 1;
}

uint32_t index_in(Off block, const Cell* c) {
    return c ? static_cast<uint32_t>(c - cell_at(block, 0)) : 0xFFFFFFFFu;
}

void run(fuzz::Gen& g) {
    Off block = alloc_cells(4);
    Cell bc{TYPE_BLOCK, 0, block, 0};
    Off table = hashtable_make(g.pick(8), &bc, HASH_KIND_MAP, 0);
    std::vector<Key> stored;  // the keys in the order they were indexed
    std::vector<uint32_t> at;  // and the cell of each
    std::map<std::pair<uint32_t, std::u32string>, uint32_t> by_strict;
    std::map<std::pair<uint32_t, std::u32string>, std::set<uint32_t>> by_loose;

    for (uint32_t steps = 0; g.more() && steps < 4000; steps++) {
        uint32_t op = g.pick(10);
        if (op < 4) {  // index a new pair
            Key k = make_key(g);
            uint32_t i = append(block, cell_of(k));
            append(block, Cell{TYPE_INTEGER, 0, i, 0});
            Cell* got = hashtable_put(table, cell_at(block, i));
            auto known = by_strict.find(k.strict());
            if (known != by_strict.end()) {
                check(index_in(block, got) == known->second);
            } else {
                check(index_in(block, got) == i);
                by_strict[k.strict()] = i;
                by_loose[k.loose()].insert(i);
                stored.push_back(k);
                at.push_back(i);
            }
            check(hashtable_record(table)->entries == by_strict.size());
            continue;
        }
        Key k = op < 7 || stored.empty() ? make_key(g) : variant_of(stored[g.pick_wide(uint32_t(stored.size()))], g);
        Cell key = cell_of(k);
        bool strict = g.pick(2);
        Cell* got = hashtable_get(table, &key, 0, 1, strict ? HASH_STRICT : HASH_EQUAL);
        if (strict) {
            auto known = by_strict.find(k.strict());
            check(index_in(block, got) == (known == by_strict.end() ? 0xFFFFFFFFu : known->second));
        } else {
            auto known = by_loose.find(k.loose());
            if (known == by_loose.end()) {
                check(got == nullptr);
            } else {
                check(got && known->second.count(index_in(block, got)));
            }
        }
        if (op == 9) {  // every key equal? to this one, each once
            std::set<uint32_t> seen;
            HashCursor cursor;
            for (uint32_t n = 0; Cell* c = hashtable_get_from(table, &key, &cursor); n++) {
                check(n <= by_strict.size());
                check(seen.insert(index_in(block, c)).second);
            }
            auto known = by_loose.find(k.loose());
            check(seen == (known == by_loose.end() ? std::set<uint32_t>{} : known->second));
        }
    }
    // Every stored key is still found, exactly and by its own cell.
    for (size_t n = 0; n < stored.size(); n++) {
        Cell key = cell_of(stored[n]);
        check(index_in(block, hashtable_get(table, &key, 0, 1, HASH_STRICT)) == at[n]);
        check(index_in(block, hashtable_get(table, cell_at(block, at[n]), 0, 1, HASH_STRICT)) == at[n]);
    }
}

// ---- keys hashed on a grid ------------------------------------------------

// The comparison a table's key test asks, as the datatypes answer it.
int32_t compare_keys(const Cell* key, const Cell* stored, uint32_t op) {
    int32_t o = static_cast<int32_t>(op);
    switch (key->type()) {
    case TYPE_DATE: return date_compare(key, stored, o);
    case TYPE_MONEY: return money_compare(key, stored, o);
    case TYPE_PAIR: return pair_compare(key, stored, o);
    case TYPE_POINT2D:
    case TYPE_POINT3D: return point_compare(key, stored, o);
    default: return float_compare(key, stored, o);
    }
}
bool grid_key_test(const Cell* stored, const Cell* key, uint32_t op, bool) {
    return compare_keys(key, stored, key_test_operator(key, op)) == 0;
}

// A double [units] representable values from [d].
double nudged(double d, int32_t units) {
    for (; units > 0; units--) d = std::nextafter(d, 1e308);
    for (; units < 0; units++) d = std::nextafter(d, -1e308);
    return d;
}

Cell float_key(fuzz::Gen& g, uint32_t type) {
    static const double kBases[] = {0.0, -0.0, 1.0, 0.3, 0.1 + 0.2, 1e-17, -1e-17, 1e300, 0.5, 255.0, 3600.0, 86399.5};
    Cell c{type, 0, 0, 0};
    if (g.pick(16) == 0) {
        cell_put_float(&c, g.pick(2) ? NAN : -NAN);
        return c;
    }
    double d = nudged(kBases[g.pick(12)], int32_t(g.pick(25)) - 12);
    if (g.pick(4) == 0) d += (int32_t(g.pick(9)) - 4) * 0x1p-54;  // within the absolute bound of 0
    cell_put_float(&c, d);
    return c;
}

Cell date_key(fuzz::Gen& g) {
    int64_t day = date_days_of(2000, 1, 1) + g.pick(3);
    Cell c{TYPE_DATE, 0, 0, 0};
    if (g.pick(4) == 0) return *date_set_cell(&c, date_from_days(day, 0, false), 0.0);
    uint32_t zone = date_zone_bits(int32_t(g.pick(4)), int32_t(g.pick(4)) * 15, g.pick(2));
    static const double kLocal[] = {0.0, 0.5, 1.5, 3600.0, 86399.5, 43200.25};
    double local = nudged(kLocal[g.pick(6)], int32_t(g.pick(9)) - 4);
    if (local < 0) local = 0;
    int64_t g_day = date_normalize_time(day, local, zone);
    return *date_set_cell(&c, date_from_days(g_day, zone, true), local - date_zone_seconds(zone));
}

Cell money_key(fuzz::Gen& g) {
    Cell c;
    money_set_cell(&c, money_from_int32(int32_t(g.pick(5)) - 2), int32_t(g.pick(3)));
    return c;
}

Cell coordinate_key(fuzz::Gen& g) {
    uint32_t what = g.pick(3);
    if (what == 0) return Cell{TYPE_PAIR, 0, g.pick(3), uint32_t(int32_t(g.pick(3)) - 1)};
    static const float kCoords[] = {0.0f, -0.0f, 1.0f, 2.0f, -1.0f, 16777216.0f, NAN};
    float v[3];
    for (float& x : v) {
        x = kCoords[g.pick(7)];
        if (std::isnan(x)) continue;
        for (uint32_t k = g.pick(13); k > 0; k--) x = std::nextafter(x, g.pick(2) ? 1e30f : -1e30f);
    }
    Cell c{what == 1 ? uint32_t(TYPE_POINT2D) : uint32_t(TYPE_POINT3D), 0, 0, 0};
    std::memcpy(&c.data1, v, what == 1 ? 8 : 12);
    return c;
}

Cell grid_key(fuzz::Gen& g) {
    switch (g.pick(6)) {
    case 0: return float_key(g, TYPE_FLOAT);
    case 1: return float_key(g, g.pick(2) ? TYPE_PERCENT : TYPE_TIME);
    case 2: case 3: return date_key(g);
    case 4: return money_key(g);
    default: return coordinate_key(g);
    }
}

// A map! of grid keys: each put finds a strictly equal key when there is one,
// and each lookup answers with the first key in the block of the key's type
// that the scan calls equal, or nothing when there is none; a walk over the
// keys equal? to a key meets each such key once.
void run_grid_map(fuzz::Gen& g) {
    Off block = alloc_cells(4);
    Cell bc{TYPE_BLOCK, 0, block, 0};
    Off table = hashtable_make(g.pick(8), &bc, HASH_KIND_MAP, 0);
    std::vector<uint32_t> keys;  // cells of the distinct keys
    auto matches = [&](const Cell& key, uint32_t mode) {
        std::set<uint32_t> found;
        for (uint32_t i : keys) {
            const Cell* s = cell_at(block, i);
            if (s->type() == key.type() && grid_key_test(s, &key, mode, false)) found.insert(i);
        }
        return found;
    };
    for (uint32_t steps = 0; g.more() && steps < 2000; steps++) {
        Cell key = grid_key(g);
        uint32_t op = g.pick(4);
        if (op == 0) {
            std::set<uint32_t> strict = matches(key, HASH_STRICT);
            uint32_t i = append(block, key);
            append(block, Cell{TYPE_INTEGER, 0, i, 0});
            int code;
            Cell* got = hashtable_put_key(table, cell_at(block, i), &code);
            if (code == HASH_PUT_NEW) {
                check(strict.empty());
                keys.push_back(i);
            } else {
                check(strict.count(index_in(block, got)));
            }
            continue;
        }
        uint32_t mode = op == 1 ? HASH_STRICT : HASH_EQUAL;
        std::set<uint32_t> want = matches(key, mode);
        Cell* got = hashtable_get(table, &key, 0, 1, mode);
        check(got ? index_in(block, got) == *want.begin() : want.empty());
        if (op == 3) {
            std::set<uint32_t> seen;
            HashCursor cursor;
            while (Cell* c = hashtable_get_from(table, &key, &cursor)) check(seen.insert(index_in(block, c)).second);
            check(seen == want);
        }
    }
}

// A hash! of grid keys, some appended after the table was made: each lookup
// (from a head, by a skip, first, last or before the head, under find's
// equality or strict-equal?) answers with the cell a scan of the block
// gives.
void run_grid_block(fuzz::Gen& g) {
    Off block = alloc_cells(4);
    for (uint32_t n = g.pick(12); n > 0; n--) append(block, grid_key(g));
    Cell bc{TYPE_HASH, 0, block, 0};
    Off table = hashtable_make(g.pick(8), &bc, HASH_KIND_BLOCK, 0);
    for (uint32_t steps = 0; g.more() && steps < 2000; steps++) {
        Cell key = grid_key(g);
        if (g.pick(4) == 0) {
            uint32_t i = append(block, key);
            hashtable_put(table, cell_at(block, i));
            continue;
        }
        uint32_t n = node_buffer(block)->used_bytes() / 16;
        int32_t head = int32_t(g.pick(n + 1)), skip = int32_t(g.pick(3)) + 1;
        uint32_t order = g.pick(3);  // first at or after the head, last there, last before it
        uint32_t mode = g.pick(2) ? HASH_FIND : HASH_STRICT;
        int64_t want = -1;
        for (int64_t i = 0; i < n; i++) {
            bool placed = order == 2 ? i < head && (head - i) % skip == 0 : i >= head && (i - head) % skip == 0;
            if (!placed || !grid_key_test(cell_at(block, uint32_t(i)), &key, mode, false)) continue;
            if (order == 0 && want >= 0) continue;
            want = i;
        }
        Cell* got = hashtable_get(table, &key, head, skip, mode, order == 1, order == 2);
        check((got ? int64_t(index_in(block, got)) : -1) == want);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    if (!memory_ready()) memory_init();
    // No collector here: everything made by a run is dropped after it.
    memory_free_all();
    node_frame_make(kNodeFrameCapacity);
    series_frame_make();
    HashSeams saved = g_hash_seams;
    g_hash_seams = HashSeams{};
    g_hash_seams.upper_case = seam_upper;
    fuzz::Gen g{data, size};
    switch (g.pick(4)) {
    case 0:
        key_hashes_init();
        g_hash_seams.key_test = grid_key_test;
        if (g.pick(2)) run_grid_map(g);
        else run_grid_block(g);
        break;
    default: run(g); break;
    }
    g_hash_seams = saved;
    return 0;
}
