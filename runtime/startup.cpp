// The runtime's initialisation order. Every step uses what the steps before
// it made; the boot words come last.
#include "runtime/startup.h"

#include "runtime/eval/compiled.h"

#include <cstdlib>
#include <string_view>

#include "runtime/boot/boot.h"
#include "runtime/boot/boot_image.h"
#include "runtime/boot/predefined_words.h"
#include "runtime/boot/system_object.h"
#include "runtime/datatypes/port.h"
#include "runtime/core/case_fold.h"
#include "runtime/core/datatype.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/error.h"
#include "runtime/datatypes/event.h"
#include "runtime/datatypes/file.h"
#include "runtime/datatypes/native.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/register.h"
#include "runtime/datatypes/url.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/evaluator.h"
#include "runtime/core/externals.h"
#include "runtime/core/gc.h"
#include "runtime/loader/lexer.h"
#include "runtime/core/memory.h"
#include "runtime/eval/natives.h"
#include "runtime/core/output.h"
#include "runtime/platform/init.h"
#include "runtime/datatypes/handle.h"
#include "runtime/eval/random.h"
#include "runtime/eval/stack.h"
#include "runtime/core/symbols.h"

namespace kel {

namespace {

bool initialised = false;
bool booted = false;

void set_global(const char* name, const Cell* value) {
    Cell word{TYPE_WORD, 0, 0, 0};
    word_from_cstring(&word, name);
    word_set(&word, value);
}

// The operators: each word names an op! made from an action or native.
void define_operators() {
    static const char* const kOps[][2] = {
        {"+", "add"},          {"-", "subtract"},       {"*", "multiply"},          {"/", "divide"},
        {"//", "remainder"},   {"%", "remainder"},      {"=", "equal?"},            {"<>", "not-equal?"},
        {"==", "strict-equal?"}, {"=?", "same?"},       {"<", "lesser?"},           {">", "greater?"},
        {"<=", "lesser-or-equal?"}, {">=", "greater-or-equal?"}, {"**", "power"},   {"and", "and~"},
        {"or", "or~"},         {"xor", "xor~"},
    };
    for (const auto& op : kOps) {
        Cell source{TYPE_WORD, 0, 0, 0};
        word_from_cstring(&source, op[1]);
        Cell value = *word_get_any(&source);
        if (value.is(TYPE_UNSET)) continue;
        op_make(nullptr, &value, TYPE_OP);
        set_global(op[0], &value);
    }
}


void define_logic_words() {
    Cell yes{TYPE_LOGIC, 1, 0, 0}, no{TYPE_LOGIC, 0, 0, 0}, none{TYPE_NONE, 0, 0, 0};
    for (const char* name : {"true", "yes", "on"}) set_global(name, &yes);
    for (const char* name : {"false", "no", "off"}) set_global(name, &no);
    set_global("none", &none);
}

// The parent handle of top-level views.
void define_null_handle() {
    Cell null;
    handle_set_cell(&null, 0, HANDLE_NULL);
    set_global("null-handle", &null);
}

}  // namespace

bool runtime_ready() { return booted; }

void boot_word_values(const std::function<void(const char* name, const Cell* value)>& each) {
    for (int32_t t = 1; t <= g_datatype_max_id; t++) {
        if (!g_type_names[t].name || t == TYPE_SERIES) continue;  // series! is a typeset
        Cell dt;
        datatype_set(&dt, t);
        each(datatype_name(t), &dt);
    }
    natives_each_value(each);
}

// The frames and the stacks come before the registrations, which already
// make series (the url!, object! and error! prototypes); the boot data is
// loaded once the lexer exists and before the catalogue and the value
// slots, which nothing in it needs.
void runtime_init() {
    if (initialised) return;
    initialised = true;
    output_init();
    platform_init();
    random_init();
    memory_init();
    externals_init();
    node_frame_make(kNodeFrameCapacity);
    series_frame_make();
    stack_init();
    datatypes_register_core();
    evaluator_register_types();
    url_init();
    file_init();
    object_init();
    port_init();  // after object!, its parent
    error_init();
    symbols_init();
    context_global_init();
    case_init();
    typenames_init(word_global_symbol);
    words_init();
    words_init_refinements();
    words_init_issue();
    symctx_owners_init();
    evaluator_init();
    lexer_init();
    boot_decode(boot_image());
    valslots_init();
    error_catalog_init();
    gc_reset_counters();
}

namespace {

// The stages between boot sources.
void boot_stage(std::string_view name) {
    // event! joins the datatypes after every other, once the library has
    // run; the GUI's key and event words follow it.
    if (name != "event") return;
    event_init();
    typenames_init(word_global_symbol);
    Cell type;
    datatype_set(&type, TYPE_EVENT);
    set_global("event!", &type);
    predefined_words_make(kPredefinedBeforeLibrary + 1, kPredefinedWordCount);
}

}  // namespace

void runtime_boot() {
    if (booted) return;
    runtime_init();
    // The boot data's word records gave the natives, actions and datatypes;
    // a program built without it makes them from the tables.
    if (!boot_image().data) boot_word_values(set_global);
    define_operators();
    define_logic_words();
    predefined_words_make(1, kPredefinedBeforeLibrary);
    define_null_handle();
    g_gc_enabled = true;
    // The library's evaluation is most of a start-up's allocations and the
    // same at every start: under KEL_GC_STRESS it collects at each of them
    // only when KEL_GC_STRESS_BOOT asks, so that a stressed program's own
    // code starts in a second rather than in half a minute.
    const uint32_t stress = g_gc.stress_every;
    if (!std::getenv("KEL_GC_STRESS_BOOT")) g_gc.stress_every = 0;
    boot_run(boot_stage);
    system_object_attach();
    // From here on the library calls what it was built against, whatever a
    // program does with the global words.
    compiled_seal_library();
    g_gc.stress_every = stress;
    booted = true;
}

}  // namespace kel
