// read-clipboard and write-clipboard: values to and from the platform's
// clipboard. Text travels as UTF-8 ("text/plain;charset=utf-8"), a list of
// files as a URI list of file: URIs ("text/uri-list"), an image as PNG
// ("image/png"; JPEG, GIF and BMP are read too).
#include "library/clipboard.h"

#include <string_view>

#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/file.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/url.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/natives/sys_values.h"
#include "runtime/eval/spec_text.h"
#include "runtime/eval/stack.h"
#include "runtime/platform/clipboard.h"
#include "runtime/platform/image_codec.h"

namespace kel {

namespace {

constexpr const char* kTextType = "text/plain;charset=utf-8";
constexpr const char* kFilesType = "text/uri-list";
constexpr const char* kImageType = "image/png";
// The text and image types, in the order they are preferred when reading.
constexpr const char* kTextTypes[] = {kTextType, "UTF8_STRING", "text/plain", "STRING", "TEXT"};
constexpr const char* kImageTypes[] = {kImageType, "image/jpeg", "image/gif", "image/bmp"};

// A routine's result is copied into the frame as soon as the routine
// returns, before anything allocates: one cell, never a root, serves both.
Cell g_result = {TYPE_NONE, 0, 0, 0};

const Cell* logic_result(bool value) {
    cell_set(&g_result, TYPE_LOGIC, value ? 1u : 0u);
    return &g_result;
}

bool offered(const std::vector<std::string>& types, std::string_view type) {
    for (const std::string& t : types)
        if (t == type) return true;
    return false;
}

// The path of a file: URI on this machine (no host, or localhost), decoded;
// empty for any other line.
std::string local_path_of(std::string_view uri) {
    if (!uri.starts_with("file://")) return {};
    uri.remove_prefix(7);
    if (uri.starts_with("localhost/")) uri.remove_prefix(9);
    if (!uri.starts_with("/")) return {};
    return url_decode_text(uri);
}

// A file: URI of an absolute path, each byte but the unreserved ones and
// "/" escaped.
std::string file_uri(const std::string& path) {
    std::string uri = "file://";
    char esc[3];
    for (char c : path) {
        auto b = static_cast<uint8_t>(c);
        uri.append(esc, b == '/' ? (esc[0] = '/', 1) : url_escape_byte(URL_MODE_UNRESERVED, b, esc));
    }
    return uri;
}

// The files of a URI list (comment lines and other URIs skipped), as a
// block of file! values; false when it names none.
bool files_value(const std::string& list, Cell* out) {
    std::vector<std::string> paths;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find('\n', start);
        if (end == std::string::npos) end = list.size();
        std::string_view line(list.data() + start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!line.starts_with("#")) {
            std::string path = local_path_of(line);
            if (!path.empty()) paths.push_back(std::move(path));
        }
        start = end + 1;
    }
    if (paths.empty()) return false;
    Cell block{TYPE_NONE, 0, 0, 0}, file{TYPE_NONE, 0, 0, 0};
    GcRootCell root(&block), root_file(&file);
    block_make_empty(&block, static_cast<uint32_t>(paths.size()));
    for (const std::string& p : paths) block_append_value(&block, string_make_utf8(&file, p, TYPE_FILE));
    copy_cell(&block, out);
    return true;
}

// Clipboard text with CR LF line ends read as LF.
Cell* text_value(std::string text, Cell* out) {
    size_t kept = 0;
    for (size_t i = 0; i < text.size(); i++)
        if (text[i] != '\r' || i + 1 == text.size() || text[i + 1] != '\n') text[kept++] = text[i];
    text.resize(kept);
    return string_make_utf8(out, text);
}

// The URI list of a block of files (any string names a file), each made
// absolute; a value that names no file raises invalid-arg.
std::string uri_list(const Cell* block) {
    std::string list;
    Cell item{TYPE_NONE, 0, 0, 0}, local{TYPE_NONE, 0, 0, 0};
    GcRootCell root(&item), root_local(&local);
    int32_t n = block_length_from_head(block);
    for (int32_t i = 0; i < n; i++) {
        item = *block_cell_at(block, static_cast<uint32_t>(i));
        if (!type_string_family(item.type())) error_raise(ErrCat::Script, "invalid-arg", &item);
        string_make(&local, 64);
        file_to_local_string(&item, &local, true);
        list += file_uri(string_to_utf8(&local)) + "\r\n";
    }
    return list;
}

}  // namespace

// Files first: a file manager offers the paths as text too. Then text,
// then images; anything else reads as none. Image bytes that do not decode
// raise the decoder's error.
const Cell* lib_read_clipboard(Cell* const*, uint32_t) {
    std::vector<std::string> types;
    if (!clipboard_types(types)) return logic_result(false);
    std::string bytes;
    if (offered(types, kFilesType)) {
        if (!clipboard_get(kFilesType, bytes)) return logic_result(false);
        if (files_value(bytes, &g_result)) return &g_result;
    }
    for (const char* type : kTextTypes) {
        if (!offered(types, type)) continue;
        if (!clipboard_get(type, bytes)) return logic_result(false);
        return text_value(std::move(bytes), &g_result);
    }
    for (const char* type : kImageTypes) {
        if (!offered(types, type)) continue;
        if (!clipboard_get(type, bytes)) return logic_result(false);
        Cell image{TYPE_NONE, 0, 0, 0};
        GcRootCell root(&image);
        image_decode_bytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &image);
        g_result = image;
        return &g_result;
    }
    cell_set(&g_result, TYPE_NONE);
    return &g_result;
}

const Cell* lib_write_clipboard(Cell* const* args, uint32_t) {
    const Cell* data = args[0];
    if (data->is(TYPE_NONE)) return logic_result(clipboard_set(nullptr));
    ClipItem item;
    if (data->is(TYPE_STRING)) {
        item = {kTextType, string_to_utf8(data)};
    } else if (data->is(TYPE_BLOCK)) {
        item = {kFilesType, uri_list(data)};
    } else if (data->is(TYPE_IMAGE)) {
        // An empty image only empties the clipboard.
        if (image_pixel_count(data) == 0) return logic_result(clipboard_set(nullptr));
        Cell none{TYPE_NONE, 0, 0, 0}, png{TYPE_NONE, 0, 0, 0};
        GcRootCell root(&png);
        item = {kImageType, value_bytes(image_encode(args[0], &none, CODEC_PNG, &png))};
    } else {
        error_raise(ErrCat::Script, "invalid-arg", data);
    }
    return logic_result(clipboard_set(&item));
}

}  // namespace kel
