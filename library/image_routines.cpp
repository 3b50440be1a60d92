// The image codec routines (see image_routines.h).
#include "library/image_routines.h"

#include "runtime/core/gc.h"
#include "runtime/eval/spec_text.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/stack.h"

namespace kel {

namespace {

// A routine's result is copied into the frame as soon as it returns, before
// anything allocates.
Cell g_result = {TYPE_NONE, 0, 0, 0};

void define(const char* name, const char* spec_text, RoutineCellsFn code) {
    Cell spec;
    block_from_text(spec_text, &spec);
    GcRootCell keep(&spec);
    routine_push(&spec, nullptr, routine_register_cells(code), -1, true);
    Cell routine = *stack_top();
    stack_pop(1);
    Cell word{TYPE_WORD, 0, 0, 0};
    word_from_cstring(&word, name);
    word_set(&word, &routine);
}

}  // namespace

const Cell* lib_image_encode(Cell* const* args, uint32_t) {
    Cell out{TYPE_NONE, 0, 0, 0};
    GcRootCell keep(&out);
    image_encode(args[0], args[1], static_cast<int32_t>(args[2]->data2), &out);
    g_result = out;
    return &g_result;
}

const Cell* lib_image_decode(Cell* const* args, uint32_t) {
    Cell out{TYPE_NONE, 0, 0, 0};
    GcRootCell keep(&out);
    image_decode(args[0], &out);
    g_result = out;
    return &g_result;
}

void image_routines_define() {
    define("image-encode", "\"Encodes an image\" img [image!] where [any-type!] codec [integer!]", lib_image_encode);
    define("image-decode", "\"Decodes an image from bytes or a file\" data [any-type!]", lib_image_decode);
}

}  // namespace kel
