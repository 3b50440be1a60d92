// The facts of the system object and the hooks that read it.
#include "runtime/boot/system_object.h"

#include <string>
#include <string_view>

#include "runtime/boot/build_info.h"
#include "runtime/boot/entry.h"
#include "runtime/core/datatype.h"
#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/core/symbols.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/date.h"
#include "runtime/datatypes/error.h"
#include "runtime/datatypes/file.h"
#include "runtime/datatypes/money.h"
#include "runtime/datatypes/money_currency.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/loader/lexer.h"
#include "runtime/platform/time.h"

namespace kel {

namespace {

// A fact is copied into the frame as soon as the routine returns.
Cell g_fact = {TYPE_NONE, 0, 0, 0};
Cell g_system = {TYPE_NONE, 0, 0, 0};

void mark_roots() {
    gc_mark_cells(&g_fact, &g_fact + 1);
    gc_mark_cells(&g_system, &g_system + 1);
}

void roots_once() {
    static bool rooted = false;
    if (rooted) return;
    rooted = true;
    gc_add_root_callback(mark_roots);
}

// For each kind of token the lexer ends on, in kind order: a datatype, or
// the word when the kind has no value of its own.
struct ExitState {
    int32_t type;
    const char* word;
};
constexpr ExitState kExitStates[] = {
    {0, "eof"},           {TYPE_ERROR, nullptr},   {TYPE_BLOCK, nullptr},   {TYPE_BLOCK, nullptr},
    {TYPE_PAREN, nullptr}, {TYPE_PAREN, nullptr},  {TYPE_STRING, nullptr},  {TYPE_STRING, nullptr},
    {TYPE_MAP, nullptr},  {TYPE_PATH, nullptr},    {TYPE_DATATYPE, nullptr}, {0, "comment"},
    {TYPE_STRING, nullptr}, {TYPE_WORD, nullptr},  {TYPE_ISSUE, nullptr},   {TYPE_INTEGER, nullptr},
    {TYPE_REFINEMENT, nullptr}, {TYPE_CHAR, nullptr}, {TYPE_FILE, nullptr}, {TYPE_BINARY, nullptr},
    {TYPE_PERCENT, nullptr}, {TYPE_FLOAT, nullptr}, {TYPE_FLOAT, nullptr},  {TYPE_TUPLE, nullptr},
    {TYPE_DATE, nullptr}, {TYPE_PAIR, nullptr},    {TYPE_TIME, nullptr},    {TYPE_MONEY, nullptr},
    {TYPE_TAG, nullptr},  {TYPE_URL, nullptr},     {TYPE_EMAIL, nullptr},   {0, "hex"},
    {0, "rawstring"},     {TYPE_REF, nullptr},
};
static_assert(sizeof kExitStates / sizeof kExitStates[0] == 34);

void text_fact(const char* text, uint32_t type = TYPE_STRING) {
    std::string_view t(text);
    string_make(&g_fact, static_cast<uint32_t>(t.size()) + 1, 1, type);
    string_append_utf8(&g_fact, t.data(), t.size());
}

// The local date and time of an instant given in seconds since 1970.
void local_date_fact(int64_t seconds) {
    date_from_epoch_at(&g_fact, seconds, 0);
    date_move_to_zone(&g_fact, date_zone_from_seconds(time_zone_offset_at(seconds)));
}

void words_fact() {
    // The global context shown as an object (class id -1); the context keeps
    // it as its owner, as every object's context does.
    object_make_at(&g_fact, g_global_context, 0xFFFFFFFFu, 0);
}

void block_fact(uint32_t capacity) { block_make_at(&g_fact, static_cast<int32_t>(capacity ? capacity : 1)); }

void append_word(const char* name) {
    Cell word{TYPE_WORD, 0, 0, 0};
    word_from_cstring(&word, name);
    block_append_value(&g_fact, &word);
}

void currencies_fact() {
    int32_t n = money_currency_count();
    block_fact(static_cast<uint32_t>(n));
    for (int32_t i = 1; i <= n; i++) append_word(money_currency_code(i));
}

void exit_states_fact() {
    block_fact(sizeof kExitStates / sizeof kExitStates[0]);
    for (const ExitState& s : kExitStates) {
        if (s.word) {
            append_word(s.word);
        } else {
            Cell type;
            datatype_set(&type, s.type);
            block_append_value(&g_fact, &type);
        }
    }
}

// The command line as the kernel gave it, the program's path first: a
// block of one string! per item, never joined and split again, so empty
// items, quotes and blanks stay as they were. Items are names as the
// system has them: bytes that are not UTF-8 decode as a file name's do.
void command_line_fact() {
    const auto& line = startup_command_line();
    block_fact(static_cast<uint32_t>(line.size()));
    Cell item{TYPE_NONE, 0, 0, 0};
    GcRootCell keep(&item);
    for (const std::string& text : line) {
        string_make(&item, static_cast<uint32_t>(text.size()) + 1);
        file_append_os_name(&item, text);
        block_append_value(&g_fact, &item);
    }
}

}  // namespace

const Cell* boot_fact(Cell* const* args, uint32_t) {
    roots_once();
    std::string name(symbol_name(args[0]->data2));
    const BuildInfo& b = build_info();
    if (name == "version") {
        text_fact(b.version);
    } else if (name == "build-date") {
        local_date_fact(b.build_time);
    } else if (name == "git-branch") {
        text_fact(b.branch);
    } else if (name == "git-tag") {
        issue_make_at(&g_fact, (std::string("v") + b.version).c_str());
    } else if (name == "git-ahead") {
        cell_set(&g_fact, TYPE_INTEGER, 0, static_cast<uint32_t>(b.ahead));
    } else if (name == "git-date") {
        local_date_fact(b.commit_time);
    } else if (name == "git-commit") {
        issue_make_at(&g_fact, b.commit);
    } else if (name == "git-message") {
        text_fact(b.message);
    } else if (name == "build-basename") {
        text_fact("kel", TYPE_FILE);
    } else if (name == "words") {
        words_fact();
    } else if (name == "errors") {
        g_fact = g_error_catalog;
    } else if (name == "currencies") {
        currencies_fact();
    } else if (name == "exit-states") {
        exit_states_fact();
    } else if (name == "command-line") {
        command_line_fact();
    } else {
        error_raise(ErrCat::Script, "invalid-arg", args[0]);
    }
    return &g_fact;
}

namespace {

uint32_t g_sym_lexer = 0, g_sym_exit_states = 0, g_sym_options = 0, g_sym_money_digits = 0, g_sym_locale = 0,
         g_sym_months = 0, g_sym_state = 0, g_sym_stack_trace = 0, g_sym_source_files = 0;

// The object in field `name` of the system object, or null; stale after
// the next allocation.
const Cell* system_sub_object(uint32_t name) {
    if (!g_system.is(TYPE_OBJECT)) return nullptr;
    int32_t i = context_find_word(g_system.data1, name, true);
    if (i < 0) return nullptr;
    const Cell* sub = context_value_at(g_system.data1, static_cast<uint32_t>(i));
    return sub && sub->is(TYPE_OBJECT) ? sub : nullptr;
}

// Field `second` of the object in field `first` of the system object, or
// null; stale after the next allocation.
const Cell* system_field(uint32_t first, uint32_t second) {
    const Cell* sub = system_sub_object(first);
    if (!sub) return nullptr;
    int32_t k = context_find_word(sub->data1, second, true);
    return k < 0 ? nullptr : context_value_at(sub->data1, static_cast<uint32_t>(k));
}

const Cell* exit_states() { return system_field(g_sym_lexer, g_sym_exit_states); }
const Cell* money_digits() { return system_field(g_sym_options, g_sym_money_digits); }
const Cell* months() { return system_field(g_sym_locale, g_sym_months); }

// system/state/stack-trace, 0 when it is no integer!.
int32_t stack_trace_level() {
    const Cell* level = system_field(g_sym_state, g_sym_stack_trace);
    return level && level->is(TYPE_INTEGER) ? static_cast<int32_t>(level->data2) : 0;
}

// system/state/source-files while it names any.
bool source_files(Cell* out) {
    const Cell* files = system_field(g_sym_state, g_sym_source_files);
    if (!files || !files->is(TYPE_BLOCK) || series_length(files) <= 0) return false;
    copy_cell(files, out);
    return true;
}

}  // namespace

void system_object_attach() {
    roots_once();
    Cell word{TYPE_WORD, 0, 0, 0};
    word_from_cstring(&word, "system");
    g_system = *word_get_any(&word);
    if (!g_system.is(TYPE_OBJECT)) return;
    g_sym_lexer = symbol_make("lexer");
    g_sym_exit_states = symbol_make("exit-states");
    g_sym_options = symbol_make("options");
    g_sym_money_digits = symbol_make("money-digits");
    g_sym_locale = symbol_make("locale");
    g_sym_months = symbol_make("months");
    g_sym_state = symbol_make("state");
    g_sym_stack_trace = symbol_make("stack-trace");
    g_sym_source_files = symbol_make("source-files");
    g_lexer_exit_states = exit_states;
    g_money_digits_option = money_digits;
    g_date_months = months;
    g_error_stack_trace_level = stack_trace_level;
    g_error_source_files = source_files;
}

const Cell* system_object() { return &g_system; }

void system_option_set(const char* field, const Cell* value) {
    Cell word{TYPE_WORD, 0, 0, 0};
    word_from_cstring(&word, field);
    const Cell* options = system_sub_object(g_sym_options);
    if (!options) return;
    Cell object = *options;
    int32_t k = context_find_word(object.data1, word.data2, true);
    if (k >= 0) object_set_field(&object, static_cast<uint32_t>(k), value);
}

}  // namespace kel
