// GIF through giflib: the first frame, with its transparent colour.
// The library is opened on first use (shared_library.h); without it every
// call fails.
//
// Reading walks the records up to the first image (never the whole file, so
// a file of many frames costs no more than its first) and lays the frame on
// a canvas of the logical screen's size; what the frame does not cover is
// transparent. Colour indexes outside the colour map read as its entry 0.
// Writing keeps the colours exactly when the image has at most 256 (one of
// them the transparent colour, for every pixel with alpha below 128); other
// images are reduced to a fixed palette of 6 x 7 x 6 levels.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "runtime/platform/image_codec.h"
#include "runtime/platform/shared_library.h"
#include "runtime/platform/terminal.h"

// This X-macro lists the giflib entry points that KEL_SHARED_LIBRARY is given below. Every giflib
// call in this file goes through libgif() to one of them.
#define KEL_GIF_FUNCTIONS(X) \
    X(DGifCloseFile) X(DGifExtensionToGCB) X(DGifGetExtension) X(DGifGetExtensionNext) \
    X(DGifGetImageDesc) X(DGifGetLine) X(DGifGetRecordType) X(DGifOpen) X(EGifCloseFile) \
    X(EGifGCBToExtension) X(EGifOpen) X(EGifPutExtension) X(EGifPutImageDesc) X(EGifPutLine) \
    X(EGifPutScreenDesc) X(EGifSetGifVersion) X(GifFreeMapObject) X(GifMakeMapObject)

namespace kel {

namespace {

// This defines libgif(). Each public function here checks that it is non-null before making any
// call through it.
KEL_SHARED_LIBRARY(libgif, KEL_GIF_LIBRARY, KEL_GIF_FUNCTIONS)

struct MemReader {
    // Holds the bytes being read and the position read_mem has reached in them.
    const uint8_t* data;
    size_t n, pos;
};

// This is the input callback given to DGifOpen. It copies at most count bytes and fewer near the
// end; a negative count copies none. For example, with n 10, pos 8 and count 5 it copies 2 bytes,
// and that short return marks the end of the data.
int read_mem(GifFileType* gif, GifByteType* out, int count) {
    auto* r = static_cast<MemReader*>(gif->UserData);
    size_t k = std::min(size_t(count < 0 ? 0 : count), r->n - r->pos);
    if (k) std::memcpy(out, r->data + r->pos, k);
    r->pos += k;
    return int(k);
}

// This is the output callback given to EGifOpen. It appends to the vector held in UserData and
// always reports all count bytes as written.
int write_mem(GifFileType* gif, const GifByteType* data, int count) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + count);
    return count;
}

// Closes the decoder on every return path of gif_probe and gif_decode, and skips a null handle.
// The encoder is closed explicitly in gif_encode instead.
struct GifCloser {
    GifFileType* gif;
    ~GifCloser() {
        int err;
        if (gif) libgif()->DGifCloseFile(gif, &err);
    }
};

// Reads up to the first image descriptor; the transparent index (or -1) of
// the graphic control block before it.
bool seek_first_image(GifFileType* gif, int* transparent) {
    *transparent = -1;
    // The loop ends only at an image descriptor (true when it reads), at a library error, or at
    // any record that is not an extension.
    for (;;) {
        GifRecordType type;
        if (libgif()->DGifGetRecordType(gif, &type) == GIF_ERROR) return false;
        if (type == IMAGE_DESC_RECORD_TYPE) return libgif()->DGifGetImageDesc(gif) != GIF_ERROR;
        if (type != EXTENSION_RECORD_TYPE) return false;  // terminator or junk before any image
        int code;
        GifByteType* ext;
        if (libgif()->DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return false;
        // Only a graphic control extension with data sets the transparent index. A later one
        // before the image replaces an earlier one.
        if (code == GRAPHICS_EXT_FUNC_CODE && ext) {
            GraphicsControlBlock gcb;
            if (libgif()->DGifExtensionToGCB(ext[0], ext + 1, &gcb) != GIF_ERROR) *transparent = gcb.TransparentColor;
        }
        // Each extension's remaining sub-blocks are consumed, so the next DGifGetRecordType starts
        // at a record boundary.
        while (ext) {
            if (libgif()->DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return false;
        }
    }
}

// The error code is dropped, so a null result is the only sign of failure.
GifFileType* open_gif(MemReader* reader) {
    int err;
    return libgif()->DGifOpen(reader, read_mem, &err);
}

// For example, if the screen size is zero and the frame has Left 10 and Width 20, the canvas is 30
// wide.
void canvas_size(const GifFileType* gif, uint32_t* w, uint32_t* h) {
    *w = uint32_t(gif->SWidth);
    *h = uint32_t(gif->SHeight);
    if (*w == 0 || *h == 0) {  // no screen size: the frame's own
        *w = uint32_t(gif->Image.Left + gif->Image.Width);
        *h = uint32_t(gif->Image.Top + gif->Image.Height);
    }
}

}  // namespace

// Passes why through to libgif(why) so the caller learns why the library could not be opened.
bool gif_ready(SharedLibraryFailure* why) { return libgif(why) != nullptr; }

// Stops at the first image descriptor, so the size is known without reading any pixel line.
bool gif_probe(const uint8_t* data, size_t n, uint32_t* width, uint32_t* height) {
    if (!libgif()) return false;
    MemReader reader{data, n, 0};
    GifCloser gif{open_gif(&reader)};
    int transparent;
    if (!gif.gif || !seek_first_image(gif.gif, &transparent)) return false;
    canvas_size(gif.gif, width, height);
    return true;
}

bool gif_decode(const uint8_t* data, size_t n, uint32_t width, uint32_t height, uint32_t* pixels) {
    if (!libgif()) return false;
    MemReader reader{data, n, 0};
    GifCloser gif{open_gif(&reader)};
    int transparent;
    if (!gif.gif || !seek_first_image(gif.gif, &transparent)) return false;
    uint32_t cw, ch;
    canvas_size(gif.gif, &cw, &ch);
    // The header is walked again, and the result must match the size the caller was given, so a
    // mismatch is refused.
    if (cw != width || ch != height) return false;
    const GifImageDesc& d = gif.gif->Image;
    // The frame's local colour map takes precedence over the global one.
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif.gif->SColorMap;
    if (!map || map->ColorCount < 1 || d.Width <= 0 || d.Height <= 0) return false;
    // Clearing the canvas leaves transparent black wherever the frame does not reach and wherever
    // a pixel has the transparent index.
    std::fill(pixels, pixels + uint64_t(width) * height, 0u);
    std::vector<GifPixelType> line(size_t(d.Width));
    // Row order: four passes when interlaced.
    static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
    int passes = d.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; pass++) {
        int start = d.Interlace ? kStart[pass] : 0, step = d.Interlace ? kStep[pass] : 1;
        for (int row = start; row < d.Height; row += step) {
            // Lines come in file order, so every line is read before any off-canvas check;
            // skipping a read would put the stream out of step.
            if (terminal_halt_due() || libgif()->DGifGetLine(gif.gif, line.data(), d.Width) == GIF_ERROR) return false;
            int64_t y = int64_t(d.Top) + row;
            if (y < 0 || y >= int64_t(height)) continue;
            uint32_t* out = pixels + uint64_t(y) * width;
            for (int col = 0; col < d.Width; col++) {
                int64_t x = int64_t(d.Left) + col;
                if (x < 0 || x >= int64_t(width)) continue;
                int index = line[size_t(col)];
                // The transparent index is tested before the out-of-range clamp, so an index
                // clamped to 0 is drawn as a colour.
                if (index == transparent) continue;
                if (index >= map->ColorCount) index = 0;
                const GifColorType& c = map->Colors[index];
                out[x] = bitmap_argb(255, c.Red, c.Green, c.Blue);
            }
        }
    }
    return true;
}

namespace {

// Palette and index of every pixel; true when the colours were kept exactly.
struct Palette {
    // colors is indexed by pixel value. transparent is the index of the entry for low-alpha
    // pixels, or -1 when there is none.
    std::vector<GifColorType> colors;
    int transparent = -1;
};

// Pixels between two asks whether Ctrl-C wants a halt.
constexpr uint64_t kPixelsPerAsk = 65536;

// Pixels with alpha below 128 share the key 0xFFFFFFFF, which no opaque key can equal since those
// hold only 24 bits. Opaque pixels are keyed by RGB, with alpha dropped. Returns false at the
// 257th distinct key or on a halt, and gif_encode then falls back to fixed_palette.
bool exact_palette(const uint32_t* pixels, uint64_t count, Palette* pal, std::vector<GifPixelType>* indexes) {
    std::unordered_map<uint32_t, uint8_t> seen;
    for (uint64_t i = 0; i < count; i++) {
        if (i % kPixelsPerAsk == 0 && terminal_halt_due()) return false;
        uint32_t p = pixels[i];
        uint32_t key = (p >> 24) < 128 ? 0xFFFFFFFFu : (p & 0xFFFFFF);
        auto it = seen.find(key);
        if (it == seen.end()) {
            if (seen.size() == 256) return false;
            // Indexes follow the order of first appearance, so they run from 0 to 255 and fit in
            // uint8_t.
            uint8_t index = uint8_t(seen.size());
            it = seen.emplace(key, index).first;
            if (key == 0xFFFFFFFFu) {
                pal->transparent = index;
                pal->colors.push_back({0, 0, 0});
            } else {
                pal->colors.push_back({GifByteType(p >> 16), GifByteType(p >> 8), GifByteType(p)});
            }
        }
        (*indexes)[i] = it->second;
    }
    return true;
}

// 6 × 7 × 6 gives 252 colours, with transparent at index 252. Each channel is rounded to its
// nearest level; for example, red 200 gives (200 × 5 + 127) / 255 = 4, which is palette red 204.
void fixed_palette(const uint32_t* pixels, uint64_t count, Palette* pal, std::vector<GifPixelType>* indexes) {
    pal->colors.clear();
    for (int r = 0; r < 6; r++)
        for (int g = 0; g < 7; g++)
            for (int b = 0; b < 6; b++)
                pal->colors.push_back({GifByteType(r * 255 / 5), GifByteType(g * 255 / 6), GifByteType(b * 255 / 5)});
    pal->transparent = int(pal->colors.size());
    pal->colors.push_back({0, 0, 0});
    auto level = [](uint32_t v, int levels) { return int((v * (levels - 1) + 127) / 255); };
    for (uint64_t i = 0; i < count; i++) {
        // A halt returns with indexes only partly filled; the halt check in gif_encode right after
        // the call stops the encode.
        if (i % kPixelsPerAsk == 0 && terminal_halt_due()) return;
        uint32_t p = pixels[i];
        if ((p >> 24) < 128) {
            (*indexes)[i] = GifPixelType(pal->transparent);
            continue;
        }
        int r = level((p >> 16) & 255, 6), g = level((p >> 8) & 255, 7), b = level(p & 255, 6);
        (*indexes)[i] = GifPixelType((r * 7 + g) * 6 + b);
    }
}

bool write_gif(GifFileType* gif, const Palette& pal, const std::vector<GifPixelType>& indexes, uint32_t width,
               uint32_t height) {
    // The colour map needs a power-of-two size of at least 2. For example, 253 colours take 8 bits
    // (256 entries), and 1 colour takes 2 entries. The padding entries are black.
    int bits = 1;
    while ((1 << bits) < int(pal.colors.size())) bits++;
    std::vector<GifColorType> colors(size_t(1) << bits, GifColorType{0, 0, 0});
    std::copy(pal.colors.begin(), pal.colors.end(), colors.begin());
    ColorMapObject* map = libgif()->GifMakeMapObject(1 << bits, colors.data());
    if (!map) return false;
    libgif()->EGifSetGifVersion(gif, true);
    bool ok = libgif()->EGifPutScreenDesc(gif, int(width), int(height), 8, 0, map) != GIF_ERROR;
    libgif()->GifFreeMapObject(map);
    // The graphic control extension is written only when some pixel is transparent.
    if (ok && pal.transparent >= 0) {
        GraphicsControlBlock gcb = {DISPOSAL_UNSPECIFIED, false, 0, pal.transparent};
        GifByteType ext[4];
        size_t len = libgif()->EGifGCBToExtension(&gcb, ext);
        ok = libgif()->EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(len), ext) != GIF_ERROR;
    }
    // One image covers the whole screen with no local colour map.
    ok = ok && libgif()->EGifPutImageDesc(gif, 0, 0, int(width), int(height), false, nullptr) != GIF_ERROR;
    // Writing stops at the first library failure or halt.
    for (uint32_t y = 0; ok && y < height; y++)
        ok = !terminal_halt_due() && libgif()->EGifPutLine(gif, const_cast<GifPixelType*>(indexes.data() + uint64_t(y) * width), int(width)) != GIF_ERROR;
    return ok;
}

}  // namespace

// EGifCloseFile is called even after a failed write, and its result is folded into ok. On any
// failure, out is cleared so no partial file is left.
bool gif_encode(const uint32_t* pixels, uint32_t width, uint32_t height, std::vector<uint8_t>* out) {
    if (!libgif()) return false;
    uint64_t count = uint64_t(width) * height;
    Palette pal;
    std::vector<GifPixelType> indexes(count);
    if (!exact_palette(pixels, count, &pal, &indexes)) fixed_palette(pixels, count, &pal, &indexes);
    if (terminal_halt_due()) return false;
    int err;
    GifFileType* gif = libgif()->EGifOpen(out, write_mem, &err);
    if (!gif) return false;
    bool ok = write_gif(gif, pal, indexes, width, height);
    ok = libgif()->EGifCloseFile(gif, &err) != GIF_ERROR && ok;
    if (!ok) out->clear();
    return ok;
}

}  // namespace kel
