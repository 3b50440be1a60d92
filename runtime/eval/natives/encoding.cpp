// dehex, enhex, debase, enbase and checksum.
#include <algorithm>
#include <string>
#include <vector>

#include "runtime/eval/checksum.h"
#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/file.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/url.h"
#include "runtime/datatypes/word.h"
#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/core/halt.h"
#include "runtime/eval/exits.h"
#include "runtime/eval/natives.h"
#include "runtime/eval/natives/sys_natives.h"
#include "runtime/eval/natives/sys_values.h"
#include "runtime/core/number_convert.h"
#include "runtime/platform/console.h"
#include "runtime/eval/stack.h"

namespace kel {

namespace {

// Unit width of a string value's buffer.
uint32_t unit_of(const Cell* s) { return node_buffer(s->data2)->unit(); }

void string_result_from(const std::string& utf8, uint32_t unit, uint32_t capacity) {
    Cell out;
    string_make(&out, capacity, unit);
    GcRootCell root(&out);
    string_append_utf8_own_sliced(&out, utf8);
    copy_cell(&out, stack_arguments());
    stack_keep();
}

enum : int32_t { METHOD_ADLER32 = 100, METHOD_HASH = 101, METHOD_NONE = -1 };

int32_t method_of(const Cell* word) {
    static const struct {
        const char* name;
        int32_t method;
    } kMethods[] = {
        {"tcp", CHECKSUM_TCP},       {"md5", CHECKSUM_MD5},       {"sha1", CHECKSUM_SHA1},
        {"crc32", CHECKSUM_CRC32},   {"adler32", METHOD_ADLER32}, {"sha256", CHECKSUM_SHA256},
        {"sha384", CHECKSUM_SHA384}, {"sha512", CHECKSUM_SHA512}, {"hash", METHOD_HASH},
    };
    if (!word_type_q(word->type())) return METHOD_NONE;
    for (const auto& m : kMethods)
        if (word_is(word, m.name)) return m.method;
    return METHOD_NONE;
}

[[noreturn]] void raise_refine(const Cell* with_arg) {
    Cell with;
    word_from_cstring(&with, "with");
    error_raise(ErrCat::Script, "invalid-refine-arg", &with, with_arg);
}

// The bytes the data argument contributes: a binary's own, read in place
// (found again at each use, since an allocation may move them; nothing
// allocates in the arena while a checksum runs), a string's UTF-8, a file's
// whole contents.
class ChecksumData {
public:
    explicit ChecksumData(const Cell* data) {
        if (data->is(TYPE_BINARY)) {
            binary_ = data;
        } else if (data->is(TYPE_STRING)) {
            text_ = value_bytes(data);
            bytes_ = reinterpret_cast<const uint8_t*>(text_.data());
            length_ = text_.size();
        } else if (data->is(TYPE_FILE)) {
            std::string path = file_os_path(data);
            if (!file_os_path_usable(path) || !file_read_bytes(path, file_)) error_raise(ErrCat::Access, "cannot-open", data);
            bytes_ = file_.data();
            length_ = file_.size();
        } else {
            error_raise(ErrCat::Script, "invalid-arg", data);
        }
    }
    const uint8_t* bytes() const { return binary_ ? binary_head(binary_) : bytes_; }
    size_t length() const { return binary_ ? binary_length(binary_) : length_; }

private:
    const Cell* binary_ = nullptr;
    std::string text_;
    FileBytes file_;
    const uint8_t* bytes_ = nullptr;
    size_t length_ = 0;
};

// CRC-32, Adler-32 or the TCP checksum, a slice at a time: Ctrl-C halts.
uint32_t plain_checksum(int32_t method, const ChecksumData& data) {
    ChecksumStep step = method == CHECKSUM_CRC32 ? checksum_crc32 : method == METHOD_ADLER32 ? checksum_adler32 : checksum_tcp;
    uint32_t sum = method == CHECKSUM_CRC32 ? 0 : method == METHOD_ADLER32 ? 1 : 0xFFFF;
    if (!checksum_sliced(step, data.bytes(), data.length(), &sum)) exits_halt_due();
    return sum;
}

void binary_result(const Digest& d) {
    binary_make_bytes(stack_arguments(), d.bytes, d.size);
    stack_keep();
}

}  // namespace

void native_dehex(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(47, refs);
    const Cell* v = stack_arguments();
    std::string decoded = url_dehex_text(string_to_utf8(v));
    string_result_from(decoded, unit_of(v), string_length(v));
}

void native_enhex(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(48, refs);
    const Cell* v = stack_arguments();
    uint32_t mode = v->is(TYPE_STRING) ? URL_MODE_UNRESERVED : URL_MODE_URL;
    std::string encoded = url_encode_text(string_to_utf8(v), mode);
    string_result_from(encoded, unit_of(v), uint32_t(std::min<size_t>(encoded.size(), INT32_MAX)));
}

namespace {

// debase and enbase: the base of /base (64 without it) and the cell that
// names it in errors; `convert` writes the result into a rooted cell.
template <class Convert> void base_native(int32_t index, int32_t check, const int32_t* refs, Convert convert) {
    if (check) natives_check_args(index, refs);
    static const Cell kDefault{TYPE_INTEGER, 0, 64, 0};
    const Cell* base_cell = refs[0] >= 0 ? stack_arg(uint32_t(refs[0])) : &kDefault;
    Cell out{TYPE_NONE, 0, 0, 0};
    GcRootCell root(&out);
    convert(stack_arguments(), static_cast<int32_t>(base_cell->data2), base_cell, &out);
    copy_cell(&out, stack_arguments());
    stack_keep();
}

}  // namespace

// debase value /base base-value: the bytes, or none when the text is not
// valid in the base.
void native_debase(int32_t check, const int32_t* refs) {
    base_native(84, check, refs, [](const Cell* text, int32_t base, const Cell* base_cell, Cell* out) {
        if (!binary_decode_text(text, base, base_cell, out)) cell_set(out, TYPE_NONE);
    });
}

// enbase value /base base-value: the text of a binary's bytes, or of a
// string's UTF-8, in the base.
void native_enbase(int32_t check, const int32_t* refs) {
    base_native(91, check, refs, binary_encode_value);
}

void native_checksum(int32_t check, const int32_t* refs) {
    if (check) natives_check_args(87, refs);
    Cell* a = stack_arguments();
    ChecksumData data(&a[0]);
    const Cell* method_word = &a[1];
    int32_t method = method_of(method_word);
    if (method == METHOD_NONE) error_raise(ErrCat::Script, "invalid-arg", method_word);
    const Cell* spec = refs[0] >= 0 ? &a[refs[0]] : nullptr;
    bool plain = method == CHECKSUM_CRC32 || method == CHECKSUM_TCP || method == METHOD_ADLER32;
    if (plain) {
        if (spec) raise_refine(method_word);
        cell_set(a, TYPE_INTEGER, 0, plain_checksum(method, data), 0);
        stack_keep();
        return;
    }
    if (!spec) {
        if (method == METHOD_HASH) raise_refine(method_word);
        return binary_result(checksum_crypto_hash(data.bytes(), data.length(), method));
    }
    if (spec->is(TYPE_INTEGER)) {
        const char* line = "** /hash support not yet implemented; algorithm TBD.\n";
        console_write_raw(line, std::char_traits<char>::length(line));
        cell_set(a, TYPE_INTEGER, 0, 0, 0);
        stack_keep();
        return;
    }
    // The key is a string! or binary!; file!, url! and the other text types
    // name something else and are refused.
    if (!spec->is(TYPE_BINARY) && !spec->is(TYPE_STRING)) error_raise(ErrCat::Script, "invalid-arg", spec);
    if (method == METHOD_HASH) raise_refine(spec);
    std::string key = value_bytes(spec);
    binary_result(checksum_hmac(data.bytes(), data.length(), reinterpret_cast<const uint8_t*>(key.data()), key.size(), method));
}

}  // namespace kel
