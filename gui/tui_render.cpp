// The text drawer, the text measures and the generic renderer (see
// tui_render.h).
#include "gui/tui_render.h"

#include <algorithm>

#include "gui/tui_events.h"
#include "gui/tui_face.h"
#include "gui/tui_widget.h"
#include "runtime/core/unicode.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/string.h"

namespace kel {

void (*g_tui_draw_block)(TuiWidget*, int, int, const TuiClip&, const Cell*) = nullptr;
void (*g_tui_rich_text_styles)(TuiWidget*, const Cell*) = nullptr;

namespace {

// Bits that SGR 5 and SGR 8 set through kSgrStyle; draw_walk carries them into the cell style like
// the named style bits.
constexpr uint32_t kBlink = 0x1, kConceal = 0x200;
// The styles SGR 1-9 set and 21-29 clear; 6 sets nothing.
constexpr uint32_t kSgrStyle[10] = {0, TUI_BOLD, TUI_DIM, TUI_ITALIC, TUI_UNDERLINE, kBlink, 0,
                                    TUI_REVERSE, kConceal, TUI_STRIKE};

// Colours and styles that in-text SGR codes set, on top of the options'.
struct Pen {
    // A bg of 0 means the pen sets no background: draw_walk writes bg only when it is non-zero, so
    // the widget's fill shows through.
    uint32_t fg, bg, style = 0;
};

// The parameters of an SGR sequence applied to the pen.
void apply_sgr(const std::vector<int>& params, Pen& pen, const TuiTextOptions& options) {
    // Parameters apply left to right, so later ones win: "0;1" resets first and then sets bold,
    // while "1;0" ends with no style at all.
    for (size_t i = 0; i < params.size(); ++i) {
        int p = params[i];
        if (p == 0) {
            // A reset returns the foreground to the options' colour and clears the background and
            // every style bit.
            pen = Pen{options.fg, 0, 0};
        } else if (p >= 1 && p <= 9) {
            pen.style |= kSgrStyle[p];
        } else if (p >= 21 && p <= 29) {
            // Each code 21-29 clears the bit that the code 20 below it sets. For example, 23
            // clears kSgrStyle[3], which is TUI_ITALIC.
            pen.style &= ~kSgrStyle[p - 20];
        } else if ((p >= 30 && p <= 37) || p == 39) {
            // Codes 30-37 give indices 0-7, and 39 gives index 9. This is the same index layout as
            // the kBasicColors table that the frame writer uses.
            pen.fg = tui_basic_color(static_cast<uint32_t>(p - 30));
        } else if ((p >= 40 && p <= 47) || p == 49) {
            pen.bg = tui_basic_color(static_cast<uint32_t>(p - 40));
        } else if (p >= 90 && p <= 97) {
            // Bright codes 90-97 give indices 10-17, just after the default at 9.
            pen.fg = tui_basic_color(static_cast<uint32_t>(p - 80));
        } else if (p >= 100 && p <= 107) {
            pen.bg = tui_basic_color(static_cast<uint32_t>(p - 90));
        } else if ((p == 38 || p == 48) && i + 2 < params.size() && params[i + 1] == 5) {
            uint32_t color = tui_palette_color(static_cast<uint32_t>(params[i + 2]));
            (p == 38 ? pen.fg : pen.bg) = color;
            i += 2;
        }
    }
}

// Reads the control sequence that starts at text[i] (an ESC); gives the
// index of its last character. An "m" sequence is applied to the pen.
size_t read_sequence(const std::vector<uint32_t>& text, size_t i, Pen* pen, const TuiTextOptions* options) {
    // Only ESC "[" sequences are read. Any other ESC returns i, so the caller steps past the ESC
    // alone.
    if (i + 1 >= text.size() || text[i + 1] != '[') return i;
    // The list starts with one 0, so "ESC[m" reads as {0}, a reset, and an empty field such as the
    // middle of "1;;3" reads as 0.
    std::vector<int> params{0};
    size_t j = i + 2;
    for (; j < text.size(); ++j) {
        uint32_t c = text[j];
        if (c >= '0' && c <= '9') {
            // The cap of 100000 keeps a long run of digits from overflowing int.
            params.back() = std::min(params.back() * 10 + static_cast<int>(c - '0'), 100000);
        } else if (c == ';') {
            params.push_back(0);
        } else {
            // The first byte that is neither a digit nor ';' ends the sequence. Measuring passes
            // no pen, so it only skips sequences, and a final byte other than 'm' is skipped
            // without effect.
            if (c == 'm' && pen) apply_sgr(params, *pen, *options);
            return j;
        }
    }
    // A sequence cut off by the end of the text uses up the rest of the text.
    return j - 1;
}

// One character cell to write: code point, colours, style.
struct Glyph {
    uint32_t code, fg, bg, style;
};

// The walk shared by strings and cell lines: [next] gives the glyph at
// index i, or false at the end (and handles escape sequences itself).
template <typename Next>
void draw_walk(Next next, int x, int y, const TuiClip& clip, const TuiTextOptions& options) {
    TuiScreen& s = g_tui_screen;
    bool wrap = options.layout & TUI_WRAP;
    // tui_render_face sets wrap_right to the widget's right edge. Wrapping then follows the
    // widget's width even when a parent clips it narrower.
    int right = options.wrap_right >= 0 ? options.wrap_right : clip.right;
    int cx = x, cy = y;
    bool skip_line = false;
    Glyph g;
    for (size_t i = 0; next(i, g); ++i) {
        // A line feed returns to the starting column x, not to the clip's left edge, and it ends
        // any skipped row.
        if (g.code == '\n') {
            cx = x;
            ++cy;
            skip_line = false;
            continue;
        }
        // Rows only increase, so the first glyph below the clip ends the walk.
        if (cy >= clip.bottom) return;
        int w = tui_char_width(g.code);
        // The wrap needs cx > x, so a glyph wider than the room still goes on its row rather than
        // wrapping forever. For example, with right = x + 1, a two-cell glyph at x stays at x.
        if (wrap && cx + w > right && cx > x) {
            cx = x;
            ++cy;
            if (cy >= clip.bottom) return;
        }
        // Zero-width code points are dropped, and so is the rest of a row once a glyph ran past
        // the right edge without wrapping.
        if (skip_line || w == 0) continue;
        // Glyphs above or left of the clip are not written, but they still move cx, so visible
        // text keeps its columns.
        if (cy >= clip.top && cx >= clip.left) {
            // A two-cell glyph that straddles the right edge is not half-drawn.
            if (cx + w > clip.right) {
                // It does not fit: the rest of this line is not drawn.
                if (!wrap) skip_line = true;
                cx += w;
                continue;
            }
            // The fit test above gives cx + w <= clip.right.
            TuiCell& cell = s.cells[static_cast<size_t>(cy) * s.width + cx];
            cell.code = g.code;
            cell.fg = g.fg;
            if (g.bg) cell.bg = g.bg;
            // The text-only option bits are stripped here so they never reach a cell. The
            // remaining option flags, such as TUI_DIM for a hint, are added to every glyph.
            cell.style = (g.style | options.flags) & ~(TUI_TEXT_ESCAPES | TUI_TEXT_NO_FACE);
            if (w == 2) {
                // The second cell copies the colours, has code 0 and carries TUI_WIDE_TAIL. The
                // frame writer looks for this mark to send the pair as one character.
                TuiCell& tail = s.cells[static_cast<size_t>(cy) * s.width + cx + 1];
                tail = cell;
                tail.code = 0;
                tail.style |= TUI_WIDE_TAIL;
            }
        }
        cx += w;
    }
}

// The clip cut to the screen's cells.
TuiClip on_screen(TuiClip c) {
    c.left = std::max(c.left, 0);
    c.top = std::max(c.top, 0);
    c.right = std::min(c.right, g_tui_screen.width);
    c.bottom = std::min(c.bottom, g_tui_screen.height);
    return c;
}

// Where the text starts inside the widget for the para's alignment.
void place_text(const TuiWidget* w, const TuiExtent& e, uint32_t layout, int* x, int* y) {
    int width = static_cast<int>(w->right - w->left), height = static_cast<int>(w->bottom - w->top);
    // Suppose the widget is 10 cells wide and the text 4: centring adds 3, and right alignment
    // adds 6. Text wider than the widget gets a negative offset, and the clip trims it.
    if (layout & TUI_ALIGN_CENTER) *x += (width - e.width) / 2;
    else if (layout & TUI_ALIGN_RIGHT) *x += width - e.width;
    if (layout & TUI_ALIGN_MIDDLE) *y += (height - e.lines) / 2;
    else if (layout & TUI_ALIGN_BOTTOM) *y += height - e.lines;
}

// A face without a para object yields 0, which means top-left with no wrapping. The symbols are
// looked up once, on the first call.
uint32_t para_layout(const Cell* face) {
    static const uint32_t center = tui_symbol("center"), right = tui_symbol("right"),
                          middle = tui_symbol("middle"), bottom = tui_symbol("bottom");
    Cell para = tui_field(face, "para");
    if (!para.is(TYPE_OBJECT)) return 0;
    uint32_t layout = 0;
    Cell align = tui_field(&para, "align"), v_align = tui_field(&para, "v-align"), wrap = tui_field(&para, "wrap?");
    if (tui_word_is(&align, center)) layout |= TUI_ALIGN_CENTER;
    else if (tui_word_is(&align, right)) layout |= TUI_ALIGN_RIGHT;
    if (tui_word_is(&v_align, middle)) layout |= TUI_ALIGN_MIDDLE;
    else if (tui_word_is(&v_align, bottom)) layout |= TUI_ALIGN_BOTTOM;
    // Wrapping is on only when `wrap?` is a logic value that is true.
    if (wrap.is(TYPE_LOGIC) && wrap.data1) layout |= TUI_WRAP;
    return layout;
}

void render_tree(TuiWidget* w, int x, int y) {
    // A hidden widget hides its whole subtree.
    if (w->flags & TUI_W_HIDDEN) return;
    // A parent draws before its children, so the children paint over it. TUI_TEXT_ESCAPES makes
    // in-text SGR codes take effect.
    if (w->on_render) w->on_render(x, y, w, TUI_TEXT_ESCAPES);
    for (TuiWidget* c : w->children) {
        // A child's screen position is its parent's position plus the child's left and top.
        render_tree(c, x + static_cast<int>(c->left), y + static_cast<int>(c->top));
    }
}

}  // namespace

int tui_char_width(uint32_t code) { return unicode_char_width(code); }

namespace {

// The cells of the run, clipped to the line.
template <typename Apply>
void on_run(std::vector<TuiCell>& line, int start, int length, Apply apply) {
    // The end is clamped to the line, and a negative length counts as 0. The sum is taken in 64
    // bits so start + length cannot overflow. For example, start 3 and length 5 on a 6-cell line
    // touch cells 3 to 5.
    int end = std::min(static_cast<int64_t>(line.size()), static_cast<int64_t>(start) + std::max(length, 0));
    for (int i = std::max(start, 0); i < end; ++i) apply(line[static_cast<size_t>(i)]);
}

}  // namespace

void tui_line_color(std::vector<TuiCell>& line, int start, int length, uint32_t rgba, bool background) {
    // The colour is converted once for the whole run. An alpha of 255 maps to 0.
    uint32_t color = tui_rgb_to_xterm256(rgba);
    on_run(line, start, length, [&](TuiCell& c) { (background ? c.bg : c.fg) = color; });
}

void tui_line_style(std::vector<TuiCell>& line, int start, int length, uint32_t style) {
    // Style bits are only added, never cleared.
    on_run(line, start, length, [&](TuiCell& c) { c.style |= style; });
}

TuiExtent tui_text_extent(const std::vector<uint32_t>& text, int width) {
    TuiExtent e;
    // Empty text measures {0, 0}; any other text has at least one line.
    if (text.empty()) return e;
    int line = 0;
    e.lines = 1;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c == 27) {
            i = read_sequence(text, i, nullptr, nullptr);
            continue;
        }
        if (c == '\n') {
            ++e.lines;
            line = 0;
            continue;
        }
        int w = tui_char_width(c);
        // This is the same wrap rule as draw_walk. For example, "abcde" at width 4 gives 2 lines
        // and a width of 4. "ab\n" counts 2 lines because the line feed opens one.
        if (width > 0 && line + w > width && line > 0) {
            ++e.lines;
            line = 0;
        }
        line += w;
        e.width = std::max(e.width, line);
    }
    return e;
}

TuiExtent tui_text_extent(const Cell* string, int width) { return tui_text_extent(tui_codepoints(string), width); }

// The drawer's rule: a character wraps when it would pass the width and
// its row holds something already.
std::vector<TuiTextPos> tui_text_layout(const std::vector<uint32_t>& text, int width) {
    std::vector<TuiTextPos> at;
    at.reserve(text.size() + 1);
    TuiTextPos pen;
    for (uint32_t c : text) {
        if (c == '\n') {
            at.push_back(pen);
            pen = TuiTextPos{pen.row + 1, 0};
            continue;
        }
        int w = tui_char_width(c);
        if (pen.column + w > width && pen.column > 0) pen = TuiTextPos{pen.row + 1, 0};
        at.push_back(pen);
        pen.column += w;
    }
    // The final position is where a caret after the last character would stand.
    at.push_back(pen);
    return at;
}

void tui_draw_text(const std::vector<uint32_t>& text, int x, int y, const TuiClip& clip, const TuiTextOptions& options) {
    if (clip.empty()) return;
    // The pen starts with no background and no style, so the widget's fill shows behind the text.
    Pen pen{options.fg, 0};
    bool escapes = options.flags & TUI_TEXT_ESCAPES;
    size_t at = 0;
    auto next = [&](size_t, Glyph& g) {
        while (escapes && at < text.size() && text[at] == 27) at = read_sequence(text, at, &pen, &options) + 1;
        if (at >= text.size()) return false;
        g = Glyph{text[at++], pen.fg, pen.bg, pen.style};
        return true;
    };
    draw_walk(next, x, y, clip, options);
}

void tui_draw_cells(const std::vector<TuiCell>& line, int x, int y, const TuiClip& clip, const TuiTextOptions& options) {
    if (clip.empty()) return;
    auto next = [&](size_t i, Glyph& g) {
        if (i >= line.size()) return false;
        const TuiCell& c = line[i];
        // An empty cell is drawn as a space, so it still takes one column and overwrites what is
        // beneath.
        g = Glyph{c.code ? c.code : ' ', c.fg, c.bg, c.style};
        return true;
    };
    draw_walk(next, x, y, clip, options);
}

void tui_fill_rect(int left, int top, int width, int height, uint32_t bg) {
    TuiClip c = on_screen(TuiClip{left, top, left + width, top + height});
    TuiScreen& s = g_tui_screen;
    for (int row = c.top; row < c.bottom; ++row) {
        for (int col = c.left; col < c.right; ++col) {
            // The fill also resets the foreground and style of each cell it covers.
            s.cells[static_cast<size_t>(row) * s.width + col] = TuiCell{' ', bg, 0, 0};
        }
    }
}

TuiClip tui_clip_rect(int x, int y, const TuiWidget* w) {
    TuiClip c{x, y, x + static_cast<int>(w->right - w->left), y + static_cast<int>(w->bottom - w->top)};
    const TuiWidget* p = w->parent;
    // Only a parent that has its own parent trims the rectangle, and only that one ancestor
    // counts. px and py are the parent's screen origin. For example, a child at left 5 drawn at x
    // = 15 gives px = 10.
    if (p && p->parent) {
        int px = x - static_cast<int>(w->left), py = y - static_cast<int>(w->top);
        c.left = std::max(c.left, px);
        c.top = std::max(c.top, py);
        c.right = std::min(c.right, px + static_cast<int>(p->right - p->left));
        c.bottom = std::min(c.bottom, py + static_cast<int>(p->bottom - p->top));
    }
    return on_screen(c);
}

TuiTextOptions tui_face_text_options(const TuiWidget* w, uint32_t flags) {
    const Cell* face = &w->face;
    Cell color = tui_field(face, "color"), font = tui_field(face, "font");
    Cell font_color = tui_field(&font, "color");
    TuiTextOptions options;
    options.flags = flags;
    options.bg = tui_face_color(&color);
    options.fg = tui_face_color(&font_color);
    options.layout = para_layout(face);
    return options;
}

// The steps paint in order, each over the last: background, extra cells, ui string, face text,
// then the draw block.
void tui_render_face(int x, int y, TuiWidget* w, uint32_t flags) {
    const Cell* face = &w->face;
    TuiTextOptions options = tui_face_text_options(w, flags);
    TuiClip clip = tui_clip_rect(x, y, w);
    if (clip.empty()) return;
    int width = static_cast<int>(w->right - w->left);
    tui_fill_rect(clip.left, clip.top, clip.right - clip.left, clip.bottom - clip.top, options.bg);
    if (!w->extra.empty()) {
        TuiTextOptions cells = options;
        // Extra cells are drawn from the widget's top-left corner and always wrap at its right
        // edge, ignoring the para's alignment.
        cells.layout = TUI_WRAP;
        cells.wrap_right = x + width;
        tui_draw_cells(w->extra, x, y, clip, cells);
    }
    if (w->ui.is(TYPE_STRING)) tui_draw_text(tui_codepoints(&w->ui), x, y, clip, options);
    if (!(flags & TUI_TEXT_NO_FACE)) {
        static const uint32_t rich_text = tui_symbol("rich-text");
        Cell text = tui_field(face, "text");
        TuiTextOptions o = options;
        o.wrap_right = x + width;
        // A wrap width of 0 makes the extent measure lines without wrapping, which matches drawing
        // without TUI_WRAP.
        int wrap_width = (o.layout & TUI_WRAP) ? width : 0;
        if (text.is(TYPE_STRING) && w->face_type == rich_text) {
            std::vector<uint32_t> codes;
            // Rich text is measured by the codes of its cell line, so its styles take no room.
            for (const TuiCell& c : w->line) codes.push_back(c.code);
            TuiExtent e = tui_text_extent(codes, wrap_width);
            int tx = x, ty = y;
            place_text(w, e, o.layout, &tx, &ty);
            tui_draw_cells(w->line, tx, ty, clip, o);
        } else {
            // Missing or empty text falls back to the options block's hint, which is dimmed.
            if (!text.is(TYPE_STRING) || string_length(&text) == 0) {
                Cell options_block = tui_field(face, "options");
                text = tui_option(&options_block, "hint");
                o.flags |= TUI_DIM;
            }
            if (text.is(TYPE_STRING)) {
                std::vector<uint32_t> codes = tui_codepoints(&text);
                TuiExtent e = tui_text_extent(codes, wrap_width);
                int tx = x, ty = y;
                place_text(w, e, o.layout, &tx, &ty);
                tui_draw_text(codes, tx, ty, clip, o);
            }
        }
    }
    Cell draw = tui_field(face, "draw");
    // The draw block runs last, and only when the hook is set and the block has at least one
    // value.
    if (g_tui_draw_block && draw.is(TYPE_BLOCK) && block_length_from_head(&draw) > 0) {
        g_tui_draw_block(w, x, y, clip, &draw);
    }
}

void tui_render_window(TuiWidget* window) {
    // The window itself is not drawn. Its children's left and top are used directly as screen
    // cells.
    for (TuiWidget* c : window->children) render_tree(c, static_cast<int>(c->left), static_cast<int>(c->top));
}

}  // namespace kel
