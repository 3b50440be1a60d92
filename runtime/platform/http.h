// HTTP transfers: one request in, the final response out, through libcurl.
//
// Nothing here raises and nothing here knows values: the caller builds the
// request from bytes and turns the response (or the failure) into the value
// or error the language asks for.
//
// Invariants:
//  - a request header is sent only when its name is an HTTP token and its
//    value holds no CR, LF or NUL; anything else fails the request as
//    BadRequest before a byte is sent, so no text of ours can add a line;
//  - the headers kept are those of the final response only (a redirect's or
//    an interim 1xx response's are dropped), split line by line;
//  - the response is bounded: more header bytes or lines, a header line
//    longer than the library takes, or a body longer than the limit stops
//    the transfer (TooLarge); a body's transfer codings are undone here,
//    each decoded layer held to the same limit and given up as soon as it
//    passes it, and a body grows in place, never copied whole to grow;
//  - a response that states two different lengths is refused (BadResponse);
//  - only http and https are spoken, on the first request and on redirects;
//  - Ctrl-C ends a transfer at once, whatever it is waiting for: a name
//    lookup too (its thread is left to end alone), and the decoding;
//  - the time-out bounds the name lookup and the connection together;
//  - the library adds no headers of its own beyond the protocol's framing
//    (Host, Content-Length): no Accept, Expect or default Content-Type;
//  - the framing of the body is the transfer's own: a Content-Length or
//    Transfer-Encoding the caller gives must agree with the body (else
//    BadRequest) and is not passed on, so no body runs into the next request
//    on the connection, and a request a redirect turns into a GET states no
//    body it does not send;
//  - redirects are followed here, one request each: a redirect keeps the
//    method and its body, except that a POST becomes a GET without one on a
//    301, 302 or 303, as clients do; Authorization, Cookie and Host go only
//    to the first request's scheme, host and port, and after a redirect
//    from https to http none of the caller's headers is sent;
//  - the loopback addresses are always reached without a proxy; the hosts
//    no_proxy (or NO_PROXY) names keep the meaning the library gives them,
//    an item "*" all hosts;
//  - the library, its start and its one handle are kept once made: one that
//    could not be made is tried again at the next request.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/platform/files.h"

namespace kel {

struct HttpHeader {
    std::string name, value;
};

struct HttpRequest {
    std::string method;  // "GET", "HEAD", "POST" or any other token
    std::string url;     // as sent: the caller escapes what cannot stand
    std::vector<HttpHeader> headers;
    bool has_body = false;  // GET and HEAD never send one
    std::string body;
};

struct HttpLimits {
    int64_t timeout_ms = 30000;  // to look the host up and connect, and for any stall of the transfer
    size_t max_header_bytes = 256 * 1024;
    size_t max_header_lines = 1000;
    size_t max_body_bytes = SIZE_MAX;  // as sent, and each layer its transfer codings decode to
    long max_redirects = 10;
};

enum class HttpFailure : uint8_t {
    None,
    BadRequest,   // the request could not be formed (bad header, method or URL)
    Resolve,      // the host name does not resolve
    Connect,      // the connection was refused or could not be made
    Timeout,      // nothing moved for the time-out
    CutShort,     // the response ended before its stated end
    BadResponse,  // not an HTTP response (status line, framing, transfer coding)
    TooLarge,     // past a limit: headers, or the body (`body_too_large`)
    Interrupted,  // Ctrl-C (g_terminal_interrupt) ended the transfer
    NoMemory,     // memory ran short: for the library, its handle or the transfer
    Other,        // `reason` says what: the library not installed, or its own words
};

struct HttpResponse {
    HttpFailure failure = HttpFailure::None;
    bool body_too_large = false;  // with TooLarge: the body, not the headers
    std::string reason;           // a short text for the error report; with TooLarge it names the limit
    int32_t status = 0;
    std::vector<HttpHeader> headers;  // the final response's, in order
    FileBytes body;                   // its transfer codings undone
};

// True when [name] is an HTTP token (letters, digits, !#$%&'*+-.^_`|~), and
// [value] holds no CR, LF or NUL.
bool http_header_name_ok(const std::string& name);
bool http_header_value_ok(const std::string& value);
// True unless [h] frames a body otherwise than the request's of [body_bytes]
// (0 when it sends none): a Content-Length must state that length, and a
// Transfer-Encoding can only be "chunked" (the body then goes with its
// length).
bool http_framing_ok(const HttpHeader& h, size_t body_bytes);

// Performs [request]; false (with [response].failure set) when no response
// came. Any status is a response: a 404 gives its body as a 200 does.
bool http_perform(const HttpRequest& request, HttpResponse& response, const HttpLimits& limits = {});

}  // namespace kel
