// Errors and services shared by the actions of the scalar datatypes that
// live in their cells (pair!, tuple!, the points).
#pragma once
#include <cstdint>

#include "runtime/core/cell.h"
#include "runtime/core/datatype.h"
#include "runtime/core/error.h"
#include "runtime/datatypes/integer.h"

namespace kel {

inline Cell datatype_cell(int32_t type) {
    Cell c;
    datatype_set(&c, type);
    return c;
}

// Script bad-to-arg: "cannot MAKE/TO" the type "from:" the value.
[[noreturn]] inline void raise_bad_to_arg(int32_t type, const Cell* value) {
    Cell dt = datatype_cell(type);
    error_raise(ErrCat::Script, "bad-to-arg", &dt, value);
}

// Script invalid-type with the datatype of an operand or value.
[[noreturn]] inline void raise_invalid_type(uint32_t type) {
    Cell dt = datatype_cell(static_cast<int32_t>(type));
    error_raise(ErrCat::Script, "invalid-type", &dt);
}

// Script not-related: the current call's word with a datatype.
[[noreturn]] inline void raise_not_related(int32_t type) {
    Cell word, dt = datatype_cell(type);
    number_call_word(&word);
    error_raise(ErrCat::Script, "not-related", &word, &dt);
}

// Syntax malconstruct for a block that does not construct the value.
[[noreturn]] inline void raise_malconstruct(const Cell* spec) {
    Cell none{TYPE_NONE, 0, 0, 0};
    error_raise(ErrCat::Syntax, "malconstruct", &none, spec);
}

// A random service of g_number_services, or internal not-done while the
// random module is not started.
template <typename Fn> Fn number_service(Fn fn) {
    if (!fn) error_raise(ErrCat::Internal, "not-done");
    return fn;
}

}  // namespace kel
