// money!: exact decimal amounts with an optional currency.
//
// Cell (16 bytes): header type 49, bit 14 the sign (set = negative); byte 4
// the currency index (0 none, else the 1-based position in the currency
// list, runtime/datatypes/money_currency.h); bytes 5-15 the 22-digit packed
// amount of runtime/datatypes/money_decimal.h. The bytes are read and
// written with memcpy at those offsets, so byte 4 is the low byte of data1
// on this little-endian target. A zero amount is never stored negative.
//
// Arithmetic never leaves the cell and never rounds through binary: sums,
// differences, products and quotients are computed digit by digit, and a
// result of more than 17 integer digits (or a non-zero product or quotient
// below 0.00001) is script error `type-limit`, never a cut value.
#pragma once
#include <cstdint>

#include "runtime/core/cell.h"
#include "runtime/datatypes/money_decimal.h"
#include "runtime/eval/actions.h"

namespace kel {

constexpr uint32_t kMoneyNegativeFlag = 0x4000;

MoneyValue money_value_of(const Cell* c);
inline int32_t money_currency_of(const Cell* c) { return static_cast<int32_t>(c->data1 & 0xFF); }
// Writes a whole money! cell.
Cell* money_set_cell(Cell* c, const MoneyValue& v, int32_t currency);
// Writes a money! cell from serialised parts: the sign, the currency index
// and the 11 amount bytes as the cell holds them. False (nothing written)
// when the index is not in the currency list or a nibble is not a digit.
bool money_make_at(Cell* c, bool negative, uint32_t currency, const uint8_t* amount);

// The currency index of a word's spelling (ignoring case), or -1.
int32_t money_find_currency(const Cell* word);

// Where money! text finds `system/options/money-digits`: the system object
// installs a reader; without one (or when the option is not an integer!)
// two decimals show.
extern const Cell* (*g_money_digits_option)();

// Action implementations (slot signatures of runtime/eval/actions.h).
Cell* money_make(Cell* proto, Cell* spec, int32_t type);
Cell* money_to(Cell* proto, Cell* spec, int32_t type);
Cell* money_random(Cell* value, bool seed, bool secure, bool only);
int32_t money_form(const Cell* value, Cell* buffer, const Cell* part, int32_t limit);
int32_t money_mold(const Cell* value, Cell* buffer, bool only, bool all, bool flat, const Cell* part,
                   int32_t limit, int32_t indent);
const Cell* money_eval_path(Cell* parent, Cell* element, Cell* value, const EvalPathArgs& args);
int32_t money_compare(const Cell* value1, const Cell* value2, int32_t op);
// The math action [op] (OP_ADD .. OP_REM) on the two frame arguments, either
// of which may be the number; also reached from the number types.
void money_do_math(int32_t op);
Cell* money_round(Cell* value, const RoundArgs& args);
Cell* money_pick(Cell* value, int32_t index, const Cell* index_cell);

// Registers money! and installs its services: the conversions the number
// types and the `as-money` native call, and the lexer's money literals.
void money_init();

}  // namespace kel
