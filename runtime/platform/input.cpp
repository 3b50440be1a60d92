// Buffered standard input: one read(2) fills the buffer with whatever is
// available (a key, a pasted block, a pipe's chunk).
#include "runtime/platform/input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace kel {

namespace {

int g_fd = STDIN_FILENO;
std::vector<uint8_t> g_buf;
size_t g_pos = 0;
bool g_ended = false;

constexpr size_t kChunk = 4096;

size_t buffered() { return g_buf.size() - g_pos; }

// Waits until the descriptor can be read. Returns 0 when it can, or one of
// the results of input_byte.
int wait_readable(int timeout_ms) {
    if (timeout_ms < 0) return 0;
    pollfd pfd{g_fd, POLLIN, 0};
    int r = ::poll(&pfd, 1, timeout_ms);
    if (r > 0) return 0;
    if (r == 0) return kInputTimeout;
    return errno == EINTR ? kInputInterrupted : 0;
}

// One read into the emptied buffer: 0 when bytes came, else a result of
// input_byte.
int fill(int timeout_ms) {
    if (g_ended) return kInputEnd;
    if (int w = wait_readable(timeout_ms)) return w;
    g_buf.resize(kChunk);
    g_pos = 0;
    ssize_t r = ::read(g_fd, g_buf.data(), kChunk);
    if (r > 0) {
        g_buf.resize(static_cast<size_t>(r));
        return 0;
    }
    g_buf.clear();
    if (r < 0 && errno == EINTR) return kInputInterrupted;
    g_ended = true;
    return kInputEnd;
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
    // An interrupted read gives nothing: Ctrl-C then halts the evaluation.
    if (!buffered() && fill(-1) != 0) return 0;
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
    return wait_readable(timeout_ms < 0 ? 0 : timeout_ms) == 0;
}

bool input_ended() { return g_ended; }

void input_set_fd(int fd) {
    g_fd = fd;
    g_buf.clear();
    g_pos = 0;
    g_ended = false;
}

}  // namespace kel
