// Script texts for `do`, and the report of how a script ended.
//
// A script is UTF-8 text whose header is "Kel" followed by blanks and "[";
// the text before the header is ignored.
#include "console/script.h"

#include <csignal>
#include <strings.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/core/output.h"
#include "runtime/core/series_access.h"
#include "runtime/core/symbols.h"
#include "runtime/datatypes/error.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/unset.h"
#include "runtime/eval/exits.h"
#include "runtime/eval/interpreter.h"
#include "runtime/loader/lexer.h"
#include "runtime/platform/console.h"

namespace kel {

namespace {

bool blank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Loads UTF-8 text into a block (syntax errors propagate).
void load_text(const std::string& text, Cell* block) {
    lexer_scan_utf8(block, reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()),
                    false, true, true, false, nullptr, nullptr, nullptr, nullptr);
}

bool has_system_header(const std::string& text) {
    for (size_t i = 0; i + 10 <= text.size(); i++)
        if (strncasecmp(text.c_str() + i, "Kel/System", 10) == 0) return true;
    return false;
}

// The cell after the word Kel (exact spelling) when it is a block, else null.
const Cell* header_block(const Cell* block) {
    Off node = block->data2;
    const SeriesBuf* buf = node_buffer(node);
    const Cell* first = buf_cells(buf) + block->data1;
    const Cell* end = (buf_cells(buf) + (buf->used_bytes() >> 4));
    if (first + 1 >= end || !first->is(TYPE_WORD)) return nullptr;
    if (symbol_name(first->data2) != "Kel") return nullptr;
    return first[1].is(TYPE_BLOCK) ? first + 1 : nullptr;
}

}  // namespace

long script_find_header(const std::string& text) {
    size_t pos = 0;
    while ((pos = text.find("Kel", pos)) != std::string::npos) {
        size_t i = pos + 3;
        if (text.compare(i, 7, "/System") == 0) i += 7;
        while (i < text.size() && blank(text[i])) i++;
        if (i < text.size() && text[i] == '[') return static_cast<long>(pos);
        pos++;
    }
    return -1;
}

void script_do_text(const std::string& text, const std::string& name, Cell* out) {
    long at = script_find_header(text);
    if (at < 0) error_raise(ErrCat::Syntax, "no-header");
    Cell code{TYPE_NONE, 0, 0, 0};
    GcRootCell keep(&code);
    load_text(text.substr(static_cast<size_t>(at)), &code);
    if (!header_block(&code)) {
        (void)name;
        if (has_system_header(text)) error_raise(ErrCat::Internal, "kel-system");
        error_raise(ErrCat::Syntax, "no-header");
    }
    code.data1 += 2;  // the values after the word Kel and its header block
    interp_do_block(&code, out);
}

namespace {

// The status a run ends with when standard output cannot take the report
// of its end: Ctrl-C's when a halt by it ended the run, else a failure's.
int report_status() { return exits_ended_by_interrupt() ? 128 + SIGINT : 1; }

}  // namespace

const Cell* lib_print_report(Cell* const* args, uint32_t) {
    ConsoleReport report(report_status());
    output_hooks_call(args[0], true);
    return &static_unset_cell;
}

const Cell* lib_print_headline(Cell* const* args, uint32_t) {
    ConsoleReport report(report_status());
    error_print_headline(args[0]);
    return &static_unset_cell;
}

const Cell* lib_print_error_line(Cell* const* args, uint32_t) {
    std::string line = string_to_utf8(args[0]) + "\n";
    const char* p = line.data();
    size_t n = line.size();
    while (n > 0) {
        ssize_t w = ::write(STDERR_FILENO, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;  // a note lost on standard error is no fault of the program's
        p += w;
        n -= static_cast<size_t>(w);
    }
    return &static_unset_cell;
}

}  // namespace kel
