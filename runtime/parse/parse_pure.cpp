// The pure matcher: most rules of real grammars only read the input
// (literals, charsets, sub-blocks with alternatives, repetitions, `to` and
// `thru`, `not`, `ahead`, `end`, `skip`). Such a rule has no effect but the
// position it leaves the input at, so it is matched here by plain recursion
// over its cells, without the entries, states and events of the engine.
//
// Whatever has an effect or may raise an error (a paren, a set-word, a
// capture, an edit, `break`, `case`, a word without value, a keyword last
// in its block...) makes the matcher give up (P_BAIL) before anything has
// happened: the engine then runs the same rule from the same input itself,
// with its errors and stack limit. So the matcher may give up wherever it
// likes; it must only never answer otherwise than the engine. Each function
// below mirrors the engine's handling of its construct, including where the
// input is left after a failure and where the rule position ends.
//
// Nothing here runs Kel code. A literal comparison might allocate, so rule
// cells are read through their node at each access (`Rules`), and values
// are copied into the run's rooted cells before use.
//
// Blocks that needed the engine are remembered (`hint_impure`), so that an
// impure grammar is not tried again on every visit.
#include <algorithm>

#include "runtime/datatypes/context.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/exits.h"
#include "runtime/parse/parse_internal.h"

namespace kel::parse {

Off g_impure[kImpureSlots];

namespace {

// Deeper than this the engine takes over (its own limit raises
// `parse-stack`; this one keeps the machine stack small).
constexpr uint32_t kPureDepth = 200;

constexpr uint32_t kNotPure = UINT32_MAX;  // pure_literal: reading the rule would raise


// A word's value cell as the engine's lookup finds it, or null where that
// lookup would take its slow path (which may raise or allocate).
const Cell* word_value(const Cell* word) {
    if (word->data3 == kWordUnresolved || !word->data1) return nullptr;
    const Cell* ctx = context_cell(word->data1);
    if (!ctx->data2) return nullptr;
    if (ctx->header & CONTEXT_ON_STACK) return arena_at<Cell>(ctx->data2) + word->data3;
    const SeriesBuf* values = record_buffer(ctx->data2);
    const Cell* v = buf_cells(values) + word->data3;
    return arena_off(v) < values->tail ? v : nullptr;
}

// A word's value as a rule, or null where the engine would raise
// `parse-rule` (unset!, a word!) or take the slow lookup.
const Cell* rule_word_value(const Cell* word) {
    const Cell* v = word_value(word);
    return v && !v->is(TYPE_UNSET) && !v->is(TYPE_WORD) ? v : nullptr;
}

inline Pure outcome(bool matched) { return matched ? P_MATCH : P_FAIL; }

}  // namespace

Pure Run::try_pure(uint32_t& p, PureAs as, int32_t min, int32_t max) {
    // Every caller would push an entry for the rule: on a full stack that
    // push is what raises `parse-stack`.
    if (!rule_stack_room(1)) return P_BAIL;
    uint32_t saved = input.data1;
    bool saved_match = match;
    Rules r{rules.data2, rules_tail()};
    uint32_t q = p;
    Pure m;
    switch (as) {
    case AS_RULE: m = pure_rule(r, q); break;
    case AS_REPEAT: m = pure_repeat(r, q, min, max); break;
    default: m = pure_to(r, q, as == AS_THRU); break;
    }
    if (m == P_BAIL) {
        input.data1 = saved;
        match = saved_match;
        return m;
    }
    p = q;
    return m;
}

bool Run::pure_done(uint32_t& p, PureAs as, int32_t min, int32_t max) {
    Pure m = trace || g_plain_mode ? P_BAIL : try_pure(p, as, min, max);
    if (m == P_BAIL) return false;
    match = m == P_MATCH;
    return true;
}

Pure Run::try_pure_block(const Cell* block) {
    uint32_t saved = input.data1;
    bool saved_match = match;
    Pure m = pure_block(block->data2, block->data1);
    if (m == P_BAIL) {
        input.data1 = saved;
        match = saved_match;
    }
    return m;
}

// One level deeper, or false when the engine should take over: it would
// hold at most one entry per level, and must be the one to reach its limit.
bool Run::pure_enter() {
    if (pure_depth >= kPureDepth || !rule_stack_room(pure_depth + 2)) return false;
    pure_depth++;
    return true;
}

// A sub-rule block: its alternatives in turn, each from the input where the
// block began; `|` after a matched alternative ends the block.
Pure Run::pure_block(Off node, uint32_t from) {
    if (hinted_impure(node) || !pure_enter()) return P_BAIL;
    exits_check_halt();
    (void)node_buffer(node);  // closes a gap an enclosing walk left in the rules
    Rules r{node, buffer_cells(node)};
    uint32_t start = input.data1;
    uint32_t p = from;
    Pure result = P_MATCH;
    while (p < r.tail) {
        Pure m = pure_rule(r, p);
        if (m == P_MATCH) continue;
        if (m == P_BAIL) {
            hint_impure(node);  // and every block around it, as the bail returns through them
            result = P_BAIL;
            break;
        }
        input.data1 = start;
        p = next_alternative(r.at(0), p, r.tail);
        if (!p) {
            result = P_FAIL;
            break;
        }
    }
    pure_depth--;
    return result;
}

Pure Run::pure_rule(const Rules& r, uint32_t& p) {
    const Cell* c = r.at(p);
    if (c->is(TYPE_WORD)) {
        uint8_t kw = keyword_of(c);
        if (kw && kw < kFirstContextual) return pure_keyword(r, p, kw);
        c = rule_word_value(c);
        if (!c) return P_BAIL;
    }
    switch (c->type()) {
    case TYPE_BLOCK: {
        Pure m = pure_block(c->data2, c->data1);
        p++;
        return m;
    }
    case TYPE_INTEGER: return pure_count(r, p, c);
    case TYPE_DATATYPE: case TYPE_TYPESET: {
        if (!in_block()) return P_BAIL;  // text raises; binary asks the lexer
        value = *c;
        p++;
        return outcome(match_type(&value));
    }
    default: {
        if (is_rule_type(c->type())) return P_BAIL;  // paren, set-word, get-word, path...
        value = *c;
        p++;
        return pure_match_value();
    }
    }
}

// The literal in `value` matched at the input, which moves past it.
Pure Run::pure_match_value() {
    int32_t advance = match_literal(&value);
    if (advance < 0) return P_FAIL;
    input.data1 += static_cast<uint32_t>(advance);
    return P_MATCH;
}

Pure Run::pure_keyword(const Rules& r, uint32_t& p, uint8_t kw) {
    uint32_t q = p + 1;
    switch (kw) {
    case KW_BAR: p = r.tail; return P_MATCH;
    case KW_SKIP:
        p = q;
        if (at_end()) return P_FAIL;
        input.data1++;
        return P_MATCH;
    case KW_END: p = q; return outcome(at_end());
    case KW_NONE: p = q; return P_MATCH;
    case KW_FAIL: p = q; return P_FAIL;
    case KW_ANY: case KW_WHILE:  // with no paren in its rule, `while` stops as `any` does
    case KW_SOME: case KW_OPT:
        if (q >= r.tail) return P_BAIL;
        p = q;
        return pure_repeat(r, p, kw == KW_SOME ? 1 : 0, kw == KW_OPT ? 1 : -1);
    case KW_NOT: case KW_AHEAD: {
        if (q >= r.tail || !pure_enter()) return P_BAIL;
        uint32_t start = input.data1;
        p = q;
        Pure m = pure_rule(r, p);
        pure_depth--;
        if (m == P_BAIL) return m;
        input.data1 = start;
        if (kw == KW_NOT) return m == P_MATCH ? P_FAIL : P_MATCH;
        return m;
    }
    case KW_TO: case KW_THRU:
        if (q >= r.tail) return P_BAIL;
        p = q;
        return pure_to(r, p, kw == KW_THRU);
    case KW_QUOTE:
        if (q >= r.tail) return P_BAIL;
        value = *r.at(q);
        p = q + 1;
        return pure_match_value();
    default: return P_BAIL;  // effects, captures, `case`, `break`, `reject`, `if`
    }
}

// The literal at rule i as the engine's fast paths take it (directly,
// through a word, or after `quote`) into `value`: the rules it spans, 0
// when rule i is no literal, kNotPure when reading it would raise.
uint32_t Run::pure_literal(const Rules& r, uint32_t i) {
    if (i >= r.tail) return 0;
    const Cell* c = r.at(i);
    if (c->is(TYPE_WORD)) {
        uint8_t kw = keyword_of(c);
        if (kw == KW_QUOTE) {
            if (i + 1 >= r.tail) return 0;
            value = *r.at(i + 1);
            return 2;
        }
        if (kw && kw < kFirstContextual) return 0;
        c = rule_word_value(c);
        if (!c) return kNotPure;
    }
    if (is_rule_type(c->type())) return 0;
    value = *c;
    return 1;
}

// A repetition of rule p from min to max rounds (max -1: no bound), as the
// engine's repetition entry runs it: a round that matches without moving
// ends it, satisfied.
Pure Run::pure_repeat(const Rules& r, uint32_t& p, int32_t min, int32_t max) {
    uint32_t span = pure_literal(r, p);
    if (span == kNotPure) return P_BAIL;
    if (span) {
        repeat_literal(&value, min, max);
        p += span;
        return outcome(match);
    }
    const Cell* c = r.at(p);
    if (c->is(TYPE_WORD) && keyword_of(c) == KW_SKIP) {
        repeat_skip(min, max);
        p++;
        return outcome(match);
    }
    if (!pure_enter()) return P_BAIL;
    uint32_t start = input.data1, round = start, q;
    int32_t count = 0;
    Pure result;
    for (;;) {
        q = p;
        Pure m = pure_rule(r, q);
        if (m == P_BAIL) {
            result = m;
            break;
        }
        bool ok;
        if (m == P_MATCH) {
            count++;
            bool progressed = input.data1 != round;
            if ((max < 0 || count < max) && progressed) {
                round = input.data1;
                continue;
            }
            ok = count >= min || !progressed;
        } else {
            input.data1 = round;
            ok = count >= min;
        }
        if (!ok) input.data1 = start;
        result = outcome(ok);
        break;
    }
    pure_depth--;
    p = q;
    return result;
}

// `n rule` or `n m rule`, `first` holding n; the cases that raise, and the
// rule skipped untried by a count of 0, are left to the engine.
Pure Run::pure_count(const Rules& r, uint32_t& p, const Cell* first) {
    int32_t n = static_cast<int32_t>(first->data2);
    if (n < 0) return P_BAIL;
    int32_t m = n;
    uint32_t q = p + 1;
    if (q < r.tail) {
        const Cell* c = r.at(q);
        if (c->is(TYPE_WORD) && !is_keyword(c)) {
            const Cell* v = word_value(c);
            if (!v) return P_BAIL;
            if (v->is(TYPE_INTEGER)) c = v;
        }
        if (c->is(TYPE_INTEGER)) {
            m = static_cast<int32_t>(c->data2);
            if (m < 0) return P_BAIL;
            q++;
        }
    }
    if (m < n || q >= r.tail || m == 0) return P_BAIL;
    p = q;
    return pure_repeat(r, p, n, m);
}

// `to`/`thru` over rule p: `end`, a literal searched directly, or a rule
// tried at the head and then at each following position.
Pure Run::pure_to(const Rules& r, uint32_t& p, bool thru) {
    const Cell* c = r.at(p);
    if (c->is(TYPE_WORD) && keyword_of(c) == KW_END) {
        input.data1 = std::max(head(), in_end());
        p++;
        return P_MATCH;
    }
    uint32_t span = pure_literal(r, p);
    if (span == kNotPure) return P_BAIL;
    if (span) {
        uint32_t t = value.type();
        bool searchable = in_block() || t == TYPE_CHAR || t == TYPE_BITSET || type_string_family(t) ||
                          (t == TYPE_BINARY && input.is(TYPE_BINARY));
        if (!searchable) return P_BAIL;  // `parse-rule`
        search_literal(&value, thru);
        p += span;
        return outcome(match);
    }
    if (!pure_enter()) return P_BAIL;
    uint32_t start = input.data1, q = p;
    Pure result;
    for (uint32_t at = start;; at++) {
        input.data1 = at;
        q = p;
        result = pure_rule(r, q);
        if (result == P_BAIL) break;
        if (result == P_MATCH) {
            if (!thru) input.data1 = at;
            break;
        }
        if (at + 1 > in_end()) {
            input.data1 = start;
            break;
        }
    }
    pure_depth--;
    p = q;
    return result;
}

}  // namespace kel::parse
