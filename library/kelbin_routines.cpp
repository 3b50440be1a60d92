// The Kelbin codec object's routines.
#include "library/kelbin_routines.h"

#include <vector>

#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/series.h"
#include "runtime/eval/actions.h"
#include "runtime/loader/kelbin.h"

namespace kel {

namespace {

// Copied into the frame as soon as the routine returns, before anything
// allocates.
Cell g_result = {TYPE_NONE, 0, 0, 0};

}  // namespace

const Cell* lib_kelbin_encode_star(Cell* const* args, uint32_t) {
    RootedCell out;
    kelbin_encode(args[0], args[1]->data1 ? KelbinForm::Compact : KelbinForm::Fixed, out.get());
    g_result = *out;
    return &g_result;
}

const Cell* lib_kelbin_decode(Cell* const* args, uint32_t) {
    RootedCell payload(args[0]);
    if (payload->is(TYPE_FILE) || payload->is(TYPE_URL)) {
        ReadArgs read;
        read.binary = true;
        action_fn<ACT_READ>(payload->type())(payload.get(), read);
    }
    if (!payload->is(TYPE_BINARY) || binary_length(payload.get()) <= 10)
        error_raise(ErrCat::Script, "invalid-data", payload.get());
    // The decoder reads while it allocates: a collection may move the
    // binary's buffer, so it reads a copy.
    const uint8_t* head = binary_head(payload.get());
    std::vector<uint8_t> bytes(head, head + binary_length(payload.get()));
    RootedCell block;
    block_make_at(block.get(), 1);
    kelbin_decode(bytes.data(), bytes.size(), block.get());
    g_result = node_cell_count(block->data2) == 1 ? *node_cells(block->data2) : *block;
    return &g_result;
}

}  // namespace kel
