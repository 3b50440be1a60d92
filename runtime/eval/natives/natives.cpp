// The natives table: one registration list, in index order.
#include "runtime/eval/natives.h"

#include <functional>

#include <algorithm>

#include "runtime/eval/actions.h"
#include "runtime/core/datatype.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/native.h"
#include "runtime/eval/dispatch.h"
#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/core/plain_mode.h"
#include "runtime/loader/lexer.h"
#include "runtime/eval/eval_deps.h"
#include "runtime/eval/natives/natives_impl.h"
#include "runtime/eval/natives/sys_natives.h"
#include "runtime/eval/natives/value_natives.h"
#include "runtime/parse/parse.h"
#include "runtime/eval/spec_text.h"
#include "runtime/eval/typecheck.h"

namespace kel {

// Builds the table that maps native indices to their implementations, and turns each native's and
// action's interface text into callable values bound to global words. natives_init must run first.
// It fills every slot with native_not_done, then overwrites the registered slots, hooks PARSE's
// binary scanner and the sort comparator, and roots the print buffer and check descriptors with
// the collector. native_value_make and natives_each_value then build values through the same make
// path, natives_define_words binds them globally, and natives_check_args validates stack arguments
// against a descriptor cached per index. The table is zero-based, so native index i lives at slot
// i - 1.
NativeFn g_natives_table[kNativeTableSize] = {};
// natives_init replaces this with a fresh 32-cell block each time it runs.
Cell g_print_buffer = {TYPE_NONE, 0, 0, 0};

namespace {

// Entry 0 is an empty placeholder, so one-based native indices address the array directly and
// native_info has a fallback for bad indices.
const NativeInfo kNatives[kNativeCount + 1] = {
    {"", ""},
#define X(index, name, text) {name, text},
#include "runtime/eval/natives/native_specs.def"
#undef X
};
// Fails the build if the spec file yields a different number of entries than kNativeCount.
static_assert(sizeof kNatives / sizeof kNatives[0] == kNativeCount + 1);

// The implementations built so far; every other index is not-done.
struct Registration {
    // The index is one-based, and natives_init stores fn at slot index - 1.
    int index;
    NativeFn fn;
};
// List order does not matter, because each entry writes its own slot; if an index appeared twice,
// the later entry would win. Any index not listed keeps native_not_done.
const Registration kRegistrations[] = {
    {1, native_if},
    {2, native_unless},
    {3, native_either},
    {4, native_any},
    {5, native_all},
    {6, native_while},
    {7, native_until},
    {8, native_loop},
    {9, native_repeat},
    {10, native_forever},
    {11, native_foreach},
    {12, native_forall},
    {13, native_remove_each},
    {14, native_func},
    {15, native_function},
    {16, native_does},
    {17, native_has},
    {18, native_switch},
    {19, native_case},
    {25, native_equal_q},
    {26, native_not_equal_q},
    {27, native_strict_equal_q},
    {28, native_lesser_q},
    {29, native_greater_q},
    {30, native_lesser_or_equal_q},
    {31, native_greater_or_equal_q},
    {32, native_same_q},
    {33, native_not},
    // Evaluation, words and printing.
    {20, native_do},
    {21, native_get},
    {22, native_set},
    {23, native_print},
    {24, native_prin},
    {34, native_type_q},
    {35, native_reduce},
    {36, native_compose},
    {38, native_bind},
    {39, native_in},
    // Set operations and predicates.
    {41, native_union},
    {42, native_intersect},
    {43, native_unique},
    {44, native_difference},
    {45, native_exclude},
    {46, native_complement_q},
    {49, native_negative_q},
    {50, native_positive_q},
    {62, native_nan_q},
    {97, native_sign_q},
    {100, native_zero_q},
    // Words, contexts, list markers and value building.
    {68, native_construct},
    {69, native_value_q},
    {71, native_uppercase},
    {72, native_lowercase},
    {73, native_as_pair},
    {74, native_as_point2d},
    {75, native_as_point3d},
    {76, native_as_money},
    {83, native_extend},
    {88, native_unset},
    {89, native_new_line},
    {90, native_new_line_q},
    {92, native_context_q},
    {98, native_as},
    {107, native_apply},
    // PARSE.
    {40, native_parse},
    {70, native_try},
    {77, native_break},
    {78, native_continue},
    {79, native_exit},
    {80, native_return},
    {81, native_throw},
    {82, native_catch},
    // Math, encoding, checksum and system natives.
    {37, native_stats},
    {47, native_dehex},
    {48, native_enhex},
    {84, native_debase},
    {91, native_enbase},
    {51, native_max},
    {52, native_min},
    {53, native_shift},
    {54, native_to_hex},
    {55, native_sine},
    {56, native_cosine},
    {57, native_tangent},
    {58, native_arcsine},
    {59, native_arccosine},
    {60, native_arctangent},
    {61, native_arctangent2},
    {63, native_log_2},
    {64, native_log_10},
    {65, native_log_e},
    {66, native_exp},
    {67, native_square_root},
    {85, native_to_local_file},
    {86, native_wait},
    {87, native_checksum},
    {93, native_set_env},
    {94, native_get_env},
    {95, native_list_env},
    {96, native_now},
    {99, native_call},
    {101, native_size_q},
    {102, native_browse},
    {103, native_compress},
    {104, native_decompress},
    {105, native_recycle},
    {106, native_transcode},
};

// Descriptor blocks of the natives' registered interface blocks, for the check flag.
Off g_check_specs[kNativeCount + 1] = {};

}  // namespace

// An out-of-range index, such as 0 or kNativeCount + 1, yields the placeholder with an empty name
// and spec.
const NativeInfo& native_info(int index) { return kNatives[index >= 1 && index <= kNativeCount ? index : 0]; }

// Has the NativeFn signature so it can fill unregistered slots; calling it raises an Internal
// not-done error.
void native_not_done(int32_t, const int32_t*) { error_raise(ErrCat::Internal, "not-done"); }

// The print buffer and the argument-check descriptors are collector roots.
static void mark_natives_roots() {
    // Marking this one cell keeps its block node alive.
    gc_mark_cells(&g_print_buffer, &g_print_buffer + 1);
    // Zero entries are descriptors not yet built, and are skipped.
    for (Off& desc : g_check_specs)
        if (desc) gc_mark_node_cells(&desc);
}

// The type of the value scanned from a binary's head, for PARSE.
static int32_t scan_binary_value(const Cell* input, uint32_t length, uint32_t* consumed) {
    // The scanned value itself is discarded; only the returned type and the consumed count reach
    // PARSE.
    Cell out{TYPE_NONE, 0, 0, 0};
    *consumed = 0;
    // The length is clamped because the lexer takes an int32, so for example 3000000000 becomes
    // 2147483647.
    return lexer_load_binary(&out, input, static_cast<int32_t>(std::min<uint32_t>(length, INT32_MAX)), true, true,
                             false, false, consumed, nullptr, nullptr);
}

void natives_init() {
    g_parse_scan_binary = scan_binary_value;
    // Filling every slot first means an index with no registration raises not-done rather than
    // calling an empty entry.
    for (int i = 0; i < kNativeCount; i++) g_natives_table[i] = native_not_done;
    for (const Registration& r : kRegistrations) g_natives_table[r.index - 1] = r.fn;
    g_sort_comparator_call = natives_sort_comparator;
    // The root callback is added only once, even if natives_init runs again.
    static bool rooted = false;
    if (!rooted) gc_add_root_callback(mark_natives_roots);
    rooted = true;
    Off node = alloc_cells_unset(32);
    cell_set(&g_print_buffer, TYPE_BLOCK, 0, node, 0);
}

namespace {

// A native! or action! value made as `make` makes one, from its interface
// text and its table index: `make <type> [spec index]`.
Cell* builtin_value_make(const char* spec_text, int index, int32_t type, Cell* out) {
    // The argument lives on the data stack, where native_make_registered reads it and overwrites
    // it with the result; it is popped only after the result is copied out.
    Cell* arg = stack_push_cell();
    Cell spec{TYPE_NONE, 0, 0, 0};
    // The parsed spec is rooted because alloc_cells below may trigger a collection.
    GcRootCell keep_spec(&spec);
    block_from_text(spec_text, &spec);
    // Builds the block [spec index]; for index 23 it holds the parsed spec block and the integer
    // 23.
    Off node = alloc_cells(2);
    cell_set(arg, TYPE_BLOCK, 0, node, 0);
    copy_cell(&spec, block_buffer_append_slot(series_edit(node)));
    cell_set(block_buffer_append_slot(series_edit(node)), TYPE_INTEGER, 0, static_cast<uint32_t>(index));
    native_make_registered(arg, type);
    copy_cell(arg, out);
    stack_pop(1);
    return out;
}

Cell* action_value_make(int slot, Cell* out) {
    return builtin_value_make(action_spec_text(slot), slot, TYPE_ACTION, out);
}

}  // namespace

// An out-of-range index falls back to the empty placeholder spec.
Cell* native_value_make(int index, Cell* out) {
    return builtin_value_make(native_info(index).spec, index, TYPE_NATIVE, out);
}

void natives_each_value(const std::function<void(const char* name, const Cell* value)>& each) {
    for (int i = 1; i <= kNativeCount; i++) {
        Cell value{TYPE_NONE, 0, 0, 0};
        // The value is rooted while the callback runs, since the callback may allocate.
        GcRootCell keep(&value);
        each(native_info(i).name, native_value_make(i, &value));
    }
    for (int slot = 1; slot <= kActionCount; slot++) {
        // Skips action slots that have no dispatcher or empty spec text.
        if (!action_dispatcher(static_cast<uint32_t>(slot)) || !*action_spec_text(slot)) continue;
        Cell value{TYPE_NONE, 0, 0, 0};
        GcRootCell keep(&value);
        each(action_name(slot), action_value_make(slot, &value));
    }
}

void natives_define_words() {
    natives_each_value([](const char* name, const Cell* value) {
        Cell word{TYPE_WORD, 0, 0, 0};
        // Binds a word in the global context for the name and then sets it to the built value.
        word_make_global_at(symbol_make(name), &word);
        word_set(&word, value);
    });
}

void natives_check_args(int index, const int32_t* refs) {
    Cell spec{TYPE_NONE, 0, 0, 0};
    GcRootCell keep_spec(&spec);
    block_from_text(native_info(index).spec, &spec);
    // The descriptor is kept for the next check; the plain mode builds it anew.
    if (!g_check_specs[index] || g_plain_mode) g_check_specs[index] = spec_cache_build(spec.data2, true);
    // Nothing allocates below until an error is raised.
    Off desc = g_check_specs[index];
    // Raw pointers into the descriptor buffer stay valid only because nothing allocates before an
    // error.
    const SeriesBuf* b = node_buffer(desc);
    const Cell* d = buf_cells(b);
    // Turns the buffer's byte span into a cell count, assuming 16-byte cells.
    uint32_t n = (b->tail - b->head) >> 4;
    uint32_t cell = 0;
    uint32_t i = 0;
    Cell callable{TYPE_NATIVE, static_cast<uint32_t>(index), 0, 0};
    callable.data2 = spec.data2;
    // Leading typesets describe the positional arguments; a return descriptor is skipped without
    // consuming a stack cell, so cell tracks only the arguments actually checked.
    for (; i < n && d[i].is(TYPE_TYPESET); i++) {
        if (((d[i].header & ARG_MODE_MASK) >> ARG_MODE_SHIFT) == ARG_RETURN) continue;
        error_typecheck(&d[i], &callable, stack_arguments() + cell++, i);
    }
    for (; i < n; i++) {
        if (!d[i].is(TYPE_REFINEMENT)) continue;
        // refs gives each refinement's stack position (data3 is one-based), or a negative value
        // when the refinement was not used; the typesets after a refinement are its arguments, so
        // refinement 2 at position 5 with two arguments checks stack cells 5 and 6.
        int32_t pos = refs[d[i].data3 - 1];
        uint32_t k = i + 1;
        for (uint32_t a = 0; k < n && d[k].is(TYPE_TYPESET); k++, a++)
            if (pos >= 0) error_typecheck(&d[k], &callable, stack_arguments() + pos + a, k);
    }
}

}  // namespace kel
