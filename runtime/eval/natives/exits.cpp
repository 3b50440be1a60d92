// The natives of the non-local exits: try, catch, throw, break, continue,
// exit, return.
#include <vector>

#include "runtime/datatypes/error.h"
#include "runtime/datatypes/series.h"
#include "runtime/core/error.h"
#include "runtime/eval/eval_deps.h"
#include "runtime/eval/exits.h"
#include "runtime/core/gc.h"
#include "runtime/eval/interpreter.h"
#include "runtime/eval/natives.h"
#include "runtime/eval/natives/natives_impl.h"
#include "runtime/eval/stack.h"

namespace kel {

namespace {

Cell global_word(const char* name) {
    Cell w{TYPE_WORD, 0, 0, 0};
    word_make_global_at(symbol_make(name), &w);
    return w;
}

// Whether a catch named by `wanted` (a word! or a block of words) takes a
// throw named `thrown`.
bool name_matches(const Cell& wanted, const Cell& thrown) {
    if (!thrown.is(TYPE_WORD)) return false;
    uint32_t canon = symbol_resolve(thrown.data2);
    if (wanted.is(TYPE_WORD)) return symbol_resolve(wanted.data2) == canon;
    for (uint32_t i = wanted.data1; i < node_cell_count(wanted.data2); i++) {
        Cell w = node_cells(wanted.data2)[i];
        if (!w.is(TYPE_WORD)) {
            Cell name = global_word("name");
            error_raise(ErrCat::Script, "invalid-refine-arg", &name, &wanted);
        }
        if (symbol_resolve(w.data2) == canon) return true;
    }
    return false;
}

// Whether a catch's name (a word! or a block of words) is console; a block
// that holds something else raises only when a throw compares with it.
bool names_console(const Cell& wanted) {
    uint32_t console = symbol_resolve(g_words.console.data2);
    if (wanted.is(TYPE_WORD)) return symbol_resolve(wanted.data2) == console;
    if (!wanted.is(TYPE_BLOCK)) return false;
    for (uint32_t i = wanted.data1; i < node_cell_count(wanted.data2); i++) {
        const Cell& w = node_cells(wanted.data2)[i];
        if (w.is(TYPE_WORD) && symbol_resolve(w.data2) == console) return true;
    }
    return false;
}

// A catch named console is where Ctrl-C halts land (exits.h): its frame
// carries the flag and the count of such catches covers it while it stands,
// whichever way it ends.
struct ConsoleCatch {
    bool on;
    bool interrupted = false;
    ConsoleCatch(CallFrame* frame, bool console) : on(console) {
        if (!on) return;
        frame->header |= FRAME_CONSOLE_FLAG;
        g_terminal_halt_catchers++;
    }
    ~ConsoleCatch() {
        if (!on) return;
        g_terminal_halt_catchers--;
        exits_note_console_finished(interrupted);
    }
};

// Runs [f], which lists an error's calls for try/keep. Memory that runs
// out meanwhile drops the listing, not the error: the error is what the try
// gives back, and its stack field keeps the depth it was raised at.
template <class F> void listing_if_room(F&& f) {
    try {
        f();
    } catch (const std::bad_alloc&) {
    } catch (const KelThrow& t) {
        if (!t.no_memory()) throw;
    }
}

}  // namespace

void native_try(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(70, refs);
    Cell block = *stack_arguments();
    GcRootCell keep_block(&block);
    bool all = refs[0] >= 0;
    bool keep = refs[1] >= 0;
    stack_keep();
    Cell name = g_words.try_;
    stack_mark(&name, all ? FRAME_TRY_ALL : FRAME_TRY);
    CallFrame* frame = stack_current_frame();
    try {
        interp_eval_block(&block, true);
    } catch (const KelThrow& t) {
        if (t.code != EXIT_ERROR) throw;
        // The calls between this try and the raise stand until the landing
        // pops them, so /keep lists them first; the listing neither pushes
        // nor allocates in the arena, as the stacks may be full (a stack
        // overflow). The error goes into a root of this frame: the
        // exception ends with this handler.
        Cell error{TYPE_NONE, 0, 0, 0};
        GcRootCell keep_error(&error);
        error_value_from_throw(t, &error);
        std::vector<uint32_t> calls;
        const Cell* depth = error.is(TYPE_ERROR) && error.data1 ? error_field(&error, ERR_STACK) : nullptr;
        bool wanted = keep && depth && depth->is(TYPE_INTEGER), listed = false;
        if (wanted) listing_if_room([&] {
            calls = error_list_calls(depth->data2, error_listing_level());
            listed = true;
        });
        stack_land(frame);
        copy_cell(&error, stack_arguments());
        stack_unwind_last();
        if (keep && listed == wanted) listing_if_room([&] { error_set_stack(stack_arguments(), &calls); });
        return stack_keep();
    }
    if (exit_pending()) return;
    stack_unwind_last();
    if (keep) listing_if_room([&] { error_set_stack(stack_arguments()); });
    stack_keep();
}

void native_catch(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(82, refs);
    Cell block = *stack_arguments();
    bool named = refs[0] >= 0;
    Cell wanted = named ? stack_arguments()[refs[0]] : Cell{TYPE_NONE, 0, 0, 0};
    Cell value{TYPE_NONE, 0, 0, 0}, thrown_name{TYPE_NONE, 0, 0, 0};
    GcRootCell keep_block(&block), keep_wanted(&wanted), keep_value(&value), keep_name(&thrown_name);
    stack_keep();
    Cell body = g_words.body_marker;
    stack_mark(&body, FRAME_CATCH);
    CallFrame* frame = stack_current_frame();
    ConsoleCatch console(frame, named && names_console(wanted));
    bool caught = false;
    try {
        interp_eval_block(&block, true);
    } catch (const KelThrow& t) {
        if (t.code != EXIT_THROW || stack_frame_at(t.target) != frame) throw;
        // Taken out of the exception before anything allocates: its cells
        // are not rooted.
        value = t.value;
        thrown_name = t.name;
        caught = true;
        console.interrupted = t.id == kInterruptThrowId;
    }
    if (caught) {
        // The catch frame goes before the names are compared and before the
        // trace callback runs: an error the comparison raises, and a throw
        // made from either, look for their catchers below this one.
        stack_land(frame);
        stack_unwind_drop();
        if (named && !name_matches(wanted, thrown_name)) stack_rethrow_value(value, thrown_name, frame);
        copy_cell(&value, stack_arguments());
        stack_keep();
        if (g_interp.on) interp_trace_hook(TRACE_CATCH, nullptr, -1, nullptr, &value);
        return;
    }
    if (exit_pending()) return;
    stack_unwind_last();
    stack_keep();
}

void native_throw(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(81, refs);
    if (g_interp.on) interp_trace_hook(TRACE_THROW, nullptr, -1, nullptr, stack_arguments());
    if (refs[0] < 0) {
        stack_keep();
        stack_push_cell();
    }
    stack_throw_value();
}

void native_break(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(77, refs);
    stack_throw_break(refs[0] >= 0, false);
}

void native_continue(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(78, refs);
    stack_throw_break(false, true);
}

void native_exit(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(79, refs);
    stack_throw_return(false, false);
}

void native_return(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(80, refs);
    stack_throw_return(true, false);
}

}  // namespace kel
