// PARSE: matches an input series against a block of grammar rules.
//
// The dialect (what each rule item and keyword matches, how far it moves the
// input, captures and edits) is carried out by a state machine over two work
// stacks (runtime/parse_engine.cpp); the keywords and the modifiers they push
// are in runtime/parse_keywords.cpp; literal matching, the fast repetition
// and search paths and the edits of the input in runtime/parse_match.cpp;
// rules that only read the input are matched by runtime/parse_pure.cpp
// without the stacks, to a small bounded depth. Nested rules cost work-stack
// entries, never unbounded machine stack, so rule depth is bounded by the
// stacks (`parse-stack`), not by the C++ stack.
//
// A paren inside the rules may run any Kel code, including `parse` itself:
// the engine keeps every value it holds across such a call in collector
// roots and reads buffers again afterwards.
#pragma once
#include <cstdint>

#include "runtime/core/cell.h"

namespace kel {

// Cells each work stack may hold, counted as if the stacks were blocks: an
// entry on the rule stack is three cells, one on the input stack one. A push
// that would take a stack beyond this raises `parse-stack`.
constexpr uint32_t kParseStackCells = 10000;

struct ParseOptions {
    bool case_sensitive = false;  // /case: strict comparison
    bool has_limit = false;       // /part given
    int64_t limit = 0;            // absolute end index of the input when has_limit
    const Cell* trace = nullptr;  // /trace callback (a function!), or null
};

// Runs `rules` over `input` and writes the result (logic!, or the block of a
// top-level collect) into `out`, which must not lie in a series buffer.
// Returns false when a break, continue, return or exit left a paren or the
// trace callback: the exit is then pending (runtime/exits.h) and `out` is
// untouched. Errors and throws travel as exceptions; the work stacks are put
// back as they were in either case.
bool parse_run(const Cell* input, const Cell* rules, const ParseOptions& options, Cell* out);

// A datatype rule on binary input tests the type of the value the lexer
// scans from the input's head, reading at most `length` bytes: the hook
// returns that type (0 or error! when nothing scans) and the bytes it
// spans. Set by the natives, which may reach the lexer; while it is unset
// such a rule raises `parse-unsupported`.
extern int32_t (*g_parse_scan_binary)(const Cell* input, uint32_t length, uint32_t* consumed);

// Entries on the rule stack and the input stack (all runs), for tests.
uint32_t parse_rule_stack_depth();
uint32_t parse_input_stack_depth();

// The native (index 40).
void native_parse(int32_t check, const int32_t* refs);

}  // namespace kel
