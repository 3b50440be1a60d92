// What one request of an HTTP chain collects through the library's
// callbacks, for http.cpp: the response's header lines (the lengths it
// states must agree, its transfer codings kept), its body as sent, grown in
// place within the limit, and at the end the codings undone within it; and
// the text rules of header lines that both sides follow.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/platform/http.h"

namespace kel {

// What one request of a chain collects, bounded by its limits.
struct HttpTransfer {
    HttpTransfer(const HttpLimits* l, HttpResponse* r) : limits(l), response(r) {}
    const HttpLimits* limits;
    HttpResponse* response;
    size_t header_bytes = 0, header_lines = 0;
    // Whether the request went out, and whether the final response's header
    // block has ended (a 1xx response's is followed by another).
    bool request_sent = false, head_ended = false, informational = false;
    // The Content-Length stated, -1 before one.
    int64_t length = -1;
    // The response's transfer codings, in the order the server applied them.
    std::vector<std::string> codings;
    bool headers_too_large = false;
    const char* bad_framing = nullptr;  // why the response's framing was refused
    bool no_memory = false;
    bool interrupted = false;
    int socket_error = 0;  // errno of a socket that could not be made
};

// The library's header and body callbacks, an HttpTransfer their data. A
// status line starts a new response (after a 1xx), whose headers replace
// those kept; a header line without a colon, or whose name is not a token
// (a folded continuation among them), adds nothing. Either stops the
// transfer (returns 0) past a limit, at Ctrl-C, on a length that is no
// number or differs from another, or when memory is short, saying which
// in the transfer.
size_t http_on_header(char* data, size_t size, size_t count, void* transfer);
size_t http_on_body(char* data, size_t size, size_t count, void* transfer);

// Undoes the body's transfer codings, the last applied first ("chunked"
// the library undid), each layer held to the body's limit: its size is
// counted first, the count given up as soon as it passes the limit, and
// only a layer within it is stored, in a block of its exact size. False,
// with the failure set, when a layer passes the limit, is no valid stream
// of its coding, or has a coding we do not know.
bool http_undo_codings(const HttpTransfer& t, HttpResponse& response);

// Gives up the response with [failure]: nothing of it is kept. False.
bool http_failed(HttpResponse& response, HttpFailure failure, std::string reason);

// The text rules: an HTTP token (letters, digits, !#$%&'*+-.^_`|~), ASCII
// lower case, names compared ignoring case, blanks (spaces and tabs)
// trimmed, and the decimal value of a Content-Length (-1 when it is none).
bool http_is_token(std::string_view text);
char http_lower(char c);
bool http_same_name(std::string_view a, std::string_view b);
std::string_view http_trim_blanks(std::string_view s);
int64_t http_content_length(std::string_view text);

}  // namespace kel
