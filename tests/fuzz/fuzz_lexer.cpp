// Fuzz target for the lexer: any bytes, in every mode, must scan without a
// crash, an out-of-bounds read or a hang; bad text may only raise syntax
// errors; what loads is a well-formed tree of values and the consumed length
// never passes the input.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/core/datatype.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/date.h"
#include "runtime/datatypes/register.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/word.h"
#include "runtime/core/error.h"
#include "runtime/loader/lexer.h"
#include "runtime/loader/lexer_values.h"
#include "runtime/core/memory.h"
#include "runtime/eval/stack.h"
#include "runtime/core/symbols.h"
#include "tests/fuzz/fuzz_gen.h"

using namespace kel;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// The parts of the date literal loaded last.
LexerDate g_last_date;

// Constructors that write plain cells of the literal's type, so that every
// loader runs to its end.
void install_constructors() {
    LexerConstructors& k = g_lexer_constructors;
    k.make_date = [](Cell* out, const LexerDate& d) {
        check(d.year >= kDateYearMin && d.year <= kDateYearMax);
        g_last_date = d;
        cell_set(out, TYPE_DATE);
    };
    k.make_time = [](Cell* out, double) { cell_set(out, TYPE_TIME); };
    k.make_money = [](Cell* out, const LexerMoney& m) {
        check(m.whole_len <= 17 && m.fraction_len <= 5);
        cell_set(out, TYPE_MONEY);
        return true;
    };
    k.make_tuple = [](Cell* out, const uint8_t*, uint32_t n) {
        check(n >= 3 && n <= 12);
        cell_set(out, TYPE_TUPLE);
    };
    k.make_pair = [](Cell* out, int32_t, int32_t) { cell_set(out, TYPE_PAIR); };
    k.make_point = [](Cell* out, uint32_t n, const float*) {
        check(n == 2 || n == 3);
        cell_set(out, n == 3 ? TYPE_POINT3D : TYPE_POINT2D);
    };
    k.make_percent = [](Cell* out, double) { cell_set(out, TYPE_PERCENT); };
    k.make_binary = [](Cell* out, const uint8_t*, uint32_t) { cell_set(out, TYPE_BINARY); };
    k.make_map = [](Cell* out, const Cell* block) {
        check(node_buffer(block->data2)->used_bytes() % 32 == 0);
        cell_set(out, TYPE_MAP);
    };
}

// The memory the runtime needs, made again after everything was freed.
void runtime_up() {
    if (!g_memory.node_frames_head) node_frame_make(kNodeFrameCapacity);
    if (!g_memory.series_frames_head) series_frame_make();
    symbols_init();
    context_global_init();
    typenames_init(word_global_symbol);
    words_init();
    words_init_refinements();
    words_init_issue();
    symctx_owners_init();
}

void runtime_reset() {
    memory_free_all();
    g_symbol_table = 0;
    g_global_context = 0;
    g_owners_table = 0;
    runtime_up();
}

// Every loaded value is a real type; blocks nest properly.
void walk(const Cell* block, int depth) {
    check(depth < 100000);
    const SeriesBuf* b = node_buffer(block->data2);
    check(b->unit() == 16 && b->used_bytes() % 16 == 0);
    for (const Cell* c = arena_at<Cell>(b->head); c < arena_at<Cell>(b->tail); c++) {
        uint32_t t = c->type();
        check(t >= TYPE_DATATYPE && t <= kTypeCount && t != TYPE_TRIPLE);
        if (t == TYPE_BLOCK || t == TYPE_PAREN || (t >= TYPE_PATH && t <= TYPE_GET_PATH)) walk(c, depth + 1);
        if (t == TYPE_STRING || t == TYPE_FILE || t == TYPE_URL || t == TYPE_TAG || t == TYPE_EMAIL || t == TYPE_REF)
            check(node_buffer(c->data2)->unit() <= 4);
    }
}

void expect_syntax(const KelThrow& t) { check(t.category == ErrCat::Syntax); }

bool leap_year_q(int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// A date's text drawn from the input's first bytes, as mold writes it (day,
// month name, year; "/" around a negative year) or year first, with a
// year from a little beyond both ends of the field, a day that may not be
// in the month, and maybe a time and a zone. It loads exactly when the date
// exists and its year lies in the field, as the parts it was drawn from.
void check_drawn_date(const uint8_t* data, size_t size) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static const int32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    fuzz::Gen g{data, size};
    int32_t year = static_cast<int32_t>(g.pick_wide(32768 + 256)) + kDateYearMin - 128;
    int32_t month = 1 + static_cast<int32_t>(g.pick(12)), day = 1 + static_cast<int32_t>(g.pick(31));
    bool year_first = year >= 100 && g.pick(4) == 0;
    char text[96];
    int n = year_first ? std::snprintf(text, 40, "%d-%02d-%02d", year, month, day)
        : std::snprintf(text, 40, year < 0 ? "%d/%s/-%04d" : "%d-%s-%04d", day, kMonths[month - 1], std::abs(year));
    int32_t hour = static_cast<int32_t>(g.pick(24)), minute = static_cast<int32_t>(g.pick(60)),
            second = static_cast<int32_t>(g.pick(60));
    int32_t zone_hours = static_cast<int32_t>(g.pick(17)), zone_minutes = static_cast<int32_t>(g.pick(4)) * 15;
    uint32_t clock = g.pick(4);  // none, a time, a time in a zone, a time in UTC
    if (clock) n += std::snprintf(text + n, 24, "/%d:%02d:%02d", hour, minute, second);
    bool west = g.pick(2);
    if (clock == 2) n += std::snprintf(text + n, 16, "%c%02d:%02d", west ? '-' : '+', zone_hours, zone_minutes);
    if (clock == 3) text[n++] = 'Z';
    bool real = day <= (month == 2 && leap_year_q(year) ? 29 : kDays[month - 1]);
    bool valid = real && year >= kDateYearMin && year <= kDateYearMax && (clock != 2 || zone_hours <= 15);
    Cell out{TYPE_NONE, 0, 0, 0};
    g_last_date = LexerDate{};
    try {
        lexer_scan_utf8(&out, reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(n), false, true, true,
                        false, nullptr, nullptr, nullptr, nullptr);
    } catch (const KelThrow& t) {
        expect_syntax(t);
        check(!valid);
        return;
    }
    const LexerDate& d = g_last_date;
    check(valid && d.year == year && d.month == month && d.day == day && d.has_time == (clock != 0));
    if (clock) check(d.time == hour * 3600.0 + minute * 60.0 + second);
    if (clock == 2)
        check(d.zone_hours == (west ? -zone_hours : zone_hours) &&
              d.zone_minutes == (west ? -zone_minutes : zone_minutes));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        memory_init();
        stack_init();
        datatypes_register_core();
        runtime_up();
        lexer_init();
        install_constructors();
        ready = true;
    }
    if (size > (1u << 16)) return 0;
    // No collector here: drop everything now and then.
    static uint32_t runs = 0;
    if (++runs % 256 == 0) runtime_reset();

    // Exact-size copy so that any read past the input trips the sanitizer.
    std::vector<uint8_t> copy(data, data + size);
    const uint8_t* bytes = copy.data();
    uint32_t n = static_cast<uint32_t>(size);

    Cell out{TYPE_NONE, 0, 0, 0};
    uint32_t used = 0;
    try {
        lexer_scan_utf8(&out, bytes, n, false, true, true, false, &used, nullptr, nullptr, nullptr);
        check(out.is(TYPE_BLOCK) && used <= n);
        walk(&out, 0);
    } catch (const KelThrow& t) {
        expect_syntax(t);
    }
    check(lexer_active_scans() == 0);

    // Value by value with /next: each step moves on, and the steps end.
    uint32_t at = 0;
    for (int steps = 0; at < n && steps < 100000; steps++) {
        try {
            used = 0;
            lexer_scan_utf8(&out, bytes + at, n - at, true, true, true, false, &used, nullptr, nullptr, nullptr);
        } catch (const KelThrow& t) {
            expect_syntax(t);
            break;
        }
        check(used <= n - at);
        if (used == 0) break;
        at += used;
    }

    // Classifying never raises.
    for (bool prescan : {false, true}) {
        used = 0;
        int32_t t = lexer_scan_utf8(&out, bytes, n, !prescan, !prescan, prescan, false, &used, nullptr, nullptr,
                                    nullptr);
        check(t >= 0 && t <= kTypeCount && used <= n);
    }

    // The same text as a string value (invalid UTF-8 became U+FFFD).
    Cell str;
    string_make(&str, n ? n : 1, 1);
    string_append_utf8(&str, reinterpret_cast<const char*>(bytes), n);
    try {
        used = 0;
        lexer_load_string(&out, &str, -1, false, true, true, false, &used, nullptr, nullptr);
        check(used <= string_length(&str));
        walk(&out, 0);
    } catch (const KelThrow& t) {
        expect_syntax(t);
    }
    check(lexer_active_scans() == 0);

    check_drawn_date(bytes, n);
    check(lexer_active_scans() == 0);
    return 0;
}
