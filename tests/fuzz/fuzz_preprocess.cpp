// Fuzz target for the preprocessor: the input bytes drive a generator of
// blocks of directives (every one, well and badly formed: missing blocks,
// missing expressions, unknown #trace and #process words), macro
// definitions (named and pattern, manual ones, invalid specs, macros that
// fail or return nothing), nested blocks and parens, and plain values, each
// block expanded by `expand-directives` after a clean reset. A directive
// that stops the expansion throws to the `console` catch around it; errors
// are expected. Nothing may crash, hang or leave frames or cells behind.
//
// Termination: directive code holds no loops, and no macro returns a call
// of itself, so every expansion ends.
//
// Reproducibility: every global word gets back its start-up value after
// each run.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/eval/exits.h"
#include "runtime/eval/stack.h"
#include "tests/fuzz/fuzz_gen.h"
#include "tests/fuzz/fuzz_globals.h"
#include "tests/fuzz/fuzz_run.h"

using namespace kel;

namespace {

using fuzz::Gen;

const char* const kValues[] = {"1", "2", "x", "y", "a/b", "'w", "\"t\"", "true", "false", "none", "inc", "twice",
                               "z", "#default", "%f.kel", "routine", "#system", "keep", "on", "off"};
const char* const kExpressions[] = {"true", "false", "none", "1 + 2 = 3", "x", "x = 1", "empty? []", "inc 1",
                                    "config/OS", "config/nope", "1 / 0", "append/only copy [] 1", "y: 2",
                                    "twice inc 2", "find [a b] 'b", "()", ":x", "'w"};
const char* const kCode[] = {"x: 1", "x: x + 1", "y: [a b]", "1 + 2", "x", "[p q]", "()", "1 / 0", "none",
                             "expand-directives [#if true [nested]]"};
const char* const kMacros[] = {
    "#macro inc: func [n] [n + 1]",
    "#macro twice: func [n] [n * 2]",
    "#macro pair: func [a b] [reduce [b a]]",
    "#macro name-of: function [w /local t] [t: form w t]",
    "#macro nothing: func [] [()]",
    "#macro broken: func [n] [n / 0]",
    "#macro integer! func [s e] [s/1 * 10]",
    "#macro 'z func [s e] [[zz]]",
    "#macro [word! integer!] func [s e] [reverse copy/part s e]",
    "#macro [opt integer!] func [s e] [[empty-match]]",
    "#macro ['y] func [[manual] s e] [remove s s]",
    "#macro ['x] func [[manual] s e] [42]",
    "#macro ['w] func [s e] [1 / 0]",
    "#macro bad: func [/ref] [1]",
    "#macro integer! func [s] [1]",
    "#macro [] func [s e] [1]",
    "#macro m: 1",
};

void values(Gen& g, std::string& out, int depth);

void block(Gen& g, std::string& out, int depth, const char* open = "[", const char* close = "]") {
    out += open;
    values(g, out, depth + 1);
    out += close;
}

void code_block(Gen& g, std::string& out) {
    out += '[';
    for (uint32_t k = g.pick(3); k > 0; k--) {
        out += kCode[g.pick(std::size(kCode))];
        out += ' ';
    }
    out += ']';
}

void directive(Gen& g, std::string& out, int depth) {
    auto expr = [&] { out += kExpressions[g.pick(std::size(kExpressions))]; };
    auto body = [&] { if (g.pick(8)) block(g, out, depth); };  // sometimes left out
    switch (g.pick(12)) {
    case 0: out += "#if "; expr(); out += ' '; body(); break;
    case 1: out += "#either "; expr(); out += ' '; body(); out += ' '; body(); break;
    case 2:
        out += "#switch ";
        expr();
        out += " [1 ";
        body();
        out += g.pick(2) ? " #default " : " 2 ";
        body();
        out += ']';
        break;
    case 3:
        out += "#case [";
        for (uint32_t k = g.pick(3); k > 0; k--) {
            expr();
            out += ' ';
            body();
            out += ' ';
        }
        out += ']';
        break;
    case 4: out += g.pick(2) ? "#do " : "#do keep "; if (g.pick(8)) code_block(g, out); break;
    case 5: out += "#local "; body(); break;
    case 6: out += "#reset"; break;
    case 7: out += g.pick(3) ? (g.pick(2) ? "#trace off" : "#trace on") : "#trace maybe"; break;
    case 8: out += g.pick(2) ? "#process off" : g.pick(2) ? "#process on" : "#process 1"; break;
    case 9: out += g.pick(2) ? "#include %no-such-file.kel" : "#include-binary %f.bin"; break;
    default: out += kMacros[g.pick(std::size(kMacros))]; break;
    }
}

void values(Gen& g, std::string& out, int depth) {
    for (uint32_t k = 1 + g.pick(depth == 0 ? 10 : 4); k > 0 && g.more(); k--) {
        switch (g.pick(depth >= 3 ? 2 : 6)) {
        case 0: out += kValues[g.pick(std::size(kValues))]; break;
        case 1: case 2: case 3: directive(g, out, depth); break;
        case 4: block(g, out, depth); break;
        default: block(g, out, depth, "(", ")"); break;
        }
        out += ' ';
    }
}

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::GlobalSnapshot globals;
    static bool ready = (fuzz::boot_quiet_once(), globals.take(), true);
    (void)ready;
    Gen g{data, size};
    std::string program = "try/all [catch/name [expand-directives/clean [";
    values(g, program, 0);
    program += "]] 'console]";
    Cell block{TYPE_NONE, 0, 0, 0}, out{TYPE_NONE, 0, 0, 0};
    {
        GcRootCell root_block(&block), root_out(&out);
        try {
            fuzz::load_and_do(program, &block, &out);
        } catch (const KelThrow&) {
        }
    }
    globals.restore();
    check(g_stack.top == g_stack.data_bottom && g_stack.frame_top == g_stack.frame_bottom);
    check(g_thrown == 0);
    return 0;
}
