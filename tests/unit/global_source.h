// Runs Kel source in the global context on the interpreter's large stack,
// for the suites that bring the whole runtime up.
#pragma once
#include <cstdint>
#include <string>

#include "runtime/boot/boot.h"
#include "runtime/datatypes/context.h"
#include "runtime/eval/interpreter.h"
#include "runtime/eval/stack.h"
#include "tests/unit/runtime_fixture.h"

namespace kel::test {

// The value of the source, molded.
inline std::string run(const std::string& text) {
    std::string out;
    interp_run_on_big_stack([&] {
        StackGuard guard;
        Cell* block = stack_push_cell();
        boot_load_source(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()), block);
        context_bind_block(block, g_global_context, false);
        Cell* result = stack_push_cell();
        interp_do_block(block, result);
        out = mold(result);
    });
    return out;
}

}  // namespace kel::test
