// Buffered standard input: one read(2) fills the buffer with whatever is
// available (a key, a pasted block, a pipe's chunk).
#include "runtime/platform/input.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "runtime/platform/terminal.h"
#include "runtime/platform/time.h"

namespace kel {

namespace {

int g_fd = STDIN_FILENO;
std::vector<uint8_t> g_buf;
size_t g_pos = 0;
bool g_ended = false;
int g_error = 0;  // errno of the failure that ended the input, 0 at its end

constexpr size_t kChunk = 4096;

size_t buffered() { return g_buf.size() - g_pos; }

// Waits at most [timeout_ms] (< 0: as long as it takes) for the descriptor
// to be readable. Returns 0 when it is (or when poll itself failed, which
// the read then meets), or one of the results of input_byte.
int poll_readable(int timeout_ms) {
    pollfd pfd{g_fd, POLLIN, 0};
    int r = ::poll(&pfd, 1, timeout_ms);
    if (r > 0) return 0;
    if (r == 0) return kInputTimeout;
    return errno == EINTR ? kInputInterrupted : 0;
}

// The milliseconds left until [deadline] (monotonic), -1 for none.
int ms_left(int64_t deadline) {
    return deadline < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, deadline - time_monotonic_ms()));
}

// One read into the emptied buffer: 0 when bytes came, else a result of
// input_byte. A read with a time-out waits first; one without blocks in
// read(2). A descriptor left non-blocking (by a program that shares the
// terminal, or a parent that set O_NONBLOCK on the pipe it handed over)
// answers EAGAIN while nothing is there: that is waited out as a blocking
// read would wait, within what is left of [timeout_ms]. Only the end of
// input or a failure that is no such pause ends the input.
int fill(int timeout_ms) {
    if (g_ended) return kInputEnd;
    int64_t deadline = timeout_ms < 0 ? -1 : time_monotonic_ms() + timeout_ms;
    if (timeout_ms >= 0) {
        if (int w = poll_readable(timeout_ms)) return w;
    }
    g_buf.resize(kChunk);
    g_pos = 0;
    for (;;) {
        ssize_t r = ::read(g_fd, g_buf.data(), kChunk);
        if (r > 0) {
            g_buf.resize(static_cast<size_t>(r));
            return 0;
        }
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd pfd{g_fd, POLLIN, 0};
            int p = ::poll(&pfd, 1, ms_left(deadline));
            if (p > 0) continue;
            if (p == 0 || errno == EINTR) {
                g_buf.clear();
                return p == 0 ? kInputTimeout : kInputInterrupted;
            }
            // poll's own failure (no memory) ends the input with its errno.
        }
        g_buf.clear();
        if (r < 0 && errno == EINTR) return kInputInterrupted;
        g_error = r < 0 ? errno : 0;
        g_ended = true;
        return kInputEnd;
    }
}

}  // namespace

int input_byte(int timeout_ms) {
    if (!buffered()) {
        if (int r = fill(timeout_ms)) return r;
    }
    return g_buf[g_pos++];
}

void input_unread(const uint8_t* bytes, size_t n) {
    g_buf.erase(g_buf.begin(), g_buf.begin() + static_cast<std::ptrdiff_t>(g_pos));
    g_buf.insert(g_buf.begin(), bytes, bytes + n);
    g_pos = 0;
}

size_t input_read(uint8_t* out, size_t n) {
    if (!n) return 0;
    // A read that Ctrl-C interrupted gives nothing: the evaluation then
    // halts. Any other signal (a resize, a continue) only woke the wait.
    while (!buffered()) {
        int r = fill(-1);
        if (r == 0) break;
        if (r != kInputInterrupted || g_terminal_interrupt) return 0;
    }
    size_t k = buffered() < n ? buffered() : n;
    std::memcpy(out, g_buf.data() + g_pos, k);
    g_pos += k;
    return k;
}

size_t input_read_ready(uint8_t* out, size_t n) {
    if (!n) return 0;
    if (!buffered() && fill(0) != 0) return 0;
    size_t k = buffered() < n ? buffered() : n;
    std::memcpy(out, g_buf.data() + g_pos, k);
    g_pos += k;
    return k;
}

bool input_wait(int timeout_ms) {
    if (buffered()) return true;
    if (g_ended) return false;
    return poll_readable(timeout_ms < 0 ? 0 : timeout_ms) == 0;
}

bool input_ended() { return g_ended; }

int input_failure() { return g_error; }

void input_set_fd(int fd) {
    g_fd = fd;
    g_buf.clear();
    g_pos = 0;
    g_ended = false;
    g_error = 0;
}

}  // namespace kel
