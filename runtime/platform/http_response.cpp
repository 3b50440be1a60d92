// The response side of an HTTP request: header lines and body as the
// library hands them over, and the transfer codings undone by the
// runtime's own inflater.
#include "runtime/platform/http_response.h"

#include <cstring>
#include <new>

#include "runtime/loader/deflate.h"
#include "runtime/platform/terminal.h"

namespace kel {

namespace {

// The test for c keeps NUL out, because strchr would otherwise match the list's terminating NUL
// and count it as a token character.
bool token_char(unsigned char c) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    return c && std::strchr("!#$%&'*+-.^_`|~", c);
}

// Calls [f] with each item of the comma-separated list [text], its blanks
// trimmed, empty items skipped; stops at the first call that gives false.
template <class F> bool each_item(std::string_view text, F f) {
    // Trace of "gzip, ,chunked": the first pass takes "gzip", the second finds only blanks and
    // skips them, and the third has no comma, so it takes "chunked" and empties the text.
    while (!text.empty()) {
        size_t comma = text.find(',');
        std::string_view item = http_trim_blanks(text.substr(0, comma));
        if (!item.empty() && !f(item)) return false;
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    return true;
}

// Takes a Content-Length line's values into [t]; false (with the cause)
// when one is no number or differs from another the response stated: the
// body's end is then unknown, and such a response is an error.
bool take_length(HttpTransfer* t, std::string_view value) {
    // any stays false for a value of only blanks and commas, which is refused below like a
    // non-number. A value such as "5, 5" gives 5, and "5, 6" is refused.
    bool any = false;
    bool ok = each_item(value, [t, &any](std::string_view item) {
        any = true;
        int64_t n = http_content_length(item);
        if (n < 0) t->bad_framing = "malformed Content-Length";
        else if (t->length >= 0 && n != t->length) t->bad_framing = "two different Content-Length values";
        else t->length = n;
        return !t->bad_framing;
    });
    if (ok && !any) t->bad_framing = "malformed Content-Length";
    return ok && any;
}

void take_codings(HttpTransfer* t, std::string_view value) {
    each_item(value, [t](std::string_view item) {
        // Parameters after ';' are cut off, the rest is lowered, and it is trimmed again for the
        // blank before ';'. For example, "GZip ; q=1" is kept as "gzip".
        std::string coding(item.substr(0, item.find(';')));
        for (char& c : coding) c = http_lower(c);
        t->codings.push_back(std::string(http_trim_blanks(coding)));
        return true;
    });
}

using Inflate = int32_t (*)(uint8_t* out, size_t* size, const uint8_t* in, size_t length, size_t ceiling);

// The inflater of a transfer coding, or null for one we do not know.
Inflate inflater_of(const std::string& coding) {
    if (coding == "gzip" || coding == "x-gzip") return gzip_decompress_within;
    if (coding == "deflate") return zlib_decompress_within;
    return nullptr;
}

}  // namespace

// An empty text is not a token, so a header line starting with ':' is not taken as a name.
bool http_is_token(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!token_char(static_cast<unsigned char>(c))) return false;
    return true;
}

// This is ASCII only: upper and lower case letters lie 32 apart, and every other byte is left as
// it is.
char http_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool http_same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (http_lower(a[i]) != http_lower(b[i])) return false;
    return true;
}

std::string_view http_trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

int64_t http_content_length(std::string_view text) {
    text = http_trim_blanks(text);
    // Eighteen digits at most keeps n*10 within int64: the largest value is 10^18-1, well under
    // 9.2*10^18. Leading zeros are taken, and a sign is not.
    if (text.empty() || text.size() > 18) return -1;
    int64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

// The library calls this once per line: the status line, each header and the blank line that ends
// a block. The CR LF is stripped before looking at it.
size_t http_on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<HttpTransfer*>(user);
    size_t len = size * count;
    std::string_view line(data, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // Each status line (of a redirect or of a 1xx) starts afresh, so the headers, counts, length
    // and codings left are those of the last response. For "HTTP/1.1 100 Continue", the '1' after
    // the first space marks it informational.
    if (line.starts_with("HTTP/")) {
        t->response->headers.clear();
        t->header_bytes = t->header_lines = 0;
        size_t space = line.find(' ');
        t->informational = space != std::string_view::npos && space + 1 < line.size() && line[space + 1] == '1';
        t->length = -1;
        t->codings.clear();
        return len;
    }
    // Bytes are counted with their CR LF, and the blank line counts too. The status line counts
    // toward neither limit.
    t->header_bytes += len;
    if (line.empty()) t->head_ended = !t->informational;
    else t->header_lines++;
    if (t->header_bytes > t->limits->max_header_bytes || t->header_lines > t->limits->max_header_lines) {
        t->headers_too_large = true;
        // Any count other than len makes the library end the transfer with an error, and the
        // caller reads the cause from the flag set here.
        return 0;  // stops the transfer
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return len;
    std::string_view name = line.substr(0, colon), value = http_trim_blanks(line.substr(colon + 1));
    // A continuation line starting with a blank has no token name, so it is dropped while still
    // counted against the limits.
    if (!http_is_token(name)) return len;
    try {
        if (http_same_name(name, "Content-Length") && !take_length(t, value)) return 0;
        if (http_same_name(name, "Transfer-Encoding")) take_codings(t, value);
        t->response->headers.push_back({std::string(name), std::string(value)});
    } catch (const std::bad_alloc&) {
        t->no_memory = true;
        return 0;
    }
    return len;
}

// The body as the server framed it (chunks joined), grown in place.
size_t http_on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<HttpTransfer*>(user);
    size_t len = size * count;
    if (g_terminal_interrupt) {
        t->interrupted = true;
        return 0;
    }
    FileBytes& body = t->response->body;
    // The check is written as a subtraction because body.size() never exceeds the limit here, so
    // it cannot wrap, while size plus len could overflow when the limit is SIZE_MAX. For example,
    // with a limit of 10, a body of 8 and 3 more bytes, 3 > 2 stops the transfer.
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

// Headers and body are both dropped, so the caller never sees a partial response. The result is
// always false, for use as "return http_failed(...)".
bool http_failed(HttpResponse& response, HttpFailure failure, std::string reason) {
    response.failure = failure;
    response.reason = std::move(reason);
    response.headers.clear();
    response.body.release();
    return false;
}

bool http_undo_codings(const HttpTransfer& t, HttpResponse& response) {
    size_t limit = t.limits->max_body_bytes;
    // Codings are listed in the order they were applied, so walking them backwards undoes the last
    // one first. For example, "gzip, chunked" skips chunked, which the library undid, and then
    // inflates gzip.
    for (auto coding = t.codings.rbegin(); coding != t.codings.rend(); ++coding) {
        if (*coding == "chunked" || *coding == "identity") continue;
        Inflate inflate = inflater_of(*coding);
        // An unknown coding fails even on an empty body, since this check comes before the one for
        // an empty body.
        if (!inflate) return http_failed(response, HttpFailure::BadResponse, "unknown transfer coding " + *coding);
        // A HEAD's or a 204's: no body was sent.
        if (response.body.empty()) continue;
        FileBytes layer;
        size_t size = 0;
        // A null output makes this a counting pass: it reports the size needed, or
        // DEFLATE_TOO_SMALL with a size past the limit once the count passes it.
        int32_t r = inflate(nullptr, &size, response.body.data(), response.body.size(), limit);
        if (r == DEFLATE_TOO_SMALL && size <= limit) {
            try {
                layer.grow(size);
            } catch (const std::bad_alloc&) {
                return http_failed(response, HttpFailure::NoMemory, "");
            }
            // The second pass writes into a block of exactly the counted size. A result other than
            // DEFLATE_DONE falls through to the checks below.
            r = inflate(layer.data(), &size, response.body.data(), response.body.size(), limit);
            if (r == DEFLATE_DONE) layer.commit(size);
        }
        if (r == DEFLATE_TOO_SMALL) {
            response.body_too_large = true;
            return http_failed(response, HttpFailure::TooLarge,
                               "response body larger than the limit of " + std::to_string(limit) + " bytes");
        }
        if (r == DEFLATE_HALTED) return http_failed(response, HttpFailure::Interrupted, "interrupted");
        if (r != DEFLATE_DONE)
            return http_failed(response, HttpFailure::BadResponse, "bad " + *coding + " transfer coding");
        // The decoded layer becomes the body, so the next coding in the walk decodes it, held to
        // the same limit.
        response.body = std::move(layer);
    }
    return true;
}

}  // namespace kel
