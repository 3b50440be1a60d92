// The text-mode backend's input parser: the bytes a terminal sends (UTF-8
// characters, control characters, escape sequences, SGR mouse reports,
// cursor position reports) turned into key and mouse records.
//
// Bytes are appended to one buffer as they arrive; `tui_process_input`
// consumes it from the parse position. A character or sequence cut off at
// the end of the buffer is kept, moved to the front, and finished by the
// next poll, so a key split across two reads arrives once, complete. A lone
// Escape is the Escape key only when nothing else is buffered with it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/datatypes/event.h"

namespace kel {

// Key codes of named keys (a character key is its code point).
enum TuiKey : int32_t {
    TUI_KEY_UP = -20, TUI_KEY_DOWN = -21, TUI_KEY_RIGHT = -22, TUI_KEY_LEFT = -23,
    TUI_KEY_END = -24, TUI_KEY_HOME = -25, TUI_KEY_INSERT = -26, TUI_KEY_DELETE = -27,
    TUI_KEY_PAGE_UP = -28, TUI_KEY_PAGE_DOWN = -29, TUI_KEY_F1 = -31, TUI_KEY_F12 = -42,
};

// One parsed input item. A key carries its code in [code] (type 0); a mouse
// item carries its event type, the pointer's cell in the frame and, for the
// wheel, the amount (+1 up, -1 down).
struct TuiInputRecord {
    int32_t type = 0;
    int32_t code = 0;
    int32_t x = 0, y = 0;
    float amount = 0;
    uint32_t flags = 0;
};

using TuiInputSink = void (*)(const TuiInputRecord& record);

struct TuiInput {
    std::vector<uint8_t> buffer;   // received, not yet consumed
    size_t pos = 0;                // parse position (0-based)
    bool incomplete = false;       // the last item ran past the buffer's end
    int last_button_state = 1;     // 0 pressed, 1 released: tells a drag from a press
    TuiInputSink sink = nullptr;   // where records go
};

extern TuiInput g_tui_input;

// Appends received bytes to the buffer.
void tui_input_append(const uint8_t* bytes, size_t n);
// Consumes the buffer into records; true when everything was consumed
// (false leaves an unfinished item at the front for the next poll).
bool tui_process_input();
// Forgets what is buffered (a nested loop starting, a loop ending).
void tui_input_clear();

// The key code of the bytes of an escape sequence after its ESC (its final
// byte included); 0 for a sequence that is no key.
int32_t tui_key_of_sequence(const uint8_t* bytes, size_t n);

}  // namespace kel
