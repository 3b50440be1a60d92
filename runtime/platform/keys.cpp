// Key decoding: control characters, UTF-8 and the VT escape sequences.
#include "runtime/platform/keys.h"

#include "runtime/platform/input.h"
#include "runtime/platform/terminal.h"

namespace kel {

namespace {

constexpr int kEsc = 0x1B;
constexpr uint32_t kReplacement = 0xFFFD;

// The key of a byte result that is not a byte.
int32_t no_byte(int b) {
    if (b == kInputEnd) return KEY_END_OF_INPUT;
    if (b == kInputInterrupted) return g_terminal_resized ? KEY_RESIZED : KEY_INTERRUPTED;
    return KEY_NONE;
}

// The key of a sequence's final letter (CSI or SS3 form).
int32_t letter_key(int c) {
    switch (c) {
    case 'A': return KEY_UP;
    case 'B': return KEY_DOWN;
    case 'C': return KEY_RIGHT;
    case 'D': return KEY_LEFT;
    case 'H': return KEY_HOME;
    case 'F': return KEY_END;
    case 'M': return KEY_RETURN;  // keypad Enter in application mode
    default: return KEY_NONE;
    }
}

// The key of "CSI n ~".
int32_t tilde_key(int n) {
    switch (n) {
    case 1: case 7: return KEY_HOME;
    case 2: return KEY_INSERT;
    case 3: return KEY_DELETE;
    case 4: case 8: return KEY_END;
    case 5: return KEY_PAGE_UP;
    case 6: return KEY_PAGE_DOWN;
    default: return KEY_NONE;
    }
}

// After "ESC [": parameter bytes, intermediate bytes, one final byte.
int32_t control_sequence(const KeySource& s) {
    int first = -1;  // the first parameter, before any ";"
    bool in_first = true;
    for (;;) {
        int c = s.next(kKeySequenceWaitMs);
        if (c < 0) return KEY_NONE;  // cut short: dropped
        if (c >= '0' && c <= '9') {
            if (in_first) first = (first < 0 ? 0 : first) * 10 + (c - '0');
            if (first > 1000) first = 1000;
        } else if (c >= 0x20 && c <= 0x3F) {
            in_first = false;
        } else {
            if (c == '~') return tilde_key(first);
            // An answer to a cursor query that came after its wait: no key,
            // but the terminal does answer.
            if (c == 'R' && !in_first) terminal_cursor_answer_seen();
            return c >= 0x40 && c <= 0x7E ? letter_key(c) : KEY_NONE;
        }
    }
}

bool continuation(int b) { return b >= 0 && (b & 0xC0) == 0x80; }

// A character from its UTF-8 lead byte on.
int32_t utf8_char(int lead, const KeySource& s) {
    int more = lead >= 0xF0 && lead <= 0xF4 ? 3 : lead >= 0xE0 && lead <= 0xEF ? 2 : lead >= 0xC2 && lead <= 0xDF ? 1 : -1;
    if (more < 0) return kReplacement;
    uint32_t cp = static_cast<uint32_t>(lead) & (0x3Fu >> more);
    for (int i = 0; i < more; i++) {
        int b = s.next(kKeySequenceWaitMs);
        if (!continuation(b)) {
            if (b >= 0) s.unread(static_cast<uint8_t>(b));
            return kReplacement;
        }
        cp = (cp << 6) | (static_cast<uint32_t>(b) & 0x3F);
    }
    static const uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return kReplacement;
    return static_cast<int32_t>(cp);
}

int32_t after_escape(const KeySource& s) {
    int c = s.next(kKeySequenceWaitMs);
    if (c < 0) return kEsc;  // Escape alone (what ended the wait is read next)
    if (c == '[') return control_sequence(s);
    if (c == 'O') {
        int d = s.next(kKeySequenceWaitMs);
        return d < 0 ? KEY_NONE : letter_key(d);
    }
    if (c == kEsc) {
        // Escape pressed twice: two keys.
        s.unread(static_cast<uint8_t>(c));
        return kEsc;
    }
    // Alt and a key: the key.
    return c < 0x80 ? c : utf8_char(c, s);
}

}  // namespace

int32_t keys_decode(const KeySource& source) {
    int b = source.next(-1);
    if (b < 0) return no_byte(b);
    if (b == kEsc) return after_escape(source);
    // Return: keys typed ahead while code ran reach the editor with their
    // carriage return turned into a line feed by the terminal's own mode,
    // and pasted text may end its lines with both.
    if (b == '\n') return KEY_RETURN;
    if (b == '\r') {
        int c = source.next(0);
        if (c >= 0 && c != '\n') source.unread(static_cast<uint8_t>(c));
        return KEY_RETURN;
    }
    if (b < 0x80) return b;
    return utf8_char(b, source);
}

int32_t keys_read() {
    static const KeySource stdin_source{
        [](int timeout_ms) { return input_byte(timeout_ms); },
        [](uint8_t byte) { input_unread(&byte, 1); },
    };
    return keys_decode(stdin_source);
}

}  // namespace kel
