// HTTP transfers through one libcurl handle, reused so that its connection
// cache keeps a server's connection open between requests.
//
// libcurl, and the thirty libraries it needs in turn, are opened on the first
// request (shared_library.h), so that a run that never speaks HTTP does not
// pay for relocating them at start; a request finds the library missing,
// or its start or its handle failed, says so, and the next one tries again.
//
// The library performs one request at a time: redirects are followed here,
// so that what each request of the chain carries is ours to decide, and a
// body comes as the server framed it, its transfer codings (but chunked)
// undone here by the runtime's own inflater within the body's limit.
#include "runtime/platform/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "runtime/loader/deflate.h"
#include "runtime/platform/shared_library.h"
#include "runtime/platform/terminal.h"

#define KEL_CURL_FUNCTIONS(X)                                                                          \
    X(curl_global_init) X(curl_easy_init) X(curl_easy_reset) X(curl_easy_setopt) X(curl_easy_perform) \
    X(curl_easy_getinfo) X(curl_easy_strerror) X(curl_slist_append) X(curl_slist_free_all) X(curl_url) \
    X(curl_url_set) X(curl_url_get) X(curl_url_cleanup) X(curl_free)

namespace kel {

namespace {

KEL_SHARED_LIBRARY(libcurl, KEL_CURL_LIBRARY, KEL_CURL_FUNCTIONS)

// The library's functions, once it is open. The names are parenthesised at
// each call: the library's header may define the variadic ones as macros.
const libcurl_functions& curl() { return *libcurl(); }

template <class T> void setopt(CURL* h, CURLoption option, T value) { (curl().curl_easy_setopt)(h, option, value); }

// What one request of a chain collects, bounded by its limits.
struct Transfer {
    Transfer(const HttpLimits* l, HttpResponse* r) : limits(l), response(r) {}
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

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Calls [f] with each item of the comma-separated list [text], its blanks
// trimmed, empty items skipped; stops at the first call that gives false.
template <class F> bool each_item(std::string_view text, F f) {
    while (!text.empty()) {
        size_t comma = text.find(',');
        std::string_view item = trim_blanks(text.substr(0, comma));
        if (!item.empty() && !f(item)) return false;
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    return true;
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

// Takes a Content-Length line's values into [t]; false (with the cause)
// when one is no number or differs from another the response stated: the
// body's end is then unknown, and such a response is an error.
bool take_length(Transfer* t, std::string_view value) {
    bool any = false;
    bool ok = each_item(value, [t, &any](std::string_view item) {
        any = true;
        int64_t n = content_length_of(item);
        if (n < 0) t->bad_framing = "malformed Content-Length";
        else if (t->length >= 0 && n != t->length) t->bad_framing = "two different Content-Length values";
        else t->length = n;
        return !t->bad_framing;
    });
    if (ok && !any) t->bad_framing = "malformed Content-Length";
    return ok && any;
}

void take_codings(Transfer* t, std::string_view value) {
    each_item(value, [t](std::string_view item) {
        std::string coding(item.substr(0, item.find(';')));
        for (char& c : coding) c = lower(c);
        t->codings.push_back(std::string(trim_blanks(coding)));
        return true;
    });
}

// One header line of a response at a time. A status line starts a new
// response (after a 1xx), whose headers replace those kept. A line without
// a colon, or whose name is not a token (a folded continuation among
// them), adds nothing.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * count;
    std::string_view line(data, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        t->response->headers.clear();
        t->header_bytes = t->header_lines = 0;
        size_t space = line.find(' ');
        t->informational = space != std::string_view::npos && space + 1 < line.size() && line[space + 1] == '1';
        t->length = -1;
        t->codings.clear();
        return len;
    }
    t->header_bytes += len;
    if (line.empty()) t->head_ended = !t->informational;
    else t->header_lines++;
    if (t->header_bytes > t->limits->max_header_bytes || t->header_lines > t->limits->max_header_lines) {
        t->headers_too_large = true;
        return 0;  // stops the transfer
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return len;
    std::string_view name = line.substr(0, colon), value = trim_blanks(line.substr(colon + 1));
    if (!is_token(name)) return len;
    try {
        if (equal_ignoring_case(name, "Content-Length") && !take_length(t, value)) return 0;
        if (equal_ignoring_case(name, "Transfer-Encoding")) take_codings(t, value);
        t->response->headers.push_back({std::string(name), std::string(value)});
    } catch (const std::bad_alloc&) {
        t->no_memory = true;
        return 0;
    }
    return len;
}

// The body as the server framed it (chunks joined), grown in place.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * count;
    if (g_terminal_interrupt) {
        t->interrupted = true;
        return 0;
    }
    FileBytes& body = t->response->body;
    if (len > t->limits->max_body_bytes - body.size()) {
        t->response->body_too_large = true;
        return 0;  // stops the transfer
    }
    try {
        std::memcpy(body.grow(len), data, len);
    } catch (const std::bad_alloc&) {
        t->no_memory = true;
        return 0;
    }
    body.commit(len);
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
// process opens is: a program started later never holds a connection.
curl_socket_t open_socket(void*, curlsocktype, struct curl_sockaddr* address) {
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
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

// Whether [host], as a URL names it, is a loopback address: any of
// 127.0.0.0/8, ::1, or an IPv4-mapped address in 127.0.0.0/8.
bool loopback_address(std::string host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    in_addr v4;
    in6_addr v6;
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    if (inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
}

// The hosts a request to [host] reaches without a proxy: every one when
// it is a loopback address, which no proxy could reach for us (the
// library matches addresses in its list only as they are spelled);
// otherwise localhost and its subdomains, then the user's no_proxy or
// NO_PROXY as the library reads it. The library takes "*" for every host
// only when it stands alone, so a list with an item "*" goes as that alone.
std::string no_proxy_list(const std::string& host) {
    if (loopback_address(host)) return "*";
    std::string list = "localhost";
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        const char* v = std::getenv(name);
        if (!v || !*v) continue;
        bool every = false;
        for (const char* p = v; *p;) {
            size_t n = std::strcspn(p, ", \t");
            every = every || (n == 1 && *p == '*');
            p += n + (p[n] != 0);
        }
        return every ? "*" : list + "," + v;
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
    // The library says so also of a status or header line longer than it
    // takes, which only a response's head it is reading can hold.
    case CURLE_OUT_OF_MEMORY: return t.request_sent && !t.head_ended ? HttpFailure::TooLarge : HttpFailure::NoMemory;
    case CURLE_WRITE_ERROR:
        if (t.no_memory) return HttpFailure::NoMemory;
        if (t.headers_too_large || t.response->body_too_large) return HttpFailure::TooLarge;
        if (t.bad_framing) return HttpFailure::BadResponse;
        return HttpFailure::Other;
    default: return HttpFailure::Other;
    }
}

// The text of a failure of the library's [code] that the transfer [t] ended.
std::string reason_of(HttpFailure failure, CURLcode code, const Transfer& t, const char* error_text) {
    if (failure == HttpFailure::Interrupted) return "interrupted";
    if (failure == HttpFailure::TooLarge) {
        if (t.response->body_too_large)
            return "response body larger than the limit of " + std::to_string(t.limits->max_body_bytes) + " bytes";
        if (t.headers_too_large) return "response headers too large";
        return "response header line too long";
    }
    if (code == CURLE_WRITE_ERROR && t.bad_framing) return t.bad_framing;
    return error_text[0] ? error_text : curl().curl_easy_strerror(code);
}

// Gives up the response with [failure]: nothing of it is kept.
bool failed(HttpResponse& response, HttpFailure failure, std::string reason) {
    response.failure = failure;
    response.reason = std::move(reason);
    response.headers.clear();
    response.body.release();
    return false;
}

// Where one request of a chain goes and what it carries.
struct Hop {
    std::string url;
    std::string method;
    bool has_body;
    // Whether it goes to the first request's scheme, host and port.
    bool same_origin = true;
    // Whether a redirect on the way went from https to http.
    bool downgraded = false;
};

// The header list we hand over: the caller's headers that go with [hop],
// then an empty value for each header the library would otherwise add
// itself.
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

// The headers meant for the first request's origin alone: credentials, and
// the name of the host asked.
bool origin_header_q(std::string_view name) {
    return equal_ignoring_case(name, "Authorization") || equal_ignoring_case(name, "Cookie") ||
           equal_ignoring_case(name, "Host");
}

bool build_headers(const HttpRequest& request, const Hop& hop, HeaderList& out) {
    std::vector<const HttpHeader*> sent;
    if (!hop.downgraded)
        for (const HttpHeader& h : request.headers)
            if (!framing_header_q(h.name) && (hop.same_origin || !origin_header_q(h.name))) sent.push_back(&h);
    for (const HttpHeader* h : sent) {
        // "Name;" is how an empty value is sent; "Name:" would remove it.
        if (!out.add(h->value.empty() ? h->name + ";" : h->name + ": " + h->value)) return false;
    }
    for (const char* own : {"Accept", "Expect", "Content-Type"}) {
        bool given = false;
        for (const HttpHeader* h : sent) given = given || equal_ignoring_case(h->name, own);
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

void set_method(CURL* h, const Hop& hop, const std::string& body) {
    const std::string& m = hop.method;
    if (m == "GET") {
        setopt(h, CURLOPT_HTTPGET, 1L);
        return;
    }
    if (m == "HEAD") {
        setopt(h, CURLOPT_NOBODY, 1L);
        return;
    }
    if (hop.has_body || m == "POST") {
        // POSTFIELDS keeps a pointer: the request outlives the transfer.
        setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.has_body ? body.size() : 0));
        setopt(h, CURLOPT_POSTFIELDS, hop.has_body ? body.data() : "");
    }
    // Any other method is named as it is, with its body.
    if (m != "POST") setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
}

// The scheme, host and port a URL names, as the library reads it (in
// lower case; the port the scheme's default when none is written).
struct Origin {
    std::string scheme, host, port;
    bool operator==(const Origin&) const = default;
};

// [url]'s origin, or false when the library cannot read it (or memory is
// short). With [without_user], [url] loses any user name and password it
// names.
bool read_url(std::string& url, Origin& origin, bool without_user) {
    CURLU* u = curl().curl_url();
    if (!u) return false;
    bool ok = curl().curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    std::string* parts[] = {&origin.scheme, &origin.host, &origin.port};
    CURLUPart names[] = {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT};
    for (int i = 0; ok && i < 3; i++) {
        char* part = nullptr;
        ok = curl().curl_url_get(u, names[i], &part, CURLU_DEFAULT_PORT) == CURLUE_OK;
        if (ok) *parts[i] = part;
        curl().curl_free(part);
        for (char& c : *parts[i]) c = lower(c);
    }
    if (ok && without_user) {
        char* bare = nullptr;
        ok = curl().curl_url_set(u, CURLUPART_USER, nullptr, 0) == CURLUE_OK &&
             curl().curl_url_set(u, CURLUPART_PASSWORD, nullptr, 0) == CURLUE_OK &&
             curl().curl_url_get(u, CURLUPART_URL, &bare, 0) == CURLUE_OK;
        if (ok) url = bare;
        curl().curl_free(bare);
    }
    curl().curl_url_cleanup(u);
    return ok;
}

// Performs the one request [hop] into [t]'s response; false with the
// failure set.
bool perform(CURL* h, const HttpRequest& request, const Hop& hop, Transfer& t) {
    HttpResponse& response = *t.response;
    response.status = 0;
    response.headers.clear();
    response.body.release();
    HeaderList headers;
    if (!build_headers(request, hop, headers)) return failed(response, HttpFailure::NoMemory, "");
    curl().curl_easy_reset(h);
    char error_text[CURL_ERROR_SIZE] = {};
    Origin origin;
    std::string url = hop.url;
    std::string no_proxy = no_proxy_list(read_url(url, origin, false) ? origin.host : "");
    int64_t timeout_ms = t.limits->timeout_ms > 0 ? t.limits->timeout_ms : 1;
    setopt(h, CURLOPT_URL, hop.url.c_str());
    setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    setopt(h, CURLOPT_NOSIGNAL, 1L);
    // A name lookup given up (Ctrl-C, the time-out) is not waited for: its
    // thread ends alone, when the lookup does.
    setopt(h, CURLOPT_QUICK_EXIT, 1L);
    setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
    // The lookup and the connection together.
    setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout_ms));
    // A stall: less than one byte a second for the time-out (whole seconds).
    setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>((timeout_ms + 999) / 1000));
    // The body as it was sent: its codings are undone here, within bounds.
    setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    setopt(h, CURLOPT_ERRORBUFFER, error_text);
    setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    setopt(h, CURLOPT_HEADERDATA, &t);
    setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    setopt(h, CURLOPT_WRITEDATA, &t);
    setopt(h, CURLOPT_HTTPHEADER, headers.list);
    setopt(h, CURLOPT_NOPROGRESS, 0L);
    setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    setopt(h, CURLOPT_XFERINFODATA, &t);
    set_method(h, hop, request.body);
    CURLcode code = curl().curl_easy_perform(h);
    // The handle keeps no pointer into this call's buffers past it.
    setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    setopt(h, CURLOPT_HTTPHEADER, nullptr);
    if (code != CURLE_OK) {
        long request_bytes = 0;
        (curl().curl_easy_getinfo)(h, CURLINFO_REQUEST_SIZE, &request_bytes);
        t.request_sent = request_bytes > 0;
        HttpFailure failure = failure_of(code, t);
        return failed(response, failure, reason_of(failure, code, t, error_text));
    }
    long status = 0;
    (curl().curl_easy_getinfo)(h, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int32_t>(status);
    return true;
}

// The URL a redirect of the response just received leads to, or false when
// the response is no redirect to follow.
bool redirect_target(CURL* h, int32_t status, std::string& target) {
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) return false;
    char* url = nullptr;
    (curl().curl_easy_getinfo)(h, CURLINFO_REDIRECT_URL, &url);
    if (!url) return false;
    target = url;
    return true;
}

// Makes [hop] the request that follows its redirect of [status] to
// [target]; false, with the failure set, when it leads where no request
// goes.
bool follow(Hop& hop, const std::string& first_url, std::string target, int32_t status, HttpResponse& response) {
    Origin first, from, to;
    std::string first_copy = first_url, from_copy = hop.url;
    bool first_read = read_url(first_copy, first, false);
    read_url(from_copy, from, false);
    if (!read_url(target, to, false)) return failed(response, HttpFailure::BadResponse, "malformed redirect");
    if (to.scheme != "http" && to.scheme != "https")
        return failed(response, HttpFailure::BadResponse, "redirect to a scheme other than http or https");
    hop.same_origin = first_read && to == first;
    hop.downgraded = hop.downgraded || (from.scheme == "https" && to.scheme == "http");
    // Credentials in the URL stay with the first request's origin too.
    if (!hop.same_origin && !read_url(target, to, true)) return failed(response, HttpFailure::NoMemory, "");
    hop.url = std::move(target);
    if (hop.method == "POST" && (status == 301 || status == 302 || status == 303)) {
        hop.method = "GET";
        hop.has_body = false;
    }
    return true;
}

using Inflate = int32_t (*)(uint8_t* out, size_t* size, const uint8_t* in, size_t length, size_t ceiling);

// The inflater of a transfer coding, or null for one we do not know.
Inflate inflater_of(const std::string& coding) {
    if (coding == "gzip" || coding == "x-gzip") return gzip_decompress_within;
    if (coding == "deflate") return zlib_decompress_within;
    return nullptr;
}

// Undoes the body's transfer codings, the last applied first (the library
// undid "chunked"), each layer held to the body's limit: its size is
// counted first, the count given up as soon as it passes the limit, and
// only a layer within it is stored, in a block of its exact size.
bool undo_codings(const Transfer& t, HttpResponse& response) {
    size_t limit = t.limits->max_body_bytes;
    for (auto coding = t.codings.rbegin(); coding != t.codings.rend(); ++coding) {
        if (*coding == "chunked" || *coding == "identity") continue;
        Inflate inflate = inflater_of(*coding);
        if (!inflate) return failed(response, HttpFailure::BadResponse, "unknown transfer coding " + *coding);
        // A HEAD's or a 204's: no body was sent.
        if (response.body.empty()) continue;
        FileBytes layer;
        size_t size = 0;
        int32_t r = inflate(nullptr, &size, response.body.data(), response.body.size(), limit);
        if (r == DEFLATE_TOO_SMALL && size <= limit) {
            try {
                layer.grow(size);
            } catch (const std::bad_alloc&) {
                return failed(response, HttpFailure::NoMemory, "");
            }
            r = inflate(layer.data(), &size, response.body.data(), response.body.size(), limit);
            if (r == DEFLATE_DONE) layer.commit(size);
        }
        if (r == DEFLATE_TOO_SMALL) {
            response.body_too_large = true;
            return failed(response, HttpFailure::TooLarge,
                          "response body larger than the limit of " + std::to_string(limit) + " bytes");
        }
        if (r == DEFLATE_HALTED) return failed(response, HttpFailure::Interrupted, "interrupted");
        if (r != DEFLATE_DONE) return failed(response, HttpFailure::BadResponse, "bad " + *coding + " transfer coding");
        response.body = std::move(layer);
    }
    return true;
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
    if (!request_ok(request)) return failed(response, HttpFailure::BadRequest, "malformed request");
    CURL* h = shared_handle(response);
    if (!h) return false;
    Hop hop{request.url, request.method, request.has_body};
    for (long redirects = 0;; redirects++) {
        Transfer t(&limits, &response);
        if (!perform(h, request, hop, t)) return false;
        std::string target;
        if (!redirect_target(h, response.status, target)) return undo_codings(t, response);
        if (redirects >= limits.max_redirects)
            return failed(response, HttpFailure::Other,
                          "more than " + std::to_string(limits.max_redirects) + " redirects");
        if (!follow(hop, request.url, std::move(target), response.status, response)) return false;
    }
}

}  // namespace kel
