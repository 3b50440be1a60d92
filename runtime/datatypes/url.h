// url!: a string that holds a URL, and the percent-encoding of the system.
//
// Cell: the string! layout (header type 9, data1 head index in units, data2
// node, data3 0). The characters are held decoded (a space is a space),
// except that a "%" and two hexadecimal digits are an escape, sent and
// molded as written: a URL read from text keeps the escapes of reserved
// characters (gen-delims ":/?#[]@" and sub-delims "!$&'()*+,;=": "%23" is
// not "#") and of bytes that form no character, and writes a "%" that
// begins no escape as "%25". Other escaping happens only when molding or
// encoding.
//
// Two tables say which ASCII bytes stand unescaped: the unreserved table
// (mode URL_MODE_UNRESERVED: letters, digits and "-._~") and the URL table
// (every other mode: letters, digits and "!#$&'()*+,-./:=?@_~"). Bytes 0x80
// and above are always escaped.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/eval/actions.h"
#include "runtime/core/cell.h"

namespace kel {

constexpr uint32_t URL_MODE_UNRESERVED = 0xFE;
constexpr uint32_t URL_MODE_URL = 0xFF;

// True when [byte] stands unescaped in [mode]'s table.
bool url_byte_unescaped_q(uint32_t mode, uint32_t byte);
// Writes [byte] as it stands (1 byte) or as "%XX" with upper-case digits
// (3 bytes) to [out]; returns the length.
uint32_t url_escape_byte(uint32_t mode, uint8_t byte, char out[3]);
// When [p] (with [available] bytes) starts with "%" and two hexadecimal
// digits: true and the byte value in [byte].
bool url_hex_pair_decode(const uint8_t* p, size_t available, uint8_t& byte);

// Percent-encoding and -decoding of UTF-8 text.
std::string url_encode_text(std::string_view utf8, uint32_t mode);
// Escapes whose bytes form no character stand alone as the code points of
// their bytes; a lone surrogate's escaped form is kept (file tokens).
std::string url_decode_text(std::string_view utf8);
// dehex: escapes that begin a sequence decode as one character by the
// checked UTF-8 decoder, which raises access invalid-utf8 for bytes that
// form none; an escape of a byte that begins no sequence is that byte's
// code point.
std::string url_dehex_text(std::string_view utf8);
// The text a url! holds for [utf8] read as a URL: every escape decoded but
// those that stay as written (see above). It decodes to itself.
std::string url_canonical_text(std::string_view utf8);

// The same between string cells: [source] from its head, appended to
// [target].
void url_encode(const Cell* source, Cell* target, uint32_t mode);
void url_decode(const Cell* source, Cell* target);

// Joins a path element's text to a URL's text with exactly one "/".
std::string url_join_text(std::string_view url, std::string_view element);

// One HTTP request for read and write (url_http.cpp). [method] is the
// upper-case method name; [headers] a block of name/value pairs, or null to
// send the default headers; [data] the body (a binary!'s bytes, any other
// value's formed text), or null; GET and HEAD send none. The result,
// written into [url]'s cell: the body as a binary! ([binary]), a block of
// lines ([lines]) or a string!; with [info], a block of the status, the
// response headers as a map! and that body. Any status is a
// response. No response raises access `no-connect` with the URL and the
// reason (a body longer than a value holds among them, the reason naming
// the limit); memory short raises internal `no-memory`; a header the
// request could not carry raises script `invalid-arg`.
struct HttpCall {
    std::string method;
    const Cell* headers = nullptr;
    const Cell* data = nullptr;
    bool binary = false, lines = false, info = false;
};
Cell* http_request(Cell* url, const HttpCall& call);

// Action implementations (slot signatures of runtime/actions.h).
Cell* url_make(Cell* proto, Cell* spec, int32_t type);
Cell* url_to(Cell* proto, Cell* spec, int32_t type);
int32_t url_mold(const Cell* value, Cell* buffer, bool only, bool all, bool flat, const Cell* part, int32_t limit,
                 int32_t indent);
const Cell* url_eval_path(Cell* parent, Cell* element, Cell* value, const EvalPathArgs& args);
Cell* url_open(Cell* port, const OpenArgs& args);
Cell* url_read(Cell* source, const ReadArgs& args);
Cell* url_write(Cell* destination, Cell* data, const WriteArgs& args);

// Registers url! (after string!, whose actions it inherits).
void url_init();

}  // namespace kel
