// Fuzz target for bytes and bits: the base decoders, and binary! and
// bitset! values made from text.
//
// The first byte chooses:
//  - 0 to 3: the decoder of base 2, 16, 58 or 64 over the rest of the input
//    read as code points of 1, 2 or 4 bytes (the next byte chooses). The
//    text lies in a buffer of exactly its size and the output in one of
//    exactly the room binary_decode_room names, so a read or write past
//    either stops the run under the address sanitizer. Bytes a decoder
//    accepts, encoded in its base and decoded again, are the same bytes.
//  - anything else: the rest as the body of the literals #{...}, 2#{...}
//    and 64#{...}, and as the spec block of make bitset! (loaded, never
//    evaluated); errors are the expected answer to most inputs. A value
//    that is made molds to text that gives an equal value again.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/core/datatype.h"
#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/eval/actions.h"
#include "runtime/loader/lexer.h"
#include "runtime/platform/vm.h"
#include "tests/fuzz/fuzz_run.h"

using namespace kel;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void fuzz_decoder(int32_t base, uint32_t unit, const uint8_t* data, size_t size) {
    uint32_t count = static_cast<uint32_t>(size / unit);
    std::vector<uint8_t> text(data, data + size_t(count) * unit);
    std::vector<uint8_t> out(size_t(binary_decode_room(base, count)));
    int64_t n = binary_decode(base, text.data(), count, unit, out.data());
    if (n < 0) return;
    check(uint64_t(n) <= out.size());
    std::vector<char> encoded(size_t(binary_encoded_size(base, uint64_t(n))) + 1);
    char* end = binary_encode(base, encoded.data(), out.data(), size_t(n));
    check(end <= encoded.data() + encoded.size());
    uint32_t k = static_cast<uint32_t>(end - encoded.data());
    std::vector<uint8_t> again(size_t(binary_decode_room(base, k)));
    int64_t m = binary_decode(base, reinterpret_cast<const uint8_t*>(encoded.data()), k, 1, again.data());
    check(m == n && std::memcmp(again.data(), out.data(), size_t(n)) == 0);
}

std::string molded(Cell* value) {
    Cell buffer{TYPE_NONE, 0, 0, 0};
    GcRootCell root(&buffer);
    string_make(&buffer, 64, 1, TYPE_STRING);
    actions_mold_call(value, &buffer, false, false, false, nullptr, kNoPartLimit, 0);
    return string_to_utf8(&buffer);
}

// The values of UTF-8 text, loaded (never evaluated) into `block`; false on
// a syntax error.
bool load(const std::string& text, Cell* block) {
    try {
        lexer_scan_utf8(block, reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()), false, true,
                        true, false, nullptr, nullptr, nullptr, nullptr);
    } catch (const KelThrow&) {
        return false;
    }
    return block->is(TYPE_BLOCK);
}

Cell* item(Cell* block, uint32_t i) { return node_cells_edit(block->data2) + block->data1 + i; }

// make bitset! of a spec value, as the action runs it; false when it refuses.
bool make_bitset(Cell* spec, Cell* out) {
    Cell proto{TYPE_NONE, 0, 0, 0};
    datatype_set(&proto, TYPE_BITSET);
    try {
        *out = *action_fn<ACT_MAKE>(TYPE_BITSET)(&proto, spec, TYPE_BITSET);
    } catch (const KelThrow&) {
        return false;
    }
    return true;
}

// A binary literal that loads molds to the same literal again.
void binary_literal(const std::string& text) {
    Cell block{TYPE_NONE, 0, 0, 0}, again{TYPE_NONE, 0, 0, 0};
    GcRootCell r1(&block), r2(&again);
    if (!load(text, &block) || series_length(&block) != 1 || !item(&block, 0)->is(TYPE_BINARY)) return;
    std::string mold = molded(item(&block, 0));
    check(load(mold, &again) && series_length(&again) == 1);
    check(actions_compare_values(item(&block, 0), item(&again, 0), COMP_STRICT_EQUAL) == 0);
}

// A bitset made from a spec molds as make bitset! and a spec that makes an
// equal bitset.
void bitset_spec(const std::string& text) {
    Cell block{TYPE_NONE, 0, 0, 0}, made{TYPE_NONE, 0, 0, 0}, again{TYPE_NONE, 0, 0, 0};
    GcRootCell r1(&block), r2(&made), r3(&again);
    if (!load(text, &block) || !make_bitset(&block, &made)) return;
    std::string mold = molded(&made);
    check(load(mold, &block) && series_length(&block) == 3 && make_bitset(item(&block, 2), &again));
    check(actions_compare_values(&made, &again, COMP_STRICT_EQUAL) == 0);
}

// Numbers of seven digits and more, numbers with an exponent (" 9e7") and
// hexadecimal ones of six digits and more ("EEEEEA4h") name bitsets of
// megabytes, whose making, molding and loading again take seconds or pass
// the run's memory limit: a waste of the run, not a finding. A ' between
// digits is a separator.
bool names_large_number(const std::string& body) {
    uint32_t digits = 0, hex_digits = 0;
    for (size_t i = 0; i < body.size(); i++) {
        char c = body[i];
        if ((c == 'h' || c == 'H') && hex_digits >= 6) return true;
        hex_digits = std::isxdigit(static_cast<unsigned char>(c)) ? hex_digits + 1 : 0;
        if ((c == 'e' || c == 'E') && digits) {
            size_t j = i + 1;
            if (j < body.size() && (body[j] == '+' || body[j] == '-')) j++;
            if (j < body.size() && body[j] >= '0' && body[j] <= '9') return true;
        }
        digits = (c >= '0' && c <= '9') || (c == '\'' && digits) ? digits + 1 : 0;
        if (digits >= 7) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::boot_quiet_once();
    if (size < 2) return 0;
    uint8_t mode = data[0];
    if (mode < 4) {
        static const int32_t kBases[] = {2, 16, 58, 64};
        static const uint32_t kUnits[] = {1, 2, 4};
        fuzz_decoder(kBases[mode], kUnits[data[1] % 3], data + 2, size - 2);
        return 0;
    }
    std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    if (names_large_number(body)) return 0;
    platform_vm_set_limit(platform_vm_committed() + (uint64_t(64) << 20));
    for (const char* open : {"#{", "2#{", "64#{"}) binary_literal(std::string(open) + body + "}");
    bitset_spec(body);
    bitset_spec("not " + body);
    return 0;
}
