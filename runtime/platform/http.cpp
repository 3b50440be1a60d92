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
// undone by http_response within the body's limit.
#include "runtime/platform/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "runtime/platform/http_response.h"
#include "runtime/platform/name_lookup.h"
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

// Called by the library while it waits and as data moves; a signal wakes
// its wait, so Ctrl-C stops the transfer at once.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    if (!g_terminal_interrupt) return 0;
    static_cast<HttpTransfer*>(user)->interrupted = true;
    return 1;
}

// The library's sockets are made close-on-exec, as every descriptor this
// process opens is: a program started later never holds a connection. Why
// one could not be made (no descriptor left) is kept for the error, which
// the library would give as a refused connection.
curl_socket_t open_socket(void* user, curlsocktype, struct curl_sockaddr* address) {
    curl_socket_t s = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (s == CURL_SOCKET_BAD) static_cast<HttpTransfer*>(user)->socket_error = errno;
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

HttpFailure failure_of(CURLcode code, const HttpTransfer& t) {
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
std::string reason_of(HttpFailure failure, CURLcode code, const HttpTransfer& t, const char* error_text) {
    if (failure == HttpFailure::Interrupted) return "interrupted";
    if (failure == HttpFailure::TooLarge) {
        if (t.response->body_too_large)
            return "response body larger than the limit of " + std::to_string(t.limits->max_body_bytes) + " bytes";
        if (t.headers_too_large) return "response headers too large";
        return "response header line too long";
    }
    if (code == CURLE_WRITE_ERROR && t.bad_framing) return t.bad_framing;
    std::string reason = error_text[0] ? error_text : curl().curl_easy_strerror(code);
    // The cause the system gave, which the library's own words leave out.
    std::string cause;
    if (failure == HttpFailure::Resolve) cause = name_lookup_cause();
    else if (failure == HttpFailure::Connect && t.socket_error)
        cause = std::string("no socket: ") + std::strerror(t.socket_error);
    if (!cause.empty()) reason += " (" + cause + ")";
    return reason;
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
    return http_same_name(name, "Content-Length") || http_same_name(name, "Transfer-Encoding");
}

// The headers meant for the first request's origin alone: credentials, and
// the name of the host asked.
bool origin_header_q(std::string_view name) {
    return http_same_name(name, "Authorization") || http_same_name(name, "Cookie") ||
           http_same_name(name, "Host");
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
        for (const HttpHeader* h : sent) given = given || http_same_name(h->name, own);
        if (!given && !out.add(std::string(own) + ":")) return false;
    }
    return true;
}

bool request_ok(const HttpRequest& request) {
    if (!http_is_token(request.method)) return false;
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
        for (char& c : *parts[i]) c = http_lower(c);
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
bool perform(CURL* h, const HttpRequest& request, const Hop& hop, HttpTransfer& t) {
    HttpResponse& response = *t.response;
    response.status = 0;
    response.headers.clear();
    response.body.release();
    HeaderList headers;
    if (!build_headers(request, hop, headers)) return http_failed(response, HttpFailure::NoMemory, "");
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
    setopt(h, CURLOPT_OPENSOCKETDATA, &t);
    setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
    // The lookup and the connection together.
    setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout_ms));
    // A stall: less than one byte a second for the time-out (whole seconds).
    setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>((timeout_ms + 999) / 1000));
    // The body as it was sent: its codings are undone here, within bounds.
    setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    setopt(h, CURLOPT_ERRORBUFFER, error_text);
    setopt(h, CURLOPT_HEADERFUNCTION, http_on_header);
    setopt(h, CURLOPT_HEADERDATA, &t);
    setopt(h, CURLOPT_WRITEFUNCTION, http_on_body);
    setopt(h, CURLOPT_WRITEDATA, &t);
    setopt(h, CURLOPT_HTTPHEADER, headers.list);
    setopt(h, CURLOPT_NOPROGRESS, 0L);
    setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    setopt(h, CURLOPT_XFERINFODATA, &t);
    set_method(h, hop, request.body);
    name_lookup_forget();
    CURLcode code = curl().curl_easy_perform(h);
    // The handle keeps no pointer into this call's buffers past it.
    setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    setopt(h, CURLOPT_HTTPHEADER, nullptr);
    if (code != CURLE_OK) {
        long request_bytes = 0;
        (curl().curl_easy_getinfo)(h, CURLINFO_REQUEST_SIZE, &request_bytes);
        t.request_sent = request_bytes > 0;
        HttpFailure failure = failure_of(code, t);
        return http_failed(response, failure, reason_of(failure, code, t, error_text));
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
    if (!read_url(target, to, false)) return http_failed(response, HttpFailure::BadResponse, "malformed redirect");
    if (to.scheme != "http" && to.scheme != "https")
        return http_failed(response, HttpFailure::BadResponse, "redirect to a scheme other than http or https");
    hop.same_origin = first_read && to == first;
    hop.downgraded = hop.downgraded || (from.scheme == "https" && to.scheme == "http");
    // Credentials in the URL stay with the first request's origin too.
    if (!hop.same_origin && !read_url(target, to, true)) return http_failed(response, HttpFailure::NoMemory, "");
    hop.url = std::move(target);
    if (hop.method == "POST" && (status == 301 || status == 302 || status == 303)) {
        hop.method = "GET";
        hop.has_body = false;
    }
    return true;
}

}  // namespace

bool http_header_name_ok(const std::string& name) { return http_is_token(name); }

bool http_header_value_ok(const std::string& value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

bool http_framing_ok(const HttpHeader& h, size_t body_bytes) {
    if (http_same_name(h.name, "Content-Length"))
        return http_content_length(h.value) == static_cast<int64_t>(body_bytes);
    if (http_same_name(h.name, "Transfer-Encoding")) return http_same_name(http_trim_blanks(h.value), "chunked");
    return true;
}

bool http_perform(const HttpRequest& request, HttpResponse& response, const HttpLimits& limits) {
    response = HttpResponse{};
    if (!request_ok(request)) return http_failed(response, HttpFailure::BadRequest, "malformed request");
    CURL* h = shared_handle(response);
    if (!h) return false;
    Hop hop{request.url, request.method, request.has_body};
    for (long redirects = 0;; redirects++) {
        HttpTransfer t(&limits, &response);
        if (!perform(h, request, hop, t)) return false;
        std::string target;
        if (!redirect_target(h, response.status, target)) return http_undo_codings(t, response);
        if (redirects >= limits.max_redirects)
            return http_failed(response, HttpFailure::Other,
                               "more than " + std::to_string(limits.max_redirects) + " redirects");
        if (!follow(hop, request.url, std::move(target), response.status, response)) return false;
    }
}

}  // namespace kel
