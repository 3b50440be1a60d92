// Arbitrary records through both Kelbin decoders: bad data may only raise
// script errors (kb-invalid-record, invalid-data) or no-codec, never crash,
// hang or read outside the input (an exact heap copy); what decodes molds,
// encodes again in both forms and decodes back to the same text (an error!
// reached twice excepted, which comes back as copies). Any other error on
// that way is a finding, reported like a failed check.
//
// What a load reserves stays in proportion to its input: an uncompressed
// input is decoded first under an arena capped 64 times its size (and a
// few frames) above what is committed, and the cap must refuse nothing
// (the corpus holds claims nested a thousand deep).
//
// The first byte chooses the flags byte (bits 0-2: compact, compressed,
// symbol table); the rest follows "KELBIN" and a version byte.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/eval/actions.h"
#include "runtime/eval/stack.h"
#include "runtime/loader/kelbin.h"
#include "runtime/platform/vm.h"
#include "tests/fuzz/fuzz_run.h"
#include "tests/fuzz/fuzz_check.h"

using namespace kel;

namespace {

bool expected(const KelThrow& t) {
    return t.id == "kb-invalid-record" || t.id == "invalid-data" || t.id == "no-codec";
}

std::string molded(const Cell* block) {
    StackGuard scope;
    RootedCell text;
    string_make(text.get(), 64);
    actions_mold_call(block, text.get(), false, true, false, nullptr, 1 << 20, 0);
    return string_to_utf8(text.get());
}

// The arena capped `bytes` above what is committed, for the scope's life.
class ArenaCap {
public:
    explicit ArenaCap(uint64_t bytes) : refused_(platform_vm_limit_refusals()) {
        platform_vm_set_limit(platform_vm_committed() + bytes);
    }
    ~ArenaCap() { platform_vm_set_limit(0); }
    bool refused() const { return platform_vm_limit_refusals() != refused_; }

private:
    uint64_t refused_;
};

// Decodes `bytes` into a new block, under an arena capped `cap` bytes above
// what is in use when given; false when the decoder refused them.
bool decode(const std::string& bytes, Cell* block, uint64_t cap = 0) {
    block_make_at(block, 1);
    auto exact = std::make_unique<uint8_t[]>(bytes.size());
    std::memcpy(exact.get(), bytes.data(), bytes.size());
    std::unique_ptr<ArenaCap> capped;
    if (cap) capped = std::make_unique<ArenaCap>(cap);
    try {
        kelbin_decode(exact.get(), bytes.size(), block);
        if (capped) check(!capped->refused());
        return true;
    } catch (const KelThrow& t) {
        if (capped) check(!capped->refused());
        check(expected(t));
        return false;
    }
}

// Encodes `value` in `form` and decodes the result into `out`; false when
// the value has no Kelbin form or nests too deep to be written.
bool again(const Cell* value, KelbinForm form, Cell* out) {
    RootedCell encoded;
    try {
        kelbin_encode(value, form, encoded.get());
    } catch (const KelThrow& t) {
        check(t.id == "too-deep" || t.id == "no-codec");
        return false;
    }
    std::string bytes(reinterpret_cast<const char*>(binary_head(encoded.get())), binary_length(encoded.get()));
    RootedCell block;
    check(decode(bytes, block.get()));
    check(node_cell_count(block->data2) == 1);
    *out = node_cells(block->data2)[0];
    return true;
}

void round_trip(const Cell* block, const std::string& text, KelbinForm form) {
    RootedCell once;
    if (!again(block, form, once.get())) return;
    std::string text_once = molded(once.get());
    if (text_once == text) return;
    // An error! is written whole wherever it is met, so one that the value
    // reaches twice (through a cycle) comes back as copies of itself: only
    // then may the text differ, and the copies must then come back as they are.
    check(text.find("make error!") != std::string::npos);
    RootedCell twice;
    if (!again(once.get(), form, twice.get())) return;
    check(molded(twice.get()) == text_once);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::boot_quiet_once();
    if (size == 0) return 0;
    std::string bytes("KELBIN\x02", 7);
    bytes.push_back(static_cast<char>(data[0] & 7));
    bytes.append(reinterpret_cast<const char*>(data + 1), size - 1);
    RootedCell block;
    bool compressed = data[0] & 2;
    if (!decode(bytes, block.get(), compressed ? 0 : 64 * bytes.size() + (4u << 20))) return 0;
    try {
        std::string text = molded(block.get());
        round_trip(block.get(), text, KelbinForm::Compact);
        round_trip(block.get(), text, KelbinForm::Fixed);
    } catch (const KelThrow& t) {
        std::fprintf(stderr, "failed: the round trip raised %s\n", t.id.c_str());
        std::abort();
    }
    return 0;
}
