// The boot pipeline: loading the sources into boot cells, the start-up's own
// context for `routine` and `boot-fact`, and the evaluation in order.
#include "runtime/boot/boot.h"

#include <cstdio>
#include <string>

#include "library/routines.h"
#include "runtime/boot/entry.h"
#include "runtime/boot/system_object.h"
#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/core/symbols.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/error.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/interpreter.h"
#include "runtime/eval/spec_text.h"
#include "runtime/eval/stack.h"
#include "runtime/loader/kelbin.h"
#include "runtime/loader/lexer.h"
#include "runtime/platform/console.h"

namespace kel {

namespace {

Cell g_boot_cells = {TYPE_NONE, 0, 0, 0};
// The start-up's context, seen as an object: `routine` and `boot-fact`.
Cell g_boot_object = {TYPE_NONE, 0, 0, 0};
Cell g_routine_result = {TYPE_NONE, 0, 0, 0};

void mark_boot_roots() {
    gc_mark_cells(&g_boot_cells, &g_boot_cells + 1);
    gc_mark_cells(&g_boot_object, &g_boot_object + 1);
    gc_mark_cells(&g_routine_result, &g_routine_result + 1);
}

void roots_once() {
    static bool rooted = false;
    if (rooted) return;
    rooted = true;
    gc_add_root_callback(mark_boot_roots);
}

void write_line(const std::string& text) {
    std::string line = text + "\n";
    console_write_raw(line.data(), line.size());
}

// routine spec body: the routine! whose code is the registry entry named by
// the issue that opens `body`.
const Cell* bind_routine(Cell* const* args, uint32_t) {
    const Cell* spec = args[0];
    const Cell* body = args[1];
    const LibraryRoutine* entry = nullptr;
    if (body->data1 < node_cell_count(body->data2)) {
        const Cell* key = block_cell_at(body, body->data1);
        if (key->is(TYPE_ISSUE)) entry = library_routine_find(symbol_name(key->data2));
    }
    if (!entry) error_raise(ErrCat::Script, "bad-func-def", body);
    // The registry of routine code grows by one per binding; a library binds
    // each routine once.
    StackGuard scope;
    routine_push(spec, body, routine_register_cells(entry->code), -1, true);
    g_routine_result = *stack_top();
    return &g_routine_result;
}

// A routine! of the start-up's own, made from its interface text.
void set_boot_routine(const char* name, const char* spec_text, RoutineCellsFn code) {
    StackGuard scope;
    Cell* spec = stack_push_cell();
    block_from_text(spec_text, spec);
    routine_push(spec, nullptr, routine_register_cells(code), -1, true);
    Cell word{TYPE_WORD, 0, 0, 0};
    word_from_cstring(&word, name);
    context_set_or_append(g_boot_object.data1, &word, stack_top());
}

void boot_object_make() {
    object_make_from_context(&g_boot_object, 2);
    set_boot_routine("routine", "spec [block!] body [block!]", bind_routine);
    set_boot_routine("boot-fact", "name [word!]", boot_fact);
    object_make_at(&g_boot_object, g_boot_object.data1, object_new_id(), 0);
}

// After the boot, library code that names `routine` reads the global word.
void boot_object_retire() {
    Cell word{TYPE_WORD, 0, 0, 0};
    word_from_cstring(&word, "routine");
    Cell value = *word_get_any(&word);
    context_set_or_append(g_boot_object.data1, &word, &value);
}

[[noreturn]] void uncaught(const KelThrow& t) {
    error_report_uncaught(t);
    startup_exit(kUncaughtErrorStatus);
}

// A boot source is library code: the body of every function made while it
// runs is flagged so that tracing passes over its steps.
void run_source(uint32_t index) {
    StackGuard scope;
    Cell* block = stack_push(block_cell_at(&g_boot_cells, index));
    context_bind_block(block, g_boot_object.data1, false);
    struct LibraryMode {
        LibraryMode() { g_function_library_mode = true; }
        ~LibraryMode() { g_function_library_mode = false; }
    } library_mode;
    Cell* result = stack_push_cell();
    try {
        interp_do_block(block, result);
    } catch (const KelThrow& t) {
        uncaught(t);
    }
}

}  // namespace

void boot_load_source(const uint8_t* text, uint32_t length, Cell* out) {
    lexer_scan_utf8(out, text, length, false, true, true, true, nullptr, nullptr, nullptr, nullptr);
    // Skip the header: the word Kel and the block after it.
    if (node_cell_count(out->data2) < 2) return;
    const Cell* first = block_cell_at(out, 0);
    if (first->is(TYPE_WORD) && symbol_name(first->data2) == "Kel" && first[1].is(TYPE_BLOCK)) out->data1 = 2;
}

void boot_decode(const BootImage& image) {
    roots_once();
    block_make_at(&g_boot_cells, 16);
    if (!image.data) return;
    std::string error;
    switch (kelbin_boot_decode(image.data, image.length, &g_boot_cells, &error)) {
    case KelbinBootResult::Done: return;
    case KelbinBootResult::NotKelbin: write_line("Error: Not a Kelbin file!"); break;
    case KelbinBootResult::Corrupted: write_line("Error: Kelbin compressed data corrupted!"); break;
    case KelbinBootResult::BadRecord: write_line("Error: boot data corrupted: " + error); break;
    }
    startup_exit(kBootCorruptStatus);
}

const Cell* boot_cells() { return &g_boot_cells; }

void boot_run(void (*stage)(std::string_view name)) {
    if (!g_boot_cells.is(TYPE_BLOCK)) return;
    boot_object_make();
    uint32_t n = node_cell_count(g_boot_cells.data2);
    for (uint32_t i = 0; i < n; i++) {
        const Cell* cell = block_cell_at(&g_boot_cells, i);
        if (cell->is(TYPE_ISSUE)) {
            std::string name(symbol_name(cell->data2));
            if (stage) stage(name);
        } else {
            run_source(i);
        }
    }
    boot_object_retire();
}

}  // namespace kel
