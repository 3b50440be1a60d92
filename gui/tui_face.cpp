// Face field access for the text-mode backend (see tui_face.h).
#include "gui/tui_face.h"

#include <cstring>
#include <string>
#include <unordered_map>

#include "gui/facets.h"
#include "gui/tui_screen.h"
#include "runtime/core/symbols.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"

namespace kel {

namespace {

// Interned names, so that reading a face allocates nothing once they are
// known: the collector may move any series at an allocation.
std::unordered_map<std::string, uint32_t>& symbol_cache() {
    // The cache lives in a function-local static, so it is built on first use; each lookup with a
    // `const char*` builds a temporary `std::string` key.
    static std::unordered_map<std::string, uint32_t> cache;
    return cache;
}

// A word cell of the symbol, for field lookups (no context needed).
Cell word_of(const char* name) { return Cell{TYPE_WORD, 0, tui_symbol(name), 0}; }

}  // namespace

// Only a cache miss reaches `symbol_make` and `symbol_resolve`. The canonical id is then stored
// under the spelling, so every later call with that spelling returns it without touching the
// symbol table.
uint32_t tui_symbol(const char* name) {
    auto& cache = symbol_cache();
    auto it = cache.find(name);
    if (it != cache.end()) return it->second;
    uint32_t id = symbol_resolve(symbol_make(name));
    cache.emplace(name, id);
    return id;
}

// Running this again, or asking for these names later, only hits the cache.
void tui_symbols_init() {
    static const char* const kNames[] = {
        "align", "area", "auto-sync?", "base", "border-color", "border-corners", "bottom", "button", "caret", "center",
        "check", "color", "data", "draw", "drop-down", "drop-list", "enabled?", "field", "flags", "font",
        "group-box", "hint", "image", "make-checkbox-ui", "make-progress-ui", "make-radio-ui",
        "make-text-list-ui", "middle", "offset", "options", "pane", "para", "parent", "progress", "radio", "rate",
        "rich-text", "right", "round", "screen", "selected", "size", "state", "text", "text-list", "type",
        "v-align", "view", "visible?", "window", "wrap?",
    };
    for (const char* name : kNames) tui_symbol(name);
}

// The comparison uses the resolved canonical symbol of `data2`, not the stored spelling, so any
// word or lit-word that resolves to the same canonical symbol matches.
bool tui_word_is(const Cell* value, uint32_t canonical) {
    return (value->is(TYPE_WORD) || value->is(TYPE_LIT_WORD)) && symbol_resolve(value->data2) == canonical;
}

// Gives a copy of the field's cell rather than a pointer into the object.
Cell tui_field(const Cell* object, const char* name) {
    Cell out{TYPE_NONE, 0, 0, 0};
    if (!object->is(TYPE_OBJECT)) return out;
    Cell word = word_of(name);
    if (object_find_field(object, &word) < 0) return out;
    return *object_get_field(object, &word);
}

// The value goes straight into the values array at the found index, so no face reaction runs.
void tui_set_field(const Cell* object, const char* name, const Cell& value) {
    if (!object->is(TYPE_OBJECT)) return;
    Cell word = word_of(name);
    int32_t index = object_find_field(object, &word);
    if (index >= 0) object_get_values(object)[index] = value;
}

// Every position from the block's own index is tried as a key, word, lit-word or set-word alike.
// The last cell has no successor and is never a key. For example, in `[size: 10x20 hint "x"]` the
// key "hint" matches at i = 2 and gives "x".
Cell tui_option(const Cell* block, const char* key) {
    Cell out{TYPE_NONE, 0, 0, 0};
    if (!block->is(TYPE_BLOCK)) return out;
    uint32_t canonical = tui_symbol(key);
    int32_t n = series_length(block);
    for (int32_t i = 0; i + 1 < n; i++) {
        const Cell* c = block_cell_at(block, block->data1 + static_cast<uint32_t>(i));
        if (tui_word_is(c, canonical) || (c->is(TYPE_SET_WORD) && symbol_resolve(c->data2) == canonical)) {
            return *block_cell_at(block, block->data1 + static_cast<uint32_t>(i) + 1);
        }
    }
    return out;
}

// Reads from the string's index (`data1`) to its end, reserving once for all code points.
std::vector<uint32_t> tui_codepoints(const Cell* string) {
    std::vector<uint32_t> out;
    uint32_t n = string_length(string);
    const SeriesBuf* buf = series_buf(string);
    out.reserve(n);
    for (uint32_t i = 0; i < n; i++) out.push_back(string_get_char_at(buf, string->data1 + i));
    return out;
}

// Integer pair coordinates are converted to float; for a point2D! only coordinates 0 and 1 are
// read.
bool tui_read_xy(const Cell* value, float* x, float* y) {
    if (value->is(TYPE_PAIR)) {
        *x = static_cast<float>(pair_x(value));
        *y = static_cast<float>(pair_y(value));
        return true;
    }
    if (value->is(TYPE_POINT2D)) {
        *x = point_coord(value, 0);
        *y = point_coord(value, 1);
        return true;
    }
    return false;
}

// A tuple goes through `tuple_to_rgba` and then to the nearest xterm 256-colour word.
uint32_t tui_face_color(const Cell* value) {
    return value->is(TYPE_TUPLE) ? tui_rgb_to_xterm256(tuple_to_rgba(value)) : 0;
}

}  // namespace kel
