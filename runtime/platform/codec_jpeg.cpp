// JPEG through libjpeg-turbo.
// The library is opened on first use (shared_library.h); without it every
// call fails.
//
// The library reports fatal errors through a callback that must not return:
// it jumps back to the routine that started the work. Those routines hold
// only plain data between the jump's set-up and its landing, so no C++
// destructor is skipped. Warnings are silent, except that data ending early
// (the library would fill the rest with grey) makes the image corrupt. The
// library's own working memory is capped, so a crafted header cannot make it
// allocate without bound. Pixels come straight out as BGRA, except those of
// CMYK and YCCK files: the library gives their inks, converted here. The
// library's progress hook, called as it works through the rows, makes the
// same jump when Ctrl-C wants a halt.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <jerror.h>

#include "runtime/platform/image_codec.h"
#include "runtime/platform/shared_library.h"
#include "runtime/platform/terminal.h"

#define KEL_JPEG_FUNCTIONS(X) \
    X(jpeg_CreateDecompress) X(jpeg_CreateCompress) X(jpeg_destroy_compress) X(jpeg_destroy_decompress) \
    X(jpeg_finish_compress) X(jpeg_finish_decompress) X(jpeg_mem_dest) X(jpeg_mem_src) \
    X(jpeg_read_header) X(jpeg_read_scanlines) X(jpeg_set_defaults) X(jpeg_set_quality) \
    X(jpeg_start_compress) X(jpeg_start_decompress) X(jpeg_std_error) X(jpeg_write_scanlines)

namespace kel {

namespace {

KEL_SHARED_LIBRARY(libjpeg, KEL_JPEG_LIBRARY, KEL_JPEG_FUNCTIONS)

// The decoder's working memory beyond the pixel rows (coefficient buffers of
// progressive images): enough for the largest image we accept.
constexpr long kJpegWorkingMemory = 1L << 30;

struct ErrorState {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    bool truncated;
};

[[noreturn]] void on_error(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorState*>(cinfo->err)->jump, 1);
}

void on_message(j_common_ptr cinfo, int level) {
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) reinterpret_cast<ErrorState*>(cinfo->err)->truncated = true;
}

void on_output(j_common_ptr) {}

void on_progress(j_common_ptr cinfo) {
    if (terminal_halt_due()) on_error(cinfo);
}

void init_errors(ErrorState* err) {
    libjpeg()->jpeg_std_error(&err->mgr);
    err->mgr.error_exit = on_error;
    err->mgr.emit_message = on_message;
    err->mgr.output_message = on_output;
    err->truncated = false;
}

// The progress hook that hears Ctrl-C; set once the object is created,
// since creating it clears everything but the error handler.
void hear_halts(j_common_ptr cinfo, jpeg_progress_mgr* progress) {
    *progress = {};
    progress->progress_monitor = on_progress;
    cinfo->progress = progress;
}

// A row of C, M, Y, K bytes, in place, to opaque pixels. Inks are read as
// stored inverted (255 is no ink), the convention CMYK JPEGs follow with or
// without the APP14 marker that states it: no other is in use.
void cmyk_row_to_bgra(uint32_t* row, uint32_t width) {
    auto* bytes = reinterpret_cast<const uint8_t*>(row);
    for (uint32_t x = 0; x < width; x++) {
        const uint8_t* p = bytes + 4 * uint64_t(x);
        row[x] = image_pixel_from_inverted_cmyk(p[0], p[1], p[2], p[3]);
    }
}

// Reads the header; `pixels` null stops there. Plain data only (see above).
bool run_decode(const uint8_t* data, size_t n, uint32_t* width, uint32_t* height, uint32_t* pixels) {
    jpeg_decompress_struct cinfo;
    ErrorState err;
    jpeg_progress_mgr progress;
    init_errors(&err);
    cinfo.err = &err.mgr;
    if (setjmp(err.jump)) {
        libjpeg()->jpeg_destroy_decompress(&cinfo);
        return false;
    }
    libjpeg()->jpeg_CreateDecompress(&cinfo, JPEG_LIB_VERSION, sizeof cinfo);
    hear_halts(reinterpret_cast<j_common_ptr>(&cinfo), &progress);
    cinfo.mem->max_memory_to_use = kJpegWorkingMemory;
    libjpeg()->jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(n));
    if (libjpeg()->jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        libjpeg()->jpeg_destroy_decompress(&cinfo);
        return false;
    }
    if (!pixels) {
        *width = cinfo.image_width;
        *height = cinfo.image_height;
        libjpeg()->jpeg_destroy_decompress(&cinfo);
        return true;
    }
    if (cinfo.image_width != *width || cinfo.image_height != *height) {
        libjpeg()->jpeg_destroy_decompress(&cinfo);
        return false;
    }
    bool inks = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = inks ? JCS_CMYK : JCS_EXT_BGRA;
    libjpeg()->jpeg_start_decompress(&cinfo);
    if (cinfo.output_width != *width || cinfo.output_height != *height || cinfo.output_components != 4) {
        libjpeg()->jpeg_destroy_decompress(&cinfo);
        return false;
    }
    while (cinfo.output_scanline < cinfo.output_height && !err.truncated) {
        uint32_t* out = pixels + uint64_t(cinfo.output_scanline) * *width;
        JSAMPROW row = reinterpret_cast<JSAMPROW>(out);
        if (libjpeg()->jpeg_read_scanlines(&cinfo, &row, 1) == 1 && inks)
            cmyk_row_to_bgra(out, *width);
    }
    if (!err.truncated) libjpeg()->jpeg_finish_decompress(&cinfo);
    bool ok = !err.truncated;
    libjpeg()->jpeg_destroy_decompress(&cinfo);
    return ok;
}

// Plain data only (see above); the library's buffer is freed by the caller.
bool run_encode(const uint32_t* pixels, uint32_t width, uint32_t height, unsigned char** buffer, unsigned long* size) {
    jpeg_compress_struct cinfo;
    ErrorState err;
    jpeg_progress_mgr progress;
    init_errors(&err);
    cinfo.err = &err.mgr;
    if (setjmp(err.jump)) {
        libjpeg()->jpeg_destroy_compress(&cinfo);
        return false;
    }
    libjpeg()->jpeg_CreateCompress(&cinfo, JPEG_LIB_VERSION, sizeof cinfo);
    hear_halts(reinterpret_cast<j_common_ptr>(&cinfo), &progress);
    libjpeg()->jpeg_mem_dest(&cinfo, buffer, size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRA;
    libjpeg()->jpeg_set_defaults(&cinfo);
    libjpeg()->jpeg_set_quality(&cinfo, 90, TRUE);
    libjpeg()->jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(reinterpret_cast<const JSAMPLE*>(pixels + uint64_t(cinfo.next_scanline) * width));
        libjpeg()->jpeg_write_scanlines(&cinfo, &row, 1);
    }
    libjpeg()->jpeg_finish_compress(&cinfo);
    libjpeg()->jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

bool jpeg_ready(SharedLibraryFailure* why) { return libjpeg(why) != nullptr; }

bool jpeg_probe(const uint8_t* data, size_t n, uint32_t* width, uint32_t* height) {
    if (!libjpeg()) return false;
    return run_decode(data, n, width, height, nullptr);
}

bool jpeg_decode(const uint8_t* data, size_t n, uint32_t width, uint32_t height, uint32_t* pixels) {
    if (!libjpeg()) return false;
    return run_decode(data, n, &width, &height, pixels);
}

bool jpeg_encode(const uint32_t* pixels, uint32_t width, uint32_t height, std::vector<uint8_t>* out) {
    if (!libjpeg()) return false;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    bool ok = run_encode(pixels, width, height, &buffer, &size);
    if (ok && buffer && size) out->assign(buffer, buffer + size);
    else ok = false;
    std::free(buffer);
    return ok;
}

}  // namespace kel
