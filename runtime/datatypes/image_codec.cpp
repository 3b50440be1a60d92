// image!: the entry points of the image codecs (encode to bytes or a file,
// decode from bytes or a file) over the platform's codecs.
#include <string>
#include <vector>

#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/core/output.h"
#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/file.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/string.h"
#include "runtime/eval/exits.h"
#include "runtime/platform/files.h"
#include "runtime/platform/image_codec.h"

namespace kel {

namespace {

void print_line(const char* text) {
    Cell line{TYPE_NONE, 0, 0, 0};
    GcRootCell keep(&line);
    string_make(&line, 64);
    string_append_ascii(&line, text);
    output_hooks_call(&line, true);
}

// The library of [codec] opened, or the error that names why it cannot be
// (not bad data: the next call tries it again).
void need_codec(int codec) {
    SharedLibraryFailure why;
    if (!image_codec_ready(codec, &why)) file_raise_library_failure(why);
}

// The same for the codec the bytes are in; bytes of no known codec need
// none.
void need_codec_of(const uint8_t* data, size_t n) {
    int codec = image_sniff_format(data, n);
    if (codec >= 0) need_codec(codec);
}

}  // namespace

Cell* image_encode(Cell* image, const Cell* where, int32_t codec, Cell* out) {
    if (codec < 0 || codec >= kImageCodecCount) {
        print_line("Cannot find image encoder");
        return cell_set(out, TYPE_NONE), out;
    }
    const uint32_t* px = image_pixels(image);
    if (!px) error_raise(ErrCat::Access, "bad-media");
    need_codec(codec);
    std::vector<uint8_t> bytes;
    bool ok = false;
    with_host_heap_errors([&] { ok = image_codec_encode(codec, px, image_width(image), image_height(image), &bytes); });
    if (!ok && terminal_halt_due()) exits_halt_due();
    if (!ok) error_raise(ErrCat::Access, "bad-media");
    if (where->is(TYPE_FILE)) {
        std::string path = file_os_path(where);
        int why = 0;
        if (!file_os_path_usable(path)) error_raise(ErrCat::Access, "cannot-open", where);
        if (!files_write(path, bytes.data(), bytes.size(), false, -1, &why)) file_raise_write_failure(where, why);
        return copy_cell(where, out);
    }
    if (bytes.size() > 0x7FFFFFF0u) error_raise(ErrCat::Internal, "no-memory");
    return binary_from_bytes(out, bytes.data(), bytes.size());
}

Cell* image_decode_bytes(const uint8_t* data, size_t n, Cell* out) {
    need_codec_of(data, n);
    bool corrupt = false;
    std::unique_ptr<Bitmap> b;
    with_host_heap_errors([&] { b = image_codec_decode(data, n, &corrupt); });
    if (corrupt && terminal_halt_due()) exits_halt_due();  // the header's read stopped for Ctrl-C
    if (corrupt) error_raise(ErrCat::Access, "bad-media");
    if (!b) return cell_set(out, TYPE_NONE), out;
    return image_make_at(out, std::move(b));
}

Cell* image_decode(const Cell* source, Cell* out) {
    if (source->is(TYPE_BINARY)) {
        // Copied out of the series first: making the image may collect.
        std::vector<uint8_t> bytes(binary_head(source), binary_head(source) + binary_length(source));
        return image_decode_bytes(bytes.data(), bytes.size(), out);
    }
    if (source->is(TYPE_FILE)) {
        Cell file = *source;
        GcRootCell keep(&file);
        FileBytes bytes;
        std::string path = file_os_path(&file);
        if (!file_os_path_usable(path) || !file_read_bytes(path, bytes)) error_raise(ErrCat::Access, "cannot-open", &file);
        need_codec_of(bytes.data(), bytes.size());
        bool corrupt = false;
        std::unique_ptr<Bitmap> b;
        with_host_heap_errors([&] { b = image_codec_decode(bytes.data(), bytes.size(), &corrupt); });
        if (!b && terminal_halt_due()) exits_halt_due();
        if (!b) error_raise(ErrCat::Access, "cannot-open", &file);
        // A file is converted at once, so a corrupt body fails here too.
        if (!bitmap_pixels(*b)) {
            if (terminal_halt_due()) exits_halt_due();
            error_raise(ErrCat::Access, "cannot-open", &file);
        }
        return image_make_at(out, std::move(b));
    }
    error_raise(ErrCat::Script, "invalid-arg", source);
}

}  // namespace kel
