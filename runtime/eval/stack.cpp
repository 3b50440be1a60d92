// The evaluation stack and call frames.
#include "runtime/eval/stack.h"

#include <algorithm>

#include "runtime/core/cycles.h"
#include "runtime/core/error.h"
#include "runtime/core/memory.h"

namespace kel {

EvalStack g_stack = {};
uint32_t (*g_context_values_get)(uint32_t) = nullptr;
void (*g_context_values_set)(uint32_t, uint32_t) = nullptr;

namespace {

bool stack_initialised = false;
// The frames the machine stack has room for (stack_fit_machine_stack).
uint32_t frame_cap = kFrameStackRecords;
// Machine stack a frame record may stand for (a Kel call through natives,
// measured near 1 KB in an optimised build, more without optimisation),
// and what the work between frames may take on top of them all.
constexpr uint64_t kMachineStackPerFrame = 4096;
constexpr uint64_t kMachineStackBase = uint64_t(4) << 20;
Cell not_found_word = {TYPE_WORD, 0, 0, 0xFFFFFFFFu};

}  // namespace

// The data top stays where it is: the cells below it are the arguments and
// callables of calls that the unwinding still reads, and they must stay
// roots of the collector while the error is built.
void stack_overflow_frames() {
    // The overflow comes at the first record past frame_end, so frame_end is still frame_limit
    // unless an earlier overflow has opened the reserve and its error is still being built.
    cycles_reset();
    if (g_stack.frame_end == g_stack.frame_limit) {
        // The error's trace callback may mark frames: it gets the reserve,
        // which closes again as the error leaves.
        struct Reserve {
            // The destructor runs while the raised error propagates out of this block, so
            // whichever handler catches it finds frame_end back at the limit.
            ~Reserve() { g_stack.frame_end = g_stack.frame_limit; }
        } reserve;
        g_stack.frame_end = g_stack.frame_limit + kFrameStackReserve;
        error_raise(ErrCat::Internal, "stack-overflow");
    }
    // Reached only while the reserve is already open, meaning the frame stack overflowed again
    // while the earlier error was being built. No second reserve exists, so it raises without
    // widening the end.
    error_raise(ErrCat::Internal, "stack-overflow");
}

namespace {

// The context's value pointer is written back only for frames that recorded a function context.
// Nothing is restored while the context module has supplied no setter.
void restore_context(const CallFrame* frame) {
    if (frame->func_ctx && g_context_values_set) g_context_values_set(frame->func_ctx, frame->saved_values);
}

// The popped record holds the caller's arguments pointer, so args moves back to the frame below.
// The record stays in memory until the next mark overwrites it, which lets callers pass it to
// restore_context.
CallFrame* pop_frame() {
    CallFrame* frame = --g_stack.frame_top;
    g_stack.args = frame->saved_args_ptr();
    return frame;
}

}  // namespace

bool stack_ready() { return stack_initialised; }

// The memory must exist first because both stacks are fixed arena blocks. Each block is allocated
// at its built size plus its reserve, so the reserve past a lowered end is always backed.
// frame_cap already holds any earlier stack_fit_machine_stack result.
void stack_init() {
    if (!memory_ready()) memory_init();
    if (!g_memory.node_frames_head) node_frame_make(kNodeFrameCapacity);
    g_stack.data_node = alloc_series_fixed(kDataStackCells + kDataStackReserve, 16, 0);
    g_stack.frame_node = alloc_series_fixed((kFrameStackRecords + kFrameStackReserve) * sizeof(CallFrame), 1, 0);
    SeriesBuf* data = series_edit(g_stack.data_node);
    SeriesBuf* frames = series_edit(g_stack.frame_node);
    g_stack.data_bottom = g_stack.args = g_stack.top = reinterpret_cast<Cell*>(data->data());
    g_stack.data_end = g_stack.data_limit = g_stack.data_bottom + kDataStackCells;
    g_stack.frame_bottom = g_stack.frame_top = reinterpret_cast<CallFrame*>(frames->data());
    g_stack.frame_end = g_stack.frame_limit = g_stack.frame_bottom + frame_cap;
    g_stack.remembered = nullptr;
    stack_initialised = true;
}

// std::min keeps each end at or below its built size (for frames, at or below frame_cap), so the
// reserves past the ends stay intact.
void stack_set_depth(uint32_t cells, uint32_t frames) {
    g_stack.data_end = g_stack.data_limit = g_stack.data_bottom + std::min(cells, kDataStackCells);
    g_stack.frame_end = g_stack.frame_limit = g_stack.frame_bottom + std::min(frames, frame_cap);
}

uint32_t stack_fit_machine_stack(uint64_t bytes) {
    // Example: an 8 MB machine stack gives (8 MB − 4 MB) / 4096 = 1024 frames. A 1 MB stack is
    // below the base, gives 0, and is clamped up to 64.
    uint64_t fits = bytes > kMachineStackBase ? (bytes - kMachineStackBase) / kMachineStackPerFrame : 0;
    frame_cap = static_cast<uint32_t>(std::clamp<uint64_t>(fits, 64, kFrameStackRecords));
    // A depth lowered already (stack_set_depth) stays as low.
    if (stack_initialised && g_stack.frame_limit > g_stack.frame_bottom + frame_cap)
        g_stack.frame_end = g_stack.frame_limit = g_stack.frame_bottom + frame_cap;
    return frame_cap;
}

void stack_overflow_data() {
    cycles_reset();
    Cell* normal_end = g_stack.data_limit;
    // As with frames, the reserve opens only on the first overflow. A second overflow while it is
    // open means the error itself ran out of room.
    if (g_stack.data_end == normal_end) {
        // Build the error in the reserve past the end; the end comes back
        // as the error leaves.
        struct Reserve {
            ~Reserve() { g_stack.data_end = g_stack.data_limit; }
        } reserve;
        g_stack.data_end = normal_end + kDataStackReserve;
        error_raise(ErrCat::Internal, "stack-overflow");
    }
    // The reserve ran out too: the error can only be built on the top cells.
    Cell* lowered = g_stack.top - 4;
    g_stack.top = lowered < g_stack.data_bottom ? g_stack.data_bottom : lowered;
    error_raise(ErrCat::Internal, "stack-overflow");
}

// The context's current value pointer is saved in the record so unwinding can put it back; a
// recursive call reuses the same context. The saved value is 0 when there is no context or no
// getter.
void stack_mark_func(uint32_t symbol, uint32_t word_ctx, uint32_t func_ctx) {
    if (g_stack.frame_top >= g_stack.frame_end) stack_overflow_frames();
    uint32_t saved = func_ctx && g_context_values_get ? g_context_values_get(func_ctx) : 0;
    *g_stack.frame_top++ = CallFrame{FRAME_FUNC, symbol, arena_off(g_stack.args), word_ctx, func_ctx, saved};
    // The new frame's first cell is the current top, so the arguments pushed after marking start
    // at its result slot.
    g_stack.args = g_stack.top;
}

void stack_mark_interp_func_ctx(uint32_t symbol, uint32_t word_ctx, uint32_t func_ctx) {
    if (g_stack.frame_top >= g_stack.frame_end) stack_overflow_frames();
    uint32_t saved = func_ctx && g_context_values_get ? g_context_values_get(func_ctx) : 0;
    *g_stack.frame_top++ = CallFrame{FRAME_INTERP_FUNC, symbol, arena_off(g_stack.args), word_ctx, func_ctx, saved};
    g_stack.args = g_stack.top;
}

void stack_mark_func_body(uint32_t symbol, uint32_t word_ctx, uint32_t func_ctx) {
    // The context's values are pointed at the arguments on the data stack, so the arguments serve
    // as its values. The FRAME_FUNC_BODY record carries func_ctx 0, so unwinding it restores
    // nothing.
    if (func_ctx && g_context_values_set) g_context_values_set(func_ctx, arena_off(g_stack.args));
    stack_mark(symbol, word_ctx, FRAME_FUNC_BODY);
}

void stack_set_label_symbols(uint32_t body, uint32_t anon) {
    g_stack.body_symbol = body;
    g_stack.anon_symbol = anon;
}

void stack_set_not_found_word(const Cell& word) { not_found_word = word; }

// This acts on the innermost frame, so at least one frame must be marked.
void stack_set_body_flag(bool flag) {
    CallFrame* f = stack_current_frame();
    if (flag) f->header |= FRAME_BODY_FLAG;
    else f->header &= ~FRAME_BODY_FLAG;
}

void stack_set_interp_flag() { stack_current_frame()->header |= FRAME_INTERP_FLAG; }

// frame_top − 2 is the caller of the current frame. The result is null when there is no caller or
// the flag was already set, so only a caller that actually set the flag calls
// stack_clear_body_flag on the result.
CallFrame* stack_mark_caller_body() {
    if (g_stack.frame_top - g_stack.frame_bottom < 2) return nullptr;
    CallFrame* below = g_stack.frame_top - 2;
    if (below->header & FRAME_BODY_FLAG) return nullptr;
    below->header |= FRAME_BODY_FLAG;
    return below;
}

// The popped frame's result slot stays live: the top is left one past it.
void stack_unwind_func() {
    Cell* args = g_stack.args;
    restore_context(pop_frame());
    g_stack.top = args + 1;
}

// The frame is popped first so that g_stack.args is the caller's, then the callee's result is
// copied into the caller's first cell.
void stack_unwind_last() {
    Cell* args = g_stack.args;
    pop_frame();
    g_stack.top = args + 1;
    copy_cell(args, g_stack.args);
}

void stack_unwind_func_last() {
    Cell* args = g_stack.args;
    restore_context(pop_frame());
    g_stack.top = args + 1;
    copy_cell(args, g_stack.args);
}

void stack_unwind_drop() {
    pop_frame();
    g_stack.top = g_stack.args;
}

void stack_unwind_func_drop() {
    restore_context(pop_frame());
    g_stack.top = g_stack.args;
}

// type() masks out the interpreter flag, so FRAME_INTERP_FUNC also compares equal to FRAME_FUNC
// here. The frame's result is dropped. Once no frames remain, both pointers return to the data
// bottom.
void stack_revert() {
    Cell* args = g_stack.args;
    CallFrame* frame = pop_frame();
    if (frame->type() == FRAME_FUNC) restore_context(frame);
    g_stack.top = args;
    if (g_stack.frame_top == g_stack.frame_bottom) g_stack.args = g_stack.top = g_stack.data_bottom;
}

// A top cell of type error! replaces the frame's result; otherwise the slot keeps its value.
// Either way the frame is trimmed to that one cell.
void stack_set_error_result() {
    Cell* top = stack_top();
    if (top->is(TYPE_ERROR)) copy_cell(top, g_stack.args);
    g_stack.top = g_stack.args + 1;
}

// The walk starts at the record below `frame`, or at the innermost record when `frame` is null.
// With nearest_only, only that one record is tested.
bool stack_interpreted_q(CallFrame* frame, bool nearest_only) {
    CallFrame* start = frame ? frame : g_stack.frame_top;
    for (CallFrame* f = start - 1; f >= g_stack.frame_bottom; f--) {
        if (f->header & FRAME_INTERP_FLAG) return true;
        if (nearest_only) break;
    }
    return false;
}

CallFrame* stack_unroll(uint32_t type, bool keep) {
    if (g_stack.frame_top == g_stack.frame_bottom) return nullptr;
    Cell* innermost = g_stack.args;
    CallFrame* f = g_stack.frame_top - 1;
    // The loop never examines the outermost record, so that record is returned when nothing above
    // it matches. Contexts are restored only for the records passed over, never for the one landed
    // on.
    while (f > g_stack.frame_bottom) {
        uint32_t t = f->type();
        if (t == (type & FRAME_TYPE_MASK) || t == (FRAME_TRY_ALL & FRAME_TYPE_MASK)) break;
        if (t == FRAME_FUNC) restore_context(f);
        f--;
    }
    // A frame's own arguments pointer is kept by the record above it (as that
    // frame's saved pointer), or is the current one when nothing is popped.
    Cell* own_args = f + 1 < g_stack.frame_top ? (f + 1)->saved_args_ptr() : g_stack.args;
    g_stack.frame_top = f + 1;
    // The innermost frame's result slot stays live above the cells of the frame landed on.
    g_stack.top = innermost + 1;
    if (keep) {
        g_stack.args = own_args;
    } else if (f == g_stack.frame_bottom) {
        g_stack.args = g_stack.top = g_stack.data_bottom;
    } else {
        // Without keep, args takes the pointer saved in f, which belongs to the frame below.
        g_stack.args = f->saved_args_ptr();
    }
    return f;
}

CallFrame* stack_unroll_last(uint32_t type) {
    Cell* innermost = g_stack.args;
    CallFrame* f = stack_unroll(type, true);
    // The innermost result is copied into the landed frame's first cell, and the top is then set
    // back to that cell.
    copy_cell(innermost, g_stack.args);
    g_stack.top = g_stack.args;
    return f;
}

void stack_land(CallFrame* frame) {
    // This is read before frame_top moves, because stack_frame_args depends on frame_top to find
    // the record above.
    Cell* own_args = stack_frame_args(frame);
    for (CallFrame* f = g_stack.frame_top - 1; f > frame; f--)
        if (f->type() == FRAME_FUNC) restore_context(f);
    g_stack.frame_top = frame + 1;
    g_stack.args = own_args;
    g_stack.top = own_args + 1;
}

Cell stack_get_call() {
    // A remembered position is used for one call only. Hidden <body>/<anon> records are skipped,
    // and a visible record with symbol 0 still gives the not-found word.
    CallFrame* start = g_stack.remembered ? g_stack.remembered : g_stack.frame_top;
    g_stack.remembered = nullptr;
    CallFrame* f = start - 1;
    while (f >= g_stack.frame_bottom && stack_label_hidden(f->symbol)) f--;
    if (f < g_stack.frame_bottom || f->symbol == 0) return not_found_word;
    return Cell{TYPE_WORD, f->word_ctx, f->symbol, 0xFFFFFFFFu};
}

void stack_collect_calls(void (*visit)(void*, const Cell&, int32_t), void* state) {
    // The outermost record (frame_bottom) is never visited.
    for (CallFrame* f = g_stack.frame_top - 1; f > g_stack.frame_bottom; f--) {
        if (stack_label_hidden(f->symbol)) continue;
        // When a function context exists, the word is bound to it rather than to the word's own
        // context.
        Cell word{TYPE_WORD, f->func_ctx ? f->func_ctx : f->word_ctx, f->symbol, 0xFFFFFFFFu};
        visit(state, word, static_cast<int32_t>(f->saved_args_ptr() - g_stack.data_bottom));
    }
}

void stack_list_calls(CallFrame* end, void (*visit)(void*, const CallFrame&), void* state) {
    // A null `end`, or one past the top, lists every record.
    if (!end || end > g_stack.frame_top) end = g_stack.frame_top;
    for (CallFrame* f = g_stack.frame_bottom; f < end; f++)
        if (!stack_label_hidden(f->symbol)) visit(state, *f);
}

void stack_gc_mark_frames(void (*mark_context)(uint32_t*), void (*mark_node_cells)(uint32_t*), uint32_t self_symbol,
                          bool (*values_on_stack)(uint32_t)) {
    // The not-found word's context is marked only when it has one; its default holds 0.
    if (not_found_word.data1) mark_context(&not_found_word.data1);
    for (CallFrame* f = g_stack.frame_bottom; f < g_stack.frame_top; f++) {
        if (f->word_ctx) {
            // A record whose symbol is self_symbol has its word_ctx slot marked as a node of cells
            // rather than as a context.
            if (self_symbol && f->symbol == self_symbol) mark_node_cells(&f->word_ctx);
            else mark_context(&f->word_ctx);
        }
        if (f->func_ctx) {
            mark_context(&f->func_ctx);
            // The saved value pointer is marked as a node only when values_on_stack reports that
            // the context's values are not on the data stack.
            if (f->saved_values && !values_on_stack(f->func_ctx)) mark_node_cells(&f->saved_values);
        }
    }
}

void StackGuard::restore() {
    // frame_ was the next free record when the guard was made, so this walk covers exactly the
    // frames marked since, including frame_ itself.
    for (CallFrame* f = g_stack.frame_top - 1; f >= frame_; f--)
        if (f->type() == FRAME_FUNC) restore_context(f);
    g_stack.args = args_;
    g_stack.top = top_;
    g_stack.frame_top = frame_;
}

}  // namespace kel
