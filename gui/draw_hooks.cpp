// The draw dialect plugged into the backend: a face's `draw` block on its
// widget's cells (errors printed, as a frame must go on), `draw-image`'s
// commands on an image (errors raised to the script), and a rich-text
// face's style block on its laid-out cell line.
#include "gui/backend_routines.h"
#include "gui/draw.h"
#include "gui/tui_render.h"
#include "gui/tui_widget.h"

namespace kel {

namespace {

void draw_on_widget(TuiWidget* widget, int x, int y, const TuiClip& clip, const Cell* commands) {
    Cell none{TYPE_NONE, 0, 0, 0};
    draw_into_image(widget, &none, commands, x, y, DrawClip{clip.left, clip.top, clip.right, clip.bottom}, true);
}

void draw_on_image(Cell* image, const Cell* commands) {
    draw_into_image(nullptr, image, commands, 0, 0, DrawClip{}, false);
}

void styles_on_line(TuiWidget* widget, const Cell* styles) {
    int32_t characters = 0;
    for (const TuiCell& c : widget->line) characters += !(c.style & TUI_WIDE_TAIL);
    DrawContext ctx;
    draw_begin_without_cells(&ctx);
    draw_rich_text_styles(&ctx, widget->line, styles, characters, true);
}

}  // namespace

void draw_install_hooks() {
    g_tui_draw_block = draw_on_widget;
    g_tui_draw_image = draw_on_image;
    g_tui_rich_text_styles = styles_on_line;
}

}  // namespace kel
