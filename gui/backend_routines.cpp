// The routines of the text-mode backend object (see backend_routines.h).
#include "gui/backend_routines.h"

#include <algorithm>

#include "gui/draw.h"
#include "gui/tui_events.h"
#include "gui/tui_face.h"
#include "gui/tui_render.h"
#include "gui/tui_screen.h"
#include "gui/tui_terminal.h"
#include "gui/tui_widget.h"
#include "gui/tui_widgets.h"
#include "library/routines.h"
#include "runtime/boot/system_object.h"
#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/scalar_support.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/handle.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/eval/exits.h"

namespace kel {

void (*g_tui_draw_image)(Cell* image, const Cell* commands) = nullptr;

namespace {

[[noreturn]] void raise_type_of(const Cell* value) { raise_invalid_type(static_cast<uint32_t>(value->type())); }

const Cell* return_none() {
    Cell none{TYPE_NONE, 0, 0, 0};
    return routine_return(none);
}

const Cell* return_point(float x, float y) {
    Cell p{};
    point2d_make_at(&p, x, y);
    return routine_return(p);
}

TuiWidget* handle_widget(const Cell* handle) {
    if (!handle->is(TYPE_HANDLE) || handle->data1 != HANDLE_WINDOW) return nullptr;
    return tui_widget_of(handle->data2);
}

// The face's state block, or none!.
Cell face_state(const Cell* face) { return tui_field(face, "state"); }

// `system/view/auto-sync?` off while the backend re-runs a kind's set-up:
// what the set-up changes in the face is not shown again from inside.
struct AutoSyncOff {
    Cell view = tui_field(system_object(), "view");
    Cell saved = tui_field(&view, "auto-sync?");
    GcRootCell keep_view{&view}, keep_saved{&saved};
    AutoSyncOff() {
        Cell off{};
        logic_set(&off, false);
        tui_set_field(&view, "auto-sync?", off);
    }
    ~AutoSyncOff() { tui_set_field(&view, "auto-sync?", saved); }
};

// Applies the pending changes of a shown face and clears them.
void update_face(const Cell* face) {
    Cell state = face_state(face);
    if (!state.is(TYPE_BLOCK) || series_length(&state) < 2) return;
    TuiWidget* w = tui_face_widget(face);
    const Cell* mask = block_cell_at(&state, state.data1 + 1);
    uint32_t changes = mask->is(TYPE_INTEGER) ? static_cast<uint32_t>(integer_get(mask)) : 0;
    if (w) {
        GcRootCell keep(&state);
        AutoSyncOff sync;
        tui_update_widget(w, changes);
    }
    Cell zero{};
    integer_set_cell(&zero, 0);
    *block_cell_edit(&state, state.data1 + 1) = zero;
}

// Takes the face out of the users of its font or para (held before the
// users block's head, which stays at its tail).
void detach_from_users(const Cell* face, const char* field) {
    Cell part = tui_field(face, field);
    Cell users = tui_field(&part, "parent");
    if (!users.is(TYPE_BLOCK)) return;
    int32_t total = series_length_total(&users);
    for (int32_t i = 0; i < total; ++i) {
        const Cell* c = block_cell_at(&users, static_cast<uint32_t>(i));
        if (!c->is(TYPE_OBJECT) || c->data1 != face->data1) continue;
        block_remove_at(&users, i);
        if (static_cast<uint32_t>(i) < users.data1) {
            --users.data1;
            tui_set_field(&part, "parent", users);
        }
        return;
    }
}

// Frees the widgets of a face and of its pane, and empties their states;
// the handles of the windows freed go to [windows_gone].
void destroy_face(const Cell* face, std::vector<uint32_t>* windows_gone) {
    static const uint32_t window_type = tui_symbol("window");
    Cell pane = tui_field(face, "pane");
    if (pane.is(TYPE_BLOCK)) {
        int32_t n = series_length(&pane);
        for (int32_t i = 0; i < n; ++i) {
            Cell child = *block_cell_at(&pane, pane.data1 + static_cast<uint32_t>(i));
            if (child.is(TYPE_OBJECT)) destroy_face(&child, windows_gone);
        }
    }
    detach_from_users(face, "font");
    detach_from_users(face, "para");
    if (TuiWidget* w = tui_face_widget(face)) {
        if (w->face_type == window_type) windows_gone->push_back(w->handle);
        tui_free_widget(w);
    }
    if (face_state(face).is(TYPE_BLOCK)) tui_set_field(face, "state", Cell{TYPE_NONE, 0, 0, 0});
}

// The cell position of character [index] of [text] laid out [width]
// cells wide (0: no wrapping); [below] counts one row more.
void index_to_cell(const std::vector<uint32_t>& text, int width, int index, bool below, int* col, int* row) {
    *col = *row = 0;
    for (int i = 0; i < index && i < static_cast<int>(text.size()); ++i) {
        if (text[static_cast<size_t>(i)] == '\n') {
            *col = 0;
            ++*row;
            continue;
        }
        int cw = tui_char_width(text[static_cast<size_t>(i)]);
        if (width > 0 && *col + cw > width && *col > 0) {
            *col = 0;
            ++*row;
        }
        *col += cw;
    }
    if (below) ++*row;
}

// The index of the character at cell (col, row).
int cell_to_index(const std::vector<uint32_t>& text, int width, int col, int row) {
    int c = 0, r = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (r > row || (r == row && c >= col)) return static_cast<int>(i);
        if (text[i] == '\n') {
            if (r == row) return static_cast<int>(i);
            c = 0;
            ++r;
            continue;
        }
        int cw = tui_char_width(text[i]);
        if (width > 0 && c + cw > width && c > 0) {
            if (r == row) return static_cast<int>(i);
            c = 0;
            ++r;
        }
        c += cw;
    }
    return static_cast<int>(text.size());
}

}  // namespace

const Cell* lib_gui_init(Cell* const* args, uint32_t) {
    tui_symbols_init();
    tui_screen_init(integer_get(args[0]) == 4 ? 4 : 2);
    g_tui_render_window = tui_render_window;
    draw_install_hooks();
    return routine_return_unset();
}

const Cell* lib_gui_make_null_handle(Cell* const*, uint32_t) {
    Cell h{};
    handle_set_cell(&h, 0, HANDLE_NULL);
    return routine_return(h);
}

const Cell* lib_gui_get_screen_size(Cell* const*, uint32_t) {
    TuiTerminal& t = g_tui_terminal;
    platform_console_size(&t.width, &t.height);
    Cell p{};
    pair_make_at(&p, t.width, t.height);
    return routine_return(p);
}

const Cell* lib_gui_size_text(Cell* const* args, uint32_t) {
    const Cell* face = args[0];
    Cell text = *args[1];
    if (text.is(TYPE_NONE)) text = tui_field(face, "text");
    else if (!text.is(TYPE_STRING)) raise_type_of(&text);
    if (!text.is(TYPE_STRING)) return return_none();
    TuiExtent e = tui_text_extent(&text, 0);
    return return_point(static_cast<float>(e.width), static_cast<float>(e.lines));
}

// A text-list's first visible row follows a change of its data; then the
// face is updated as any other.
const Cell* lib_gui_update_facet(Cell* const* args, uint32_t) {
    static const uint32_t data = tui_symbol("data"), text_list = tui_symbol("text-list"),
                          drop_list = tui_symbol("drop-list"), drop_down = tui_symbol("drop-down");
    const Cell* owner = args[0];
    TuiWidget* w = tui_face_widget(owner);
    if (!w || !tui_word_is(args[1], data)) {
        update_face(owner);
        return routine_return_unset();
    }
    if (w->face_type == text_list) {
        Cell series = tui_field(owner, "data");
        int32_t length = series.is(TYPE_BLOCK) ? series_length(&series) : 0;
        int32_t index = args[5]->is(TYPE_INTEGER) ? integer_get(args[5]) : 0;
        // A change above the first visible row scrolls up to it; data that
        // shrank leaves the list filled, not scrolled past its end.
        int32_t height = static_cast<int32_t>(w->bottom - w->top);
        w->first_row = std::min({w->first_row, std::max(index, 0), std::max(length - height, 0)});
        Cell selected = tui_field(owner, "selected");
        if (selected.is(TYPE_INTEGER) && integer_get(&selected) > length) {
            Cell last{};
            if (length > 0) integer_set_cell(&last, length);
            else last = Cell{TYPE_NONE, 0, 0, 0};
            tui_set_field(owner, "selected", last);
        }
    } else if ((w->face_type == drop_list || w->face_type == drop_down) && args[6]->is(TYPE_NONE)) {
        return routine_return_unset();
    }
    update_face(owner);
    return routine_return_unset();
}

const Cell* lib_gui_update_font(Cell* const* args, uint32_t) {
    int32_t flags = integer_get(args[1]);
    if ((flags >= 0 && flags <= 3) || flags == 5) tui_set_field(args[0], "state", Cell{TYPE_NONE, 0, 0, 0});
    return routine_return_unset();
}

const Cell* lib_gui_update_para(Cell* const* args, uint32_t) {
    Cell state = face_state(args[0]);
    if (state.is(TYPE_BLOCK) && series_length(&state) >= 2) {
        Cell* mask = block_cell_edit(&state, state.data1 + 1);
        if (mask->is(TYPE_INTEGER)) integer_set_cell(mask, integer_get(mask) | static_cast<int32_t>(TUI_CHANGED_PARA));
    }
    return routine_return_unset();
}

const Cell* lib_gui_destroy_view(Cell* const* args, uint32_t) {
    std::vector<uint32_t> windows_gone;
    destroy_face(args[0], &windows_gone);
    // Closing a window ends the loops that wait for it, and closing the
    // last one ends them all; a face taken out of a pane, or another window
    // closed (one of view/no-wait), leaves the loops running.
    for (uint32_t handle : windows_gone) tui_window_closed(handle);
    if (!g_tui_loop.windows.empty()) tui_mark_redraw();
    return routine_return_unset();
}

const Cell* lib_gui_update_view(Cell* const* args, uint32_t) {
    static const uint32_t screen = tui_symbol("screen");
    Cell target = *args[0];
    GcRootCell keep(&target);
    if (target.is(TYPE_BLOCK)) {
        int32_t n = series_length(&target);
        for (int32_t i = 0; i < n; ++i) {
            const Cell* c = block_cell_at(&target, target.data1 + static_cast<uint32_t>(i));
            if (!c->is(TYPE_OBJECT)) raise_type_of(c);
        }
        for (int32_t i = 0; i < n && i < series_length(&target); ++i) {
            Cell face = *block_cell_at(&target, target.data1 + static_cast<uint32_t>(i));
            GcRootCell keep_face(&face);
            if (face.is(TYPE_OBJECT) && face_state(&face).is(TYPE_BLOCK)) update_face(&face);
        }
    } else {
        Cell type = tui_field(&target, "type");
        if (!tui_word_is(&type, screen)) update_face(&target);
    }
    return routine_return_unset();
}

const Cell* lib_gui_refresh_window(Cell* const* args, uint32_t) {
    if (handle_widget(args[0])) tui_mark_redraw();
    return routine_return_unset();
}

const Cell* lib_gui_redraw(Cell* const* args, uint32_t) {
    if (tui_face_widget(args[0])) tui_mark_redraw();
    return routine_return_unset();
}

const Cell* lib_gui_show_window(Cell* const* args, uint32_t) {
    TuiWidget* w = tui_window_of(handle_widget(args[0]));
    if (w) tui_show_window(w);
    return routine_return_unset();
}

const Cell* lib_gui_make_view(Cell* const* args, uint32_t) {
    Cell face = *args[0];
    GcRootCell keep(&face);
    TuiWidget* parent = handle_widget(args[1]);
    TuiWidget* w = tui_make_widget(&face, parent);
    Cell h{};
    handle_set_cell(&h, w ? w->handle : 0, w ? HANDLE_WINDOW : HANDLE_NULL);
    return routine_return(h);
}

const Cell* lib_gui_draw_image(Cell* const* args, uint32_t) {
    Cell* image = args[0];
    if (image_pixel_count(image) > 0 && g_tui_draw_image) g_tui_draw_image(image, args[1]);
    return routine_return_unset();
}

const Cell* lib_gui_do_events(Cell* const* args, uint32_t) {
    return routine_return_logic(tui_do_events_loop(args[0]->is(TYPE_LOGIC) && args[0]->data1));
}

// An actor's guard that landed Ctrl-C asks for the end: the loop ends
// halted, and the request stays up for the actors still to run in its
// frame, so that each is halted too.
const Cell* lib_gui_post_quit(Cell* const*, uint32_t) {
    if (exits_take_interrupt_landed()) tui_halt_loop(true);
    else tui_post_quit();
    return routine_return_unset();
}

// The window that the last loop ended by Ctrl-C waited for, while it is
// open; else none. Asking forgets it.
const Cell* lib_gui_halted_window(Cell* const*, uint32_t) {
    TuiWidget* w = tui_widget_of(tui_take_halted_window());
    if (!w || !w->window || !tui_widget_has_face(w)) return return_none();
    return routine_return(w->face);
}

// Ctrl-C that ended the last loop halts what ran the loop next, as it
// halts code anywhere else: it lands on the next catch that takes halts
// (the console's evaluation, a script's, an actor's guard).
const Cell* lib_gui_pass_halt(Cell* const*, uint32_t) {
    if (tui_take_loop_halted()) exits_halt_again();
    return routine_return_unset();
}

const Cell* lib_gui_text_box_metrics(Cell* const* args, uint32_t) {
    static const uint32_t rich_text = tui_symbol("rich-text");
    const Cell* face = args[0];
    Cell type = tui_field(face, "type");
    if (!tui_word_is(&type, rich_text)) error_raise(ErrCat::Script, "face-type", face);
    Cell text = tui_field(face, "text"), size = tui_field(face, "size");
    if (!text.is(TYPE_STRING)) return return_none();
    float width = 0, height = 0;
    tui_read_xy(&size, &width, &height);
    std::vector<uint32_t> codes = tui_codepoints(&text);
    int wrap = static_cast<int>(width);
    int32_t kind = integer_get(args[2]);
    const Cell* arg = args[1];
    switch (kind) {
    case 0:
    case 6: {
        int col, row;
        int index = arg->is(TYPE_INTEGER) ? integer_get(arg) : 0;
        index_to_cell(codes, wrap, index, kind == 6, &col, &row);
        return return_point(static_cast<float>(col), static_cast<float>(row));
    }
    case 1:
    case 5: {
        float x = 0, y = 0;
        tui_read_xy(arg, &x, &y);
        return routine_return_integer(cell_to_index(codes, wrap, static_cast<int>(x), static_cast<int>(y)));
    }
    case 2: {
        Cell f{};
        float_set_cell(&f, 1.0);
        return routine_return(f);
    }
    case 3: {
        TuiExtent e = tui_text_extent(codes, wrap);
        return return_point(static_cast<float>(e.width), static_cast<float>(e.lines));
    }
    default: return routine_return_integer(tui_text_extent(codes, wrap).lines);
    }
}

}  // namespace kel

namespace kel {

const Cell* lib_gui_face_handle_q(Cell* const* args, uint32_t) {
    TuiWidget* w = tui_face_widget(args[0]);
    if (!w) return return_none();
    Cell h{};
    handle_set_cell(&h, w->handle, HANDLE_WINDOW);
    return routine_return(h);
}

// A text-list's first visible row, the checked state of a check or radio,
// a field's caret as [index column text-width], an area's as [index column
// row] (the row counted from the text's first); none for other kinds.
const Cell* lib_gui_widget_data(Cell* const* args, uint32_t) {
    static const uint32_t text_list = tui_symbol("text-list"), check = tui_symbol("check"),
                          radio = tui_symbol("radio"), field = tui_symbol("field"), area = tui_symbol("area");
    TuiWidget* w = handle_widget(args[0]);
    if (!w) return return_none();
    if (w->face_type == text_list) return routine_return_integer(w->first_row);
    if (w->face_type == check || w->face_type == radio) return routine_return_logic(w->checked);
    if (w->face_type != field && w->face_type != area) return return_none();
    const TuiCaret& c = w->caret;
    Cell block{};
    block_make_at(&block, 3);
    GcRootCell keep(&block);
    for (int32_t v : {c.index, c.column, w->face_type == area ? c.row : c.text_width}) {
        Cell n{};
        integer_set_cell(&n, v);
        block_append_value(&block, &n);
    }
    return routine_return(block);
}

const Cell* lib_gui_set_widget_ui(Cell* const* args, uint32_t) {
    if (TuiWidget* w = handle_widget(args[0])) {
        w->ui = *args[1];
        if (tui_window_of(w) == tui_current_window()) tui_mark_redraw();
    }
    return routine_return_unset();
}

const Cell* lib_gui_has_focus_q(Cell* const* args, uint32_t) {
    return routine_return_logic(tui_has_focus(handle_widget(args[0])));
}

}  // namespace kel
