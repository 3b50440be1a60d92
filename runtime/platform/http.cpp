// HTTP transfers through one libcurl handle, reused so that its connection
// cache keeps a server's connection open between requests.
//
// libcurl, and the thirty libraries it needs in turn, are opened on the first
// request (shared_library.h), so that a run that never speaks HTTP does not
// pay for relocating them at start; a request finds the library missing,
// or its start or its handle failed, says so, and the next one tries again.
#include "runtime/platform/http.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "runtime/platform/name_lookup.h"
#include "runtime/platform/shared_library.h"
#include "runtime/platform/terminal.h"

#define KEL_CURL_FUNCTIONS(X)                                                                          \
    X(curl_global_init) X(curl_easy_init) X(curl_easy_reset) X(curl_easy_setopt) X(curl_easy_perform) \
    X(curl_easy_getinfo) X(curl_easy_strerror) X(curl_slist_append) X(curl_slist_free_all)

namespace kel {

namespace {

KEL_SHARED_LIBRARY(libcurl, KEL_CURL_LIBRARY, KEL_CURL_FUNCTIONS)

// The library's functions, once it is open. The names are parenthesised at
// each call: the library's header may define the variadic ones as macros.
const libcurl_functions& curl() { return *libcurl(); }

template <class T> void setopt(CURL* h, CURLoption option, T value) { (curl().curl_easy_setopt)(h, option, value); }

// What one transfer collects, bounded by its limits.
struct Transfer {
    const HttpLimits* limits;
    HttpResponse* response;
    size_t header_bytes = 0, header_lines = 0;
    bool headers_too_large = false;
    bool interrupted = false;
    int socket_error = 0;  // errno of a socket that could not be made
};

bool token_char(unsigned char c) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    return c && std::strchr("!#$%&'*+-.^_`|~", c);
}

bool is_token(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!token_char(static_cast<unsigned char>(c))) return false;
    return true;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// One header line of a response at a time. A status line starts a new
// response (after a redirect or a 1xx), whose headers replace those kept.
// A line without a colon, or whose name is not a token (a folded
// continuation among them), adds nothing.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * count;
    std::string_view line(data, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        t->response->headers.clear();
        t->header_bytes = t->header_lines = 0;
        return len;
    }
    t->header_bytes += len;
    if (!line.empty()) t->header_lines++;
    if (t->header_bytes > t->limits->max_header_bytes || t->header_lines > t->limits->max_header_lines) {
        t->headers_too_large = true;
        return 0;  // stops the transfer
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return len;
    std::string_view name = line.substr(0, colon);
    if (!is_token(name)) return len;
    t->response->headers.push_back({std::string(name), std::string(trim_blanks(line.substr(colon + 1)))});
    return len;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * count;
    std::string& body = t->response->body;
    if (len > t->limits->max_body_bytes - body.size()) {
        t->response->body_too_large = true;
        return 0;  // stops the transfer
    }
    body.append(data, len);
    return len;
}

// Called by the library while it waits and as data moves; a signal wakes
// its wait, so Ctrl-C stops the transfer at once.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    if (!g_terminal_interrupt) return 0;
    static_cast<Transfer*>(user)->interrupted = true;
    return 1;
}

// The library's sockets are made close-on-exec, as every descriptor this
// process opens is: a program started later never holds a connection. Why
// one could not be made (no descriptor left) is kept for the error, which
// the library would give as a refused connection.
curl_socket_t open_socket(void* user, curlsocktype, struct curl_sockaddr* address) {
    curl_socket_t s = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (s == CURL_SOCKET_BAD) static_cast<Transfer*>(user)->socket_error = errno;
    return s;
}

// The one handle, made at the first request that could make it. Null, with
// the failure in [response], while the library cannot be opened, its
// global start fails or it makes no handle; only what succeeded is kept.
CURL* shared_handle(HttpResponse& response) {
    static bool started = false;
    static CURL* handle = nullptr;
    if (handle) return handle;
    SharedLibraryFailure why;
    if (!libcurl(&why)) {
        response.failure = why.cause == SharedLibraryFailure::NoMemory ? HttpFailure::NoMemory : HttpFailure::Other;
        response.reason = why.reason;
        return nullptr;
    }
    if (!started) {
        CURLcode code = curl().curl_global_init(CURL_GLOBAL_DEFAULT);
        if (code != CURLE_OK) {
            response.failure = code == CURLE_OUT_OF_MEMORY ? HttpFailure::NoMemory : HttpFailure::Other;
            response.reason = std::string("the HTTP library could not start: ") + curl().curl_easy_strerror(code);
            return nullptr;
        }
        started = true;
    }
    // The library makes no handle only when memory is short.
    handle = curl().curl_easy_init();
    if (!handle) response.failure = HttpFailure::NoMemory;
    return handle;
}

// The hosts reached without a proxy: those the environment names, and the
// loopback, which no proxy could reach for us.
std::string no_proxy_list() {
    std::string list = "localhost,127.0.0.1,::1";
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        const char* v = std::getenv(name);
        if (v && *v) return list + "," + v;
    }
    return list;
}

HttpFailure failure_of(CURLcode code, const Transfer& t) {
    if (t.interrupted) return HttpFailure::Interrupted;
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return HttpFailure::Resolve;
    case CURLE_COULDNT_CONNECT: return HttpFailure::Connect;
    case CURLE_OPERATION_TIMEDOUT: return HttpFailure::Timeout;
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR: return HttpFailure::CutShort;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return HttpFailure::BadResponse;
    case CURLE_URL_MALFORMAT: return HttpFailure::BadRequest;
    case CURLE_OUT_OF_MEMORY: return HttpFailure::NoMemory;
    case CURLE_WRITE_ERROR:
        if (t.headers_too_large || t.response->body_too_large) return HttpFailure::TooLarge;
        return HttpFailure::Other;
    default: return HttpFailure::Other;
    }
}

// Adds to the reason of a failed lookup or connection the cause the system
// gave, which the library's own words leave out.
void append_cause(HttpResponse& response, const Transfer& t) {
    std::string cause;
    if (response.failure == HttpFailure::Resolve) cause = name_lookup_cause();
    else if (response.failure == HttpFailure::Connect && t.socket_error)
        cause = std::string("no socket: ") + std::strerror(t.socket_error);
    if (!cause.empty()) response.reason += " (" + cause + ")";
}

// The header list we hand over: the caller's headers, then an empty value
// for each header the library would otherwise add itself.
struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() {
        if (list) curl().curl_slist_free_all(list);
    }
    bool add(const std::string& line) {
        curl_slist* next = curl().curl_slist_append(list, line.c_str());
        if (!next) return false;
        list = next;
        return true;
    }
};

// The headers that frame the body, which the transfer writes itself.
bool framing_header_q(std::string_view name) {
    return equal_ignoring_case(name, "Content-Length") || equal_ignoring_case(name, "Transfer-Encoding");
}

// The decimal value of a Content-Length, or -1 when it is not one.
int64_t content_length_of(std::string_view text) {
    text = trim_blanks(text);
    if (text.empty() || text.size() > 18) return -1;
    int64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

bool build_headers(const HttpRequest& request, HeaderList& out) {
    for (const HttpHeader& h : request.headers) {
        if (framing_header_q(h.name)) continue;
        // "Name;" is how an empty value is sent; "Name:" would remove it.
        if (!out.add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value)) return false;
    }
    for (const char* own : {"Accept", "Expect", "Content-Type"}) {
        bool given = false;
        for (const HttpHeader& h : request.headers) given = given || equal_ignoring_case(h.name, own);
        if (!given && !out.add(std::string(own) + ":")) return false;
    }
    return true;
}

bool request_ok(const HttpRequest& request) {
    if (!is_token(request.method)) return false;
    for (char c : request.url)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return false;
    size_t body_bytes = request.has_body ? request.body.size() : 0;
    for (const HttpHeader& h : request.headers)
        if (!http_header_name_ok(h.name) || !http_header_value_ok(h.value) || !http_framing_ok(h, body_bytes))
            return false;
    return true;
}

void set_method(CURL* h, const HttpRequest& request) {
    const std::string& m = request.method;
    if (m == "GET") {
        setopt(h, CURLOPT_HTTPGET, 1L);
        return;
    }
    if (m == "HEAD") {
        setopt(h, CURLOPT_NOBODY, 1L);
        return;
    }
    if (request.has_body || m == "POST") {
        // POSTFIELDS keeps a pointer: the request outlives the transfer.
        setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        setopt(h, CURLOPT_POSTFIELDS, request.has_body ? request.body.data() : "");
    }
    // A plain POST lets a 301, 302 or 303 turn it into a GET, as clients do;
    // any other method is kept as it is named, and with it its body (left
    // to itself the library would drop the body and keep the name).
    if (m != "POST") {
        setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
        if (request.has_body) setopt(h, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
    }
}

}  // namespace

bool http_header_name_ok(const std::string& name) { return is_token(name); }

bool http_header_value_ok(const std::string& value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

bool http_framing_ok(const HttpHeader& h, size_t body_bytes) {
    if (equal_ignoring_case(h.name, "Content-Length"))
        return content_length_of(h.value) == static_cast<int64_t>(body_bytes);
    if (equal_ignoring_case(h.name, "Transfer-Encoding")) return equal_ignoring_case(trim_blanks(h.value), "chunked");
    return true;
}

bool http_perform(const HttpRequest& request, HttpResponse& response, const HttpLimits& limits) {
    response = HttpResponse{};
    if (!request_ok(request)) {
        response.failure = HttpFailure::BadRequest;
        response.reason = "malformed request";
        return false;
    }
    CURL* h = shared_handle(response);
    if (!h) return false;
    HeaderList headers;
    if (!build_headers(request, headers)) {
        response.failure = HttpFailure::NoMemory;
        return false;
    }
    curl().curl_easy_reset(h);
    Transfer t{&limits, &response};
    char error_text[CURL_ERROR_SIZE] = {};
    std::string no_proxy = no_proxy_list();
    int64_t timeout_ms = limits.timeout_ms > 0 ? limits.timeout_ms : 1;
    setopt(h, CURLOPT_URL, request.url.c_str());
    setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    setopt(h, CURLOPT_MAXREDIRS, limits.max_redirects);
    setopt(h, CURLOPT_NOSIGNAL, 1L);
    setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    setopt(h, CURLOPT_OPENSOCKETDATA, &t);
    setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
    setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout_ms));
    // A stall: less than one byte a second for the time-out (whole seconds).
    setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>((timeout_ms + 999) / 1000));
    setopt(h, CURLOPT_ERRORBUFFER, error_text);
    setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    setopt(h, CURLOPT_HEADERDATA, &t);
    setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    setopt(h, CURLOPT_WRITEDATA, &t);
    setopt(h, CURLOPT_HTTPHEADER, headers.list);
    setopt(h, CURLOPT_NOPROGRESS, 0L);
    setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    setopt(h, CURLOPT_XFERINFODATA, &t);
    set_method(h, request);
    name_lookup_forget();
    CURLcode code = curl().curl_easy_perform(h);
    // The handle keeps no pointer into this call's buffers past it.
    setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    setopt(h, CURLOPT_HTTPHEADER, nullptr);
    if (code != CURLE_OK) {
        response.failure = failure_of(code, t);
        if (response.failure == HttpFailure::Interrupted)
            response.reason = "interrupted";
        else if (response.failure == HttpFailure::TooLarge)
            response.reason = response.body_too_large ? "response body too large" : "response headers too large";
        else
            response.reason = error_text[0] ? error_text : curl().curl_easy_strerror(code);
        append_cause(response, t);
        response.headers.clear();
        response.body.clear();
        return false;
    }
    long status = 0;
    (curl().curl_easy_getinfo)(h, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int32_t>(status);
    return true;
}

}  // namespace kel
