// Fuzz target for the preprocessor: the input bytes drive a generator of
// blocks of directives (every one, well and badly formed: missing blocks,
// missing expressions, unknown #trace and #process words), macro
// definitions (named and pattern, manual ones, invalid specs, macros that
// fail or return nothing), macro calls, nested blocks and parens, and plain
// values, each block expanded by `expand-directives` after a clean reset. A
// directive that stops the expansion throws to the `console` catch around
// it; errors are expected. Nothing may crash, hang or leave frames or cells
// behind.
//
// The same values are expanded twice: once as drawn inside a block, once
// inside a paren with every nested block of code a paren and every paren a
// block (directive bodies, and blocks a directive may take for its own,
// stay as drawn). Nested code is expanded in place whatever series holds
// it, so both give the same outcome: the same values (parens read as
// blocks), the same error, or both a stop. So a macro defined or called
// inside a paren must act as it does inside a block.
//
// Termination: directive code holds no loops, and no macro returns a call
// of itself, so every expansion ends.
//
// Reproducibility: every global word gets back its start-up value after
// each run.
#include <algorithm>
#include <cstdint>
#include <cstdio>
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
    // A block result is spliced, a paren one put in as one value: the
    // result is a block whatever series the match lies in.
    "#macro [word! integer!] func [s e] [reverse to block! copy/part s e]",
    "#macro [opt integer!] func [s e] [[empty-match]]",
    "#macro ['y] func [[manual] s e] [remove s s]",
    "#macro ['x] func [[manual] s e] [42]",
    "#macro ['w] func [s e] [1 / 0]",
    "#macro bad: func [/ref] [1]",
    "#macro integer! func [s] [1]",
    "#macro [] func [s e] [1]",
    "#macro m: 1",
};

// Whether nested code is drawn with its container swapped (block for
// paren, paren for block): the second expansion of the same bytes.
bool g_swapped = false;

void values(Gen& g, std::string& out, int depth);

void block(Gen& g, std::string& out, int depth, const char* open = "[", const char* close = "]") {
    out += open;
    values(g, out, depth + 1);
    out += close;
}

// Nested code as drawn, or swapped unless it may be the argument of a
// directive left without its block (`#if x`, `#do keep`) or of a named
// macro: a directive takes a block there and no paren, `#do` runs what the
// block holds, and a macro's call evaluates a paren given to it, so the two
// drawings would mean other things. Nothing inside is swapped either.
void code(Gen& g, std::string& out, int depth, bool paren, bool swappable) {
    bool swapped = g_swapped;
    g_swapped = swapped && swappable;
    if (paren != g_swapped) block(g, out, depth, "(", ")");
    else block(g, out, depth);
    g_swapped = swapped;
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
    uint32_t taken = 0;  // items to come that a directive or a macro may take
    for (uint32_t k = 1 + g.pick(depth == 0 ? 10 : 4); k > 0 && g.more(); k--) {
        bool swappable = taken == 0;
        if (taken) taken--;
        switch (g.pick(depth >= 3 ? 2 : 6)) {
        case 0: {
            std::string value = kValues[g.pick(std::size(kValues))];
            if (value == "inc" || value == "twice") taken = std::max(taken, 1u);
            out += value;
            break;
        }
        case 1: case 2: case 3: directive(g, out, depth); taken = 2; break;
        case 4: code(g, out, depth, false, swappable); break;
        default: code(g, out, depth, true, swappable); break;
        }
        out += ' ';
    }
}

void check(bool ok) {
    if (!ok) std::abort();
}

// Expands each of the two drawings and tells whether their outcomes agree:
// the values with every paren read as a block, the error's id, or a stop.
const char* const kCompare = R"(
    blocks: func [code] [
        code: to block! code
        forall code [if any [block? code/1 paren? code/1] [change/only code blocks code/1]]
        head code
    ]
    outcome: func [code /local r] [
        set/any 'r try/all [catch/name [expand-directives/clean code] 'console]
        case [
            error? :r [r/id]
            'halt-request = :r ['stop]
            true [blocks code]
        ]
    ]
    equal? outcome drawn outcome swapped
)";

std::string drawing(const uint8_t* data, size_t size, bool swapped) {
    Gen g{data, size};
    g_swapped = swapped;
    std::string out = swapped ? "(" : "[";
    values(g, out, 0);
    out += swapped ? ")" : "]";
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::GlobalSnapshot globals;
    static bool ready = (fuzz::boot_quiet_once(), globals.take(), true);
    (void)ready;
    std::string program = "drawn: [" + drawing(data, size, false) + "]\n";
    program += "swapped: [" + drawing(data, size, true) + "]\n";
    program += kCompare;
    Cell block{TYPE_NONE, 0, 0, 0}, out{TYPE_NONE, 0, 0, 0};
    bool agree = true;
    {
        GcRootCell root_block(&block), root_out(&out);
        try {
            fuzz::load_and_do(program, &block, &out);
            agree = !out.is(TYPE_LOGIC) || out.data1 != 0;
        } catch (const KelThrow&) {
        }
    }
    globals.restore();
    check(g_stack.top == g_stack.data_bottom && g_stack.frame_top == g_stack.frame_bottom);
    check(g_thrown == 0);
    if (!agree) std::fprintf(stderr, "fuzz_preprocess: the drawings expand apart\n%s\n", program.c_str());
    check(agree);
    return 0;
}
