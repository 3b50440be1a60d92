// set-quiet and set-slot-quiet.
#include "library/quiet_routines.h"

#include "runtime/core/datatype.h"
#include "runtime/core/error.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/natives/natives_impl.h"

namespace kel {

namespace {

// Lives in static storage, so the pointer set-slot-quiet returns stays valid after the call.
const Cell kUnset = {TYPE_UNSET, 0, 0, 0};

}  // namespace

const Cell* lib_set_quiet(Cell* const* args, uint32_t) {
    Cell* word = args[0];
    uint32_t t = word->type();
    // The check depends on the word types being numbered consecutively from TYPE_WORD to
    // TYPE_GET_WORD.
    if (t < TYPE_WORD || t > TYPE_GET_WORD) natives_raise_expect_arg(word, "word");
    // A word's data1 is the context it is bound to; zero means unbound, and that is raised before
    // any write.
    if (!word->data1) word_raise_unbound(word);
    context_set_in(word, args[1], word->data1, false);
    return args[1];
}

const Cell* lib_set_slot_quiet(Cell* const* args, uint32_t) {
    const Cell* series = args[0];
    uint32_t t = series->type();
    // The error names the current call's word, block! as the expected type and the argument word
    // series.
    if (t != TYPE_BLOCK && t != TYPE_PAREN && !type_path_family(t)) {
        Cell call{TYPE_NONE, 0, 0, 0}, expected, arg = natives_global_word("series");
        word_of_current_call(&call);
        datatype_set(&expected, TYPE_BLOCK);
        error_raise(ErrCat::Script, "expect-arg", &call, &expected, &arg);
    }
    int32_t i = series_index(series);
    // A write happens only when the index lies within the whole series: a block of 3 cells at
    // index 3, its tail, is left unchanged.
    if (i >= 0 && i < series_length_total(series)) node_cells_edit(series->data2)[i] = *args[1];
    return &kUnset;
}

}  // namespace kel
