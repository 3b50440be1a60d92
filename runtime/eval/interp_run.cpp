// Starting the interpreter and running code at the top level: the symbols
// the evaluation names its frames with, a block run with the stacks put back
// on any error, and the thread with a big machine stack that evaluation runs
// on.
//
// Invariant: the frame stack always overflows (a stack-overflow error)
// before the machine stack does.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "runtime/eval/compiled.h"
#include "runtime/eval/interp_internal.h"
#include "runtime/core/error.h"
#include "runtime/eval/eval_deps.h"
#include "runtime/eval/exits.h"
#include "runtime/eval/interpreter.h"
#include "runtime/eval/stack.h"
#include "runtime/platform/signals.h"
#include "runtime/platform/terminal.h"
#include "runtime/platform/vm.h"

namespace kel {

using namespace interp;

Symbols interp::sym;

void interp_init() {
    sym.local = symbol_resolve(symbol_make("local"));
    sym.body = symbol_make("<body>");
    sym.anon = symbol_make("<anon>");
    sym.set_path = symbol_make("set-path");
    sym.system = symbol_resolve(symbol_make("system"));
    sym.system_global = symbol_resolve(symbol_make("system-global"));
    sym.return_ = symbol_resolve(symbol_make("return"));
    stack_set_label_symbols(sym.body, sym.anon);
    Cell nf{TYPE_WORD, 0, 0, 0};
    word_make_global_at(symbol_make("<not-found>"), &nf);
    stack_set_not_found_word(nf);
    compiled_init();
    g_interp.on = false;
    cell_set_unset(&g_interp.code_position);
    cell_set(&g_interp.callback, TYPE_NONE);
    g_error_id_symbol = [](const char* id) { return symbol_make(id); };
    g_error_trace_hook = [](const KelThrow& t) {
        if (!g_interp.on) return;
        uint32_t saved = g_thrown;
        g_thrown = 0;
        Cell err;
        error_value_from_throw(t, &err);
        interp_trace_hook(TRACE_ERROR, nullptr, -1, nullptr, &err);
        g_thrown = saved;
    };
}

// ---------------------------------------------------------------------------
// Running at the top level.

void interp_do_block(const Cell* block, Cell* out) {
    StackGuard guard;
    Cell code = *block;
    Cell name{TYPE_WORD, 0, sym.anon, 0xFFFFFFFFu};
    stack_mark(&name, FRAME_INTERP);
    interp_eval_block(&code, true);
    if (exit_pending()) exits_throw_pending();
    copy_cell(g_stack.args, out);
}

namespace {

// Runs the evaluation; the process heap refusing memory (a scratch table or
// buffer of the runtime's own) is the runtime's fatal out-of-memory stop, as
// for a fixed buffer, never an unhandled exception.
void run_heap_checked(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::bad_alloc&) {
        fatal_runtime_error(94);
    }
}

}  // namespace

namespace {

// The thread with the big stack. Made on the first call and kept for the
// process's life (it waits for work until the process ends), so a call
// costs a hand-over, not the making and unmapping of a 512 MB stack. Under
// an address-space limit the stack is what the limit allows, and the frame
// depth fits it.
struct BigStackWorker {
    std::mutex m;
    std::condition_variable cv;
    const std::function<void()>* job = nullptr;  // set by the caller, cleared by the worker when done
    std::exception_ptr error;
};

BigStackWorker* g_big_stack_worker = nullptr;
thread_local bool t_on_big_stack = false;  // a forked child of the worker keeps it

// The low end of the calling thread's machine stack (0 when unknown).
uintptr_t thread_stack_low() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
    void* low = nullptr;
    size_t size = 0;
    pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    return reinterpret_cast<uintptr_t>(low);
}

// The machine stack the calling thread may grow to.
uint64_t calling_thread_stack_bytes() {
    pthread_attr_t attr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    return size;
}

void* big_stack_worker_loop(void* p) {
    auto* w = static_cast<BigStackWorker*>(p);
    t_on_big_stack = true;
    // The fault handler's stack sits at the top of this one, far from the
    // low end where an overflow would strike; the worker never returns.
    alignas(16) char alt[kSignalStackSize];
    signals_thread_init(thread_stack_low(), alt, sizeof alt);
    std::unique_lock lock(w->m);
    for (;;) {
        w->cv.wait(lock, [w] { return w->job != nullptr; });
        lock.unlock();
        std::exception_ptr error;
        try {
            run_heap_checked(*w->job);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        w->error = error;
        w->job = nullptr;
        w->cv.notify_all();
    }
}

// Says once, on standard error, that evaluation runs on the calling
// thread's stack, and how deep calls may nest there.
void say_small_stack(int failure, uint32_t frames) {
    static bool said = false;
    if (said) return;
    said = true;
    char text[256];
    int n = std::snprintf(text, sizeof text,
                          "kel: the thread with the large stack could not be started (%s); running on a stack of "
                          "%llu KB, calls nest at most %u deep\n",
                          std::strerror(failure), static_cast<unsigned long long>(calling_thread_stack_bytes() >> 10),
                          frames);
    if (n > 0 && ::write(STDERR_FILENO, text, std::min<size_t>(size_t(n), sizeof text - 1)) < 0) return;
}

// One try at the worker: 0, or the errno that refused it.
int start_big_stack_worker(BigStackWorker** out, uint64_t stack_bytes) {
    // A forked child has only the thread that forked: it makes a worker of
    // its own. Without the handler that tells a child so no worker is made.
    static bool forget_on_fork = false;
    if (!forget_on_fork) {
        int failure = pthread_atfork(nullptr, nullptr, [] { g_big_stack_worker = nullptr; });
        if (failure) return failure;
        forget_on_fork = true;
    }
    auto* w = new BigStackWorker;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread;
    int failure = pthread_create(&thread, &attr, big_stack_worker_loop, w);
    pthread_attr_destroy(&attr);
    if (failure) {
        delete w;
        return failure;
    }
    pthread_detach(thread);
    *out = w;
    return 0;
}

// The worker, or null when no thread could be made. A start refused for a
// passing cause (EAGAIN: memory or a process's threads at their limit for
// a moment) is asked for again a few times, a short wait between, before
// evaluation settles for the calling thread's stack, with fewer frames, and
// says so; the next call tries again.
BigStackWorker* big_stack_worker() {
    if (g_big_stack_worker) return g_big_stack_worker;
    constexpr int kTries = 5;
    uint64_t stack_bytes = platform_stack_bytes(uint64_t(512) << 20);
    int failure = 0;
    for (int attempt = 0; attempt < kTries; attempt++) {
        if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(10 << attempt));
        failure = start_big_stack_worker(&g_big_stack_worker, stack_bytes);
        if (failure != EAGAIN && failure != ENOMEM) break;
    }
    if (failure) {
        say_small_stack(failure, stack_fit_machine_stack(calling_thread_stack_bytes()));
        return nullptr;
    }
    stack_fit_machine_stack(stack_bytes);
    return g_big_stack_worker;
}

}  // namespace

void interp_run_on_big_stack(const std::function<void()>& fn) {
    BigStackWorker* w = t_on_big_stack ? nullptr : big_stack_worker();
    if (!w) {
        run_heap_checked(fn);
        return;
    }
    std::exception_ptr error;
    // The worker takes the user's signals while this thread waits for it.
    sigset_t saved;
    terminal_signals_wait_begin(&saved);
    {
        std::unique_lock lock(w->m);
        w->job = &fn;
        w->cv.notify_all();
        w->cv.wait(lock, [w] { return w->job == nullptr; });
        error = std::exchange(w->error, nullptr);
    }
    terminal_signals_wait_end(&saved);
    if (error) std::rethrow_exception(error);
}

}  // namespace kel
