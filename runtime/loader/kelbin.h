// Kelbin: values as bytes and back, in the compact form (varints, tag
// bytes) and the fixed form (32-bit little-endian words, 4-byte aligned).
//
// A buffer: "KELBIN", version, flags (bit 0 compact, bit 1 LZ-compressed
// after the flags byte, bit 2 symbol table), root count, payload length,
// the optional symbol table (offsets into NUL-terminated UTF-8 names), then
// one record per root value. A series or context met a second time is
// written as a reference: the path of indexes that leads to its first
// occurrence from the roots, so shared series and cycles come back shared.
//
// Modes: the start-up decodes its boot data in boot mode, where a record may
// set a word to the value that follows it (0xC4) and words may name the
// context of an earlier root; everything else is codec mode, which refuses
// both. `g_kelbin_codec` (kelbin/codec?) is the one process-wide state: set
// by every encode and by the library's decode, cleared only by the boot.
// The encoder's and decoder's working state lives in each call (the
// encoder's node table keeps its memory, not its entries, for the next).
//
// Decoding trusts nothing: every record it cannot read is script error
// `kb-invalid-record` with the 1-based position of the offending byte; a
// buffer that is not Kelbin, or whose LZ stream is corrupt, is
// `invalid-data`; routine!, triple!, handle!, port! and event! have no
// Kelbin form (access `no-codec`).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/core/cell.h"

namespace kel {

extern bool g_kelbin_codec;

enum class KelbinForm : uint8_t { Compact, Fixed };

// The most nested records a buffer may hold (and the encoder writes).
constexpr uint32_t kKelbinMaxDepth = 2000;

// Writes `value` as a complete buffer with one root into a new binary! at
// `out` (kelbin/encode-cp for the compact form, kelbin/encode for the fixed
// form). Sets codec mode.
Cell* kelbin_encode(const Cell* value, KelbinForm form, Cell* out);

// The boot data's writer: roots, and words set to values, in order, then
// the compact buffer (version 1). Only words bound to the global context
// are written; no references are made.
class KelbinBootWriter {
public:
    KelbinBootWriter();
    ~KelbinBootWriter();
    void word_set(const Cell* word, const Cell* value);
    void root(const Cell* value);
    std::string finish();

private:
    struct Impl;
    Impl* impl_;
};

// Decodes the `length` bytes at `data` (outside the arena: a collection
// during the decode must not move them) in codec mode, appending one cell per
// root record to the block `target` (rooted by the caller). Errors are
// raised; cells decoded before one stay in the target.
void kelbin_decode(const uint8_t* data, size_t length, Cell* target);

// How a boot decode ended.
enum class KelbinBootResult : uint8_t { Done, NotKelbin, Corrupted, BadRecord };

// Decodes the boot data in boot mode into `target` with the collector off.
// Clears codec mode. A bad record leaves its error in `error` (a KelThrow
// is not raised: the start-up reports and stops).
KelbinBootResult kelbin_boot_decode(const uint8_t* data, size_t length, Cell* target, std::string* error);

}  // namespace kel
