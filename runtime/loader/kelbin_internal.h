// What the Kelbin encoders and decoders share: the record vocabulary, the
// encoder's symbol and reference bookkeeping, and the decoder's failures,
// symbol table, path resolution and value builders.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/core/cell.h"
#include "runtime/core/gc.h"
#include "runtime/loader/kelbin.h"

namespace kel {

constexpr uint8_t kKelbinMagic[6] = {'K', 'E', 'L', 'B', 'I', 'N'};
constexpr uint8_t kFlagCompact = 1, kFlagCompressed = 2, kFlagSymbols = 4;
constexpr uint32_t kPathMax = 65536;

// Compact prefixes and tags.
constexpr uint8_t kNewLine = 0xC0, kReference = 0xC1, kTrue = 0xC2, kFalse = 0xC3, kSetWord = 0xC4;
constexpr uint8_t kRefRecord = 0xFF, kTagFlag = 0x40, kSmallInt = 0x80;

// Fixed record header bits.
constexpr uint32_t kFixNewLine = 1u << 31, kFixRef = 1u << 19, kFixSign = 1u << 22, kFixComplement = 1u << 23,
                   kFixOnChange = 1u << 24, kFixGlobal = 1u << 25, kFixCtxValues = 1u << 30,
                   kFixCtxOnStack = 1u << 29, kFixCtxFlag24 = 1u << 28;
constexpr uint32_t kFixCtxKindShift = 26;

// Context record flags (compact flags byte).
constexpr uint8_t kCtxOnStack = 4, kCtxFlag24 = 8, kCtxValues = 16;

inline bool kelbin_no_codec_type(uint32_t t) {
    return t == TYPE_ROUTINE || t == TYPE_TRIPLE || t == TYPE_HANDLE || t == TYPE_PORT || t == TYPE_EVENT;
}

// ---- encoding -------------------------------------------------------------------------------

// The bytes an encoder writes, grown by doubling.
class KelbinSink {
public:
    void put(uint8_t b) {
        if (len_ == cap_) grow(1);
        data_[len_++] = b;
    }
    void put(const void* p, size_t n) {
        if (cap_ - len_ < n) grow(n);
        if (n) std::memcpy(data_.get() + len_, p, n);
        len_ += n;
    }
    size_t size() const { return len_; }
    const uint8_t* data() const { return data_.get(); }
    std::string str() const { return std::string(reinterpret_cast<const char*>(data_.get()), len_); }

private:
    void grow(size_t n) {
        size_t cap = std::max(cap_ * 2, len_ + n + 4096);
        std::unique_ptr<uint8_t[]> bigger(new uint8_t[cap]);
        if (len_) std::memcpy(bigger.get(), data_.get(), len_);
        data_.swap(bigger);
        cap_ = cap;
    }
    std::unique_ptr<uint8_t[]> data_;
    size_t len_ = 0, cap_ = 0;
};

// Symbol collection and the reference table of one encode call. Positions:
// `counter` is the index of the next record at the current level, `stack`
// holds the positions of the enclosing records from the root.
class KelbinEncoderCore {
public:
    explicit KelbinEncoderCore(bool boot, bool align_names);
    ~KelbinEncoderCore();
    KelbinEncoderCore(const KelbinEncoderCore&) = delete;
    KelbinEncoderCore& operator=(const KelbinEncoderCore&) = delete;

    // The table index of a symbol, collecting it on first use.
    uint32_t symbol(uint32_t id) {
        if (id < symbol_slots_.size() && symbol_slots_[id]) return symbol_slots_[id] - 1;
        return add_symbol(id);
    }
    uint32_t symbol_count() const { return static_cast<uint32_t>(offsets_.size()); }
    const std::vector<uint32_t>& offsets() const { return offsets_; }
    const std::string& names() const { return names_; }

    // The path of a node met before (a count, then the indexes; valid until
    // the next call), or null.
    const uint32_t* path_of(Off node);
    // Enters the record of a node met for the first time: its path is the
    // current position under the enclosing ones; nested records count from 0.
    void enter(Off node);
    void leave() {
        counter = stack_.back().counter;
        current_ = stack_.back().record;
        stack_.pop_back();
    }
    // After every record.
    void advance() { counter++; }

    // Whether words of this context are written as global words.
    bool global_context(Off ctx) const;
    // Raises access no-codec with `value`.
    [[noreturn]] static void no_codec(const Cell* value);
    // The number of live entries of a map's block, and whether a context's
    // values follow its words (held in a block, not all unset!).
    static uint32_t map_live(Off node);
    static bool context_values_follow(Off ctx);
    // The body of `function` to write: a method that shares another's body
    // takes its own copy first, so that two methods write two bodies, as
    // the objects that made them made two. The collector stays off while
    // the copy is made: the encoder holds nodes and cells in place.
    static Cell body_of(const Cell* function);
    // Guards the depth of nested records.
    void deeper() {
        if (++depth_ > kKelbinMaxDepth) too_deep();
    }
    void shallower() { depth_--; }

    bool boot;
    uint32_t counter = 0;

private:
    uint32_t add_symbol(uint32_t id);
    [[noreturn]] void too_deep();
    void grow_nodes();

    bool align_names_;
    // Position + 1 in the table of each symbol id collected, 0 when not yet.
    std::vector<uint32_t> symbol_slots_;
    std::vector<uint32_t> offsets_;
    std::string names_;
    // One record per node entered: its position and the record of the node
    // it lies in (0 at the roots, else index + 1), so that a path is read
    // back by walking up; an open-addressing table from node to its record,
    // where a slot belongs to this call only when it bears the call's stamp
    // (so a table left by an earlier call is reused without clearing); the
    // levels entered.
    struct PathRecord {
        uint32_t parent;
        uint32_t position;
    };
    struct Level {
        uint32_t counter;
        uint32_t record;
    };
    struct NodeSlot {
        Off node;
        uint32_t record;
        uint32_t stamp;
    };
    std::vector<PathRecord> records_;
    std::vector<NodeSlot> nodes_;
    size_t node_count_ = 0;
    uint32_t stamp_ = 0;
    // The table the last call left, and the last stamp given.
    static std::vector<NodeSlot> spare_nodes_;
    static uint32_t last_stamp_;
    std::vector<Level> stack_;
    uint32_t current_ = 0;
    std::vector<uint32_t> path_;
    uint32_t depth_ = 0;
};

// Writes one value as records (compact or fixed form): the header with the
// symbol table, and the records.
void kelbin_encode_compact(const Cell* value, KelbinSink& header, KelbinSink& records);
void kelbin_encode_fixed(const Cell* value, KelbinSink& header, KelbinSink& records);

// ---- decoding -------------------------------------------------------------------------------

// A decode that must stop: not Kelbin, a corrupt LZ stream, or a bad record
// at a 1-based position.
struct KelbinFailure {
    KelbinBootResult kind;
    uint32_t position;
};

// One decode call's state.
class KelbinDecoderCore {
public:
    KelbinDecoderCore(const uint8_t* base, uint32_t base_position, bool boot, Cell* target);

    [[noreturn]] void bad(const uint8_t* at) const;
    uint32_t position(const uint8_t* at) const;

    // The symbol table (offsets, then NUL-terminated names), already checked
    // to lie inside the data with its last byte 0.
    void set_symbols(const uint8_t* offsets, uint32_t count, const uint8_t* names, uint32_t size);
    // The symbol id of table index `index`; bad data at `at` when invalid.
    uint32_t symbol(uint32_t index, const uint8_t* at);
    // A word! cell of that symbol bound to the global context.
    Cell global_word(uint32_t type, uint32_t index, const uint8_t* at);

    // The cell a reference path names.
    Cell resolve(const std::vector<int32_t>& path, const uint8_t* at) const;
    // A reference cell for a record of `type`: a copy of the named cell
    // that shares its series or context.
    Cell series_reference(uint32_t type, uint32_t head, const Cell& named, const uint8_t* at) const;
    // The context a word takes from the cell its owner path names.
    Off owner_context(const Cell& named, const uint8_t* at) const;
    // An object! or function! reference: the owner of that context, which
    // must be of `type`.
    Cell owner_reference(const Cell& named, uint32_t type, const uint8_t* at) const;
    // A record of a type with no Kelbin form (no-codec) or of no type.
    [[noreturn]] void unknown_type(uint32_t type, const uint8_t* at) const;
    // Boot mode: the context of root r.
    Off root_context(uint32_t r, const uint8_t* at) const;

    void deeper(const uint8_t* at);
    void shallower() { depth_--; }

    // Cells reserved for the containers open now and not yet released
    // (KelbinRoom).
    uint64_t reserved = 0;

    bool boot;
    Cell* target;        // the block the roots go into (rooted by the caller)
    uint32_t base_root;  // its length before the decode

private:
    Cell step(const Cell& cell, int32_t index, const uint8_t* at) const;

    const uint8_t* base_;
    uint32_t base_position_;
    const uint8_t* sym_offsets_ = nullptr;
    const uint8_t* sym_names_ = nullptr;
    uint32_t sym_count_ = 0, sym_size_ = 0;
    std::vector<uint32_t> sym_ids_;
    std::vector<uint32_t> global_slots_;  // value index + 1 in the global context
    uint32_t depth_ = 0;
};

// A value held across allocations: kept alive and repointed by the collector.
class KbCell {
public:
    explicit KbCell(const Cell& value) : cell_(value), root_(&cell_) {}
    Cell* get() { return &cell_; }
    Cell* operator->() { return &cell_; }
    Cell& operator*() { return cell_; }
    KbCell(const KbCell&) = delete;
    KbCell& operator=(const KbCell&) = delete;

private:
    Cell cell_;
    GcRootCell root_;
};

// Depth guard for a decoder record.
class KelbinDepth {
public:
    KelbinDepth(KelbinDecoderCore& core, const uint8_t* at) : core_(core) { core_.deeper(at); }
    ~KelbinDepth() { core_.shallower(); }
    KelbinDepth(const KelbinDepth&) = delete;
    KelbinDepth& operator=(const KelbinDepth&) = delete;

private:
    KelbinDecoderCore& core_;
};

// The room a container is made with while its records are decoded: what it
// claims, but no more than the records the rest of the input can still hold
// (`records_left`) beside the room the containers around it took and hold.
// So the room of all open containers together never passes the records left
// when the outermost opened, however deep they nest; a container whose room
// falls short of its records grows as they come.
class KelbinRoom {
public:
    KelbinRoom(KelbinDecoderCore& core, uint64_t claimed, uint64_t records_left) : core_(core) {
        uint64_t free = records_left > core.reserved ? records_left - core.reserved : 0;
        cells_ = static_cast<uint32_t>(std::min(claimed, free));
        core_.reserved += cells_;
    }
    ~KelbinRoom() { core_.reserved -= cells_; }
    KelbinRoom(const KelbinRoom&) = delete;
    KelbinRoom& operator=(const KelbinRoom&) = delete;
    uint32_t cells() const { return cells_; }

private:
    KelbinDecoderCore& core_;
    uint32_t cells_;
};

// Value builders shared by both forms: each checks what it is given, raises
// core.bad(at) on bad data, and appends the value to `target`. Byte counts
// have already been checked against the data.
void kb_append(Cell* target, const Cell& value, bool newline);
void kb_set_last_newline(Cell* target);
void kb_string(KelbinDecoderCore& core, Cell* target, uint32_t type, uint32_t head, uint32_t unit,
               const uint8_t* bytes, uint32_t count, bool newline, const uint8_t* at);
void kb_binary(Cell* target, uint32_t head, const uint8_t* bytes, uint32_t count, bool newline);
void kb_vector(KelbinDecoderCore& core, Cell* target, uint32_t head, uint32_t element, uint32_t unit,
               const uint8_t* bytes, uint32_t count, bool newline, const uint8_t* at);
void kb_bitset(Cell* target, bool complement, const uint8_t* bytes, uint32_t count, bool newline);
void kb_image(KelbinDecoderCore& core, Cell* target, uint32_t head, uint32_t width, uint32_t height,
              const uint8_t* pixels, bool newline, const uint8_t* at);
void kb_date(KelbinDecoderCore& core, Cell* target, uint32_t word, double time, bool newline, const uint8_t* at);
void kb_money(KelbinDecoderCore& core, Cell* target, bool negative, const uint8_t* bytes12, bool newline,
              const uint8_t* at);
void kb_tuple(KelbinDecoderCore& core, Cell* target, const uint8_t* bytes, uint32_t n, bool newline,
              const uint8_t* at);
void kb_char(KelbinDecoderCore& core, Cell* target, uint32_t cp, bool newline, const uint8_t* at);
void kb_datatype(KelbinDecoderCore& core, Cell* target, uint32_t id, bool newline, const uint8_t* at);
// A new block of room `room` appended to target; returns it (to be rooted).
// A hash! or map! is made, table and all, before its cells are decoded into
// it, so that references to it from inside share the table; once the cells
// are in, kb_finish_hash or kb_finish_map indexes them (the map's keys
// checked, bad data when refused).
Cell kb_new_block(Cell* target, uint32_t type, uint32_t head, uint32_t room, bool newline);
Cell kb_new_map(Cell* target, uint32_t room, bool newline);
void kb_finish_map(KelbinDecoderCore& core, Cell* target, const uint8_t* at);
void kb_finish_hash(Cell* target);
// A context of n words (symbol ids) with no values yet; bad data for
// duplicate words or an impossible kind.
Off kb_context(KelbinDecoderCore& core, uint32_t kind, bool on_stack, bool flag24,
               const std::vector<uint32_t>& symbols, const uint8_t* at);
// Sets the context's values block length to its words count (unset! fill).
void kb_context_values_done(KelbinDecoderCore& core, Off ctx, const uint8_t* at);
// The values block of a heap context as a block cell to decode into.
Cell kb_context_values(Off ctx);
// A function! shell: its context, empty spec and body blocks of the given
// room; appended to target.
Cell kb_function_shell(Cell* target, Off ctx, uint32_t spec_room, uint32_t body_room, bool newline);
// Checks the decoded spec against the context and completes the function
// (the last cell of target).
void kb_function_done(KelbinDecoderCore& core, Cell* target, const uint8_t* at);
// native!/action! of table index `index` over the decoded spec block.
void kb_native(KelbinDecoderCore& core, Cell* target, uint32_t type, uint32_t index, const Cell& spec,
               bool newline, const uint8_t* at);
// Turns the last cell of target into an op! wrapping it.
void kb_op(KelbinDecoderCore& core, Cell* target, const uint8_t* at);
// An error! of `code` appended to target; its fields are then decoded
// by kb_error_fields.
void kb_error(KelbinDecoderCore& core, Cell* target, uint32_t code, bool newline, const uint8_t* at);
// The error's values cut back to arg1, as a block to decode the fields into;
// `files` gets the field that follows them.
Cell kb_error_open(const Cell* error, Cell* files);
// Checks that the fields came whole and puts `files` back after them.
void kb_error_close(KelbinDecoderCore& core, const Cell* error, const Cell& files, const uint8_t* at);
// Gives an error left with fields missing a value in each.
void kb_error_abandon(const Cell* error);
// The cells of a block, and its last cell.
uint32_t node_cell_count_of(const Cell* block);
Cell kb_last(const Cell* block);
// The fields arg1 to stack of the error that is the last cell of target,
// decoded in place by `decode` (one record appended to the block it is
// given), so that a path through the error reaches a field as soon as its
// record begins, as the encoder counted it.
template <class Decode>
void kb_error_fields(KelbinDecoderCore& core, Cell* target, Decode decode, const uint8_t* at) {
    KbCell error(kb_last(target)), files(Cell{TYPE_NONE, 0, 0, 0});
    KbCell values(kb_error_open(error.get(), files.get()));
    try {
        for (int i = 0; i < 6; i++) decode(values.get());
    } catch (...) {
        kb_error_abandon(error.get());
        throw;
    }
    kb_error_close(core, error.get(), *files, at);
}
// A word's owner written after it: decoded into the word's own place in
// `target` (so that paths to that place reach the owner while it is
// decoded) by `decode`; returns its context. kb_word then puts the word there.
template <class Decode>
Off kb_owner_in_place(KelbinDecoderCore& core, Cell* target, Decode decode, const uint8_t* at) {
    uint32_t before = node_cell_count_of(target);
    decode();
    if (node_cell_count_of(target) != before + 1) core.bad(at);
    return core.owner_context(kb_last(target), at);
}
// Appends the word (index -1: looked up by symbol, except a method's self,
// which stays without an index and reads as its object) or, `in_place`,
// puts it over its owner's cell; an index outside the context is bad data.
void kb_word(KelbinDecoderCore& core, Cell* target, Cell word, bool in_place, bool newline, const uint8_t* at);
// Boot mode 0xC4: sets the word to the value.
void kb_word_set(KelbinDecoderCore& core, const Cell& word, const Cell& value, const uint8_t* at);

// The two record decoders: decode records until `end`, roots into core.target.
void kelbin_decode_compact(KelbinDecoderCore& core, const uint8_t* p, const uint8_t* end);
void kelbin_decode_fixed(KelbinDecoderCore& core, const uint8_t* p, const uint8_t* end);

}  // namespace kel
