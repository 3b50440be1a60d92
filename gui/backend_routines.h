// The routines of the text-mode backend object (`system/view/platform`),
// bound in gui/backend.kel.
#pragma once
#include <cstdint>

#include "runtime/core/cell.h"

namespace kel {

const Cell* lib_gui_init(Cell* const* args, uint32_t count);
const Cell* lib_gui_make_null_handle(Cell* const* args, uint32_t count);
const Cell* lib_gui_get_screen_size(Cell* const* args, uint32_t count);
const Cell* lib_gui_size_text(Cell* const* args, uint32_t count);
const Cell* lib_gui_update_facet(Cell* const* args, uint32_t count);
const Cell* lib_gui_update_font(Cell* const* args, uint32_t count);
const Cell* lib_gui_update_para(Cell* const* args, uint32_t count);
const Cell* lib_gui_destroy_view(Cell* const* args, uint32_t count);
const Cell* lib_gui_update_view(Cell* const* args, uint32_t count);
const Cell* lib_gui_refresh_window(Cell* const* args, uint32_t count);
const Cell* lib_gui_redraw(Cell* const* args, uint32_t count);
const Cell* lib_gui_show_window(Cell* const* args, uint32_t count);
const Cell* lib_gui_make_view(Cell* const* args, uint32_t count);
const Cell* lib_gui_draw_image(Cell* const* args, uint32_t count);
const Cell* lib_gui_do_events(Cell* const* args, uint32_t count);
const Cell* lib_gui_post_quit(Cell* const* args, uint32_t count);
const Cell* lib_gui_halted_window(Cell* const* args, uint32_t count);
const Cell* lib_gui_pass_halt(Cell* const* args, uint32_t count);
const Cell* lib_gui_text_box_metrics(Cell* const* args, uint32_t count);
// For the widget helpers.
const Cell* lib_gui_face_handle_q(Cell* const* args, uint32_t count);
const Cell* lib_gui_widget_data(Cell* const* args, uint32_t count);
const Cell* lib_gui_set_widget_ui(Cell* const* args, uint32_t count);
const Cell* lib_gui_has_focus_q(Cell* const* args, uint32_t count);

// The draw dialect run into an image (set by the draw dialect; without it
// draw-image leaves the image as it is).
extern void (*g_tui_draw_image)(Cell* image, const Cell* commands);

}  // namespace kel
