// port!: make from a spec and a registered scheme, the forwarding of actions
// to the actor, read and write, and the text form.
#include "runtime/datatypes/port.h"

#include <algorithm>
#include <string_view>
#include <strings.h>
#include <vector>

#include "runtime/core/cycles.h"
#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/core/symbols.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/dispatch.h"
#include "runtime/eval/exits.h"
#include "runtime/eval/interpreter.h"
#include "runtime/eval/spec_text.h"
#include "runtime/eval/stack.h"

namespace kel {

namespace {

enum PortField : uint32_t { F_SPEC = 0, F_SCHEME, F_ACTOR, F_AWAKE, F_STATE, F_DATA, F_EXTRA, kPortFields };

std::vector<const AnyAction*>& native_actors() {
    static std::vector<const AnyAction*> tables{nullptr};  // value 0 names none
    return tables;
}

Cell* field_of(const Cell* object, uint32_t i) { return object_get_values(object) + i; }

bool word_named(const Cell* word, std::string_view name) {
    std::string_view s = symbol_name(symbol_resolve(word->data2));
    return s.size() == name.size() && strncasecmp(s.data(), name.data(), s.size()) == 0;
}

// The value at a path from the global word system (system/schemes, say),
// copied into *out; false when any step is missing.
bool system_field(std::initializer_list<const char*> path, Cell* out) {
    Cell word{TYPE_WORD, 0, 0, 0};
    word_from_cstring(&word, "system");
    *out = *word_get_any(&word);
    for (const char* name : path) {
        if (!out->is(TYPE_OBJECT)) return false;
        Cell field{TYPE_WORD, 0, 0, 0};
        word_from_cstring(&field, name);  // may allocate: *out is the caller's rooted cell
        if (object_find_field(out, &field) < 0) return false;
        *out = *object_get_field(out, &field);
    }
    return true;
}

// A prototype object: system/standard/<name> when the system object has it,
// else one constructed from `fields` (set-words ending in none).
void standard_object(const char* name, const char* fields, Cell* out) {
    Cell v{TYPE_NONE, 0, 0, 0};
    GcRootCell keep_v(&v);
    if (system_field({"standard", name}, &v) && v.is(TYPE_OBJECT)) {
        *out = v;
        return;
    }
    Cell spec;
    block_from_text(fields, &spec);
    GcRootCell keep(&spec);
    Cell* top = g_stack.top;
    *out = *object_construct(&spec, nullptr, false);
    g_stack.top = top;
}

// ---- calling the actor ----------------------------------------------------------------------

// Pushes a function frame's cells from `list`: each argument and refinement
// of the function's interface block takes the next cell (none! or false once
// the list runs out); /local starts the locals: false, then none! each.
void push_frame_cells(const Cell* fn, const Cell* list, uint32_t n) {
    Off spec = fn->data2;
    uint32_t count = node_cell_count(spec), k = 0;
    bool locals = false;
    for (uint32_t i = 0; i < count; i++) {
        Cell item = node_cells(spec)[i];
        uint32_t t = item.type();
        if (t == TYPE_REFINEMENT) {
            if (!locals && word_named(&item, "local")) locals = true;
            if (locals) cell_set(stack_push_cell(), TYPE_LOGIC, 0);
            else if (k < n) stack_push(&list[k++]);
            else cell_set(stack_push_cell(), TYPE_LOGIC, 0);
        } else if (t == TYPE_WORD || t == TYPE_LIT_WORD || t == TYPE_GET_WORD) {
            if (!locals && k < n) stack_push(&list[k++]);
            else cell_set(stack_push_cell(), TYPE_NONE);
        }
    }
}

// port_get_actor: the port's actor field, which must be an object.
Cell get_actor(const Cell* port) {
    Cell actor = *field_of(port, F_ACTOR);
    if (!actor.is(TYPE_OBJECT)) error_raise(ErrCat::Access, "invalid-port");
    return actor;
}

// port_call_actor: calls the actor's function named `action` with the frame
// cells in `list`; its result is written into *out.
void call_actor(const Cell* actor_in, const char* action, const Cell* list, uint32_t n, Cell* out) {
    Cell actor = *actor_in, label{TYPE_WORD, 0, 0, 0};
    GcRootCell keep_actor(&actor), keep_label(&label);
    word_from_cstring(&label, action);
    int32_t index = object_find_field(&actor, &label);
    Cell fn = index >= 0 ? *field_of(&actor, uint32_t(index)) : Cell{TYPE_NONE, 0, 0, 0};
    if (!fn.is(TYPE_FUNCTION)) error_raise(ErrCat::Access, "no-port-action");
    GcRootCell keep_fn(&fn);
    StackGuard guard;
    stack_mark_interp_func_ctx(label.data2, label.data1, fn.data1);
    push_frame_cells(&fn, list, n);
    interp_call_function(&fn, 0, &label, 0);
    if (exit_pending()) exits_throw_pending();
    *out = *stack_arguments();
}

// The action's interface: how many arguments come before the refinements,
// and how many arguments each refinement takes.
struct ActionShape {
    uint32_t args = 0;
    std::vector<uint32_t> refinement_args;
};

// Read from the interface text; kept once read whole (memory running out
// while the refinements are counted leaves it to be read again).
const ActionShape& shape_of(int32_t slot) {
    static std::vector<ActionShape> shapes(kActionCount + 1);
    static std::vector<bool> made(kActionCount + 1);
    if (made[slot]) return shapes[slot];
    ActionShape s;
    // Words of the interface text: "name [types]" pairs, "/refinement",
    // "return:" and doc strings; brackets nest one level.
    std::string_view text = action_spec_text(slot);
    int depth = 0;
    bool in_refinement = false;
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == '[') { depth++; i++; continue; }
        if (c == ']') { depth--; i++; continue; }
        if (c == ' ' || depth > 0) { i++; continue; }
        if (c == '"') { i = text.find('"', i + 1); i = i == std::string_view::npos ? text.size() : i + 1; continue; }
        size_t end = text.find_first_of(" []", i);
        std::string_view token = text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
        i += token.size();
        if (token.back() == ':') continue;  // return:
        if (token.front() == '/') {
            in_refinement = true;
            s.refinement_args.push_back(0);
        } else if (in_refinement) {
            s.refinement_args.back()++;
        } else {
            s.args++;
        }
    }
    shapes[slot] = std::move(s);
    made[slot] = true;
    return shapes[slot];
}

// The forwarded cells of the action in the current frame: the arguments,
// then each refinement as a logic! and its arguments (none! when absent).
std::vector<Cell> forwarded_cells(int32_t slot, const int32_t* refs) {
    const ActionShape& s = shape_of(slot);
    std::vector<Cell> cells;
    Cell* args = stack_arguments();
    for (uint32_t i = 0; i < s.args; i++) cells.push_back(args[i]);
    for (size_t r = 0; r < s.refinement_args.size(); r++) {
        bool given = refs[r] >= 0;
        cells.push_back(Cell{TYPE_LOGIC, given ? 1u : 0u, 0, 0});
        for (uint32_t k = 0; k < s.refinement_args[r]; k++) {
            if (given) cells.push_back(args[refs[r] + int32_t(k)]);
            else cells.push_back(Cell{TYPE_NONE, 0, 0, 0});
        }
    }
    return cells;
}

Cell logic(bool b) { return Cell{TYPE_LOGIC, b ? 1u : 0u, 0, 0}; }
const Cell kNone{TYPE_NONE, 0, 0, 0};

// read: open (with /seek as read had it), copy (/part as read had it),
// close; the copy is the result. write: open/write, insert the data, copy,
// close.
void read_or_write(bool write, const int32_t* refs, Cell* out) {
    Cell* args = stack_arguments();
    Cell port = args[0];
    Cell data = write ? args[1] : kNone;
    // read: /part 0, /seek 1; write: /part 4, /seek 5.
    int32_t part_ref = refs[write ? 4 : 0], seek_ref = refs[write ? 5 : 1];
    Cell part = part_ref >= 0 ? args[part_ref] : kNone;
    Cell cells[8];
    std::fill(cells, cells + 8, kNone);
    GcRootCell keep(cells, 8);
    GcRootCell keep_port(&port), keep_data(&data), keep_part(&part);
    Cell actor = get_actor(&port);
    GcRootCell keep_actor(&actor);
    Cell ignored{TYPE_NONE, 0, 0, 0};
    GcRootCell keep_ignored(&ignored);
    Cell open[7] = {port, logic(false), logic(false), logic(write), logic(seek_ref >= 0), logic(false), kNone};
    std::copy(open, open + 7, cells);
    call_actor(&actor, "open", cells, 7, &ignored);
    if (write) {
        bool part_count = part.is(TYPE_INTEGER);
        Cell insert[7] = {port, data, logic(part_count), part_count ? part : kNone, logic(false), logic(false), kNone};
        std::copy(insert, insert + 7, cells);
        call_actor(&actor, "insert", cells, 7, &ignored);
    }
    bool copy_part = !write && part_ref >= 0;
    Cell copy[6] = {port, logic(copy_part), copy_part ? part : kNone, logic(false), logic(false), kNone};
    std::copy(copy, copy + 6, cells);
    call_actor(&actor, "copy", cells, 6, out);
    cells[0] = port;
    call_actor(&actor, "close", cells, 1, &ignored);
}

// Serves an action on a port whose actor is an object; false for a handle
// actor, whose native table the typed dispatch reaches.
bool forward(int32_t slot, const int32_t* refs) {
    Cell* port = stack_arguments();
    if (field_of(port, F_ACTOR)->is(TYPE_HANDLE)) return false;
    Cell result{TYPE_NONE, 0, 0, 0};
    GcRootCell keep(&result);
    if (slot == ACT_READ || slot == ACT_WRITE) {
        read_or_write(slot == ACT_WRITE, refs, &result);
    } else {
        Cell actor = get_actor(port);
        GcRootCell keep_actor(&actor);
        std::vector<Cell> cells = forwarded_cells(slot, refs);
        GcRootCell keep_cells(cells.data(), cells.size());
        call_actor(&actor, action_name(slot), cells.data(), uint32_t(cells.size()), &result);
        if (slot == ACT_LENGTH_Q && !result.is(TYPE_INTEGER) && !result.is(TYPE_NONE))
            error_raise(ErrCat::Script, "invalid-arg", &result);
    }
    copy_cell(&result, stack_arguments());
    stack_keep();
    return true;
}

// The implementation of a slot from 25 on for a port with a native actor.
AnyAction native_lookup(const Cell* port, int32_t slot) {
    const Cell* actor = field_of(port, F_ACTOR);
    if (!actor->is(TYPE_HANDLE)) return nullptr;
    uint32_t index = actor->data2;
    const auto& tables = native_actors();
    AnyAction entry = index > 0 && index < tables.size() ? tables[index][slot - ACT_APPEND] : nullptr;
    if (!entry) error_raise(ErrCat::Access, "no-port-action");
    return entry;
}

// ---- make and the text form ---------------------------------------------------------------

// The value after the scheme's name in system/schemes, or none!.
Cell find_scheme(const Cell* name) {
    Cell list{TYPE_NONE, 0, 0, 0};
    GcRootCell keep(&list);
    if (!system_field({"schemes"}, &list) || !list.is(TYPE_BLOCK)) return kNone;
    uint32_t n = uint32_t(series_length(&list));
    const Cell* items = node_cells(list.data2) + list.data1;
    std::string_view wanted = symbol_name(symbol_resolve(name->data2));
    for (uint32_t i = 0; i + 1 < n; i += 2) {
        const Cell& key = items[i];
        if (key.type() >= TYPE_WORD && key.type() <= TYPE_ISSUE && word_named(&key, wanted)) return items[i + 1];
    }
    return kNone;
}

Cell* port_make(Cell* proto, Cell* spec_in, int32_t) {
    Cell spec = *spec_in, spec_object{TYPE_NONE, 0, 0, 0}, port{TYPE_NONE, 0, 0, 0};
    GcRootCell keep_spec(&spec), keep_object(&spec_object), keep_port(&port);
    Cell* top = g_stack.top;
    if (spec.is(TYPE_OBJECT)) {
        spec_object = spec;
    } else {
        Cell parts;
        standard_object("url-parts", "scheme: user-info: host: port: path: target: query: fragment: ref: none", &parts);
        GcRootCell keep_parts(&parts);
        spec_object = *object_make(&parts, &spec, TYPE_OBJECT);
        g_stack.top = top;
    }
    Cell scheme_name = object_get_words_count(&spec_object) ? *field_of(&spec_object, 0) : kNone;
    GcRootCell keep_name(&scheme_name);
    if (!scheme_name.is(TYPE_WORD)) error_raise(ErrCat::Access, "no-scheme", &spec);
    Cell standard;
    standard_object("port", "spec: scheme: actor: awake: state: data: extra: none", &standard);
    GcRootCell keep_standard(&standard);
    object_duplicate(&standard, &port, false, nullptr, true);
    if (object_get_words_count(&port) < kPortFields) error_raise(ErrCat::Access, "invalid-port");
    object_make_at(&port, port.data1, port.data2, port.data3, TYPE_PORT);
    *field_of(&port, F_SPEC) = spec_object;
    *field_of(&port, F_SCHEME) = scheme_name;
    Cell scheme = find_scheme(&scheme_name);
    GcRootCell keep_scheme(&scheme);
    if (!scheme.is(TYPE_OBJECT)) error_raise(ErrCat::Access, "unknown-scheme", &spec);
    Cell actor_word{TYPE_WORD, 0, 0, 0};
    word_from_cstring(&actor_word, "actor");
    Cell actor = *object_get_field(&scheme, &actor_word);
    if (!actor.is(TYPE_OBJECT) && !actor.is(TYPE_HANDLE)) error_raise(ErrCat::Access, "invalid-actor");
    *field_of(&port, F_ACTOR) = actor;
    return copy_cell(&port, proto);
}

int32_t port_mold(const Cell* value, Cell* buffer, bool only, bool all, bool flat, const Cell* part, int32_t limit,
                  int32_t indent) {
    string_append_ascii(buffer, "make port! [", 12);
    limit = object_mold_fields(value, buffer, only, all, flat, part, limit - 12, true, indent + 1, true);
    if (indent > 0) limit = mold_indent(buffer, indent, limit);
    string_append_char(buffer, ']');
    return limit - 1;
}

int32_t port_form(const Cell* value, Cell* buffer, const Cell* part, int32_t limit) {
    return port_mold(value, buffer, false, false, false, part, limit, 0);
}

}  // namespace

uint32_t port_register_native_actor(const AnyAction* table) {
    native_actors().push_back(table);
    return uint32_t(native_actors().size() - 1);
}

void port_init() {
    gc_set_type_marker(TYPE_PORT, object_gc_mark);  // the object layout
    g_port_forward = forward;
    g_port_action_lookup = native_lookup;
    TypeRow(TYPE_PORT)
        .set<ACT_MAKE>(port_make)
        .set<ACT_FORM>(port_form)
        .set<ACT_MOLD>(port_mold)
        .inherit({ACT_REFLECT, ACT_EVAL_PATH, ACT_COMPARE})
        .commit();
}

}  // namespace kel
