// The HTTP transport's bounds and header handling, against a one-shot
// loopback server that answers each connection with canned bytes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "runtime/loader/deflate.h"
#include "runtime/platform/http.h"

using namespace kel;

namespace {

// Listens on a free loopback port; each accepted connection reads the
// request head and gets [reply], then is closed.
class CannedServer {
public:
    explicit CannedServer(std::string reply) : reply_(std::move(reply)) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), len);
        listen(fd_, 4);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~CannedServer() {
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    int connections() const { return connections_; }

private:
    void serve() {
        for (;;) {
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            connections_++;
            std::string head;
            char buf[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = read(c, buf, sizeof buf);
                if (n <= 0) break;
                head.append(buf, static_cast<size_t>(n));
            }
            for (size_t off = 0; off < reply_.size();) {
                ssize_t n = write(c, reply_.data() + off, reply_.size() - off);
                if (n <= 0) break;
                off += static_cast<size_t>(n);
            }
            close(c);
        }
    }
    std::string reply_;
    int fd_ = -1, port_ = 0;
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// [data] packed by [pack] (a compressor of the DEFLATE codec).
std::string packed(int32_t (*pack)(uint8_t*, size_t*, const uint8_t*, size_t), const std::string& data) {
    std::string out(gzip_bound(data.size()), '\0');
    size_t size = out.size();
    pack(reinterpret_cast<uint8_t*>(out.data()), &size, reinterpret_cast<const uint8_t*>(data.data()), data.size());
    out.resize(size);
    return out;
}

// A response whose body is [body] sent in one chunk, with the transfer
// codings [codings] before "chunked".
std::string chunked_reply(const std::string& codings, const std::string& body) {
    char size[32];
    snprintf(size, sizeof size, "%zx", body.size());
    return "HTTP/1.1 200 OK\r\nTransfer-Encoding: " + codings + "chunked\r\nConnection: close\r\n\r\n" + size + "\r\n" +
           body + "\r\n0\r\n\r\n";
}

HttpResponse get(const std::string& url, const HttpLimits& limits = {}) {
    HttpRequest request{"GET", url, {}, false, {}};
    HttpResponse response;
    http_perform(request, response, limits);
    return response;
}

}  // namespace

TEST(HttpTransport, BodyIsBoundedByTheLimit) {
    CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n0123456789");
    HttpLimits limits;
    limits.max_body_bytes = 10;
    HttpResponse fits = get(server.url(), limits);
    EXPECT_EQ(fits.failure, HttpFailure::None);
    EXPECT_EQ(fits.body.view(), "0123456789");
    limits.max_body_bytes = 9;
    HttpResponse over = get(server.url(), limits);
    EXPECT_EQ(over.failure, HttpFailure::TooLarge);
    EXPECT_TRUE(over.body_too_large);
    EXPECT_TRUE(over.body.empty());
}

TEST(HttpTransport, HeaderLinesAreBounded) {
    std::string reply = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 5; i++) reply += "X-" + std::to_string(i) + ": v\r\n";
    reply += "Content-Length: 0\r\nConnection: close\r\n\r\n";
    CannedServer server(reply);
    HttpLimits limits;
    limits.max_header_lines = 7;
    EXPECT_EQ(get(server.url(), limits).failure, HttpFailure::None);
    limits.max_header_lines = 6;
    HttpResponse over = get(server.url(), limits);
    EXPECT_EQ(over.failure, HttpFailure::TooLarge);
    EXPECT_FALSE(over.body_too_large);
}

// Only the final response's headers are kept, split line by line: a folded
// continuation and a name that is not a token add nothing; blanks around a
// value are dropped. (A line without a colon fails the whole response.)
TEST(HttpTransport, HeadersOfTheFinalResponseLineByLine) {
    CannedServer server(
        "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
        "HTTP/1.1 200 OK\r\nX-A:1\r\nX-B: \t two words \r\n folded: x\r\nBad Name: z\r\n"
        "Content-Length: 2\r\nConnection: close\r\n\r\nok");
    HttpResponse r = get(server.url());
    ASSERT_EQ(r.failure, HttpFailure::None);
    EXPECT_EQ(r.status, 200);
    ASSERT_EQ(r.headers.size(), 4u);
    EXPECT_EQ(r.headers[0].name, "X-A");
    EXPECT_EQ(r.headers[0].value, "1");
    EXPECT_EQ(r.headers[1].name, "X-B");
    EXPECT_EQ(r.headers[1].value, "two words");
    EXPECT_EQ(r.headers[2].name, "Content-Length");
    EXPECT_EQ(r.body.view(), "ok");
}

// A request that could carry a line of its own, or whose framing headers
// disagree with its body, is refused before any connection is made.
TEST(HttpTransport, UnsafeRequestsNeverConnect) {
    CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    const HttpRequest bad[] = {
        {"GET", server.url(), {{"X-A", "a\r\nX-B: b"}}, false, {}},
        {"GET", server.url(), {{"X-A", std::string("a\0b", 3)}}, false, {}},
        {"GET", server.url(), {{"X A", "b"}}, false, {}},
        {"GET", server.url(), {{"", "b"}}, false, {}},
        {"GET / HTTP/1.1\r\nX:", server.url(), {}, false, {}},
        {"GET", server.url() + "a b", {}, false, {}},
        {"GET", server.url() + "a\nb", {}, false, {}},
        {"POST", server.url(), {{"Content-Length", "2"}}, true, "abc"},
        {"GET", server.url(), {{"content-length", "1"}}, false, {}},
        {"PUT", server.url(), {{"Transfer-Encoding", "gzip"}}, true, "abc"},
    };
    for (const HttpRequest& request : bad) {
        HttpResponse response;
        EXPECT_FALSE(http_perform(request, response));
        EXPECT_EQ(response.failure, HttpFailure::BadRequest);
    }
    EXPECT_EQ(server.connections(), 0);
}

// Only http and https are spoken, and a redirect may not leave them.
TEST(HttpTransport, OtherSchemesAreRefused) {
    CannedServer server("HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n\r\n");
    EXPECT_NE(get("file:///etc/passwd").failure, HttpFailure::None);
    HttpResponse r = get(server.url());
    EXPECT_NE(r.failure, HttpFailure::None);
    EXPECT_EQ(r.body.view().find("root:"), std::string::npos);
}

// A body's transfer codings are undone, the last applied first, each layer
// held to the body's limit: one a byte past it fails, naming the limit.
TEST(HttpTransport, TransferCodingsAreUndoneWithinTheLimit) {
    std::string text(1000, 'a');
    std::string gz = packed(gzip_compress, text), bad = gz;
    bad[bad.size() / 2] ^= 0x55;
    struct Case {
        const char* name;
        std::string reply;
        size_t limit;
        HttpFailure failure;
    } cases[] = {
        {"gzip", chunked_reply("gzip, ", gz), 1000, HttpFailure::None},
        {"gzip past the limit", chunked_reply("gzip, ", gz), 999, HttpFailure::TooLarge},
        {"gzip in gzip", chunked_reply("gzip, gzip, ", packed(gzip_compress, gz)), 1000, HttpFailure::None},
        {"gzip in gzip past the limit", chunked_reply("gzip, gzip, ", packed(gzip_compress, gz)), 999,
         HttpFailure::TooLarge},
        {"deflate, spelled otherwise", chunked_reply("Deflate ,", packed(zlib_compress, text)), 1000,
         HttpFailure::None},
        {"gzip alone", "HTTP/1.1 200 OK\r\nTransfer-Encoding: x-gzip\r\nConnection: close\r\n\r\n" + gz, 1000,
         HttpFailure::None},
        {"bad gzip", chunked_reply("gzip, ", bad), 1000, HttpFailure::BadResponse},
        {"unknown coding", chunked_reply("br, ", gz), 1000, HttpFailure::BadResponse},
    };
    for (const auto& c : cases) {
        CannedServer server(c.reply);
        HttpLimits limits;
        limits.max_body_bytes = c.limit;
        HttpResponse r = get(server.url(), limits);
        EXPECT_EQ(r.failure, c.failure) << c.name << ": " << r.reason;
        if (c.failure == HttpFailure::None) {
            EXPECT_EQ(r.body.view(), text) << c.name;
        }
        if (c.failure == HttpFailure::TooLarge) {
            EXPECT_TRUE(r.body_too_large) << c.name;
            EXPECT_NE(r.reason.find("999"), std::string::npos) << c.name << ": " << r.reason;
        }
    }
}

// RFC 9112 6.3: lengths that differ, or one that is no number, leave the
// body's end unknown and fail the response; the same length twice does not.
TEST(HttpTransport, ResponseLengthsMustAgree) {
    struct Case {
        const char* lengths;
        HttpFailure failure;
    } cases[] = {
        {"Content-Length: 2\r\nContent-Length: 2", HttpFailure::None},
        {"Content-Length: 2, 2", HttpFailure::None},
        {"Content-Length: 2\r\nContent-Length: 3", HttpFailure::BadResponse},
        {"Content-Length: 3\r\nContent-Length: 2", HttpFailure::BadResponse},
        {"Content-Length: 2, 3", HttpFailure::BadResponse},
        {"Content-Length: 2x", HttpFailure::BadResponse},
        {"Content-Length: ", HttpFailure::BadResponse},
    };
    for (const auto& c : cases) {
        CannedServer server(std::string("HTTP/1.1 200 OK\r\n") + c.lengths + "\r\nConnection: close\r\n\r\nokk");
        HttpResponse r = get(server.url());
        EXPECT_EQ(r.failure, c.failure) << c.lengths << ": " << r.reason;
        if (c.failure == HttpFailure::None) {
            EXPECT_EQ(r.body.view(), "ok") << c.lengths;
        }
    }
}

// A status or header line longer than the library takes is the response's
// fault, never the process's memory.
TEST(HttpTransport, LongLinesAreTooLarge) {
    std::string line(1 << 20, 'v');
    for (const std::string& reply : {"HTTP/1.1 200 OK\r\nX-Long: " + line + "\r\nContent-Length: 0\r\n\r\n",
                                     "HTTP/1.1 200 " + line + "\r\nContent-Length: 0\r\n\r\n"}) {
        CannedServer server(reply);
        HttpResponse r = get(server.url());
        EXPECT_EQ(r.failure, HttpFailure::TooLarge) << r.reason;
        EXPECT_FALSE(r.body_too_large);
    }
}
