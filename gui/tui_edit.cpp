// The field and the area: text edited at a caret (see tui_edit.h).
//
// The caret's index is what an edit works on; its column and row are
// measured from the text as the drawer lays it out, so a character wider
// than one cell moves the caret by its width. An edit builds the new text
// and hands it to the face, whose handlers may give it other text: the
// caret then starts over at the text's end.
#include "gui/tui_edit.h"

#include <algorithm>
#include <vector>

#include "gui/tui_events.h"
#include "gui/tui_face.h"
#include "gui/tui_input.h"
#include "gui/tui_render.h"
#include "gui/tui_widget.h"
#include "gui/tui_widgets.h"
#include "runtime/core/gc.h"
#include "runtime/datatypes/event.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"

namespace kel {

namespace {

constexpr int32_t kCtrlB = 2, kCtrlF = 6, kBackspace = 8, kTab = 9, kLineFeed = 10, kReturn = 13, kRubout = 127;

int widget_width(const TuiWidget* w) { return static_cast<int>(w->right - w->left); }
int widget_height(const TuiWidget* w) { return static_cast<int>(w->bottom - w->top); }

std::vector<uint32_t> text_codes(const TuiWidget* w) {
    Cell text = tui_field(&w->face, "text");
    return text.is(TYPE_STRING) ? tui_codepoints(&text) : std::vector<uint32_t>{};
}

// The caret's index for a set-up: after the last character when the text
// changed, else where it was, within the text.
int32_t setup_index(const TuiWidget* w, uint32_t changes, size_t length) {
    int32_t n = static_cast<int32_t>(length);
    return (changes & TUI_CHANGED_TEXT) ? n : std::clamp(w->caret.index, 0, n);
}

// The face text; a face without text is given an empty string (quietly) at
// the first key, and its caret starts over.
Cell edit_text(TuiWidget* w) {
    Cell text = tui_field(&w->face, "text");
    if (text.is(TYPE_STRING)) return text;
    string_make(&text, 0);
    tui_set_field(&w->face, "text", text);
    w->caret = TuiCaret{};
    w->first_row = 0;
    return text;
}

// An edit reaches the face as a new text through its on-change* (its data,
// reactions and change mask follow), then the face gets `change`. The caret
// (and an area's scroll) stays where the edit put it unless a handler gave
// the face other text.
void edited(TuiWidget* w, const std::vector<uint32_t>& codes) {
    Cell text;
    GcRootCell keep(&text);
    string_make(&text, static_cast<uint32_t>(codes.size()));
    string_append_codepoints(&text, codes.data(), static_cast<uint32_t>(codes.size()));
    const TuiCaret caret = w->caret;
    const int32_t first_row = w->first_row;
    const uint32_t handle = w->handle;
    tui_set_face_field(&w->face, "text", text);
    if (tui_widget_of(handle) != w) return;
    Cell now = tui_field(&w->face, "text");
    bool kept = now.is(TYPE_STRING) && now.data2 == text.data2 && now.data1 == text.data1 &&
                series_length(&now) == static_cast<int32_t>(codes.size());
    if (kept) {
        w->caret = caret;
        w->first_row = first_row;
    } else {
        w->on_update(w, TUI_CHANGED_TEXT);
    }
    tui_widget_changed(w);
    tui_send_to_widget(w, EVT_CHANGE, 0, 0, 0);
}

}  // namespace

// ---- field: one line, no wider than the widget ---------------------------------

void tui_field_setup(TuiWidget* w, uint32_t changes) {
    std::vector<uint32_t> codes = text_codes(w);
    TuiCaret& c = w->caret;
    c = TuiCaret{setup_index(w, changes, codes.size()), 0, 0, 0};
    for (size_t i = 0; i < codes.size(); ++i) {
        int cw = tui_char_width(codes[i]);
        c.text_width += cw;
        if (static_cast<int32_t>(i) < c.index) c.column += cw;
    }
}

namespace {

void field_key(TuiWidget* w, int32_t key) {
    Cell text = edit_text(w);
    std::vector<uint32_t> codes = tui_codepoints(&text);
    TuiCaret& c = w->caret;
    c.index = std::clamp(c.index, 0, static_cast<int32_t>(codes.size()));
    auto at = codes.begin() + c.index;
    if (key == TUI_KEY_LEFT || key == kCtrlB) {
        if (c.index == 0) return;
        c.column -= tui_char_width(codes[static_cast<size_t>(--c.index)]);
    } else if (key == TUI_KEY_RIGHT || key == kCtrlF) {
        if (c.index >= static_cast<int32_t>(codes.size())) return;
        c.column += tui_char_width(codes[static_cast<size_t>(c.index++)]);
    } else if (key == kBackspace || key == kRubout) {
        if (c.index == 0) return;
        int cw = tui_char_width(*--at);
        codes.erase(at);
        --c.index;
        c.column -= cw;
        c.text_width -= cw;
        edited(w, codes);
        return;
    } else if (key >= 32) {
        int cw = tui_char_width(static_cast<uint32_t>(key));
        if (c.text_width + cw > widget_width(w)) return;
        codes.insert(at, static_cast<uint32_t>(key));
        ++c.index;
        c.column += cw;
        c.text_width += cw;
        edited(w, codes);
        return;
    } else {
        return;
    }
    tui_widget_changed(w);
}

// The caret goes to the character at the clicked column.
void field_click(TuiWidget* w, float x) {
    Cell text = tui_field(&w->face, "text");
    if (!text.is(TYPE_STRING)) return;
    std::vector<uint32_t> codes = tui_codepoints(&text);
    int column = 0, index = 0;
    for (uint32_t code : codes) {
        int cw = tui_char_width(code);
        if (column + cw > static_cast<int>(x)) break;
        column += cw;
        ++index;
    }
    w->caret.index = index;
    w->caret.column = column;
    tui_widget_changed(w);
}

}  // namespace

void tui_field_event(TuiWidget* w, int32_t type, float x, float, int32_t detail) {
    if (type == EVT_KEY) field_key(w, detail);
    else if (type == EVT_CLICK) field_click(w, x);
}

void tui_field_render(int x, int y, TuiWidget* w, uint32_t flags) {
    if (w->flags & TUI_W_PASSWORD) flags |= TUI_MASKED;
    tui_render_face(x, y, w, flags);
    if (w->flags & TUI_W_FOCUS) {
        g_tui_screen.caret_col = x + w->caret.column;
        g_tui_screen.caret_row = y;
    }
}

// ---- area: lines wrapped at the widget's width, scrolled by rows --------------

namespace {

// The caret's cell from its index in the laid-out text [at]; the first
// visible row then moves as little as it must to show the caret's row, and
// never leaves empty rows below the text while rows above are hidden.
void area_place(TuiWidget* w, const std::vector<TuiTextPos>& at) {
    TuiCaret& c = w->caret;
    c.row = at[static_cast<size_t>(c.index)].row;
    c.column = at[static_cast<size_t>(c.index)].column;
    int32_t height = std::max(1, widget_height(w));
    int32_t last_first = std::max(0, at.back().row - height + 1);
    w->first_row = std::clamp(w->first_row, c.row - height + 1, c.row);
    w->first_row = std::clamp(w->first_row, 0, last_first);
}

// The index whose position on [row] is the last at or before [column]: the
// row's first when the column lies before every character.
int32_t index_at(const std::vector<TuiTextPos>& at, int row, int column) {
    int32_t found = -1;
    for (size_t i = 0; i < at.size() && at[i].row <= row; ++i) {
        if (at[i].row == row && (found < 0 || at[i].column <= column)) found = static_cast<int32_t>(i);
    }
    return found < 0 ? static_cast<int32_t>(at.size()) - 1 : found;
}

// The caret's index after a key that moves it; its own index for any other key.
int32_t area_move(const std::vector<uint32_t>& codes, const std::vector<TuiTextPos>& at, int32_t from, int32_t key) {
    const int32_t n = static_cast<int32_t>(codes.size());
    const TuiTextPos p = at[static_cast<size_t>(from)];
    int32_t to = from;
    switch (key) {
    case TUI_KEY_LEFT: case kCtrlB: return std::max(from - 1, 0);
    case TUI_KEY_RIGHT: case kCtrlF: return std::min(from + 1, n);
    case TUI_KEY_UP: return p.row > 0 ? index_at(at, p.row - 1, p.column) : from;
    case TUI_KEY_DOWN: return p.row < at.back().row ? index_at(at, p.row + 1, p.column) : from;
    case TUI_KEY_HOME:
        while (to > 0 && codes[static_cast<size_t>(to - 1)] != '\n') --to;
        return to;
    case TUI_KEY_END:
        while (to < n && codes[static_cast<size_t>(to)] != '\n') ++to;
        return to;
    default: return from;
    }
}

// The text after an edit key at the caret, the caret moved with it; false
// for a key that edits nothing. Return and line feed insert a line feed;
// Tab, which reaches the area only when it is not the focus's way out,
// inserts a tab.
bool area_edit(std::vector<uint32_t>& codes, int32_t& index, int32_t key) {
    const auto at = codes.begin() + index;
    if (key == kBackspace || key == kRubout) {
        if (index == 0) return false;
        codes.erase(at - 1);
        --index;
    } else if (key == TUI_KEY_DELETE) {
        if (at == codes.end()) return false;
        codes.erase(at);
    } else if (key == kReturn || key == kLineFeed || key == kTab || key >= 32) {
        codes.insert(at, key == kReturn ? '\n' : static_cast<uint32_t>(key));
        ++index;
    } else {
        return false;
    }
    return true;
}

void area_key(TuiWidget* w, int32_t key) {
    Cell text = edit_text(w);
    std::vector<uint32_t> codes = tui_codepoints(&text);
    TuiCaret& c = w->caret;
    c.index = std::clamp(c.index, 0, static_cast<int32_t>(codes.size()));
    if (area_edit(codes, c.index, key)) {
        area_place(w, tui_text_layout(codes, widget_width(w)));
        edited(w, codes);
        return;
    }
    std::vector<TuiTextPos> at = tui_text_layout(codes, widget_width(w));
    int32_t to = area_move(codes, at, c.index, key);
    if (to == c.index) return;
    c.index = to;
    area_place(w, at);
    tui_widget_changed(w);
}

// The caret goes to the character at the clicked cell; below the text, to
// its end.
void area_click(TuiWidget* w, float x, float y) {
    std::vector<uint32_t> codes = text_codes(w);
    std::vector<TuiTextPos> at = tui_text_layout(codes, widget_width(w));
    int row = std::max(0, w->first_row + static_cast<int>(y));
    w->caret.index = row > at.back().row ? static_cast<int32_t>(codes.size()) : index_at(at, row, static_cast<int>(x));
    area_place(w, at);
    tui_widget_changed(w);
}

}  // namespace

void tui_area_setup(TuiWidget* w, uint32_t changes) {
    std::vector<uint32_t> codes = text_codes(w);
    w->caret.index = setup_index(w, changes, codes.size());
    area_place(w, tui_text_layout(codes, widget_width(w)));
}

void tui_area_event(TuiWidget* w, int32_t type, float x, float y, int32_t detail) {
    if (type == EVT_KEY) area_key(w, detail);
    else if (type == EVT_CLICK) area_click(w, x, y);
}

// The text is drawn from the first visible row, wrapped at the width, with
// no in-text escape codes: what is drawn is what the caret measures. Empty
// text leaves the generic renderer its hint.
void tui_area_render(int x, int y, TuiWidget* w, uint32_t flags) {
    Cell text = tui_field(&w->face, "text");
    bool shown = text.is(TYPE_STRING) && string_length(&text) > 0;
    tui_render_face(x, y, w, shown ? flags | TUI_TEXT_NO_FACE : flags);
    if (shown) {
        TuiTextOptions o = tui_face_text_options(w, flags & ~TUI_TEXT_ESCAPES);
        o.layout = TUI_WRAP;
        o.wrap_right = x + widget_width(w);
        tui_draw_text(tui_codepoints(&text), x, y - w->first_row, tui_clip_rect(x, y, w), o);
    }
    if (w->flags & TUI_W_FOCUS) {
        g_tui_screen.caret_col = x + w->caret.column;
        g_tui_screen.caret_row = y + w->caret.row - w->first_row;
    }
}

}  // namespace kel
