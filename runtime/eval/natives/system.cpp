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
#include "runtime/core/halt.h"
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

// Characters of a string! input encoded for the child at a time.
constexpr uint32_t kFedChars = 1u << 16;

// Gives the child the bytes of the input value [in] (a string's as UTF-8)
// through [s] as it reads them, never copied whole first: a binary's bytes
// where they lie, a string's text encoded a slice at a time into [slice].
// Nothing runs code or allocates in the arena during the call, so the
// value stays where it is.
void feed_input(const Cell* in, ProcessStream& s, std::string& slice) {
    if (in->is(TYPE_BINARY)) {
        s.bytes = std::string_view(reinterpret_cast<const char*>(binary_head(in)), binary_length(in));
        return;
    }
    s.feed = [in, &slice, from = 0u, left = string_length(in)]() mutable {
        uint32_t count = std::min(left, kFedChars);
        slice.resize(size_t(count) * 4);
        size_t n = static_cast<size_t>(string_utf8_write(in, slice.data(), from, count) - slice.data());
        from += count;
        left -= count;
        return std::string_view(slice.data(), n);
    };
}

// How many leading bytes of [text] end where a character ends: the last
// character, when it is cut short, waits for the bytes that complete it.
size_t whole_characters(std::string_view text) {
    size_t n = text.size();
    for (size_t back = 1; back <= std::min<size_t>(3, n); back++) {
        auto b = static_cast<uint8_t>(text[n - back]);
        if ((b & 0xC0) == 0x80) continue;
        size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        return length > back ? n - back : n;
    }
    return n;
}

// The capture appended to the string [target] as UTF-8 text, a slice at a
// time: a leading byte-order mark dropped, CR LF read as LF, bytes that are
// no UTF-8 becoming U+FFFD. A halt between slices leaves the string as it
// was.
void deliver_text(Cell* target, const ProcessCapture& captured) {
    struct CutBack {
        Cell* text;
        uint32_t length;
        ~CutBack() {
            if (text) string_truncate(text, length);
        }
    } undo{target, string_length_total(target)};
    std::string slice;  // bytes read as text, not yet appended
    bool first = true, cr = false;
    captured.each([&](std::string_view piece) {
        while (!piece.empty()) {
            std::string_view part = piece.substr(0, kHaltSliceUnits);
            piece.remove_prefix(part.size());
            // A CR is held until the next byte shows whether LF follows.
            for (size_t at; !part.empty(); part.remove_prefix(at + 1)) {
                if (cr && part[0] != '\n') slice += '\r';
                at = part.find('\r');
                cr = at != std::string_view::npos;
                slice.append(part.substr(0, at));
                if (!cr) break;
            }
            if (first && slice.size() >= 3) {
                if (slice.compare(0, 3, "\xEF\xBB\xBF") == 0) slice.erase(0, 3);
                first = false;
            }
            size_t whole = whole_characters(slice);
            string_append_utf8(target, slice.data(), whole);
            slice.erase(0, whole);
            halt_poll();
        }
    });
    if (cr) slice += '\r';
    string_append_utf8(target, slice.data(), slice.size());
    undo.text = nullptr;
}

// The capture inserted at the position of the binary [target], a slice at
// a time; a halt between slices leaves the binary as it was.
void deliver_bytes(Cell* target, const ProcessCapture& captured) {
    uint32_t n = series_count_checked(captured.size());
    uint32_t at = std::min(target->data1, string_length_total(target));
    struct TakeOut {
        Cell* bytes;
        uint32_t at, n;
        ~TakeOut() {
            if (bytes) string_remove_chars_at(bytes, at, n);
        }
    } undo{target, at, n};
    uint8_t* room = binary_insert_room(target, 0, n);
    captured.each([&](std::string_view piece) {
        halt_copy(room, piece.data(), piece.size());
        room += piece.size();
        halt_poll();
    });
    undo.bytes = nullptr;
}

// Captured output into the value given for it: a binary takes the bytes at
// its position; a string takes them as text at its tail (deliver_text).
// Work of gigabytes: Ctrl-C halts it between slices.
void deliver(Cell* target, const ProcessCapture& captured) {
    if (!target || captured.size() == 0 || target->is(TYPE_FILE)) return;
    if (target->is(TYPE_BINARY)) deliver_bytes(target, captured);
    else deliver_text(target, captured);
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
    bool console = has(refs, CONSOLE);
    req.wait = has(refs, WAIT) || console;
    req.shell = has(refs, SHELL);
    Cell* in = has(refs, INPUT) ? arg(static_cast<uint32_t>(refs[INPUT])) : nullptr;
    Cell* out = has(refs, OUTPUT) ? arg(static_cast<uint32_t>(refs[OUTPUT])) : nullptr;
    Cell* err = has(refs, ERROR) ? arg(static_cast<uint32_t>(refs[ERROR])) : nullptr;
    // A file the platform cannot name fails the call as an unopenable one does.
    for (const Cell* f : {in, out, err})
        if (f && f->is(TYPE_FILE) && !file_os_path_usable(file_os_path(f))) return result_integer(-1);
    ProcessCapture out_bytes, err_bytes;
    req.input = stream_for(in, true, nullptr, console);
    std::string input_slice;
    if (req.input.kind == ProcessStream::Memory) feed_input(in, req.input, input_slice);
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
