// PARSE matching: literals at the input head, datatype tests, the fast
// repetition and search paths, and the captures and edits of the input
// (copy, set, keep, collect, remove, insert, change).
//
// Text input is read unit by unit (1, 2 or 4 bytes a code point) straight
// from its buffer; nothing here allocates while it holds a buffer pointer.
// Case-insensitive comparison folds both code points to upper case, as
// string comparison does.
#include <algorithm>
#include <cstring>

#include "runtime/eval/actions.h"
#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/word.h"
#include "runtime/core/error.h"
#include "runtime/parse/parse_internal.h"
#include "runtime/eval/typecheck.h"

namespace kel {
int32_t (*g_parse_scan_binary)(const Cell* input, uint32_t length, uint32_t* consumed) = nullptr;
}  // namespace kel

namespace kel::parse {

namespace {

// A text input's units from its first unit; valid until the next allocation.
struct Text {
    const uint8_t* p;
    uint32_t unit;
    uint32_t at(uint32_t i) const { return string_unit_at(p, unit, i); }
};
// Read after the matcher dealt with a gap (Run::gap_ahead).
Text text_of(const Cell* s) {
    const SeriesBuf* b = node_buffer_as_is(s->data2);
    return {b->head_ptr(), b->unit()};
}

// A bitset's bits: most significant first in each byte; a code point past
// the bits answers with the complement flag.
struct Bits {
    const uint8_t* p;
    uint64_t count;
    bool complement;
    bool has(uint32_t cp) const { return cp < count ? (p[cp >> 3] & (0x80u >> (cp & 7))) != 0 : complement; }
};
Bits bits_of(const Cell* bitset) {
    const SeriesBuf* b = node_buffer_as_is(bitset->data2);  // a bitset is never walked
    return {b->head_ptr(), uint64_t(b->used_bytes()) * 8, (b->flags & SERIES_COMPLEMENT) != 0};
}

inline bool text_literal(uint32_t t) { return type_string_family(t); }

// Characters of a text literal from its head.
uint32_t literal_length(const Cell* lit) { return string_length(lit); }

// On binary input: text (as its UTF-8 bytes) and binary! literals match
// bytes, and characters compare exactly.
inline bool byte_literal(uint32_t t) { return t == TYPE_BINARY || type_string_family(t); }
uint32_t byte_length(const Cell* lit) {
    return lit->is(TYPE_BINARY) ? binary_length(lit) : uint32_t(string_to_utf8(lit).size());
}

// Bytes of unit-1 text that fold to the same character as `c` (a Latin-1
// character): the character, its other case, and any other Latin-1
// character whose upper case is one of them (sharp s folds to S, so s, S
// and sharp s make one class).
struct ByteSet {
    uint64_t w[4] = {};
    void add(uint8_t x) { w[x >> 6] |= uint64_t(1) << (x & 63); }
    bool has(uint8_t x) const { return (w[x >> 6] >> (x & 63)) & 1; }
};
ByteSet fold_bytes(uint32_t c) {
    // The classes of all 256 bytes, made once the case maps are ready.
    static ByteSet classes[256];
    static bool ready = false;
    if (!ready) {
        for (uint32_t x = 0; x < 256; x++) {
            uint32_t f = string_fold_char(x);
            for (uint32_t y = 0; y < 256; y++)
                if (string_fold_char(y) == f) classes[x].add(static_cast<uint8_t>(y));
        }
        ready = true;
    }
    return classes[c & 0xFF];
}

}  // namespace

// ---- reading past a gap --------------------------------------------------------------------

void InputShift::shift() {
    Run& r = r_;
    if (r.gap_shift || r.in_block()) return;
    uint32_t width = series_gap_expose(r.input.data2, r.input.data1);
    hidden_.emplace(r.input.data2);
    if (!width) return;
    width_ = width;
    r.input.data1 += width;
    r.limit += width;
    r.gap_shift = width;
}

void InputShift::unshift() {
    r_.input.data1 -= width_;
    r_.limit -= width_;
    r_.gap_shift = 0;
}

const Cell* Run::shifted_literal(const Cell* lit, Cell* scratch) const {
    if (!type_series(lit->type()) || lit->data2 != input.data2) return lit;
    *scratch = *lit;
    // The gap moves before the literal's position; its width, and so every
    // shifted position, stays as it is.
    series_gap_expose(input.data2, scratch->data1);
    scratch->data1 += gap_shift;
    return scratch;
}

// ---- single matches ------------------------------------------------------------------------

// The matchers' road past a gap (out of line: it keeps their frames small).
__attribute__((noinline)) int32_t Run::match_literal_past_gap(const Cell* lit) {
    InputShift shift(*this);
    Cell own;
    return match_literal(own_literal(lit, &own));
}
__attribute__((noinline)) bool Run::match_type_past_gap(const Cell* type) {
    InputShift shift(*this);
    return match_type(type);
}
__attribute__((noinline)) void Run::repeat_literal_past_gap(const Cell* lit, int32_t min, int32_t max) {
    InputShift shift(*this);
    Cell own;
    repeat_literal(own_literal(lit, &own), min, max);
}
__attribute__((noinline)) void Run::search_literal_past_gap(const Cell* lit, bool thru) {
    InputShift shift(*this);
    Cell own;
    search_literal(own_literal(lit, &own), thru);
}

int32_t Run::match_literal(const Cell* lit) {
    if (gap_ahead()) [[unlikely]] return match_literal_past_gap(lit);
    uint32_t h = head(), end = in_end();
    uint32_t t = lit->type();
    if (in_block()) {
        if (h >= end) return -1;
        Cell el = *input_cell(h);
        int32_t op = mode;
        if (t == TYPE_LIT_WORD || t == TYPE_LIT_PATH) op = mode == COMP_STRICT_EQUAL ? COMP_FIND_WORD : COMP_FIND_WORD_CASE;
        return actions_compare_values(lit, &el, op) == 0 ? 1 : -1;
    }
    if (input.is(TYPE_BINARY)) return match_byte_literal(lit, h, end);
    if (h >= end) {
        bool empty_text = (t == TYPE_STRING || t == TYPE_FILE || t == TYPE_URL) && literal_length(lit) == 0;
        return empty_text ? 0 : -1;
    }
    Text text = text_of(&input);
    switch (t) {
    case TYPE_CHAR: {
        uint32_t c = text.at(h), want = lit->data2;
        if (c == want) return 1;
        return mode != COMP_STRICT_EQUAL && string_fold_char(c) == string_fold_char(want) ? 1 : -1;
    }
    case TYPE_BITSET: return bits_of(lit).has(text.at(h)) ? 1 : -1;
    default:
        if (!text_literal(t)) return -1;
        uint32_t need = literal_length(lit) + (t == TYPE_TAG ? 2 : 0);
        if (need > end - h) return -1;
        return string_match_at_head(&input, lit, mode) ? static_cast<int32_t>(need) : -1;
    }
}

int32_t Run::match_byte_literal(const Cell* lit, uint32_t h, uint32_t end) {
    uint32_t t = lit->type();
    if (t == TYPE_CHAR) return h < end && node_buffer(input.data2)->head_ptr()[h] == lit->data2 ? 1 : -1;
    if (t == TYPE_BITSET) return h < end && binary_byte_in_bitset_q(&input, lit) ? 1 : -1;
    if (!byte_literal(t)) return -1;
    uint32_t need = byte_length(lit);
    if (need > (end > h ? end - h : 0)) return -1;
    return binary_match_value(&input, lit, mode) ? static_cast<int32_t>(need) : -1;
}

bool Run::match_type(const Cell* type) {
    if (gap_ahead()) [[unlikely]] return match_type_past_gap(type);
    bool bytes = input.is(TYPE_BINARY);
    if (!in_block() && !(bytes && g_parse_scan_binary)) error_raise(ErrCat::Script, "parse-unsupported");
    if (at_end()) return false;
    uint32_t t, advance = 1;
    if (bytes) {
        int32_t scanned = g_parse_scan_binary(&input, in_end() - head(), &advance);
        if (scanned <= 0 || scanned == TYPE_ERROR || advance == 0) return false;
        t = uint32_t(scanned);
    } else {
        t = input_cell(head())->type();
    }
    bool ok = type->is(TYPE_DATATYPE) ? type->data1 == t : typeset_has(type, t);
    if (ok) input.data1 += advance;
    return ok;
}

// ---- fast paths ----------------------------------------------------------------------------

void Run::repeat_skip(int32_t min, int32_t max) {
    uint32_t h = head(), end = in_end();
    uint32_t n = end > h ? end - h : 0;
    if (max >= 0 && n > uint32_t(max)) n = uint32_t(max);
    match = n >= uint32_t(min);
    if (match) input.data1 = h + n;
}

void Run::repeat_literal(const Cell* lit, int32_t min, int32_t max) {
    if (gap_ahead()) [[unlikely]] return repeat_literal_past_gap(lit, min, max);
    uint32_t h = head(), end = in_end();
    uint32_t room = end > h ? end - h : 0;
    uint32_t most = max < 0 ? room : std::min<uint32_t>(room, uint32_t(max));
    uint32_t count = 0, advance = 0;
    uint32_t t = lit->type();
    if (in_block()) {
        int32_t op = mode;
        if (t == TYPE_LIT_WORD || t == TYPE_LIT_PATH) op = mode == COMP_STRICT_EQUAL ? COMP_FIND_WORD : COMP_FIND_WORD_CASE;
        for (; count < most; count++) {
            Cell el = *input_cell(h + count);
            if (actions_compare_values(lit, &el, op) != 0) break;
        }
        advance = count;
    } else if (input.is(TYPE_BINARY) && t != TYPE_BITSET) {
        uint32_t need = t == TYPE_CHAR ? 1 : byte_literal(t) ? byte_length(lit) : 0;
        if (need == 0 && byte_literal(t)) {
            match = true;  // an empty literal matches without moving
            return;
        }
        uint32_t limit_count = max < 0 ? UINT32_MAX : uint32_t(max);
        uint32_t saved = input.data1;
        while (need && count < limit_count && advance + need <= room) {
            input.data1 = h + advance;
            if (match_byte_literal(lit, input.data1, end) < 0) break;
            advance += need;
            count++;
        }
        input.data1 = saved;
    } else if (t == TYPE_CHAR) {
        Text text = text_of(&input);
        uint32_t c = lit->data2;
        if (text.unit == 1 && c <= 0xFF) {
            const uint8_t* p = text.p + h;
            if (mode == COMP_STRICT_EQUAL) {
                while (count < most && p[count] == c) count++;
            } else {
                ByteSet bytes = fold_bytes(c);
                while (count < most && bytes.has(p[count])) count++;
            }
        } else {
            uint32_t f = string_fold_char(c);
            for (; count < most; count++) {
                uint32_t x = text.at(h + count);
                if (x != c && (mode == COMP_STRICT_EQUAL || string_fold_char(x) != f)) break;
            }
        }
        advance = count;
    } else if (t == TYPE_BITSET) {
        Text text = text_of(&input);
        Bits bits = bits_of(lit);
        if (text.unit == 1) {
            const uint8_t* p = text.p + h;
            while (count < most && bits.has(p[count])) count++;
        } else {
            while (count < most && bits.has(text.at(h + count))) count++;
        }
        advance = count;
    } else if (text_literal(t)) {
        uint32_t need = literal_length(lit) + (t == TYPE_TAG ? 2 : 0);
        if (need == 0) {
            // An empty literal matches without moving: as often as wanted.
            match = true;
            return;
        }
        uint32_t limit_count = max < 0 ? UINT32_MAX : uint32_t(max);
        uint32_t saved = input.data1;
        while (count < limit_count && advance + need <= room) {
            input.data1 = h + advance;
            if (!string_match_at_head(&input, lit, mode)) break;
            advance += need;
            count++;
        }
        input.data1 = saved;
    }
    match = count >= uint32_t(min);
    if (match) input.data1 = h + advance;
}

bool Run::searchable(const Cell* lit) const {
    uint32_t t = lit->type();
    return in_block() || t == TYPE_CHAR || t == TYPE_BITSET || text_literal(t) || (input.is(TYPE_BINARY) && byte_literal(t));
}

void Run::search_literal(const Cell* lit, bool thru) {
    if (gap_ahead()) [[unlikely]] return search_literal_past_gap(lit, thru);
    uint32_t h = head(), end = in_end();
    uint32_t t = lit->type();
    uint32_t found = UINT32_MAX, len = 1;
    if (in_block()) {
        int32_t op = mode;
        if (t == TYPE_LIT_WORD || t == TYPE_LIT_PATH) op = mode == COMP_STRICT_EQUAL ? COMP_FIND_WORD : COMP_FIND_WORD_CASE;
        for (uint32_t i = h; i < end; i++) {
            Cell el = *input_cell(i);
            if (actions_compare_values(lit, &el, op) == 0) {
                found = i;
                break;
            }
        }
    } else if (input.is(TYPE_BINARY) && (t == TYPE_CHAR || byte_literal(t))) {
        len = t == TYPE_CHAR ? 1 : byte_length(lit);
        if (len == 0) {
            found = h;
        } else if (end > h) {
            temp = input;
            Cell part{TYPE_INTEGER, 0, end - h, 0};
            FindArgs args;
            args.part = &part;
            args.case_ = true;
            string_find(&temp, const_cast<Cell*>(lit), args);
            if (temp.is(TYPE_BINARY)) found = temp.data1;
        }
    } else if (t == TYPE_CHAR) {
        Text text = text_of(&input);
        uint32_t c = lit->data2;
        if (text.unit == 1 && c <= 0xFF) {
            const uint8_t* p = text.p;
            if (mode == COMP_STRICT_EQUAL) {
                if (end > h) {
                    const void* at = std::memchr(p + h, int(c), end - h);
                    if (at) found = static_cast<uint32_t>(static_cast<const uint8_t*>(at) - p);
                }
            } else {
                ByteSet bytes = fold_bytes(c);
                for (uint32_t i = h; i < end; i++)
                    if (bytes.has(p[i])) {
                        found = i;
                        break;
                    }
            }
        } else {
            uint32_t f = string_fold_char(c);
            for (uint32_t i = h; i < end; i++) {
                uint32_t x = text.at(i);
                if (x == c || (mode != COMP_STRICT_EQUAL && string_fold_char(x) == f)) {
                    found = i;
                    break;
                }
            }
        }
    } else if (t == TYPE_BITSET) {
        Text text = text_of(&input);
        Bits bits = bits_of(lit);
        for (uint32_t i = h; i < end; i++)
            if (bits.has(text.at(i))) {
                found = i;
                break;
            }
    } else if (text_literal(t)) {
        len = literal_length(lit) + (t == TYPE_TAG ? 2 : 0);
        if (len == 0) {
            found = h;
        } else if (t == TYPE_TAG) {
            uint32_t saved = input.data1;
            for (uint32_t i = h; i + len <= end; i++) {
                input.data1 = i;
                if (string_match_at_head(&input, lit, mode)) {
                    found = i;
                    break;
                }
            }
            input.data1 = saved;
        } else if (end > h) {
            temp = input;
            Cell part{TYPE_INTEGER, 0, end - h, 0};
            FindArgs args;
            args.part = &part;
            args.case_ = mode == COMP_STRICT_EQUAL;
            string_find(&temp, const_cast<Cell*>(lit), args);
            if (type_string_family(temp.type())) found = temp.data1;
        }
    } else {
        error_raise(ErrCat::Script, "parse-rule", lit);
    }
    match = found != UINT32_MAX;
    if (match) input.data1 = thru ? found + len : found;
}

// ---- captures -----------------------------------------------------------------------------

void Run::copy_part(uint32_t start, uint32_t end, Cell* out) {
    uint32_t total = in_total();
    start = std::min(start, total);
    end = std::min(std::max(end, start), total);
    series_copy_range(&input, static_cast<int32_t>(start), static_cast<int32_t>(end - start), out, input.type());
}

void Run::first_element(uint32_t start, uint32_t end, Cell* out) {
    if (end <= start || start >= in_total()) {
        cell_set(out, TYPE_NONE);
        return;
    }
    series_element_get(&input, static_cast<int32_t>(start), out);
    cell_clear_newline(out);
}

int32_t Run::innermost_collect(uint32_t below) const {
    for (uint32_t i = below; i-- > base;)
        if (g_rule_stack[i].kind == K_COLLECT) return static_cast<int32_t>(i);
    return -1;
}

void Run::keep_part(uint32_t start, uint32_t end, bool pick) {
    int32_t into = innermost_collect(static_cast<uint32_t>(g_rule_stack.size()));
    if (into < 0) return;
    uint32_t total = in_total();
    end = std::min(end, total);
    if (end <= start) {
        if (pick) return;
        cell_set(&value, TYPE_NONE);
        collect_add(uint32_t(into), &value, false);
        return;
    }
    if (end - start == 1 || pick) {
        for (uint32_t i = start; i < end && i < in_total(); i++) {
            first_element(i, i + 1, &value);
            collect_add(uint32_t(into), &value, false);
        }
        return;
    }
    copy_part(start, end, &value);
    collect_add(uint32_t(into), &value, false);
}

void Run::collect_add(uint32_t index, Cell* v, bool splice) {
    uint32_t mode_bits = g_rule_stack[index].flags & F_COLLECT_MASK;
    temp2 = g_rule_stack[index].aux;
    if (mode_bits == F_COLLECT_PLAIN || mode_bits == F_COLLECT_SET) {
        if (splice) block_append_all(&temp2, v);
        else block_append_value(&temp2, v);
        return;
    }
    // into / after: insert at the target's insertion point, which moves on.
    // Through a gap there, the values kept move what follows them once, when
    // the gap closes (a reader of the target, the collect's end, the run's
    // end), not once each.
    uint32_t at = std::min(temp2.data1, series_gap_units(temp2.data2)), n;
    if (gap_edits_target(&temp2) && series_gap_replace(&temp2, at, 0, v, !splice, false, &n, &scratch)) temp2.data1 = at + n;
    else action_fn<ACT_INSERT>(temp2.type())(&temp2, v, -1, !splice, 1, false);
    if (index < g_rule_stack.size()) g_rule_stack[index].aux = temp2;
}

void Run::collect_target(const Cell* word, Cell* out) {
    Cell w = *word;
    const Cell* v = word_get_any(&w);
    uint32_t t = v->type();
    bool fits = type_block_family(t) || (type_string_family(t) && !in_block()) ||
                (t == TYPE_BINARY && input.is(TYPE_BINARY));
    if (!fits) error_raise(ErrCat::Script, "parse-into-type");
    // Any input this run is inside counts: `into` returns to it later.
    bool is_input = v->data2 == input.data2;
    for (uint32_t i = input_base; i < g_input_stack.size() && !is_input; i++)
        is_input = g_input_stack[i].input.data2 == v->data2;
    if (is_input) error_raise(ErrCat::Script, "parse-into-bad");
    *out = *v;
    uint32_t total;
    {
        const SeriesBuf* b = node_buffer(out->data2);
        total = b->used_bytes() >> unit_shift(b->unit());
    }
    if (out->data1 > total) out->data1 = total;
}

// ---- edits --------------------------------------------------------------------------------

void Run::remove_part(uint32_t start, uint32_t end) {
    uint32_t total = in_total();
    start = std::min(start, total);
    end = std::min(end, total);
    if (end <= start) return;
    if (gap_edits()) {
        series_gap_remove(input.data2, start, end - start);
        series_gap_edited(&input);
        edited(start, end, 0);
        return;
    }
    temp = input;
    temp.data1 = start;
    Cell part{TYPE_INTEGER, 0, end - start, 0};
    action_fn<ACT_REMOVE>(temp.type())(&temp, &part, nullptr);
    edited(start, end, 0);
}

uint32_t Run::insert_at(uint32_t at, Cell* v, bool only) {
    uint32_t before = in_total();
    if (uint32_t n; gap_replace(std::min(at, before), 0, v, only, false, &n)) {
        edited(std::min(at, before), std::min(at, before), n);
        return n;
    }
    temp = input;
    temp.data1 = std::min(at, before);
    action_fn<ACT_INSERT>(temp.type())(&temp, v, -1, only, 1, false);
    uint32_t after = in_total();
    uint32_t n = after > before ? after - before : 0;
    edited(std::min(at, before), std::min(at, before), n);
    return n;
}

uint32_t Run::change_part(uint32_t start, uint32_t end, Cell* v, bool only) {
    uint32_t total = in_total();
    start = std::min(start, total);
    end = std::min(std::max(end, start), total);
    if (uint32_t n; gap_replace(start, end - start, v, only, true, &n)) {
        edited(start, end, n);
        return start + n;
    }
    temp = input;
    temp.data1 = start;
    action_fn<ACT_CHANGE>(temp.type())(&temp, v, static_cast<int32_t>(end - start), only, 1);
    uint32_t after = std::min(temp.data1, in_total());
    edited(start, end, after > start ? after - start : 0);
    return after;
}

bool Run::gap_edits() const {
    if (!series_gap_allowed(&input)) return false;
    // The rules are read as they are once entered: an input that is also a
    // rule block in use is edited in place, as the rules then change.
    if (rules.data2 == input.data2) return false;
    for (uint32_t i = base; i < g_rule_stack.size(); i++) {
        const Entry& e = g_rule_stack[i];
        if (e.kind == K_BLOCK && (e.aux.data2 == input.data2 || e.word.data2 == input.data2)) return false;
    }
    return true;
}

bool Run::gap_edits_target(const Cell* target) const {
    if (!series_gap_allowed(target) || rules.data2 == target->data2) return false;
    for (uint32_t i = base; i < g_rule_stack.size(); i++) {
        const Entry& e = g_rule_stack[i];
        if (e.kind == K_BLOCK && (e.aux.data2 == target->data2 || e.word.data2 == target->data2)) return false;
    }
    return true;
}

bool Run::gap_replace(uint32_t at, uint32_t replaced, Cell* v, bool only, bool change, uint32_t* inserted) {
    return gap_edits() && series_gap_replace(&input, at, replaced, v, only, change, inserted, &scratch);
}

void Run::close_gaps() {
    series_gap_close(input.data2);
    for (uint32_t i = input_base; i < g_input_stack.size(); i++) series_gap_close(g_input_stack[i].input.data2);
    for (uint32_t i = base; i < g_rule_stack.size(); i++) {
        const Entry& e = g_rule_stack[i];
        if (e.kind == K_COLLECT && is_collect_target(e.flags)) series_gap_close(e.aux.data2);
    }
}

// The limit of /part counts units of the input as it was given: an edit
// before it moves it by what the edit added or took away, so the part the
// limit covers stays the same stretch of the input. A limit inside the
// replaced span ends with what replaced it.
void Run::edited(uint32_t start, uint32_t end, uint32_t inserted) {
    if (!has_limit || limit <= int64_t(start)) return;
    if (limit >= int64_t(end)) limit += int64_t(inserted) - int64_t(end - start);
    else limit = int64_t(start) + std::min<int64_t>(limit - start, inserted);
}

}  // namespace kel::parse
