// Image cells: a face's image shown as half blocks, each cell two pixels
// high (upper pixel the background, lower the foreground), sampled from
// the image scaled to width x 2 height pixels.
#include <algorithm>

#include "gui/tui_face.h"
#include "gui/tui_widget.h"
#include "gui/tui_widgets.h"
#include "runtime/datatypes/image.h"

namespace kel {

namespace {

constexpr uint32_t kLowerHalfBlock = 0x2584;

// An ARGB pixel (alpha 255 opaque) as a cell colour word of the screen's
// colour level.
uint32_t pixel_color(uint32_t argb) {
    uint32_t r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    if (g_tui_screen.color_level == 4) return tui_true_color(r, g, b);
    return tui_rgb_to_xterm256(r | g << 8 | b << 16);
}

}  // namespace

void tui_build_image_cells(TuiWidget* w) {
    w->extra.clear();
    Cell image = tui_field(&w->face, "image");
    int width = static_cast<int>(w->right - w->left), height = static_cast<int>(w->bottom - w->top);
    if (!image.is(TYPE_IMAGE) || width <= 0 || height <= 0) return;
    const uint32_t* pixels = image_pixels(&image);
    int iw = static_cast<int>(image_width(&image)), ih = static_cast<int>(image_height(&image));
    if (!pixels || iw <= 0 || ih <= 0) return;
    // Nearest-neighbour scaling to width x 2 height pixels.
    auto sample = [&](int col, int row) {
        int sx = std::min(iw - 1, static_cast<int>(static_cast<int64_t>(col) * iw / width));
        int sy = std::min(ih - 1, static_cast<int>(static_cast<int64_t>(row) * ih / (2 * height)));
        return pixels[static_cast<size_t>(sy) * iw + sx];
    };
    w->extra.resize(static_cast<size_t>(width) * height);
    for (int i = 0; i < height; ++i) {
        for (int j = 0; j < width; ++j) {
            uint32_t upper = sample(j, 2 * i), lower = sample(j, 2 * i + 1);
            TuiCell& cell = w->extra[static_cast<size_t>(i) * width + j];
            if ((upper >> 24) == 0) {
                cell = TuiCell{' ', 0, 0, 0};
            } else {
                cell = TuiCell{kLowerHalfBlock, pixel_color(upper), pixel_color(lower), 0};
            }
        }
    }
}

}  // namespace kel
