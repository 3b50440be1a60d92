// The constructors of literal values: the makers of the datatypes that are
// built, and `not-done` raisers for the others.
#include "runtime/loader/lexer_values.h"

#include "runtime/core/error.h"
#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/percent.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/tuple.h"

namespace kel {

namespace {

[[noreturn]] void not_done(uint32_t type) {
    Cell dt;
    cell_set(&dt, TYPE_DATATYPE, type);
    error_raise(ErrCat::Internal, "not-done", &dt);
}

void make_date(Cell*, const LexerDate&) { not_done(TYPE_DATE); }
void make_time(Cell*, double) { not_done(TYPE_TIME); }
bool make_money(Cell*, const LexerMoney&) { not_done(TYPE_MONEY); }
void make_tuple(Cell* out, const uint8_t* bytes, uint32_t count) { tuple_make_at(out, bytes, count); }
void make_pair(Cell* out, int32_t x, int32_t y) { pair_make_at(out, x, y); }
void make_point(Cell* out, uint32_t count, const float* xyz) {
    if (count == 3) point3d_make_at(out, xyz[0], xyz[1], xyz[2]);
    else point2d_make_at(out, xyz[0], xyz[1]);
}
void make_percent(Cell* out, double fraction) { percent_set_cell(out, fraction); }
void make_binary(Cell* out, const uint8_t* bytes, uint32_t count) { binary_from_bytes(out, bytes, count); }
void make_map(Cell*, const Cell*) { not_done(TYPE_MAP); }

}  // namespace

LexerConstructors g_lexer_constructors = {
    make_date, make_time, make_money, make_tuple, make_pair, make_point, make_percent, make_binary, make_map,
};

bool lexer_map_key_type_q(uint32_t type) {
    switch (type) {
    case TYPE_STRING: case TYPE_FILE: case TYPE_URL: case TYPE_CHAR: case TYPE_INTEGER: case TYPE_FLOAT:
    case TYPE_WORD: case TYPE_SET_WORD: case TYPE_LIT_WORD: case TYPE_GET_WORD: case TYPE_REFINEMENT:
    case TYPE_ISSUE: case TYPE_PAIR: case TYPE_PERCENT: case TYPE_TUPLE: case TYPE_BINARY: case TYPE_TIME:
    case TYPE_TAG: case TYPE_EMAIL: case TYPE_DATE: case TYPE_MONEY: case TYPE_REF: case TYPE_POINT2D:
    case TYPE_POINT3D:
        return true;
    default:
        return false;
    }
}

}  // namespace kel
