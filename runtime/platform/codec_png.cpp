// PNG through libpng: read with its row-by-row interface, written with its
// simplified one.
//
// Reading gives the samples the file stores: no gamma, sRGB, ICC or
// chromaticity chunk changes them. Palettes, grey and transparency chunks
// are expanded to 8-bit BGRA; 16-bit samples keep their high byte; the tRNS
// colour of a 16-bit image is matched on all 16 bits before that.
// libpng checks every chunk's length and CRC; a stream that ends early or
// fails a check is corrupt. Before the pixels are read, the size must also
// be within what the compressed data can hold: DEFLATE expands at most
// 1032 times, and each row needs a filter byte and at least one bit a pixel.
//
// libpng reports fatal errors through a callback that must not return: it
// jumps back to the routine that started the work, which holds only plain
// data between the jump's set-up and its landing, so no C++ destructor is
// skipped. Ctrl-C is heard as libpng asks for bytes: a read made while a
// halt is due fails as a short file would, and so does a write.
// libpng is opened on first use (shared_library.h); without it every call
// fails.
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <png.h>

#include "runtime/platform/image_codec.h"
#include "runtime/platform/shared_library.h"
#include "runtime/platform/terminal.h"

#define KEL_PNG_FUNCTIONS(X) \
    X(png_create_read_struct) X(png_create_info_struct) X(png_destroy_read_struct) X(png_error) \
    X(png_get_error_ptr) X(png_get_io_ptr) X(png_get_IHDR) X(png_get_rowbytes) X(png_read_info) \
    X(png_read_row) X(png_read_update_info) X(png_set_bgr) X(png_set_expand) X(png_set_filler) \
    X(png_set_gray_to_rgb) X(png_set_interlace_handling) X(png_set_read_fn) X(png_set_strip_16) \
    X(png_image_free) X(png_image_write_to_stdio)

namespace kel {

namespace {

KEL_SHARED_LIBRARY(libpng, KEL_PNG_LIBRARY, KEL_PNG_FUNCTIONS)

// The bytes being read, and where a fatal error lands.
struct Reader {
    const uint8_t* data;
    size_t size, pos;
    std::jmp_buf jump;
};

[[noreturn]] void on_error(png_structp png, png_const_charp) {
    std::longjmp(static_cast<Reader*>(libpng()->png_get_error_ptr(png))->jump, 1);
}

void on_warning(png_structp, png_const_charp) {}

void read_bytes(png_structp png, png_bytep buf, size_t count) {
    auto* r = static_cast<Reader*>(libpng()->png_get_io_ptr(png));
    if (terminal_halt_due() || count > r->size - r->pos) libpng()->png_error(png, "short");
    std::memcpy(buf, r->data + r->pos, count);
    r->pos += count;
}

// Asks for 8-bit B, G, R, A rows whatever the file stores.
void ask_bgra(const libpng_functions* png, png_structp p, int bit_depth) {
    png->png_set_expand(p);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
    if (bit_depth == 16) png->png_set_strip_16(p);
    png->png_set_gray_to_rgb(p);
    png->png_set_bgr(p);
    png->png_set_filler(p, 0xFF, PNG_FILLER_AFTER);  // only where there is no alpha
}

// Reads the header and, when [pixels] is given, the rows. Plain data only
// (see above).
bool run_decode(const uint8_t* data, size_t n, uint32_t* width, uint32_t* height, uint32_t* pixels) {
    const libpng_functions* png = libpng();
    Reader reader{data, n, 0, {}};
    png_structp p = png->png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, on_error, on_warning);
    if (!p) return false;
    png_infop info = png->png_create_info_struct(p);
    if (!info || setjmp(reader.jump)) {
        png->png_destroy_read_struct(&p, info ? &info : nullptr, nullptr);
        return false;
    }
    png->png_set_read_fn(p, &reader, read_bytes);
    png->png_read_info(p, info);
    png_uint_32 w = 0, h = 0;
    int depth = 0;
    png->png_get_IHDR(p, info, &w, &h, &depth, nullptr, nullptr, nullptr, nullptr);
    uint64_t min_inflated = uint64_t(h) * (1 + (uint64_t(w) + 7) / 8);
    bool ok = min_inflated <= uint64_t(n) * 1032 + 1024 && (pixels ? w == *width && h == *height : true);
    if (ok && !pixels) {
        *width = w;
        *height = h;
    }
    if (ok && pixels) {
        ask_bgra(png, p, depth);
        int passes = png->png_set_interlace_handling(p);
        png->png_read_update_info(p, info);
        ok = png->png_get_rowbytes(p, info) == size_t(w) * 4;
        for (int pass = 0; ok && pass < passes; pass++) {
            for (uint32_t y = 0; y < h; y++)
                png->png_read_row(p, reinterpret_cast<png_bytep>(pixels + uint64_t(y) * w), nullptr);
        }
    }
    png->png_destroy_read_struct(&p, &info, nullptr);
    return ok;
}

// A stream that appends what is written to [out]; a write made while a halt
// is due fails.
ssize_t write_bytes(void* cookie, const char* buf, size_t count) {
    if (terminal_halt_due()) {
        errno = EINTR;
        return -1;
    }
    auto* out = static_cast<std::vector<uint8_t>*>(cookie);
    out->insert(out->end(), buf, buf + count);
    return static_cast<ssize_t>(count);
}

FILE* open_output(std::vector<uint8_t>* out) {
    cookie_io_functions_t io = {};
    io.write = write_bytes;
    return fopencookie(out, "wb", io);
}

// Closes [stream] on every way out; false when what it still held could
// not be written.
struct StreamCloser {
    FILE* stream;
    ~StreamCloser() { close(); }
    bool close() {
        bool ok = !stream || std::fclose(stream) == 0;
        stream = nullptr;
        return ok;
    }
};

}  // namespace

bool png_ready(SharedLibraryFailure* why) { return libpng(why) != nullptr; }

bool png_probe(const uint8_t* data, size_t n, uint32_t* width, uint32_t* height) {
    return libpng() && run_decode(data, n, width, height, nullptr);
}

bool png_decode(const uint8_t* data, size_t n, uint32_t width, uint32_t height, uint32_t* pixels) {
    return libpng() && run_decode(data, n, &width, &height, pixels);
}

bool png_encode(const uint32_t* pixels, uint32_t width, uint32_t height, std::vector<uint8_t>* out) {
    const libpng_functions* png = libpng();
    StreamCloser stream{png ? open_output(out) : nullptr};
    if (!stream.stream) return false;
    png_image img = {};
    img.version = PNG_IMAGE_VERSION;
    img.width = width;
    img.height = height;
    img.format = PNG_FORMAT_BGRA;
    bool ok = png->png_image_write_to_stdio(&img, stream.stream, 0, pixels, int32_t(width * 4), nullptr) != 0;
    png->png_image_free(&img);
    // What the stream still holds goes out as it closes.
    ok = stream.close() && ok && !out->empty();
    if (!ok) out->clear();
    return ok;
}

}  // namespace kel
