// time!: a signed duration or time of day in seconds, on float!'s code.
//
// Cell: header type 43; data1 unused (0); data2..data3 the seconds as a
// double, where float! keeps its value, so float!'s routines work on a time
// cell unchanged (time! registers with float! as its parent and inherits
// random, compare, absolute, negate and remainder).
//
// Fields: hour = seconds / 3600 truncated toward zero; minute =
// floor(fmod(|t|, 3600) / 60), always 0..59; second = fmod(t, 60), keeping
// the sign of t. Text: [-]h:mm:ss[.fraction], the hours unpadded.
#pragma once
#include <cstdint>

#include "runtime/core/cell.h"
#include "runtime/eval/actions.h"

namespace kel {

inline double time_get(const Cell* c) { return cell_get_float(c); }
// Writes a whole time! header and [seconds] into [cell] and returns it.
Cell* time_make_at(double seconds, Cell* cell);
// Appends a time! at the tail of [block]; valid until the next allocation.
Cell* time_append_cell(const Cell* block, double seconds);
Cell* time_push(double seconds);

// Hours truncated toward zero; script `type-limit` when they leave int32.
int32_t time_hours(double seconds);
// Minutes within the hour, 0..59.
int32_t time_minutes(double seconds);

// Appends the text form of [seconds] to the string [buffer]; returns
// [limit] less the characters appended.
int32_t time_form_buffer(double seconds, Cell* buffer, int32_t limit);

// The index of a time field word (hour 1, minute 2, second 3, compared by
// canonical symbol); another word raises script `cannot-use` when [on_time]
// (the word came from pick on a time!), else gives -1.
int32_t time_field_index(const Cell* word, bool on_time);
// [out] becomes field [index] (1..3) of [seconds].
Cell* time_get_field(double seconds, int32_t index, Cell* out);

// Action implementations (slot signatures of runtime/eval/actions.h).
Cell* time_make(Cell* proto, Cell* spec, int32_t type);  // make and to
int32_t time_form(const Cell* value, Cell* buffer, const Cell* part, int32_t limit);
int32_t time_mold(const Cell* value, Cell* buffer, bool only, bool all, bool flat, const Cell* part, int32_t limit,
                  int32_t indent);
const Cell* time_eval_path(Cell* parent, Cell* element, Cell* value, const EvalPathArgs& args);
void time_add();
void time_divide();
void time_multiply();
Cell* time_round(Cell* value, const RoundArgs& args);
void time_subtract();
bool time_even_q(const Cell* value);
bool time_odd_q(const Cell* value);
Cell* time_pick(Cell* value, int32_t index, const Cell* index_cell);

// Registers time! (after float!) and installs the lexer's time constructor.
void time_init();

}  // namespace kel
