// Console output through write(2), as UTF-8.
#include "runtime/platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "runtime/core/error.h"
#include "runtime/core/output.h"
#include "runtime/core/unicode.h"
#include "runtime/platform/terminal.h"

namespace kel {

namespace {

int g_out_fd = 1;
// Whether the last byte written was a line feed (true before any output).
bool g_at_line_start = true;

// Room for one encoded code point beyond the flush threshold.
constexpr size_t kWorkBytes = 1024;
constexpr size_t kFlushAt = kWorkBytes - 4;

struct Utf8Writer {
    char buf[kWorkBytes];
    size_t n = 0;

    void flush() {
        console_write_raw(buf, n);
        n = 0;
    }
    void put(uint32_t cp) {
        if (n >= kFlushAt) flush();
        if ((cp >= 0xD800 && cp < 0xE000) || cp > 0x10FFFF) cp = 0xFFFD;
        n += unicode_put_utf8(cp, reinterpret_cast<uint8_t*>(buf + n));
    }
};

// The report being written (ConsoleReport): the status to end with, and
// whether standard output failed under it, so that the rest goes to
// standard error.
struct Report {
    bool on = false;
    bool failed = false;
    int status = 1;
};
Report g_report;

// Where the writers write: standard error for the rest of a report that
// standard output could not take.
int output_fd() { return g_report.failed ? 2 : g_out_fd; }

// A write that failed with [err]; see console.h. Ends the process, or
// returns when a report is being written: the writer goes on with
// standard error.
void output_failed(int err) {
    if (g_report.failed) _exit(g_report.status);  // standard error failed too
    if (err == EPIPE && !g_report.on) _exit(128 + SIGPIPE);
    if (err != EPIPE) {
        char msg[256];
        int n = std::snprintf(msg, sizeof msg, "*** Output Error: cannot write to standard output: %s\n",
                              std::strerror(err));
        (void)!::write(2, msg, static_cast<size_t>(n));
    }
    if (!g_report.on) _exit(1);
    g_report.failed = true;
}

// Writes a number's text and offers it to the listeners.
void print_number(const char* format, ...) __attribute__((format(printf, 1, 2)));
void print_number(const char* format, ...) {
    char text[64];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    uint32_t len = static_cast<uint32_t>(std::min<int>(n, sizeof text - 1));
    console_write_units(reinterpret_cast<const uint8_t*>(text), len, 1, false);
    output_listeners_call(text, len, 0);
}

}  // namespace

void console_output_init() {
    signal(SIGPIPE, SIG_IGN);
    // A standard descriptor closed at start would be the number the next
    // open() returns, and printing would then write into that file. Each is
    // held by /dev/null opened for reading, so a write to it still fails
    // (EBADF) and is reported as above.
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        int held = open("/dev/null", O_RDONLY);
        if (held >= 0 && held != fd) {
            dup2(held, fd);
            close(held);
        }
    }
}

void console_set_output_fd(int fd) { g_out_fd = fd; }
int console_output_fd() { return g_out_fd; }
bool console_output_at_line_start() { return g_at_line_start; }

void console_write_raw(const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    if (n) g_at_line_start = p[n - 1] == '\n';
    while (n > 0) {
        // While Ctrl-C asks for a halt, output is dropped: writing it to a
        // slow reader would keep the halt waiting.
        if (terminal_halt_due()) return;
        int fd = output_fd();
        ssize_t w = ::write(fd, p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<size_t>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A non-blocking descriptor (shared with a parent that set it so):
            // wait until it takes more.
            pollfd pfd{fd, POLLOUT, 0};
            if (::poll(&pfd, 1, -1) < 0 && errno != EINTR) output_failed(errno);
        } else {
            output_failed(w < 0 ? errno : EIO);
        }
    }
}

ConsoleReport::ConsoleReport(int status) : saved_on_(g_report.on), saved_status_(g_report.status) {
    g_report.on = true;
    g_report.status = status;
}

ConsoleReport::~ConsoleReport() {
    if (g_report.failed) _exit(g_report.status);
    g_report.on = saved_on_;
    g_report.status = saved_status_;
}

void console_write_units(const uint8_t* data, uint32_t bytes, uint32_t unit, bool line_end) {
    if (unit != 1 && unit != 2 && unit != 4) fatal_runtime_error(101);
    Utf8Writer out;
    uint32_t count = bytes / unit;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t cp;
        if (unit == 1) {
            cp = data[i];
        } else if (unit == 2) {
            cp = uint32_t(data[2 * i]) | uint32_t(data[2 * i + 1]) << 8;
            // A surrogate pair stored as two units still names one character.
            if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < count) {
                uint32_t low = uint32_t(data[2 * i + 2]) | uint32_t(data[2 * i + 3]) << 8;
                if (low >= 0xDC00 && low < 0xE000) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    i++;
                }
            }
        } else {
            std::memcpy(&cp, data + 4 * i, 4);
        }
        if (out.n >= kFlushAt) {
            out.flush();
            // Ctrl-C drops the rest unwritten, and so unconverted: a long
            // text would keep the halt waiting as long as it is.
            if (terminal_halt_due()) return;
        }
        out.put(cp);
    }
    if (line_end) out.put('\n');
    out.flush();
}

void console_write_latin1(const uint8_t* data, uint32_t bytes) { console_write_units(data, bytes, 1, false); }
void console_write_latin1_line(const uint8_t* data, uint32_t bytes) { console_write_units(data, bytes, 1, true); }
void console_write_utf16(const uint8_t* data, uint32_t bytes) { console_write_units(data, bytes, 2, false); }
void console_write_utf16_line(const uint8_t* data, uint32_t bytes) { console_write_units(data, bytes, 2, true); }
void console_write_ucs4(const uint8_t* data, uint32_t bytes) { console_write_units(data, bytes, 4, false); }
void console_write_ucs4_line(const uint8_t* data, uint32_t bytes) { console_write_units(data, bytes, 4, true); }

const char* console_print_cstring(const char* text) {
    size_t n = std::strlen(text);
    console_write_raw(text, n);
    output_listeners_call(text, static_cast<uint32_t>(n), 0);
    return text;
}

void console_print_int(int32_t n) { print_number("%d", n); }
void console_print_hex_byte(int32_t n) { print_number("%02X", static_cast<unsigned>(n)); }
void console_print_hex(uint32_t n) { print_number("%08X", n); }
void console_print_float(double f) { print_number("%.16g", f); }
void console_print_float32(float f) { print_number("%.7g", static_cast<double>(f)); }

}  // namespace kel
