// file!: registration, mold, local paths and the file actions.
#include "runtime/datatypes/file.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "runtime/core/datatype.h"
#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/date.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/word.h"
#include "runtime/datatypes/url.h"
#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/core/memory.h"
#include "runtime/eval/natives/sys_values.h"
#include "runtime/platform/console.h"
#include "runtime/platform/files.h"
#include "runtime/core/unicode.h"
#include "runtime/eval/exits.h"

namespace kel {

namespace {

// Access cannot-open naming [file] and, when errno [error] gives one beyond
// the name (no such file, a folder where a file is meant), the cause
// ("%big/: Input/output error"); internal no-memory when memory was short.
[[noreturn]] void raise_cannot_open(const Cell* file, int error = 0) {
    if (error == ENOMEM) error_raise(ErrCat::Internal, "no-memory");
    if (error == 0 || error == ENOENT || error == ENOTDIR || error == EISDIR)
        error_raise(ErrCat::Access, "cannot-open", file);
    const char* cause = std::strerror(error);
    Cell copy = *file, text{TYPE_NONE, 0, 0, 0};
    GcRootCell keep_copy(&copy), keep(&text);
    string_make(&text, 64);
    actions_mold_call(&copy, &text, false, false, false, nullptr, kNoPartLimit, 0);
    string_append_ascii(&text, ": ");
    string_append_utf8(&text, cause, std::strlen(cause));
    error_raise(ErrCat::Access, "cannot-open", &text);
}

// Characters a URL may hold bare that still end a bare file token: the
// lexer reads "%a:b" as the file a and then more text.
bool ends_bare_file(uint32_t cp) { return cp == '(' || cp == ')' || cp == ':' || cp == '@'; }

// The escape of a character inside a quoted file name, as strings escape
// theirs, so that the lexer reads back exactly this character; "" when it
// stands as itself.
std::string quoted_escape(uint32_t cp) {
    static const char* kCaret = "@ABCDEFGH-/KLMNOPQRSTUVWXYZ[\\]^_";
    static const char* kDigits = "0123456789ABCDEF";
    if (cp == 0x1E || (cp >= 0x80 && cp <= 0x9F)) {
        return std::string("^(") + kDigits[cp >> 4] + kDigits[cp & 15] + ")";
    }
    if (unicode_surrogate_q(cp)) {
        return std::string("^(") + kDigits[cp >> 12] + kDigits[(cp >> 8) & 15] + kDigits[(cp >> 4) & 15] +
               kDigits[cp & 15] + ")";
    }
    if (cp < 0x20) return std::string("^") + kCaret[cp];
    // Not "^\"": a quoted file token ends at the first double quote.
    if (cp == '"') return "^(22)";
    if (cp == '^') return "^^";
    if (cp == 0x7F) return "^~";
    return "";
}

// The count or position of read's and write's /part or /seek: an integer!,
// as every /part count is; anything else is refused as the argument of
// [refinement]. [absent] when the refinement is not given.
int64_t count_arg(const Cell* arg, const char* refinement, int64_t absent) {
    if (!arg) return absent;
    if (!arg->is(TYPE_INTEGER)) {
        Cell word;
        refinement_from_cstring(&word, refinement);
        raise_invalid_refine(word, arg);
    }
    return static_cast<int32_t>(arg->data2);
}

// What write makes of its data, on its way to the file 64 KiB at a time:
// straight into a FileWriter (a file written whole or appended to, which
// stays as it was should anything fail), or gathered whole for a write at a
// position.
class WriteSink {
public:
    explicit WriteSink(FileWriter* writer) : writer_(writer) {}
    explicit WriteSink(FileBytes* gathered) : gathered_(gathered) {}
    // Standard output (console_write_raw: a failure ends the process).
    WriteSink() = default;

    void bytes(std::string_view b) {
        if (b.size() > sizeof chunk_ - used_) flush();
        if (b.size() > sizeof chunk_) return deliver(reinterpret_cast<const uint8_t*>(b.data()), b.size());
        std::memcpy(chunk_ + used_, b.data(), b.size());
        used_ += b.size();
    }
    // The UTF-8 text of [count] characters of string [str] from its head:
    // the bytes to binary! gives it, a lone surrogate in its three-byte form
    // (U+DC80-U+DCFF too, which stand for bytes only in file names).
    void text(const Cell* str, uint32_t count) {
        count = std::min(count, string_length(str));
        for (uint32_t done = 0; done < count;) {
            uint32_t step = std::min<uint32_t>(count - done, kChunk / 4);
            if (sizeof chunk_ - used_ < size_t(step) * 4) flush();
            char* at = reinterpret_cast<char*>(chunk_ + used_);
            char* end = string_utf8_write(str, at, done, step);
            used_ += static_cast<size_t>(end - at);
            done += step;
        }
    }
    void flush() {
        deliver(chunk_, used_);
        used_ = 0;
    }
    // Whether the bytes go to a file, where writing runs no script code
    // (standard output may call a display's print hooks) and so never
    // moves a series.
    bool to_file() const { return writer_ || gathered_; }

private:
    static constexpr size_t kChunk = 65536;
    // Between chunks, Ctrl-C halts: a write to a file is then undone as the
    // writer is dropped.
    void deliver(const uint8_t* p, size_t n) {
        if (n == 0) return;
        exits_check_halt();
        if (writer_) {
            writer_->write(p, n);  // a failure shows at commit
        } else if (gathered_) {
            std::memcpy(gathered_->grow(n), p, n);
            gathered_->commit(n);
        } else {
            console_write_raw(p, n);
        }
    }

    FileWriter* writer_ = nullptr;
    FileBytes* gathered_ = nullptr;
    uint8_t chunk_[kChunk];
    size_t used_ = 0;
};

// The text a value writes: a string's characters, a binary's bytes (both at
// most [part] of them), any other value molded (or formed, with [form]).
void put_written(WriteSink& out, const Cell* value, bool form, int64_t part = -1) {
    uint32_t limit = part < 0 ? UINT32_MAX : static_cast<uint32_t>(std::min<int64_t>(part, UINT32_MAX));
    if (value->is(TYPE_BINARY) && out.to_file()) {
        // Straight from the series, with no copy of what may be gigabytes.
        std::string_view b(reinterpret_cast<const char*>(binary_head(value)), binary_length(value));
        return out.bytes(b.substr(0, limit));
    }
    if (value->is(TYPE_BINARY)) {
        std::string b = value_bytes(value);
        return out.bytes(std::string_view(b).substr(0, limit));
    }
    if (value->is(TYPE_STRING)) return out.text(value, limit);
    Cell buf;
    string_make(&buf, 64, 1);
    GcRootCell root(&buf);
    Cell copy = *value;
    GcRootCell root_copy(&copy);
    if (form) actions_form_call(&copy, &buf, nullptr, kNoPartLimit);
    else actions_mold_call(&copy, &buf, false, false, false, nullptr, kNoPartLimit, 0);
    out.text(&buf, limit);
}

// Drops every CR that stands before an LF in [p]'s [n] bytes, in place;
// gives the new length. Runs between CRs are moved whole.
size_t drop_cr_before_lf(uint8_t* p, size_t n) {
    if (n == 0) return 0;
    auto* cr = static_cast<uint8_t*>(std::memchr(p, '\r', n));
    if (!cr) return n;
    size_t w = static_cast<size_t>(cr - p), r = w;
    while (r < n) {
        if (r + 1 < n && p[r + 1] == '\n') r++;  // p[r] is a CR: skip it before an LF
        auto* next = static_cast<uint8_t*>(std::memchr(p + r + 1, '\r', n - r - 1));
        size_t end = next ? static_cast<size_t>(next - p) : n;
        std::memmove(p + w, p + r, end - r);
        w += end - r;
        r = end;
    }
    return w;
}

// A block of the lines of UTF-8 [bytes]: LF or CR LF ends a line, a final
// line end adds no line, a CR with no LF after it is text (as a text read
// keeps it), and a byte-order mark is dropped at the file's start only.
Cell* read_lines(Cell* out, const uint8_t* p, size_t n) {
    size_t count = 0;
    for (const uint8_t* q = p; q && q < p + n; count++) {
        q = static_cast<const uint8_t*>(std::memchr(q, '\n', static_cast<size_t>(p + n - q)));
        if (q) q++;
    }
    Cell block;
    block_make_empty(&block, series_count_checked(count));
    GcRootCell root(&block);
    Cell line{TYPE_NONE, 0, 0, 0};
    GcRootCell keep(&line);  // the append may collect
    for (size_t start = 0; start < n;) {
        auto* lf = static_cast<const uint8_t*>(std::memchr(p + start, '\n', n - start));
        size_t stop = lf ? static_cast<size_t>(lf - p) : n;
        size_t len = stop - start;
        if (lf && len && p[stop - 1] == '\r') len--;
        string_from_utf8_checked(p + start, len, &line, start == 0);
        copy_cell(&line, block_append_slot(&block));
        start = stop + 1;
    }
    return copy_cell(&block, out);
}

// What write/lines makes of a block: each item from the block's position
// on, formed, then LF.
void put_lines(WriteSink& out, const Cell* block) {
    uint32_t n = node_buffer(block->data2)->used_bytes() / 16;
    for (uint32_t i = block->data1; i < n; i++) {
        // A copy of the item: rooted before anything allocates, which may
        // move the node it refers to.
        Cell item = node_cells(block->data2)[i];
        GcRootCell root_item(&item);
        put_written(out, &item, true);
        out.bytes("\n");
    }
}

// A block of new values, one per item, made by [make] into each slot.
// Text is UTF-8 with LF or CR LF line ends; a byte-order mark is dropped.
// Bytes that are not UTF-8 raise invalid-utf8 rather than turn into other
// characters: read/binary gives them as they are. [p] is changed in place.
Cell* text_value(Cell* out, uint8_t* p, size_t n, bool lines) {
    if (lines) return read_lines(out, p, n);
    n = drop_cr_before_lf(p, n);
    Cell value{TYPE_NONE, 0, 0, 0};
    GcRootCell root(&value);
    string_from_utf8_checked(p, n, &value, true);
    return copy_cell(&value, out);
}

template <class Items, class Make> Cell* block_of_items(Cell* out, const Items& items, Make make) {
    Cell block;
    block_make_empty(&block, static_cast<uint32_t>(items.size()));
    GcRootCell root(&block);
    for (const auto& item : items) {
        Cell v{TYPE_NONE, 0, 0, 0};
        GcRootCell keep(&v);  // the append may collect
        make(&v, item);
        copy_cell(&v, block_append_slot(&block));
    }
    return copy_cell(&block, out);
}

Cell* read_directory(Cell* source, const std::string& path) {
    std::vector<std::string> names;
    if (!files_list_dir(path, names)) raise_cannot_open(source, errno);
    return block_of_items(source, names, [](Cell* v, const std::string& name) {
        string_make(v, series_count_checked(name.size()), 1, TYPE_FILE);
        file_append_os_name(v, name);
    });
}

// The byte that the character U+DC80-U+DCFF stands for, whose three-byte
// form ED B2-B3 80-BF starts at [p]; -1 when [p] holds another form.
int escaped_byte(const char* p, size_t avail) {
    auto b = reinterpret_cast<const uint8_t*>(p);
    if (avail < 3 || b[0] != 0xED || (b[1] != 0xB2 && b[1] != 0xB3) || (b[2] & 0xC0) != 0x80) return -1;
    return 0x80 | (b[1] & 1) << 6 | (b[2] & 0x3F);
}

// The surrogate whose three-byte form starts at [p], 0 when [p] holds none
// or one of U+DC80-U+DCFF, whose form stands for its three bytes instead.
uint32_t lone_surrogate_at(const uint8_t* p, size_t avail) {
    if (avail < 3 || p[0] != 0xED || p[1] < 0xA0 || p[1] > 0xBF || (p[2] & 0xC0) != 0x80) return 0;
    if (p[1] == 0xB2 || p[1] == 0xB3) return 0;
    return 0xD000u | uint32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
}

// Appends [bytes] the system gave: valid UTF-8 as its characters, any other
// byte as U+DC00 + byte; with [surrogates], lone surrogates as themselves.
void append_os_bytes(Cell* str, std::string_view bytes, bool surrogates) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t n = bytes.size(), i = 0, len;
    while (i < n && (len = unicode_utf8_sequence_length(p + i, n - i))) i += len;
    if (i == n) return string_append_utf8(str, bytes.data(), n);
    std::vector<uint32_t> cps;
    cps.reserve(n);
    for (i = 0; i < n; i += len) {
        len = unicode_utf8_sequence_length(p + i, n - i);
        int32_t cp = 0xDC00 | p[i];
        uint32_t lone = surrogates && !len ? lone_surrogate_at(p + i, n - i) : 0;
        if (len) unicode_fast_decode_utf8_char(p + i, p + n, &cp);
        else if (lone) cp = static_cast<int32_t>(lone), len = 3;
        else len = 1;
        cps.push_back(static_cast<uint32_t>(cp));
    }
    string_append_codepoints(str, cps.data(), static_cast<uint32_t>(cps.size()));
}

}  // namespace

std::string file_os_path(const Cell* text) {
    std::string bytes = string_to_utf8(text);
    size_t at = bytes.find('\xED');
    if (at == std::string::npos) return bytes;
    size_t w = at;
    for (size_t r = at; r < bytes.size();) {
        int byte = escaped_byte(bytes.data() + r, bytes.size() - r);
        bytes[w++] = byte < 0 ? bytes[r] : static_cast<char>(byte);
        r += byte < 0 ? 1 : 3;
    }
    bytes.resize(w);
    return bytes;
}

void file_append_os_name(Cell* str, std::string_view bytes) { append_os_bytes(str, bytes, false); }

void file_append_os_text(Cell* str, std::string_view bytes) { append_os_bytes(str, bytes, true); }

void file_raise_cause(std::string_view what, int error) {
    if (error == ENOMEM) error_raise(ErrCat::Internal, "no-memory");
    std::string cause = std::string(what) + ": " + std::strerror(error);
    Cell text{TYPE_NONE, 0, 0, 0};
    GcRootCell keep(&text);
    string_make_utf8(&text, cause);
    error_raise(ErrCat::Access, "cannot-open", &text);
}

void file_raise_write_failure(const Cell* file, int error) {
    if (terminal_halt_due()) exits_halt_due();  // the write stopped for Ctrl-C and was undone
    if (files_error_is_no_space(error)) error_raise(ErrCat::Access, "no-space", file);
    raise_cannot_open(file, error);
}

void file_raise_library_failure(const SharedLibraryFailure& why) {
    if (why.cause == SharedLibraryFailure::NoMemory) error_raise(ErrCat::Internal, "no-memory");
    Cell text{TYPE_NONE, 0, 0, 0};
    GcRootCell keep(&text);
    string_make_utf8(&text, why.reason);
    error_raise(ErrCat::Access, "cannot-open", &text);
}

bool file_os_path_usable(const std::string& path) {
    return !path.empty() && path.find('\0') == std::string::npos;
}

std::string file_os_path_checked(const Cell* file, const char* id) {
    std::string path = file_os_path(file);
    if (!file_os_path_usable(path)) error_raise(ErrCat::Access, id, file);
    return path;
}

bool file_read_bytes(const std::string& path, FileBytes& out, int64_t offset, int64_t part, size_t max) {
    int64_t over = static_cast<int64_t>(max) + 1;
    if (!files_read(path, out, offset, part < 0 || part > over ? over : part)) {
        if (terminal_halt_due()) exits_halt_due();  // the read stopped for Ctrl-C
        return false;
    }
    if (out.size() > max) error_raise(ErrCat::Internal, "no-memory");
    return true;
}

void file_append_current_dir(Cell* target) {
    std::string dir = files_current_dir();
    if (dir.empty()) file_raise_cause("current folder", errno);
    file_append_os_name(target, dir);
}

void file_to_local_string(const Cell* file, Cell* target, bool full) {
    if (full && (string_length(file) == 0 || string_get_char_at(node_buffer(file->data2), file->data1) != '/'))
        file_append_current_dir(target);
    string_concatenate(target, file, -1, 0, STRING_CONCAT_APPEND);
}

// Quotes when a character up to DEL would not stand in a bare file token;
// inside quotes the characters the lexer decodes are escaped, so mold then
// load gives the same file.
int32_t file_mold(const Cell* value, Cell* buffer, bool, bool, bool, const Cell* part, int32_t limit, int32_t) {
    const SeriesBuf* buf = node_buffer(value->data2);
    uint32_t unit = buf->unit();
    uint32_t units = buf->used_bytes() / unit;
    uint32_t head = value->data1 < units ? value->data1 : units;
    uint32_t end = units;
    if (part) end = limit < 0 ? head : static_cast<uint32_t>(std::min<int64_t>(units, int64_t(head) + limit));
    std::vector<uint32_t> chars;
    chars.reserve(end - head);
    bool quote = head == end;
    for (uint32_t i = head; i < end; i++) {
        uint32_t cp = string_unit_at(buf->head_ptr(), unit, i);
        chars.push_back(cp);
        if (cp <= 0x7F ? !url_byte_unescaped_q(URL_MODE_URL, cp) || ends_bare_file(cp) : unicode_surrogate_q(cp)) quote = true;
    }
    // From here on [buf] may be stale: appending allocates.
    string_append_ascii(buffer, quote ? "%\"" : "%");
    for (uint32_t cp : chars) {
        std::string esc = quote ? quoted_escape(cp) : std::string();
        if (esc.empty()) string_append_char(buffer, cp);
        else string_append_ascii(buffer, esc);
    }
    if (quote) string_append_ascii(buffer, "\"");
    return limit - static_cast<int32_t>(chars.size()) - 1;
}

Cell* file_delete(Cell* value) {
    std::string path = file_os_path(value);
    bool done = file_os_path_usable(path) && files_delete(path);
    cell_set(value, TYPE_LOGIC, done ? 1u : 0u);
    return value;
}

// The last modification as a UTC date!, to the millisecond; none for a
// missing file and for a directory spelling that names a file.
Cell* file_query(Cell* value) {
    std::string path = file_os_path(value);
    FileInfo info;
    if (file_os_path_usable(path)) info = files_query(path);
    if (info.kind == FileKind::Missing || (files_path_is_dir(path) && info.kind != FileKind::Directory)) {
        cell_set(value, TYPE_NONE);
        return value;
    }
    return date_from_epoch_at(value, info.modified_sec, info.modified_nsec / 1000000 * 1000000);
}

Cell* file_rename(Cell* from, Cell* to) {
    std::string a = file_os_path(from), b = to->is(TYPE_BINARY) ? value_bytes(to) : file_os_path(to);
    bool done = file_os_path_usable(a) && file_os_path_usable(b) && files_rename(a, b);
    cell_set(from, TYPE_LOGIC, done ? 1u : 0u);
    return from;
}

Cell* file_read(Cell* source, const ReadArgs& args) {
    if (args.as) error_raise(ErrCat::Internal, "not-done");
    std::string path = file_os_path(source);
    if (!file_os_path_usable(path)) raise_cannot_open(source);
    // A directory is listed when it is named as one (%dir/); by a file's
    // name it cannot be opened, as any file that is not there.
    if (files_path_is_dir(path)) return read_directory(source, path);
    FileBytes bytes;
    // A negative part sets no limit, as an absent one; a negative seek
    // reads from the start.
    int64_t seek = std::max<int64_t>(0, count_arg(args.seek, "seek", 0));
    int64_t part = count_arg(args.part, "part", -1);
    if (!file_read_bytes(path, bytes, seek, part < 0 ? -1 : part)) raise_cannot_open(source);
    if (args.binary) return binary_make_bytes(source, bytes.data(), bytes.size());
    return text_value(source, bytes.data(), bytes.size(), args.lines);
}

Cell* file_text_value(Cell* out, std::string text, bool lines) {
    return text_value(out, reinterpret_cast<uint8_t*>(text.data()), text.size(), lines);
}

Cell* file_text_value(Cell* out, FileBytes& bytes, bool lines) {
    return text_value(out, bytes.data(), bytes.size(), lines);
}

Cell* file_write(Cell* destination, Cell* data, const WriteArgs& args) {
    if (args.allow || args.as) error_raise(ErrCat::Internal, "not-done");
    std::string path = file_os_path(destination);
    if (!file_os_path_usable(path)) raise_cannot_open(destination);
    int64_t part = count_arg(args.part, "part", -1);
    int64_t seek = args.seek ? std::max<int64_t>(0, count_arg(args.seek, "seek", 0)) : -1;
    if (args.part && part < 0) {
        // A negative part writes nothing: the file is not even opened.
        cell_set_unset(destination);
        return destination;
    }
    auto put = [&](WriteSink& out) {
        if (args.lines && data->is(TYPE_BLOCK)) return put_lines(out, data);
        put_written(out, data, false, args.part ? part : -1);
        if (args.lines) out.bytes("\n");
    };
    if (seek >= 0 && !args.append) {
        FileBytes gathered;
        WriteSink out(&gathered);
        put(out);
        out.flush();
        int why = 0;
        if (!files_write(path, gathered.data(), gathered.size(), false, seek, &why))
            file_raise_write_failure(destination, why);
    } else {
        FileWriter writer;
        if (!writer.open(path, args.append)) file_raise_write_failure(destination, writer.error());
        WriteSink out(&writer);
        put(out);
        out.flush();
        if (!writer.commit()) file_raise_write_failure(destination, writer.error());
    }
    cell_set_unset(destination);
    return destination;
}

void file_write_stdout(const Cell* data) {
    WriteSink out;
    put_written(out, data, false);
    out.flush();
}

void file_init() {
    TypeRow(TYPE_FILE)
        .set<ACT_MOLD>(file_mold)
        .set<ACT_DELETE>(file_delete)
        .set<ACT_QUERY>(file_query)
        .set<ACT_READ>(file_read)
        .set<ACT_RENAME>(file_rename)
        .set<ACT_WRITE>(file_write)
        .inherit({ACT_MAKE, ACT_TO, ACT_FORM, ACT_EVAL_PATH, ACT_COMPARE, ACT_APPEND, ACT_AT, ACT_BACK, ACT_CHANGE,
                  ACT_CLEAR, ACT_COPY, ACT_FIND, ACT_HEAD, ACT_HEAD_Q, ACT_INDEX_Q, ACT_INSERT, ACT_LENGTH_Q, ACT_MOVE,
                  ACT_NEXT, ACT_PICK, ACT_POKE, ACT_REMOVE, ACT_REVERSE, ACT_SELECT, ACT_SKIP, ACT_SWAP, ACT_TAIL,
                  ACT_TAIL_Q, ACT_TAKE, ACT_MODIFY})
        .commit();
}

}  // namespace kel
