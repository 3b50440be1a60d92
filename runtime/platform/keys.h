// Keys from a terminal: the bytes a terminal sends for a key (a character in
// UTF-8, a control character, an escape sequence) turned into one key code.
//
// A key code is the character's code point, or one of the negative codes
// below for keys without a character. Escape sequences of the common
// terminals are understood in their plain, application and modified forms
// (Ctrl-Right is Right); a sequence not understood is consumed whole and
// gives KEY_NONE. Return is a carriage return, a line feed, or the two
// together. A lone Escape is told from the start of a sequence by
// waiting briefly for what follows; Escape followed by a character (Alt and
// the key) gives that character. Invalid UTF-8 gives U+FFFD and loses no
// byte that could begin the next character.
#pragma once
#include <cstdint>
#include <functional>

namespace kel {

enum TerminalKey : int32_t {
    KEY_NONE = 0,
    KEY_RETURN = 13,
    KEY_UP = -20,
    KEY_DOWN = -21,
    KEY_RIGHT = -22,
    KEY_LEFT = -23,
    KEY_END = -24,
    KEY_HOME = -25,
    KEY_INSERT = -26,
    KEY_DELETE = -27,
    KEY_PAGE_UP = -28,
    KEY_PAGE_DOWN = -29,
    KEY_RESIZED = -30,       // the window changed size
    KEY_INTERRUPTED = -31,   // a SIGINT came from outside (keys do not raise it in raw mode)
    KEY_END_OF_INPUT = -32,  // the terminal is gone (hang-up, closed input)
};

// How long to wait for the rest of a sequence after its first byte.
constexpr int kKeySequenceWaitMs = 50;

// A source of bytes as input_byte gives them (a byte, or kInputEnd,
// kInputTimeout, kInputInterrupted), and the way back for a byte read too
// far.
struct KeySource {
    std::function<int(int timeout_ms)> next;
    std::function<void(uint8_t byte)> unread;
};

// Decodes the next key from [source].
int32_t keys_decode(const KeySource& source);

// The next key from standard input (input.h).
int32_t keys_read();

}  // namespace kel
