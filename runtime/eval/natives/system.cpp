// Natives for memory figures, file sizes, local paths, sleeping, the
// environment, the clock, child processes, the browser and the collector.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/date.h"
#include "runtime/datatypes/file.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/map.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/word.h"
#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/core/memory.h"
#include "runtime/eval/natives.h"
#include "runtime/eval/natives/sys_natives.h"
#include "runtime/eval/natives/sys_values.h"
#include "runtime/eval/natives/natives_impl.h"
#include "runtime/eval/natives/value_natives.h"
#include "runtime/eval/exits.h"
#include "runtime/datatypes/block.h"
#include "runtime/core/number_convert.h"
#include "runtime/platform/env.h"
#include "runtime/platform/files.h"
#include "runtime/platform/process.h"
#include "runtime/platform/time.h"
#include "runtime/eval/stack.h"
#include "runtime/core/symbols.h"
#include "runtime/datatypes/series.h"

namespace kel {

namespace {

Cell* arg(uint32_t i) { return stack_arguments() + i; }
bool has(const int32_t* refs, int i) { return refs[i] >= 0; }

void result_none() {
    cell_set(stack_arguments(), TYPE_NONE);
    stack_keep();
}

void result_unset() {
    cell_set_unset(stack_arguments());
    stack_keep();
}

void result_integer(int32_t n) {
    cell_set(stack_arguments(), TYPE_INTEGER, 0, static_cast<uint32_t>(n), 0);
    stack_keep();
}

// A count as an integer! while it fits, else a float!.
Cell* set_count(Cell* c, double n) {
    if (n <= 2147483647.0) return cell_set(c, TYPE_INTEGER, 0, static_cast<uint32_t>(static_cast<int32_t>(n)), 0), c;
    return float_set_cell(c, n);
}

void append_count(Cell* block, double n) {
    Cell v;
    set_count(&v, n);
    copy_cell(&v, block_append_slot(block));
}

// Appends a block of three counts, marked to mold on a new line.
void append_triple(Cell* block, double a, double b, double c) {
    Cell entry;
    block_make_empty(&entry, 3);
    GcRootCell root(&entry);
    append_count(&entry, a);
    append_count(&entry, b);
    append_count(&entry, c);
    entry.header |= CELL_NEW_LINE;
    copy_cell(&entry, block_append_slot(block));
}

// The words of a big buffer's block header: next block, 0, data bytes.
uint32_t big_word(Off block, int i) { return arena_at<uint32_t>(block)[i]; }

// The text of a variable name: a string's characters or a word's spelling.
std::string env_name(const Cell* var) {
    if (word_type_q(var->type())) return std::string(symbol_name(var->data2));
    if (type_string_family(var->type())) return file_os_path(var);
    error_raise(ErrCat::Script, "invalid-arg", var);
}

// A shell word that stands for [text] exactly.
std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The process stream for a /input, /output or /error argument [v] (null
// when absent): an absent input is this process's own; an absent output
// goes to the console with /console, else nowhere.
ProcessStream stream_for(const Cell* v, bool input, ProcessCapture* sink, bool console) {
    ProcessStream s;
    s.kind = input || console ? ProcessStream::Inherit : ProcessStream::Null;
    if (!v) return s;
    if (v->is(TYPE_FILE)) {
        s.kind = ProcessStream::File;
        s.path = file_os_path(v);
    } else {
        s.kind = ProcessStream::Memory;
        s.captured = input ? nullptr : sink;
    }
    return s;
}

// Captured output into the value given for it: a binary takes the bytes at
// its position; a string takes them as UTF-8 text at its tail, with a
// leading byte-order mark dropped and CR LF read as LF (bytes that are no
// UTF-8 become U+FFFD: a child's output is not ours to refuse).
void deliver(Cell* target, ProcessCapture& captured) {
    if (!target || captured.size() == 0 || target->is(TYPE_FILE)) return;
    std::string bytes = captured.take();
    if (target->is(TYPE_BINARY)) {
        binary_insert_raw_bytes(target, 0, bytes.data(), series_count_checked(bytes.size()));
        return;
    }
    std::string text;
    text.reserve(bytes.size());
    size_t start = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    for (size_t i = start; i < bytes.size(); i++)
        if (bytes[i] != '\r' || i + 1 == bytes.size() || bytes[i + 1] != '\n') text += bytes[i];
    string_append_utf8(target, text.data(), text.size());
}

}  // namespace

double runtime_memory_stats(int mode, Cell* block) {
    bool was_enabled = g_gc_enabled;
    g_gc_enabled = false;
    struct Restore {
        bool v;
        ~Restore() { g_gc_enabled = v; }
    } restore{was_enabled};
    double in_use = 0, heap = 0;
    for (Off f = g_memory.node_frames_head; f; f = arena_at<NodeFrame>(f)->next)
        in_use += 4.0 * arena_at<NodeFrame>(f)->in_use;
    for (Off f = g_memory.series_frames_head; f; f = arena_at<SeriesFrame>(f)->next) {
        const SeriesFrame* s = arena_at<SeriesFrame>(f);
        in_use += s->top - s->data_start();
    }
    for (Off b = g_memory.big_buffers_head; b; b = big_word(b, 0)) in_use += big_word(b, 2);
    for (Off buf : memory_fixed_buffers()) heap += 20.0 + arena_at<SeriesBuf>(buf)->size;
    if (mode != 2 || !block) return in_use;

    // The figures are gathered before any block is made, so the blocks
    // themselves do not change what they report.
    struct Triple {
        double a, b, c;
    };
    std::vector<Triple> nodes, series;
    std::vector<double> bigs;
    for (Off f = g_memory.node_frames_head; f; f = arena_at<NodeFrame>(f)->next) {
        const NodeFrame* n = arena_at<NodeFrame>(f);
        nodes.push_back({double(n->capacity - n->in_use), double(n->in_use), double(n->capacity)});
    }
    for (Off f = g_memory.series_frames_head; f; f = arena_at<SeriesFrame>(f)->next) {
        const SeriesFrame* s = arena_at<SeriesFrame>(f);
        series.push_back({double(s->end - s->top), double(s->top - s->data_start()), double(s->end - s->data_start())});
    }
    for (Off b = g_memory.big_buffers_head; b; b = big_word(b, 0)) bigs.push_back(big_word(b, 2));
    double reserved = g_memory.total + heap;

    g_gc_enabled = false;
    Cell list;
    block_make_empty(&list, static_cast<uint32_t>(nodes.size()));
    {
        GcRootCell root(&list);
        for (const Triple& t : nodes) append_triple(&list, t.a, t.b, t.c);
        list.header |= CELL_NEW_LINE;
        copy_cell(&list, block_append_slot(block));
        block_make_empty(&list, static_cast<uint32_t>(series.size()));
        for (const Triple& t : series) append_triple(&list, t.a, t.b, t.c);
        list.header |= CELL_NEW_LINE;
        copy_cell(&list, block_append_slot(block));
        block_make_empty(&list, static_cast<uint32_t>(bigs.size()));
        for (double b : bigs) append_count(&list, b);
        list.header |= CELL_NEW_LINE;
        copy_cell(&list, block_append_slot(block));
    }
    append_count(block, reserved);
    append_count(block, heap);
    return in_use;
}

void native_stats(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(37, refs);
    // /show prints the figures through the library's report.
    if (has(refs, 0)) {
        Cell* callable = stack_push(natives_library_function("show-memory-stats"));
        Cell* figures = stack_push_cell();
        block_make_empty(figures, 5);
        runtime_memory_stats(2, figures);
        if (!natives_call_positional(callable, figures, 1)) exits_throw_pending();
        return result_unset();
    }
    if (has(refs, 1)) {
        Cell block;
        block_make_empty(&block, 5);
        GcRootCell root(&block);
        runtime_memory_stats(2, &block);
        copy_cell(&block, stack_arguments());
        stack_keep();
        return;
    }
    set_count(stack_arguments(), runtime_memory_stats(1, nullptr));
    stack_keep();
}

void native_size_q(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(101, refs);
    std::string path = file_os_path(arg(0));
    int64_t size = file_os_path_usable(path) && !files_path_is_dir(path) ? files_size(path) : -1;
    if (size < 0) return result_none();
    set_count(stack_arguments(), static_cast<double>(size));
    stack_keep();
}

void native_to_local_file(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(85, refs);
    Cell out;
    string_make(&out, string_length(arg(0)) + 1, 1);
    GcRootCell root(&out);
    file_to_local_string(arg(0), &out, has(refs, 0));
    copy_cell(&out, stack_arguments());
    stack_keep();
}

void native_wait(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(86, refs);
    const Cell* v = arg(0);
    double seconds;
    if (v->is(TYPE_INTEGER)) seconds = integer_get(v);
    else if (v->is(TYPE_FLOAT) || v->is(TYPE_TIME)) seconds = float_get(v);
    else error_raise(ErrCat::Script, "invalid-arg", v);
    time_sleep(seconds);
    // Ctrl-C ended the sleep early: nothing after it runs.
    exits_check_halt();
    result_none();
}

void native_set_env(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(93, refs);
    std::string name = env_name(arg(0));
    const Cell* v = arg(1);
    bool done;
    if (v->is(TYPE_NONE)) {
        done = env_set(name, nullptr);
    } else if (v->is(TYPE_STRING)) {
        std::string value = file_os_path(v);
        done = env_set(name, &value);
    } else {
        error_raise(ErrCat::Script, "invalid-arg", v);
    }
    // The environment holds no empty name, no "=" in a name and no NUL
    // anywhere; such a request leaves the variable as it was, so it fails
    // instead of answering as if it had been set.
    if (!done) {
        bool bad_name = name.empty() || name.find_first_of(std::string("=\0", 2)) != std::string::npos;
        error_raise(ErrCat::Script, "invalid-arg", bad_name ? arg(0) : v);
    }
    copy_cell(v, stack_arguments());
    stack_keep();
}

void native_get_env(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(94, refs);
    std::optional<std::string> value = env_get(env_name(arg(0)));
    if (!value || value->empty()) return result_none();
    // Values are bytes, as names of files are: one that is not UTF-8 comes
    // back as the same bytes when set again or used as a path (HOME), and
    // what set-env wrote comes back as it was given.
    Cell out;
    string_make(&out, series_count_checked(value->size()), 1);
    GcRootCell root(&out);
    file_append_os_text(&out, *value);
    copy_cell(&out, stack_arguments());
    stack_keep();
}

// Every variable of the environment, names to values, as string! keys and
// values of a new map!.
void native_list_env(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(95, refs);
    std::vector<std::pair<std::string, std::string>> vars = env_list();
    Cell* block = stack_push_cell();
    block_make_at(block, series_count_checked(2 * vars.size()));
    Cell* text = stack_push_cell();
    for (const auto& [name, value] : vars) {
        for (const std::string* s : {&name, &value}) {
            string_make(text, series_count_checked(s->size()), 1);
            file_append_os_text(text, *s);
            block_append_value(block, text);
        }
    }
    map_make_at(stack_arguments(), block, 0, false);
    stack_keep();
}

void native_now(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(96, refs);
    enum { YEAR, MONTH, DAY, TIME, ZONE, DATE, WEEKDAY, YEARDAY, PRECISE, UTC };
    int given = 0;
    for (int i = YEAR; i <= PRECISE; i++) given += has(refs, i);
    if (given > 1 && !(given == 2 && has(refs, TIME) && has(refs, PRECISE))) {
        Cell where;
        word_of_current_call(&where);
        error_raise(ErrCat::Script, "bad-refines", &where);
    }
    // The date is built from the clock's instant and moved to the local
    // zone, so its fields and its instant always agree.
    ClockReading r = time_now(has(refs, UTC));
    Cell* out = stack_arguments();
    date_from_epoch_at(out, r.epoch_sec, has(refs, PRECISE) ? r.nanos : 0);
    if (!has(refs, UTC)) date_move_to_zone(out, date_zone_from_seconds(r.zone_sec));
    static const struct {
        int refinement;
        int32_t field;
    } kFields[] = {{YEAR, DATE_F_YEAR}, {MONTH, DATE_F_MONTH}, {DAY, DATE_F_DAY}, {TIME, DATE_F_TIME},
                   {ZONE, DATE_F_ZONE}, {DATE, DATE_F_DATE}, {WEEKDAY, DATE_F_WEEKDAY}, {YEARDAY, DATE_F_YEARDAY}};
    for (const auto& f : kFields) {
        if (!has(refs, f.refinement)) continue;
        Cell date = *out;
        date_get_field(&date, f.field, out);
        break;
    }
    stack_keep();
}

namespace {

// A command that cannot be what it says raises: one that no program runs
// (access cannot-open, with the program's name), one that holds NUL or
// leaves a quote open (invalid-arg), one whose arguments exceed what the
// system takes (too-long). Other failures are the -1 result.
void raise_call_failure(ProcessFailure failure, const Cell* cmd, const ProcessRequest& req) {
    switch (failure) {
    case ProcessFailure::BadCommand: error_raise(ErrCat::Script, "invalid-arg", cmd);
    case ProcessFailure::TooLong: error_raise(ErrCat::Script, "too-long");
    case ProcessFailure::NotFound: {
        std::vector<std::string> words;
        if (req.shell || !process_split_command(req.command, words) || words.empty()) words = {"/bin/sh"};
        Cell program;
        string_make(&program, series_count_checked(words[0].size()), 1);
        GcRootCell root(&program);
        file_append_os_name(&program, words[0]);
        error_raise(ErrCat::Access, "cannot-open", &program);
    }
    default: return;
    }
}

}  // namespace

void native_call(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(99, refs);
    enum { WAIT, SHOW, CONSOLE, SHELL, INPUT, OUTPUT, ERROR };
    const Cell* cmd = arg(0);
    if (string_length(cmd) == 0) return result_integer(0);
    ProcessRequest req;
    req.command = cmd->is(TYPE_FILE) ? shell_quote(file_os_path(cmd)) : file_os_path(cmd);
    req.wait = has(refs, WAIT);
    req.shell = has(refs, SHELL);
    bool console = has(refs, CONSOLE);
    Cell* in = has(refs, INPUT) ? arg(static_cast<uint32_t>(refs[INPUT])) : nullptr;
    Cell* out = has(refs, OUTPUT) ? arg(static_cast<uint32_t>(refs[OUTPUT])) : nullptr;
    Cell* err = has(refs, ERROR) ? arg(static_cast<uint32_t>(refs[ERROR])) : nullptr;
    // A file the platform cannot name fails the call as an unopenable one does.
    for (const Cell* f : {in, out, err})
        if (f && f->is(TYPE_FILE) && !file_os_path_usable(file_os_path(f))) return result_integer(-1);
    std::string input_bytes = in && !in->is(TYPE_FILE) ? value_bytes(in) : std::string();
    ProcessCapture out_bytes, err_bytes;
    req.input = stream_for(in, true, nullptr, console);
    req.input.bytes = input_bytes;
    req.output = stream_for(out, false, &out_bytes, console);
    req.error = stream_for(err, false, &err_bytes, console);
    // One byte past what a value holds tells that the output does not fit:
    // the child is stopped there and the call fails as a value that large
    // fails to be made.
    req.capture_limit = kSeriesMaxBytes + 1;
    ProcessFailure failure;
    int32_t status = process_call(req, &failure);
    // Ctrl-C during the call halts, also when the key's SIGINT ended the
    // child before the wait noticed it.
    exits_check_halt();
    if (status == kProcessInterrupted) status = -1;
    raise_call_failure(failure, cmd, req);
    if (status == kProcessCaptureFull) error_raise(ErrCat::Internal, "no-memory");
    deliver(out, out_bytes);
    deliver(err, err_bytes);
    result_integer(status);
}

void native_browse(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(102, refs);
    ProcessRequest req;
    req.command = "xdg-open " + shell_quote(file_os_path(arg(0)));
    process_call(req);  // the opener's answer is not examined
    result_unset();
}

void native_recycle(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(105, refs);
    if (has(refs, 0) || has(refs, 1)) {
        g_gc_enabled = has(refs, 0);
        return result_unset();
    }
    gc_collect();
    set_count(stack_arguments(), runtime_memory_stats(1, nullptr));
    stack_keep();
}

}  // namespace kel
