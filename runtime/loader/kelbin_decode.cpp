// Decoding entry points: the container (magic, flags, the LZ-compressed
// rest, the counts and the symbol table of either form), then the records.
#include <cstring>
#include <vector>

#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/core/memory.h"
#include "runtime/datatypes/series.h"
#include "runtime/loader/kelbin_internal.h"
#include "runtime/loader/lz.h"

namespace kel {

namespace {

// Reads the header after the flags byte and decodes the records. `p` is the
// byte after the flags (or the start of the decompressed copy), `core`
// measures positions from the input's first byte.
void decode_body(KelbinDecoderCore& core, uint8_t flags, const uint8_t* p, const uint8_t* end) {
    bool compact = flags & kFlagCompact;
    auto header_varint = [&](const uint8_t*& q) {
        const uint8_t* at = q;
        const uint8_t* limit = end - q > 20 ? q + 20 : end;
        uint32_t v = 0;
        for (int shift = 0; shift < 35; shift += 7) {
            if (q >= limit) core.bad(at < end ? at : end - 1);
            uint8_t b = *q++;
            if (shift == 28 && (b & 0xF0)) core.bad(q - 1);
            v |= uint32_t(b & 0x7F) << shift;
            if (!(b & 0x80)) return v;
        }
        core.bad(at);
    };
    auto header_word = [&](const uint8_t*& q) {
        if (end - q < 4) core.bad(q < end ? q : end - 1);
        uint32_t v = uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | uint32_t(q[3]) << 24;
        q += 4;
        return v;
    };
    auto field = [&](const uint8_t*& q) { return compact ? header_varint(q) : header_word(q); };
    // A fixed buffer shorter than its two counts is not Kelbin data.
    if (!compact && end - p < 8) throw KelbinFailure{KelbinBootResult::NotKelbin, 0};
    field(p);  // the root count: not checked
    const uint8_t* length_at = p;
    uint32_t length = field(p);
    if (flags & kFlagSymbols) {
        const uint8_t* at = p;
        uint32_t count = field(p), size = field(p);
        uint64_t left = uint64_t(end - p);
        if (count > INT32_MAX || size > INT32_MAX || count > left / 4 || size > left - 4 * uint64_t(count) ||
            (size > 0 && p[4 * size_t(count) + size - 1] != 0))
            core.bad(at);
        core.set_symbols(p, count, p + 4 * size_t(count), size);
        p += 4 * size_t(count) + size;
    }
    if (length > INT32_MAX || length > uint64_t(end - p)) core.bad(length_at);
    if (compact) kelbin_decode_compact(core, p, p + length);
    else kelbin_decode_fixed(core, p, p + length);
}

// Checks the magic and runs the decode, decompressing first when flagged.
void decode(const uint8_t* data, size_t length, Cell* target, bool boot) {
    if (length < 8 || std::memcmp(data, kKelbinMagic, 6) != 0) throw KelbinFailure{KelbinBootResult::NotKelbin, 0};
    uint8_t flags = data[7];
    if (flags & kFlagCompressed) {
        std::vector<uint8_t> copy;
        if (!lz_decompress(data + 8, length - 8, copy)) throw KelbinFailure{KelbinBootResult::Corrupted, 0};
        // Nothing after the flags: not even the counts.
        if (copy.empty()) throw KelbinFailure{KelbinBootResult::BadRecord, 9};
        // Positions count as if the expanded bytes stood after the flags.
        KelbinDecoderCore core(copy.data(), 8, boot, target);
        decode_body(core, flags, copy.data(), copy.data() + copy.size());
        return;
    }
    KelbinDecoderCore core(data, 0, boot, target);
    decode_body(core, flags, data + 8, data + length);
}

}  // namespace

void kelbin_decode(const uint8_t* data, size_t length, Cell* target) {
    g_kelbin_codec = true;
    try {
        decode(data, length, target, false);
    } catch (const KelbinFailure& f) {
        if (f.kind == KelbinBootResult::BadRecord) {
            Cell at{TYPE_INTEGER, 0, f.position, 0};
            error_raise(ErrCat::Script, "kb-invalid-record", &at);
        }
        error_raise(ErrCat::Script, "invalid-data");
    }
}

KelbinBootResult kelbin_boot_decode(const uint8_t* data, size_t length, Cell* target, std::string* error) {
    g_kelbin_codec = false;
    bool collecting = g_gc_enabled;
    g_gc_enabled = false;
    KelbinBootResult result = KelbinBootResult::Done;
    try {
        decode(data, length, target, true);
    } catch (const KelbinFailure& f) {
        result = f.kind;
        if (error) *error = "KELBIN - invalid record at index " + std::to_string(f.position);
    } catch (const KelThrow& t) {
        result = KelbinBootResult::BadRecord;
        if (error) *error = t.id;
    }
    g_gc_enabled = collecting;
    return result;
}

}  // namespace kel
