// url!: the HTTP request behind read and write of http and https URLs. The
// request is taken out of the values into bytes before anything is sent;
// the response becomes values only once the transfer is over.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/core/memory.h"
#include "runtime/core/symbols.h"
#include "runtime/core/unicode.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/file.h"
#include "runtime/datatypes/map.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/url.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/exits.h"
#include "runtime/eval/natives/sys_values.h"
#include "runtime/platform/env.h"
#include "runtime/platform/http.h"

namespace kel {

namespace {

// Sent when the caller gives no headers block; any block, even an empty
// one, replaces all three.
const HttpHeader kDefaultHeaders[] = {
    {"Content-Type", "application/x-www-form-urlencoded"},
    {"Accept-Charset", "UTF-8"},
    {"User-Agent", "Kel/" KEL_VERSION " (Linux)"},
};

// Whether [text] holds an escape of [c] at [at].
bool escape_at(const std::string& text, size_t at, char c) {
    uint8_t byte;
    return at < text.size() && url_hex_pair_decode(reinterpret_cast<const uint8_t*>(text.data()) + at, text.size() - at, byte) &&
           byte == static_cast<uint8_t>(c);
}

// A url token cannot hold "[" or "]", so it writes an IP literal host as
// "%5B::1%5D"; as a host's first and last characters those escapes are the
// literal's brackets (a registered name holds neither), and they go out
// bare. Every other escape of a bracket stays as written.
std::string with_literal_brackets(std::string url) {
    size_t slashes = url.find("://");
    if (slashes == std::string::npos) return url;
    size_t start = slashes + 3, end = url.find_first_of("/?#", start);
    if (end == std::string::npos) end = url.size();
    size_t at = url.rfind('@', end - 1);
    size_t host = at != std::string::npos && at >= start ? at + 1 : start;
    if (!escape_at(url, host, '[')) return url;
    size_t close = host + 3;
    while (close < end && !escape_at(url, close, ']')) close++;
    if (close >= end) return url;
    return url.substr(0, host) + '[' + url.substr(host + 3, close - host - 3) + ']' + url.substr(close + 3);
}

// The URL as sent. A url! holds its characters decoded, so those that
// cannot stand in a request line (controls, the space, non-ASCII bytes and
// `"<>\^`{|}`) are escaped here; a "%" that already begins an escape is
// kept, any other "%" is the character itself, and an IP literal host's
// escaped brackets go bare.
std::string request_url_text(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    char esc[3];
    for (size_t i = 0; i < utf8.size(); i++) {
        auto b = static_cast<uint8_t>(utf8[i]);
        uint8_t escaped;
        bool escape_start = url_hex_pair_decode(reinterpret_cast<const uint8_t*>(utf8.data()) + i, utf8.size() - i, escaped);
        bool bare = b > 0x20 && b < 0x7F && !std::strchr("\"<>\\^`{|}", b) && (b != '%' || escape_start);
        // The URL table escapes every byte that is not bare here.
        if (bare) out += static_cast<char>(b);
        else out.append(esc, url_escape_byte(URL_MODE_URL, b, esc));
    }
    return with_literal_brackets(std::move(out));
}

HttpLimits request_limits() {
    HttpLimits limits;
    limits.max_body_bytes = kSeriesMaxBytes;
    // KEL_HTTP_TIMEOUT: seconds (a fraction allowed) to connect and for any
    // stall of the transfer.
    if (auto text = env_get("KEL_HTTP_TIMEOUT")) {
        char* end = nullptr;
        double seconds = std::strtod(text->c_str(), &end);
        if (end != text->c_str() && seconds > 0 && seconds < 86400) limits.timeout_ms = static_cast<int64_t>(seconds * 1000);
    }
    return limits;
}

// A header name: a word's own spelling, any other value formed.
std::string header_name(const Cell* value) {
    if (value->type() >= TYPE_WORD && value->type() <= TYPE_GET_WORD) return std::string(symbol_name(value->data2));
    return value_formed_text(value);
}

// The pairs of a headers block. A name that is not a token, or a value
// holding CR, LF or NUL, could add a line of its own to the request, and a
// Content-Length or Transfer-Encoding that disagrees with the body sent
// (of [body_bytes]) would run it into the next request or wait for bytes
// that never come: each is refused with invalid-arg before anything is sent.
std::vector<HttpHeader> headers_of(const Cell* block, size_t body_bytes) {
    std::vector<HttpHeader> headers;
    uint32_t n = static_cast<uint32_t>(block_length_from_head(block));
    if (n % 2) error_raise(ErrCat::Script, "invalid-arg", block);
    for (uint32_t i = 0; i < n; i += 2) {
        Cell name = *block_cell_at(block, i), value = *block_cell_at(block, i + 1);
        GcRootCell root(&name), root_value(&value);
        HttpHeader h{header_name(&name), value_formed_text(&value)};
        if (!http_header_name_ok(h.name)) error_raise(ErrCat::Script, "invalid-arg", &name);
        if (!http_header_value_ok(h.value) || !http_framing_ok(h, body_bytes))
            error_raise(ErrCat::Script, "invalid-arg", &value);
        headers.push_back(std::move(h));
    }
    return headers;
}

bool same_name(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// A header's text: UTF-8 when its bytes are, else Latin-1, the bytes HTTP
// allows in a header (one character a byte, none replaced).
Cell* header_text(Cell* out, const std::string& bytes) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const uint8_t* end = p + bytes.size();
    int32_t cp = 0;
    while (p < end && cp >= 0) p = unicode_fast_decode_utf8_char(p, end, &cp);
    if (cp >= 0) return string_make_utf8(out, bytes);
    Cell text;
    string_make(&text, series_count_checked(bytes.size()), 1);
    GcRootCell root(&text);
    string_append_ascii(&text, bytes);
    return copy_cell(&text, out);
}

// The response headers as a map!: the key a word of the name as
// the server sent it (first spelling), the value its text, or a block of
// every text in the order received when the name comes more than once
// (names compared ignoring case, as HTTP compares them).
Cell* headers_value(Cell* out, const std::vector<HttpHeader>& headers) {
    std::vector<std::pair<std::string, std::vector<const std::string*>>> groups;
    for (const HttpHeader& h : headers) {
        auto it = groups.begin();
        while (it != groups.end() && !same_name(it->first, h.name)) ++it;
        if (it == groups.end()) groups.push_back({h.name, {&h.value}});
        else it->second.push_back(&h.value);
    }
    Cell block{TYPE_NONE, 0, 0, 0}, item{TYPE_NONE, 0, 0, 0};
    GcRootCell root(&block), root_item(&item);
    block_make_empty(&block, static_cast<uint32_t>(groups.size() * 2));
    for (const auto& [name, values] : groups) {
        word_append_cstring(&block, name.c_str(), TYPE_SET_WORD);
        if (values.size() == 1) {
            header_text(&item, *values[0]);
        } else {
            block_make_empty(&item, static_cast<uint32_t>(values.size()));
            Cell text{TYPE_NONE, 0, 0, 0};
            GcRootCell root_text(&text);
            for (const std::string* v : values) block_append_value(&item, header_text(&text, *v));
        }
        block_append_value(&block, &item);
    }
    // The block's cells become the map's pairs; the names are distinct.
    return map_make_at(out, &block, 0, false);
}

// The body in the form asked: bytes, lines or text.
Cell* body_value(Cell* out, FileBytes& body, const HttpCall& call) {
    if (call.binary) return binary_make_bytes(out, body.data(), body.size());
    return file_text_value(out, body, call.lines);
}

// Fails the request: Ctrl-C halts, memory short is no-memory, anything else
// (a body past its limit among them) no-connect with the URL and the cause.
[[noreturn]] void raise_no_connect(const Cell* url, const HttpResponse& response) {
    if (response.failure == HttpFailure::Interrupted) exits_check_halt();
    if (response.failure == HttpFailure::NoMemory) error_raise(ErrCat::Internal, "no-memory");
    Cell url_copy = *url, reason{TYPE_NONE, 0, 0, 0};
    GcRootCell root(&url_copy), root_reason(&reason);
    string_make_utf8(&reason, response.reason);
    error_raise(ErrCat::Access, "no-connect", &url_copy, &reason);
}

}  // namespace

Cell* http_request(Cell* url, const HttpCall& call) {
    HttpRequest request;
    request.method = call.method;
    request.url = request_url_text(string_to_utf8(url));
    if (call.data && call.method != "GET" && call.method != "HEAD") {
        request.has_body = true;
        request.body = call.data->is(TYPE_BINARY) ? value_bytes(call.data) : value_formed_text(call.data);
    }
    if (call.headers) {
        request.headers = headers_of(call.headers, request.body.size());
    } else {
        request.headers.assign(std::begin(kDefaultHeaders), std::end(kDefaultHeaders));
    }
    HttpResponse response;
    if (!http_perform(request, response, request_limits())) raise_no_connect(url, response);
    request = HttpRequest{};
    if (!call.info) return body_value(url, response.body, call);
    Cell result{TYPE_NONE, 0, 0, 0}, item{TYPE_NONE, 0, 0, 0};
    GcRootCell root(&result), root_item(&item);
    block_make_empty(&result, 3);
    cell_set(&item, TYPE_INTEGER, 0, static_cast<uint32_t>(response.status));
    block_append_value(&result, &item);
    block_append_value(&result, headers_value(&item, response.headers));
    block_append_value(&result, body_value(&item, response.body, call));
    return copy_cell(&result, url);
}

}  // namespace kel
