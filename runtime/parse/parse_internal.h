// Internals shared by the PARSE engine (runtime/parse_engine.cpp), its
// keywords (runtime/parse_keywords.cpp) and its matcher
// (runtime/parse_match.cpp).
//
// Work stacks. The rule stack holds one entry per rule block being run and
// one per modifier (a repetition, `to`, `copy`, `collect`, ...) whose rule is
// running; the input stack holds the outer inputs of `into`. Both are global
// and shared by nested runs (a paren may call `parse`): a run uses the
// entries from its `base` up and truncates back to it on every exit, normal
// or not. Entries are plain C++ records whose cells a collector root marks,
// so no entry is ever reached by pointer across a call that may run Kel code
// (a nested run may grow, and so move, the vectors): always by index.
//
// Positions are indexes from the first unit of a buffer: `pos` into the
// current rule block, `input.data1` into the input. A paren may shorten
// either, so every read checks against the tail of the moment.
//
// Edits of the input (remove, change, insert) leave a gap in it rather than
// move what follows (runtime/core/series_gap.h): positions still count the
// input as a program sees it, the matchers read past the gap (InputShift,
// Run::input_cell), and any other read of the input closes it.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "runtime/core/cell.h"
#include "runtime/core/memory.h"
#include "runtime/core/plain_mode.h"
#include "runtime/core/series_gap.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/word.h"
#include "runtime/parse/parse.h"

namespace kel::parse {

// Entry kinds: 0 a rule block, negative a modifier.
enum Kind : int32_t {
    K_BLOCK = 0,
    K_REPEAT = -1,  // any, some, opt and integer counts
    K_TO = -2,
    K_THRU = -3,
    K_COPY = -4,
    K_SET = -5,
    K_NOT = -6,
    K_INTO = -7,
    K_REMOVE = -9,
    K_WHILE = -11,
    K_COLLECT = -12,
    K_KEEP = -13,
    K_AHEAD = -16,
    K_CHANGE = -17,
    K_CHANGE_ONLY = -18,  // only as the trace shows it: the entry is K_CHANGE with F_ONLY
    K_CASE = -19,
};

// Entry flags.
constexpr uint32_t F_PICK = 1;          // keep pick
constexpr uint32_t F_ONLY = 2;          // change only
constexpr uint32_t F_COLLECT_MASK = 12; // collect: plain, set, into, after
constexpr uint32_t F_COLLECT_PLAIN = 0;
constexpr uint32_t F_COLLECT_SET = 4;
constexpr uint32_t F_COLLECT_INTO = 8;
constexpr uint32_t F_COLLECT_AFTER = 12;
// Whether a collect's flags give it a target series (into, after).
inline bool is_collect_target(uint32_t flags) {
    uint32_t how = flags & F_COLLECT_MASK;
    return how == F_COLLECT_INTO || how == F_COLLECT_AFTER;
}
constexpr uint32_t F_CASE_SHIFT = 8;    // case: the comparison mode to restore

struct Entry {
    // The two cells come first: the collector marks [word, aux].
    Cell word;  // block: the enclosing rule block (none! at the bottom);
                // copy, set, collect set/into/after: the word; change: the keyword
    Cell aux;   // block: its own rule block; collect: the block being filled or
                // the target series at its insertion point
    int32_t kind = 0;
    uint32_t flags = 0;
    uint32_t rule_pos = 0;   // block: where the enclosing block goes on; modifier: its rule
    uint32_t start = 0;      // input head when pushed
    uint32_t round = 0;      // repetition: head at the round's start; to/thru: position tried
    uint32_t round_len = 0;  // repetition: input length at the round's start
    int32_t min = 0, max = 0, count = 0;  // repetition bounds (max -1: no bound) and rounds matched
    uint64_t round_parens = 0;            // repetition: the run's `parens` at the round's start
};

struct InputEntry {
    Cell input;  // the outer input, at the element `into` descended into
    int64_t limit;
    bool has_limit;
};

extern std::vector<Entry> g_rule_stack;
extern std::vector<InputEntry> g_input_stack;
struct Run;
extern std::vector<Run*> g_runs;  // the active runs, outermost first

// The cells a rule-stack entry counts for: its enclosing block or modifier
// with its bounds, its positions, its own rule block or marker.
constexpr uint32_t kRuleEntryCells = 3;
// Whether the rule stack has room for [entries] more. Each run nested in
// another counts one cell more, its record of where the outer run's stacks
// begin; every run is nested in the one before it.
inline bool rule_stack_room(size_t entries) {
    return kRuleEntryCells * (g_rule_stack.size() + entries) + g_runs.size() - 1 <= kParseStackCells;
}
// Whether the input stack has room for one more entry: each run's own input
// counts one cell, each element `into` descended into another.
inline bool input_stack_room() { return g_input_stack.size() + g_runs.size() + 1 <= kParseStackCells; }

// Keywords, recognised by canonical symbol (any spelling case). The last
// three are words with a meaning only after another keyword.
enum Keyword : uint8_t {
    KW_NO = 0,
    KW_BAR, KW_AHEAD, KW_ANY, KW_BREAK, KW_CASE, KW_CHANGE, KW_COLLECT, KW_COPY, KW_END, KW_FAIL, KW_IF,
    KW_INSERT, KW_INTO, KW_KEEP, KW_NONE, KW_NOT, KW_OPT, KW_QUOTE, KW_REJECT, KW_REMOVE, KW_SET, KW_SKIP,
    KW_SOME, KW_THRU, KW_TO, KW_WHILE,
    KW_ONLY, KW_PICK, KW_AFTER,
};
constexpr uint8_t kFirstContextual = KW_ONLY;
// Keyword + 1 by symbol id as spelled (0: not looked up yet). A symbol's
// alias is fixed when it is made, so an entry never goes stale; the table
// is cleared with the symbol table it belongs to. The plain mode resolves
// every word's alias again (keyword_lookup).
extern std::vector<uint8_t> g_keyword_by_id;
uint8_t keyword_lookup(uint32_t id);
inline uint8_t keyword_of(const Cell* word) {
    uint32_t id = word->data2;
    if (id < g_keyword_by_id.size() && !g_plain_mode) [[likely]] {
        uint8_t k = g_keyword_by_id[id];
        if (k) [[likely]] return static_cast<uint8_t>(k - 1);
    }
    return keyword_lookup(id);
}
// A keyword that is a rule of its own (not one of the contextual words).
inline bool is_keyword(const Cell* word) {
    uint8_t kw = keyword_of(word);
    return kw != KW_NO && kw < kFirstContextual;
}

// The rule after the next `|` of the rules `cells` from rule `from` on (a
// quoted `|` is a literal), or 0 when no alternative follows.
inline uint32_t next_alternative(const Cell* cells, uint32_t from, uint32_t tail) {
    for (uint32_t i = from; i < tail; i++) {
        if (!cells[i].is(TYPE_WORD)) continue;
        uint8_t kw = keyword_of(&cells[i]);
        if (kw == KW_QUOTE) i++;
        else if (kw == KW_BAR) return i + 1;
    }
    return 0;
}

inline Cell none_cell() { return Cell{TYPE_NONE, 0, 0, 0}; }
// The cells of a rule block, which push_block and pure_block settled (closed
// a gap an enclosing walk left in it) before reading it.
inline uint32_t buffer_cells(Off node) {
    const SeriesBuf* b = node_buffer_as_is(node);
    return (b->tail - b->head) >> 4;
}
inline const Cell* rule_cells(Off node) { return buf_cells(node_buffer_as_is(node)); }
[[noreturn]] void raise_rule(const Cell* item);   // parse-rule with the item
[[noreturn]] void raise_end(const Cell* keyword);  // parse-end with the keyword
[[noreturn]] void raise_keep();                    // parse-keep with the word keep

// States of the engine loop.
enum State : uint8_t {
    S_PUSH_BLOCK,  // push the block in `item` and run it
    S_BLOCK_END,   // the current block ended (match or not)
    S_APPLY,       // the rule under the top modifier finished: apply the modifier
    S_AFTER,       // a rule finished: to its modifier, or on in its block
    S_DISPATCH,    // dispatch `item` (the rule at `pos`) by type
    S_NEXT,        // go to the rule at `pos`
    S_FAIL,        // failure: next alternative or block failure
    S_END,         // the rules ended: compute the result
    S_STOP,        // the trace callback stopped the run: the match flag is the result
    S_EXIT,        // an exit is pending: leave at once
    S_DONE,
};

// What the pure matcher (parse_pure.cpp) made of a rule: it failed, it
// matched, or it needs the engine (an effect, an error, the trace, depth).
enum Pure : uint8_t { P_BAIL, P_FAIL, P_MATCH };

// Rule blocks that needed the engine when the pure matcher met them, by
// node in a direct-mapped table: a hint that spares trying them again,
// never a verdict (a stale or lost entry costs time, not a result).
constexpr uint32_t kImpureSlots = 512;
extern Off g_impure[kImpureSlots];
inline uint32_t impure_slot(Off node) { return (node * 2654435761u) >> 23; }
inline bool hinted_impure(Off node) { return g_impure[impure_slot(node)] == node; }
inline void hint_impure(Off node) { g_impure[impure_slot(node)] = node; }

// The cells of a rule block, read through its node at every access: a
// literal comparison may allocate, and an allocation may move the buffer.
struct Rules {
    Off node;
    uint32_t tail;
    const Cell* at(uint32_t i) const { return rule_cells(node) + i; }
};

enum Event : uint8_t { EV_PUSH, EV_POP, EV_FETCH, EV_MATCH, EV_ITERATE, EV_PAREN, EV_END, EV_COUNT };

// One run of `parse`. Its cells are collector roots for its lifetime.
struct Run {
    // Cells (kept together: the collector marks [input, scratch]).
    Cell input;     // the current input position
    Cell rules;     // the current rule block; its head is the block's start
    Cell item;      // the rule being dispatched
    Cell value;     // a word's value, a paren's result, a literal
    Cell result;    // the block of a top-level plain collect
    Cell callback;  // the trace callback, or none!
    Cell temp;
    Cell temp2;
    Cell scratch;   // the empty series the edits through a gap make their units in

    uint32_t pos = 0;
    uint32_t gap_shift = 0;   // the gap width an InputShift added to the head, or 0
    uint32_t pure_depth = 0;  // rules the pure matcher is inside
    uint64_t parens = 0;      // parens this run has evaluated
    uint32_t base = 0;        // this run's bottom entry on the rule stack
    uint32_t input_base = 0;  // this run's first entry on the input stack
    int64_t limit = 0;
    bool has_limit = false;
    int32_t mode = 0;  // comparison operator: 0 equal?, 2 strict-equal?
    bool match = true;
    bool trace = false;
    bool has_result = false;
    State halt = S_EXIT;  // where a helper that returned false wants the loop to go

    Run(const Cell* in, const Cell* rule_block, const ParseOptions& options);
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    State execute();

    // ---- input ------------------------------------------------------------------
    bool in_block() const { return type_block_family(input.type()); }
    // Units of the input (a gap left out, unless an InputShift shows it).
    uint32_t in_total() const { return series_gap_units(input.data2); }
    // Whether the matchers must read a text or binary input past a gap, under
    // an InputShift (which hides the gap, so that they then read in place).
    bool gap_ahead() const { return (series_flags(input.data2) & SERIES_GAP) && !in_block(); }
    // Cell `i` of a block input, read past a gap; stale after an allocation.
    const Cell* input_cell(uint32_t i) const { return series_gap_cell(input.data2, i); }
    // `lit`, or when it is a position in the input itself under an
    // InputShift, a copy of it in `scratch` shifted as the head is.
    const Cell* own_literal(const Cell* lit, Cell* scratch) const {
        return gap_shift ? shifted_literal(lit, scratch) : lit;
    }
    const Cell* shifted_literal(const Cell* lit, Cell* scratch) const;
    // The tail, or the limit when nearer.
    uint32_t in_end() const {
        uint32_t total = in_total();
        if (has_limit && limit < int64_t(total)) return limit < 0 ? 0 : static_cast<uint32_t>(limit);
        return total;
    }
    uint32_t head() const { return input.data1; }
    bool at_end() const { return input.data1 >= in_end(); }
    // A head past the tail moves back to it.
    void clamp_input() {
        uint32_t total = in_total();
        if (input.data1 > total) input.data1 = total;
    }

    // Advance of the literal `lit` matched at the head, or -1.
    int32_t match_literal(const Cell* lit);
    // The same on binary input, at h before end.
    int32_t match_byte_literal(const Cell* lit, uint32_t h, uint32_t end);
    // One element of a datatype! or typeset!; advances on success.
    bool match_type(const Cell* type);
    // Fast paths: `lit` repeated from min to max times (-1: no bound), `skip`
    // repeated, and `to`/`thru` a literal. Each sets `match` and moves the
    // input on success. An untraced run takes them without a modifier entry
    // (a literal or `skip` under a repetition, a literal under `to`/`thru`);
    // the plain mode runs such rules through their modifier entries. An
    // untraced `to end` moves to the end at once in both modes. A traced run
    // always pushes the entry first (traced_literal).
    bool literal_shortcuts() const { return !trace && !g_plain_mode; }
    // Under a trace, with the modifier entry of a repetition or `to`/`thru`
    // just pushed and its rule in `item`: a literal written in the rules is
    // matched by the fast path in both modes, which pops the entry (true);
    // anything else runs round by round (false).
    bool traced_literal(int32_t min, int32_t max);
    // The four matchers above under an InputShift, for an input with a gap.
    int32_t match_literal_past_gap(const Cell* lit);
    bool match_type_past_gap(const Cell* type);
    void repeat_literal_past_gap(const Cell* lit, int32_t min, int32_t max);
    void search_literal_past_gap(const Cell* lit, bool thru);
    void repeat_literal(const Cell* lit, int32_t min, int32_t max);
    void repeat_skip(int32_t min, int32_t max);
    void search_literal(const Cell* lit, bool thru);
    // Whether search_literal looks for `lit` in this input (else it raises
    // parse-rule, as `to` and `thru` of it do on any road).
    bool searchable(const Cell* lit) const;

    // Captures and edits of [start, end) of the current input.
    void copy_part(uint32_t start, uint32_t end, Cell* out);
    void first_element(uint32_t start, uint32_t end, Cell* out);
    void remove_part(uint32_t start, uint32_t end);
    // Replaces [start, end) by `value` (rooted); returns the index after it.
    uint32_t change_part(uint32_t start, uint32_t end, Cell* value, bool only);
    // Inserts `value` (rooted) at `at`; returns the units inserted.
    uint32_t insert_at(uint32_t at, Cell* value, bool only);
    // Moves the /part limit after [start, end) was replaced by `inserted` units.
    void edited(uint32_t start, uint32_t end, uint32_t inserted);
    // Replaces `replaced` units at `at` by what inserting `v` (with `change`,
    // changing with it) would put in, through the input's gap: false, with
    // nothing changed, when the gap road cannot take the edit (the plain
    // mode, an owner or guard to tell, a text the value would widen).
    bool gap_replace(uint32_t at, uint32_t replaced, Cell* v, bool only, bool change, uint32_t* inserted);
    // Whether edits of the input may leave a gap: not in the plain mode, nor
    // for an input an owner or guard hears edits of, nor one that is a rule
    // block in use.
    bool gap_edits() const;
    // Whether what a `collect into`/`after` keeps may go into `target`
    // through a gap, on the terms of gap_edits.
    bool gap_edits_target(const Cell* target) const;
    // Closes the gaps of this run's inputs (the current one and those `into`
    // left for later) and of its collects' targets.
    void close_gaps();
    // Keeps [start, end) in the innermost collect.
    void keep_part(uint32_t start, uint32_t end, bool pick);
    // Adds `v` (rooted) to the collect entry `index`; `splice` adds a
    // block's elements one by one.
    void collect_add(uint32_t index, Cell* v, bool splice);
    // The innermost collect entry of this run, or -1.
    int32_t innermost_collect(uint32_t below) const;
    // Checks a `collect into`/`after` target held by `word`; writes it to `out`.
    void collect_target(const Cell* word, Cell* out);

    // ---- the pure matcher (parse_pure.cpp) ------------------------------------------
    // Rule `p` of the current rule block, or the sub-rule `block`, matched
    // by plain recursion when it only reads. On P_MATCH and P_FAIL the input
    // is where the engine would have left it and `p` is past the rule; on
    // P_BAIL nothing has changed and the engine runs the rule itself.
    enum PureAs : uint8_t { AS_RULE, AS_REPEAT, AS_TO, AS_THRU };
    // `as` the rule stands, repeated from min to max times, or searched for.
    Pure try_pure(uint32_t& p, PureAs as = AS_RULE, int32_t min = 0, int32_t max = 0);
    // try_pure when no trace watches the entries and the mode is not plain:
    // true when it decided, with `match` its outcome and `p` past the rule;
    // false when the engine runs the rule itself.
    bool pure_done(uint32_t& p, PureAs as = AS_RULE, int32_t min = 0, int32_t max = 0);
    Pure try_pure_block(const Cell* block);
    Pure pure_block(Off node, uint32_t from);
    Pure pure_rule(const Rules& r, uint32_t& p);
    Pure pure_keyword(const Rules& r, uint32_t& p, uint8_t kw);
    Pure pure_match_value();
    Pure pure_repeat(const Rules& r, uint32_t& p, int32_t min, int32_t max);
    Pure pure_count(const Rules& r, uint32_t& p, const Cell* first);
    Pure pure_to(const Rules& r, uint32_t& p, bool thru);
    uint32_t pure_literal(const Rules& r, uint32_t i);
    bool pure_enter();

    // ---- engine (parse_engine.cpp; the keyword and modifier states in
    // parse_keywords.cpp) ------------------------------------------------------------
    uint32_t rules_tail() const { return buffer_cells(rules.data2); }
    // Stale after the next allocation.
    const Cell* rule_at(uint32_t i) const { return rule_cells(rules.data2) + i; }
    // item := rule i; false at the tail.
    bool load_item(uint32_t i) {
        if (i >= rules_tail()) return false;
        item = *rule_at(i);
        return true;
    }
    void need_input_room() const;
    // A word's value as a rule: unset! or a word! raise `parse-rule`.
    void word_rule_value(const Cell* word, Cell* out) const {
        Cell w = *word;  // the lookup may allocate: `word` may lie in a buffer
        const Cell* v = word_get_any(&w);
        if (v->is(TYPE_UNSET) || v->is(TYPE_WORD)) [[unlikely]] raise_rule(&w);
        *out = *v;
    }
    // A literal at rule i (directly, through a word, or after `quote`):
    // writes it into `value` and returns the rules it spans, else 0.
    uint32_t peek_literal(uint32_t i);
    // The position after the complete rule starting at i.
    uint32_t rule_end(uint32_t i) const;

    bool emit(Event ev);
    bool eval_paren(const Cell* paren, Cell* out);
    bool call_trace(Event ev);
    // A value after insert/change at rule i: literal, word's value or paren result.
    bool read_value(uint32_t i, Cell* out);

    Entry& push_entry(int32_t kind, uint32_t rule_pos);
    State push_block();
    State block_end();
    State after();
    State fail();
    State next();
    State dispatch();
    State keyword(uint8_t kw);  // `item` is the keyword word
    State apply();
    State end();
    State count_rule();
    State start_repeat(int32_t min, int32_t max, int32_t kind);
    State repeat_entry(int32_t min, int32_t max, int32_t kind);
    State modifier(int32_t kind, uint32_t rule_pos, const Cell* word, uint32_t flags);
    State repeat_apply();
    State stop_repetition(bool is_break);
    State kw_to(bool thru);
    State kw_into();
    State kw_collect();
    State kw_keep();
    State kw_insert();
    State kw_change();
    State kw_remove();
    State collect_done();
};


// While it lives, a gap that edits left in a text or binary input lies
// before the head and is hidden (GapHidden): the head and the limit count
// the buffer's units as they lie, so the matchers read the input from the
// head on in place. For matchers that read nothing of the input before the
// head, keep no position beyond their return and run no Kel code; a literal
// that is the input itself is read through Run::own_literal. A block input
// is never shifted: its cells are read past the gap one at a time
// (Run::input_cell), so that a comparison reaching the input through an
// element closes the gap as any other reader does.
class InputShift {
public:
    explicit InputShift(Run& r) : r_(r) {
        if (r.gap_ahead()) shift();
    }
    ~InputShift() {
        if (width_) unshift();
    }
    InputShift(const InputShift&) = delete;
    InputShift& operator=(const InputShift&) = delete;

private:
    void shift();
    void unshift();
    Run& r_;
    uint32_t width_ = 0;
    std::optional<GapHidden> hidden_;
};

inline bool value_truthy(const Cell* v) {
    return !(v->is(TYPE_NONE) || (v->is(TYPE_LOGIC) && v->data1 == 0));
}

// Rules whose items dispatch by type rather than match as literals.
inline bool is_rule_type(uint32_t t) {
    switch (t) {
    case TYPE_BLOCK: case TYPE_PAREN: case TYPE_WORD: case TYPE_SET_WORD: case TYPE_GET_WORD: case TYPE_INTEGER:
    case TYPE_DATATYPE: case TYPE_TYPESET: case TYPE_PATH: case TYPE_SET_PATH: case TYPE_GET_PATH: case TYPE_UNSET:
        return true;
    default: return false;
    }
}

}  // namespace kel::parse
