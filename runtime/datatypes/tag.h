// tag!, email! and ref!: string! values that differ only in how they are
// written, and triple!, a record of three integers with a text form only.
//
// tag!, email!, ref!: the string! cell layout with types 44, 45 and 50. The
// stored text holds no delimiters ("<" and ">" of a tag, "@" of a ref).
// Each type keeps string!'s storage and series actions; its source
// (tag.cpp, email.cpp, ref.cpp) holds what it overrides.
//
// triple!: type 31; data1..data3 three signed 32-bit integers. Only runtime
// code makes triples (the lexer and PARSE keep stack positions in them).
#pragma once
#include <cstdint>

#include "runtime/eval/actions.h"
#include "runtime/core/cell.h"

namespace kel {

int32_t tag_form(const Cell* value, Cell* buffer, const Cell* part, int32_t limit);
int32_t tag_mold(const Cell* value, Cell* buffer, bool only, bool all, bool flat, const Cell* part, int32_t limit,
                 int32_t indent);
int32_t email_mold(const Cell* value, Cell* buffer, bool only, bool all, bool flat, const Cell* part,
                   int32_t limit, int32_t indent);
// e/user and e/host read (as new strings) and replace, in place, the text
// before and after the first "@"; an integer! element picks or pokes a
// character.
const Cell* email_eval_path(Cell* parent, Cell* element, Cell* value, const EvalPathArgs& args);
int32_t ref_mold(const Cell* value, Cell* buffer, bool only, bool all, bool flat, const Cell* part, int32_t limit,
                 int32_t indent);

inline Cell* triple_make_at(Cell* cell, int32_t a, int32_t b, int32_t c) {
    cell_set(cell, TYPE_TRIPLE, static_cast<uint32_t>(a), static_cast<uint32_t>(b), static_cast<uint32_t>(c));
    return cell;
}
int32_t triple_form(const Cell* value, Cell* buffer, const Cell* part, int32_t limit);

// Each registers its type (after string!, the parent of the text types).
void tag_init();
void email_init();
void ref_init();
void triple_init();

}  // namespace kel
