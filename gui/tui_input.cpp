// The input parser: one pass over the buffer from the parse position,
// records handed to the sink as they are found.
#include "gui/tui_input.h"

#include <cstring>

#include "gui/tui_screen.h"
#include "runtime/core/unicode.h"

namespace kel {

TuiInput g_tui_input;

namespace {

constexpr uint8_t ESC = 27;

struct KeyEntry {
    const char* sequence;
    int32_t code;
};

// Escape sequences after ESC. Shift-Tab (code 10) is sent as Tab with shift.
constexpr KeyEntry kKeys[] = {
    {"[A", TUI_KEY_UP},        {"[B", TUI_KEY_DOWN},      {"[C", TUI_KEY_RIGHT},
    {"[D", TUI_KEY_LEFT},      {"[F", TUI_KEY_END},       {"[H", TUI_KEY_HOME},
    {"[3~", TUI_KEY_DELETE},   {"[5~", TUI_KEY_PAGE_UP},  {"[6~", TUI_KEY_PAGE_DOWN},
    {"OP", -31},  {"OQ", -32},  {"OR", -33},  {"OS", -34},
    {"[15~", -35}, {"[17~", -36}, {"[18~", -37}, {"[19~", -38},
    {"[20~", -39}, {"[21~", -40}, {"[23~", -41}, {"[24~", -42},
    {"[Z", 10},
};

constexpr int32_t kShiftTab = 10;

// The record of the item being parsed: handed to the sink once the parse
// position has moved past the item, so that a sink that runs a nested loop
// (which may empty the buffer) finds it consistent.
TuiInputRecord g_found;
bool g_have_found = false;

void emit(const TuiInputRecord& record) {
    g_found = record;
    g_have_found = true;
}

void emit_key(int32_t code) {
    if (code == 0) return;
    TuiInputRecord r;
    r.code = code;
    if (code == kShiftTab) {
        r.code = 9;
        r.flags = EVENT_SHIFT;
    } else if (code < 0) {
        r.flags = EVENT_SPECIAL_KEY;
    }
    emit(r);
}

// An SGR mouse report: [b] the button byte, [col] and [row] 1-based
// terminal cells, [released] for the final "m".
void emit_mouse(int32_t b, int32_t col, int32_t row, bool released) {
    TuiInputRecord r;
    int button = (b & 3) | ((b & 0x40) >> 4);
    r.flags = static_cast<uint32_t>((b >> 2) & 3) * EVENT_SHIFT;
    if (b & 16) r.flags |= EVENT_CONTROL;
    r.x = col - 1;
    r.y = row - g_tui_screen.frame_row - 1;
    int state = released ? 1 : 0;
    if (button <= 2) {
        if (state != g_tui_input.last_button_state) {
            g_tui_input.last_button_state = state;
            r.type = 2 * button + state + 1;
        } else {
            r.type = EVT_OVER;
            r.flags |= EVENT_DOWN;
        }
    } else if (button == 3) {
        r.type = EVT_OVER;
    } else {
        r.type = EVT_WHEEL;
        r.amount = button == 4 ? 1.0f : -1.0f;
    }
    emit(r);
}

// The parse of one item, from [p] (just past its first byte) within [end];
// sets incomplete when it runs past the end.
class Scanner {
public:
    Scanner(const uint8_t* p, const uint8_t* end) : p_(p), end_(end) {}
    const uint8_t* at() const { return p_; }
    bool incomplete() const { return incomplete_; }
    // The next byte, or -1 past the end.
    int next() {
        if (p_ >= end_) {
            incomplete_ = true;
            return -1;
        }
        return *p_++;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
    bool incomplete_ = false;
};

// A device control string or operating-system command: skipped to its
// string terminator (ESC "\"), or to BEL, which many programs end an OSC
// with.
void skip_string(Scanner& s) {
    for (;;) {
        int c = s.next();
        if (c < 0 || c == 7) return;
        if (c == ESC) {
            int d = s.next();
            if (d < 0 || d == '\\') return;
        }
    }
}

// A control sequence after ESC "[": parameters, then its final byte.
void control_sequence(Scanner& s, const uint8_t* start) {
    int32_t params[4] = {0, 0, 0, 0};
    int count = 0;
    int32_t value = 0;
    bool digits = false;
    for (;;) {
        const uint8_t* here = s.at();
        int c = s.next();
        if (c < 0) return;
        if (c == ESC) {  // abandoned: the ESC starts the next item
            s = Scanner(here, here);
            return;
        }
        if (c >= '0' && c <= '9') {
            if (value < 100000000) value = value * 10 + (c - '0');
            digits = true;
        } else if (c == ';') {
            if (count < 4) params[count++] = value;
            value = 0;
            digits = false;
        } else if (c >= 64 && c <= 126 && c != '[') {
            if ((digits || count > 0) && count < 4) params[count++] = value;
            if ((c == 'M' || c == 'm') && count == 3) {
                emit_mouse(params[0], params[1], params[2], c == 'm');
            } else if (c == 'R' && count == 2) {
                tui_set_frame_origin(params[0] - 1, params[1] - 1);
            } else if (c != 'M' && c != 'm' && c != 'R') {
                emit_key(tui_key_of_sequence(start, static_cast<size_t>(s.at() - start)));
            }
            return;
        }
        // "<" (an SGR mouse report) and intermediate bytes carry nothing more.
    }
}

// An escape sequence; [s] stands just past the ESC.
void escape_sequence(Scanner& s) {
    const uint8_t* start = s.at();
    int c = s.next();
    if (c < 0) return;
    if (c == ESC) {
        // The Escape key, and then what the second ESC starts: an answer
        // from the terminal or another key may follow the key at once.
        emit_key(ESC);
        s = Scanner(start, start);
    } else if (c == 'P' || c == ']') {
        skip_string(s);
    } else if (c == '[') {
        control_sequence(s, start);
    } else if (c == 'O') {
        // SS3: one more byte names the key (ESC O P is F1).
        if (s.next() >= 0) emit_key(tui_key_of_sequence(start, 2));
    }
    // ESC and any other byte is no key of the table: both are dropped, and
    // the byte after them is left for the next item.
}

// One character of UTF-8 from [s] (its lead byte [lead] already read).
void utf8_character(Scanner& s, const uint8_t* lead_at, const uint8_t* end) {
    uint32_t len = 0;
    int32_t cp = unicode_utf8_decode_checked(lead_at, static_cast<uint32_t>(end - lead_at), &len);
    if (cp == UTF8_SHORT) {
        while (s.next() >= 0) {
        }
        return;
    }
    if (cp == UTF8_INVALID) {
        emit_key(0xFFFD);  // the lead byte alone is dropped
        return;
    }
    for (uint32_t i = 1; i < len; ++i) s.next();
    emit_key(cp);
}

}  // namespace

int32_t tui_key_of_sequence(const uint8_t* bytes, size_t n) {
    for (const KeyEntry& k : kKeys) {
        if (std::strlen(k.sequence) == n && std::memcmp(k.sequence, bytes, n) == 0) return k.code;
    }
    return 0;
}

void tui_input_append(const uint8_t* bytes, size_t n) {
    g_tui_input.buffer.insert(g_tui_input.buffer.end(), bytes, bytes + n);
}

void tui_input_clear() {
    g_tui_input.buffer.clear();
    g_tui_input.pos = 0;
    g_tui_input.incomplete = false;
}

bool tui_process_input() {
    TuiInput& in = g_tui_input;
    in.incomplete = false;
    while (in.pos < in.buffer.size()) {
        const uint8_t* base = in.buffer.data();
        const uint8_t* end = base + in.buffer.size();
        const uint8_t* item = base + in.pos;
        uint8_t b = *item;
        Scanner s(item + 1, end);
        g_have_found = false;
        if (b == ESC && in.buffer.size() > 1) {
            escape_sequence(s);
        } else if (b < 32 || b == 127) {
            emit_key(b == 8 ? 127 : b == 10 ? 13 : b);
        } else {
            utf8_character(s, item, end);
        }
        if (s.incomplete()) {
            in.buffer.erase(in.buffer.begin(), in.buffer.begin() + static_cast<std::ptrdiff_t>(in.pos));
            in.pos = 0;
            in.incomplete = true;
            return false;
        }
        in.pos = static_cast<size_t>(s.at() - base);
        if (g_have_found && in.sink) {
            TuiInputRecord found = g_found;  // a nested parse reuses g_found
            in.sink(found);
        }
    }
    tui_input_clear();
    return true;
}

}  // namespace kel
