// Standard input through one buffer, shared by the key reader of the line
// editor, the line reader of piped input and `read-stdin`, so that no byte
// read ahead by one of them is lost to the others.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kel {

// Results of input_byte besides a byte value.
constexpr int kInputEnd = -1;          // end of input, or a read that failed (input_failure)
constexpr int kInputTimeout = -2;      // nothing arrived within the time given
constexpr int kInputInterrupted = -3;  // a signal came before any byte (Ctrl-C, a resize)

// The next byte. [timeout_ms] < 0 waits as long as it takes.
int input_byte(int timeout_ms = -1);

// Puts bytes back in front of what is buffered: the next reads give them
// first, in order.
void input_unread(const uint8_t* bytes, size_t n);

// Up to [n] bytes: what the buffer holds, else one read of the descriptor.
// Returns the number of bytes: 0 at the end of input, after a failure, or
// when Ctrl-C interrupted the wait (another signal's wakes are waited out).
size_t input_read(uint8_t* out, size_t n);

// What is buffered, else one read of the descriptor when it has bytes now;
// never waits. 0 when nothing is there (or at the end of input).
size_t input_read_ready(uint8_t* out, size_t n);

// Waits at most [timeout_ms] for bytes; true when some are there. A signal
// (a resize, Ctrl-C) ends the wait early.
bool input_wait(int timeout_ms);

// True once a read met the end of input or failed.
bool input_ended();
// The errno of the failure that ended the input; 0 while it goes on and
// when it ended at its end.
int input_failure();

// Points the reader at another descriptor and forgets what is buffered
// (tests).
void input_set_fd(int fd);

}  // namespace kel
