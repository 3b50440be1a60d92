// percent!: its constructors, its text and its registration.
#include "runtime/datatypes/percent.h"

#include "runtime/core/datatype.h"
#include "runtime/core/float_text.h"
#include "runtime/datatypes/string.h"
#include "runtime/eval/stack.h"
#include "runtime/loader/lexer_values.h"

namespace kel {

// The first frame argument slot serves as the result slot.
void percent_set_result(double fraction) { percent_set_cell(stack_arguments(), fraction); }

Cell* percent_push_double(double fraction) { return percent_set_cell(stack_push_cell(), fraction); }

Cell* percent_append_cell(const Cell* block, double fraction) {
    return percent_set_cell(block_append_slot(block), fraction);
}

// The number of percent in the float text's percent mode: 0.5 forms 50%,
// an infinity 1.#INF%.
int32_t percent_form(const Cell* value, Cell* buffer, const Cell*, int32_t limit) {
    char text[kFloatFormNumberMax];
    // The stored fraction is formed in percent mode, following the pretty option.
    size_t n = float_form_percent_to(text, percent_get(value), kFormPercent, float_options.pretty);
    string_append_ascii(buffer, text, n);
    // limit drops by the length written; part is not read.
    return limit - static_cast<int32_t>(n);
}

// Mold and form write the same text, for example 50%.
int32_t percent_mold(const Cell* value, Cell* buffer, bool, bool, bool, const Cell* part, int32_t limit, int32_t) {
    return percent_form(value, buffer, part, limit);
}

void percent_init() {
    // Everything except the text actions comes by inheritance.
    TypeRow(TYPE_PERCENT)
        .set<ACT_FORM>(percent_form)
        .set<ACT_MOLD>(percent_mold)
        .inherit({ACT_MAKE, ACT_RANDOM, ACT_TO, ACT_COMPARE, ACT_ABSOLUTE, ACT_ADD, ACT_DIVIDE, ACT_MULTIPLY,
                  ACT_NEGATE, ACT_POWER, ACT_REMAINDER, ACT_ROUND, ACT_SUBTRACT, ACT_EVEN_Q, ACT_ODD_Q})
        .commit();
    // Percent literals from the lexer arrive as the fraction, already divided.
    g_lexer_constructors.make_percent = [](Cell* out, double fraction) { percent_set_cell(out, fraction); };
}

}  // namespace kel
