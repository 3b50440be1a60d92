// The interfaces of the callables the start-up left in global words, read
// from their interface blocks, for fuzz targets that generate calls of
// every native and action rather than of a list kept by hand: each
// argument's name, how it is taken (evaluated, literal, got) and the set of
// datatype ids it accepts; each refinement and its arguments. Reading
// allocates nothing: call it once after boot, before anything runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/core/symbols.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/typeset.h"

namespace kel::fuzz {

struct Param {
    std::string name;
    char taken = ' ';      // ' ' evaluated, '\'' literal, ':' got
    uint64_t types = 0;    // bit t: accepts datatype id t
    bool declared = false; // its types are written out (else: any value)
    bool accepts(uint32_t type) const { return type < 64 && (types >> type & 1); }
};

struct Refinement {
    std::string name;
    std::vector<Param> args;
};

struct Interface {
    std::string name;
    TypeId kind;  // TYPE_ACTION, TYPE_NATIVE or TYPE_FUNCTION
    std::vector<Param> args;
    std::vector<Refinement> refinements;
};

namespace interfaces_detail {

inline std::string name_of(const Cell* word) { return std::string(symbol_name(word->data2)); }

// Every type but unset!: an argument declared without types.
inline uint64_t default_types() {
    uint64_t all = 0;
    for (uint32_t t = 1; t <= kTypeCount; t++)
        if (t != TYPE_UNSET) all |= uint64_t(1) << t;
    return all;
}

// The types a type block names: datatype words and typeset words, by the
// values the start-up gave them; anything else (a nested interface) adds
// nothing.
inline uint64_t types_of(const Cell* block) {
    uint64_t types = 0;
    Off node = block->data2;
    for (uint32_t i = block->data1; i < node_cell_count(node); i++) {
        const Cell& w = node_cells(node)[i];
        if (!w.is(TYPE_WORD)) continue;
        const Cell* v = context_global_value(w.data2);
        if (!v) continue;
        if (v->is(TYPE_DATATYPE) && v->data1 < 64) types |= uint64_t(1) << v->data1;
        if (v->is(TYPE_TYPESET))
            for (uint32_t t = 1; t <= kTypeCount; t++)
                if (typeset_has(v, t)) types |= uint64_t(1) << t;
    }
    return types;
}

inline Interface read(const std::string& name, const Cell* callable) {
    Interface in{name, callable->type(), {}, {}};
    Off spec = callable->data2;
    std::vector<Param>* into = &in.args;
    bool typed_last = true;  // the last parameter has its type block
    for (uint32_t i = 0; i < node_cell_count(spec); i++) {
        const Cell& c = node_cells(spec)[i];
        if (c.is(TYPE_WORD) || c.is(TYPE_LIT_WORD) || c.is(TYPE_GET_WORD)) {
            if (!typed_last) into->back().types = default_types();
            char taken = c.is(TYPE_LIT_WORD) ? '\'' : c.is(TYPE_GET_WORD) ? ':' : ' ';
            into->push_back(Param{name_of(&c), taken, 0, false});
            typed_last = false;
        } else if (c.is(TYPE_BLOCK) && !typed_last) {
            into->back().types = types_of(&c);
            into->back().declared = true;
            typed_last = true;
        } else if (c.is(TYPE_REFINEMENT)) {
            if (!typed_last) into->back().types = default_types();
            typed_last = true;
            std::string r = name_of(&c);
            if (r == "local") return in;  // what follows are locals
            in.refinements.push_back(Refinement{r, {}});
            into = &in.refinements.back().args;
        } else if (c.is(TYPE_SET_WORD)) {
            if (!typed_last) into->back().types = default_types();
            typed_last = true;
            i++;  // return: and its types
        }
    }
    if (!typed_last) into->back().types = default_types();
    return in;
}

}  // namespace interfaces_detail

// The interfaces of the global words holding an action!, a native! or a
// function!, in the global context's order.
inline std::vector<Interface> global_interfaces() {
    std::vector<Interface> all;
    uint32_t n = context_values_count(g_global_context);
    for (uint32_t k = 0; k < n; k++) {
        const Cell* v = context_value_at(g_global_context, k);
        if (!v || !(v->is(TYPE_ACTION) || v->is(TYPE_NATIVE) || v->is(TYPE_FUNCTION))) continue;
        std::string name = interfaces_detail::name_of(context_word_cell_at(g_global_context, k));
        all.push_back(interfaces_detail::read(name, v));
    }
    return all;
}

}  // namespace kel::fuzz
