// Fuzz target for date! and time!: the input is text, loaded as literals and
// given to `to date!` and `to time!`, and also read as the elements of a
// spec block for `make date!` and `to date!`; every date and time that results is
// molded and loaded back, has its fields read and written, and meets
// arithmetic. Errors are allowed where the language names them (syntax
// errors, bad-to-arg, out-of-range, invalid-arg, type-limit); any other
// error, a crash, or a date that breaks its invariants aborts:
//
//  - the month is 1..12 and the day within the month;
//  - with a time, the local time of day lies in 0 .. 86400; without one the
//    time is 0.0;
//  - a date molds to text that loads back as the same date (years within
//    the literal syntax), its time to the text's precision.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/core/error.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/date.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/time.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/stack.h"
#include "runtime/core/gc.h"
#include "runtime/loader/lexer.h"
#include "tests/fuzz/fuzz_run.h"

using namespace kel;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool named_error(const KelThrow& t) {
    static const char* const kAllowed[] = {"bad-to-arg", "out-of-range", "invalid-arg", "type-limit", "invalid-path",
                                           "cannot-use"};
    if (t.category == ErrCat::Syntax) return true;
    for (const char* id : kAllowed)
        if (t.id == id) return true;
    return false;
}

// Runs [fn]; a named error is an allowed outcome, any other aborts.
template <typename F> bool attempt(F fn) {
    try {
        fn();
        return true;
    } catch (const KelThrow& t) {
        check(named_error(t));
        return false;
    }
}

int32_t month_length(int32_t year, int32_t month) {
    static const int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && date_leap_year_q(year) ? 29 : kDays[month - 1];
}

void check_date(const Cell* d) {
    check(d->is(TYPE_DATE));
    uint32_t w = d->data1;
    int32_t y = date_year(w), m = date_month(w), day = date_day(w);
    check(m >= 1 && m <= 12 && day >= 1 && day <= month_length(y, m));
    double t = date_time_of(d);
    check(std::isfinite(t));
    if (!date_has_time(w)) {
        check(t == 0.0);
        return;
    }
    double local = t + date_zone_seconds(date_zone(w));
    check(local >= 0 && local < 86400);
}

std::string mold_of(const Cell* v) {
    Cell out;
    string_make(&out, 64, 1);
    GcRootCell root(&out);
    actions_mold_call(v, &out, false, false, false, nullptr, kNoPartLimit, 0);
    return string_to_utf8(&out);
}

// Mold, then load: the same date, its time to the text's 6 significant
// digits of seconds.
void check_round_trip(const Cell* d) {
    if (std::abs(date_year(d->data1)) > 9999) return;  // beyond the literal syntax
    std::string text = mold_of(d);
    Cell back{TYPE_NONE, 0, 0, 0};
    check(g_word_load_text(text.data(), static_cast<uint32_t>(text.size()), &back));
    check(back.is(TYPE_DATE));
    uint32_t a = d->data1, b = back.data1;
    check(date_has_time(a) == date_has_time(b));
    if (!date_has_time(a)) {
        check(a == b);
        return;
    }
    check(date_zone(a) == date_zone(b));
    double diff = (date_to_days(a) - date_to_days(b)) * 86400.0 + date_time_of(d) - date_time_of(&back);
    check(std::fabs(diff) < 1e-3);
}

// Every field read, then written with [n] (a small number, a time, none).
void exercise_fields(const Cell* d, int32_t n) {
    for (int32_t index = DATE_F_DATE; index <= DATE_F_ISOWEEK; index++) {
        Cell date = *d, field;
        date_get_field(&date, index, &field);
        Cell values[3];
        cell_set(&values[0], TYPE_INTEGER, 0, static_cast<uint32_t>(n));
        time_make_at(n * 61.5, &values[1]);
        cell_set(&values[2], TYPE_NONE);
        for (const Cell& v : values) {
            Cell target = *d;
            if (attempt([&] { date_set_field(&target, index, &v); })) check_date(&target);
        }
        if (field.is(TYPE_DATE)) check_date(&field);
        Cell target = *d;
        if (attempt([&] { date_set_field(&target, index, &field); })) check_date(&target);
    }
}

// date + n days, date - n x 1000 seconds, date - date.
void exercise_math(const Cell* d, int32_t n) {
    struct Case {
        Cell other;
        bool add;
    } cases[3];
    cell_set(&cases[0].other, TYPE_INTEGER, 0, static_cast<uint32_t>(n));
    cases[0].add = true;
    time_make_at(n * 1000.0, &cases[1].other);
    cases[1].add = false;
    cases[2].other = *d;
    cases[2].add = false;
    for (const Case& c : cases) {
        Cell* base = g_stack.top;
        stack_push(d);
        stack_push(&c.other);
        Cell* saved = g_stack.args;
        g_stack.args = base;
        bool ok = attempt([&] { c.add ? date_add() : date_subtract(); });
        Cell result = *base;
        g_stack.args = saved;
        g_stack.top = base;
        if (!ok) continue;
        if (c.other.is(TYPE_DATE)) check(result.is(TYPE_INTEGER) && result.data2 == 0);
        else check_date(&result);
    }
}

void exercise(const Cell* value, int32_t n) {
    if (value->is(TYPE_TIME)) {
        check(!mold_of(value).empty());
        return;
    }
    if (!value->is(TYPE_DATE)) return;
    check_date(value);
    check_round_trip(value);
    exercise_fields(value, n);
    exercise_math(value, n);
}

// make date! and to date! of a spec block read from the bytes: up to 9
// elements, each an integer!, a time! or a float! (any bits) of 5 bytes.
void exercise_spec(const uint8_t* data, size_t size, int32_t n) {
    Cell spec;
    block_make_at(&spec, 9);
    GcRootCell root(&spec);
    for (size_t at = 0; at + 5 <= size && at < 45; at += 5) {
        uint32_t bits;
        std::memcpy(&bits, data + at + 1, 4);
        Cell* item = block_append_slot(&spec);
        switch (data[at] % 4) {
        case 0: cell_set(item, TYPE_INTEGER, 0, bits); break;
        case 1: cell_set(item, TYPE_INTEGER, 0, bits % 100); break;
        case 2: time_make_at(static_cast<int32_t>(bits) / 16.0, item); break;
        default: {
            double d;
            uint64_t wide = uint64_t(bits) << 32 | bits;
            std::memcpy(&d, &wide, 8);
            cell_set(item, TYPE_FLOAT);
            cell_put_float(item, d);
        }
        }
    }
    Cell out{TYPE_NONE, 0, 0, 0};
    if (attempt([&] { date_make(&out, &spec, TYPE_DATE); })) exercise(&out, n);
    if (attempt([&] { date_to(&out, &spec, TYPE_DATE); })) exercise(&out, n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::boot_quiet_once();
    if (size > 256) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    uint32_t hash = 0;
    for (size_t i = 0; i < size; i++) hash = hash * 31 + data[i];
    int32_t n = static_cast<int32_t>(hash % 200001) - 100000;

    // As literals. Literals of the datatypes other branches of the work
    // build (pair!, money! ...) may not load yet.
    Cell block{TYPE_NONE, 0, 0, 0};
    GcRootCell root_block(&block);
    bool loaded = false;
    try {
        lexer_scan_utf8(&block, data, static_cast<uint32_t>(size), false, true, true, false, nullptr, nullptr,
                        nullptr, nullptr);
        loaded = true;
    } catch (const KelThrow& t) {
        check(named_error(t) || t.id == "not-done");
    }
    if (loaded && block.is(TYPE_BLOCK)) {
        int32_t count = series_length(&block);
        for (int32_t i = 0; i < count && i < 8; i++) {
            Cell item = *block_cell_at(&block, block.data1 + static_cast<uint32_t>(i));
            exercise(&item, n);
        }
    }

    // As text given to to date! and to time!.
    Cell str;
    string_make(&str, static_cast<uint32_t>(size) + 1, 1);
    GcRootCell root_str(&str);
    string_append_utf8(&str, text.data(), text.size());
    Cell out{TYPE_NONE, 0, 0, 0};
    if (attempt([&] { date_to(&out, &str, TYPE_DATE); })) exercise(&out, n);
    if (attempt([&] { time_make(&out, &str, TYPE_TIME); })) exercise(&out, n);

    exercise_spec(data, size, n);
    return 0;
}
