// Start-up of the evaluator.
#include "runtime/eval/evaluator.h"

#include "runtime/datatypes/function.h"
#include "runtime/datatypes/native.h"
#include "runtime/core/halt.h"
#include "runtime/eval/dispatch.h"
#include "runtime/eval/exits.h"
#include "runtime/eval/interpreter.h"
#include "runtime/eval/natives.h"
#include "runtime/eval/stack.h"

namespace kel {

void evaluator_register_types() {
    native_init();
    action_init();
    op_init();
    function_init();
    routine_init();
}

void evaluator_init() {
    if (!stack_ready()) stack_init();
    natives_init();
    interp_init();
    g_halt_serve = exits_halt_due;  // long work below the evaluator halts through it
}

}  // namespace kel
