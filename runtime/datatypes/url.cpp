// url!: registration, mold, building from blocks, path joining, and the
// percent-encoding routines that enhex, dehex and the lexer use.
#include "runtime/datatypes/url.h"

#include <algorithm>
#include <vector>

#include "runtime/core/datatype.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/word.h"
#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/core/halt.h"
#include "runtime/core/memory.h"
#include "runtime/core/symbols.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/object.h"
#include "runtime/eval/dispatch.h"
#include "runtime/eval/exits.h"
#include "runtime/eval/natives/value_natives.h"
#include "runtime/eval/natives/sys_values.h"
#include "runtime/core/number_convert.h"
#include "runtime/eval/stack.h"
#include "runtime/core/unicode.h"
#include "runtime/datatypes/series.h"

namespace kel {

namespace {

constexpr const char* kUrlPunct = "!#$&'()*+,-./:=?@_~";
constexpr const char* kUnreservedPunct = "-._~";

bool in_set(uint32_t byte, const char* set) {
    for (const char* p = set; *p; p++)
        if (static_cast<uint8_t>(*p) == byte) return true;
    return false;
}

// Hex digit value of an ASCII code, or -1.
int hex_value(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The UTF-8 text of an any-string from its head.
std::string text_of(const Cell* value) { return string_to_utf8(value); }

// The cell at position [i] from the head of a block; stale after the next
// allocation.
const Cell* block_at(const Cell* block, uint32_t i) {
    const SeriesBuf* buf = node_buffer(block->data2);
    return buf_cells(buf) + block->data1 + i;
}

uint32_t block_length(const Cell* block) {
    const SeriesBuf* buf = node_buffer(block->data2);
    uint32_t n = buf->used_bytes() / 16;
    return block->data1 >= n ? 0 : n - block->data1;
}

// Forms a copy of [value] at the tail of [target]. A string's form is its
// characters from the head.
void form_into(const Cell* value, Cell* target) {
    if (type_string_family(value->type())) {
        string_append_utf8_own(target, text_of(value));
        return;
    }
    Cell copy = *value;
    GcRootCell root(&copy);
    actions_form_call(&copy, target, nullptr, kNoPartLimit);
}

Cell* string_make_or_to(int slot, Cell* proto, Cell* spec, int32_t type) {
    auto fn = reinterpret_cast<MakeFn>(action_entry(TYPE_STRING, slot));
    if (!fn) action_unsupported(type, slot);
    return fn(proto, spec, type);
}

// Builds scheme://host[:port][/path...] from the block given to make into [out].
Cell* url_from_block(Cell* out, const Cell* spec) {
    if (block_length(spec) == 0) {
        Cell dt;
        datatype_set(&dt, TYPE_URL);
        error_raise(ErrCat::Script, "bad-to-arg", &dt, spec);
    }
    Cell block = *spec, url{TYPE_NONE, 0, 0, 0};
    GcRootCell root_block(&block), root_url(&url);
    string_make(&url, 16, 1, TYPE_URL);
    form_into(block_at(&block, 0), &url);
    string_append_ascii(&url, "://");
    uint32_t n = block_length(&block);
    uint32_t i = 1;
    if (i < n) form_into(block_at(&block, i++), &url);
    if (i < n && block_at(&block, i)->is(TYPE_INTEGER)) {
        string_append_ascii(&url, ":");
        form_into(block_at(&block, i++), &url);
    }
    if (i < n) {
        string_append_ascii(&url, "/");
        for (bool first = true; i < n; i++, first = false) {
            if (!first) string_append_ascii(&url, block_at(&block, i)->is(TYPE_ISSUE) ? "#" : "/");
            form_into(block_at(&block, i), &url);
        }
    }
    return copy_cell(&url, out);
}

Cell* url_make_or_to(int slot, Cell* proto, Cell* spec, int32_t type) {
    if (type == TYPE_URL && (spec->is(TYPE_BLOCK) || spec->is(TYPE_PAREN) || spec->is(TYPE_HASH)))
        return url_from_block(proto, spec);
    return string_make_or_to(slot, proto, spec, type);
}

}  // namespace

bool url_byte_unescaped_q(uint32_t mode, uint32_t byte) {
    if (byte >= 0x80) return false;
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')) return true;
    return in_set(byte, mode == URL_MODE_UNRESERVED ? kUnreservedPunct : kUrlPunct);
}

uint32_t url_escape_byte(uint32_t mode, uint8_t byte, char out[3]) {
    if (url_byte_unescaped_q(mode, byte)) {
        out[0] = static_cast<char>(byte);
        return 1;
    }
    static const char* kDigits = "0123456789ABCDEF";
    out[0] = '%';
    out[1] = kDigits[byte >> 4];
    out[2] = kDigits[byte & 15];
    return 3;
}

bool url_hex_pair_decode(const uint8_t* p, size_t available, uint8_t& byte) {
    if (available < 3 || p[0] != '%') return false;
    int hi = hex_value(p[1]), lo = hex_value(p[2]);
    if (hi < 0 || lo < 0) return false;
    byte = static_cast<uint8_t>(hi << 4 | lo);
    return true;
}

std::string url_encode_text(std::string_view utf8, uint32_t mode) {
    // The room is counted first: growing a long text moves it whole.
    size_t escaped = 0;
    halt_sliced(utf8.size(), [&](size_t from, size_t to) {
        for (size_t i = from; i < to; i++) escaped += !url_byte_unescaped_q(mode, static_cast<uint8_t>(utf8[i]));
    });
    std::string out;
    out.reserve(utf8.size() + 2 * escaped);
    char esc[3];
    halt_sliced(utf8.size(), [&](size_t from, size_t to) {
        for (size_t i = from; i < to; i++) out.append(esc, url_escape_byte(mode, static_cast<uint8_t>(utf8[i]), esc));
    });
    return out;
}

namespace {

// The characters whose escapes a url! keeps as written: the reserved ones,
// since a reserved character and its escape mean two things ("%23" is no
// fragment, "%26" splits no query value, "%3B" no parameter, "%5B" no
// address literal), and "%", which decoded would begin an escape. A url
// token cannot hold "(", ")", ";", "[" or "]" bare, so a url! holds one bare
// only when made from a string; it molds as the escape.
constexpr const char* kUrlKeptEscapes = ":/?#[]@!$&'()*+,;=%";

// How escapes that form no character are read.
enum class Escapes : uint8_t {
    // Each stands alone as the code point of its byte (a file token, a
    // clipboard's file URI: no byte is lost).
    Lenient,
    // Decoded as one character by the checked decoder, whose refusal raises
    // invalid-utf8 (dehex).
    Checked,
    // A URL's text: kept as written, as are the escapes of kUrlKeptEscapes,
    // and a "%" that begins no escape is written "%25", so that every "%"
    // of the result begins an escape and the result decodes to itself.
    Url,
};

// The length of the sequence escape byte [b] begins for the checked
// decoder, 0 for a byte that begins none (ASCII, a continuation byte,
// F8 to FF).
size_t checked_lead_length(uint8_t b) { return b >= 0xF8 ? 0 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0; }

// The length of the well-formed sequence escape byte [b] begins, 0 for a
// byte that begins none (C0, C1 and F5 to FF never do).
size_t strict_lead_length(uint8_t b) { return b >= 0xF5 ? 0 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0; }

// The UTF-8 of [cp] at the end of [out]; a lone surrogate in its three-byte
// form, which the string builders take back as it.
void append_utf8(std::string& out, int32_t cp) {
    uint8_t seq[4];
    out.append(reinterpret_cast<const char*>(seq), static_cast<size_t>(unicode_encode_utf8(static_cast<uint32_t>(cp), seq)));
}

// An escape whose byte begins a sequence of n bytes takes the next n - 1
// escapes with it when all are there (else the "%" stands as written).
// Checked, they decode as one character or raise invalid-utf8; otherwise,
// when they do not form a well-formed character, the first escape stands
// alone as the code point of its byte (Lenient) or as written (Url). An
// escape of a byte that begins no sequence is that byte's code point ("%FF"
// gives U+00FF). The escaped three-byte form of a lone surrogate, which is
// how one is encoded, is kept as that form outside Checked, so that a file
// or URL token holding one loads back as it.
std::string decode_escapes(std::string_view text, Escapes rules) {
    const bool url_rules = rules == Escapes::Url, checked = rules == Escapes::Checked;
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    size_t n = text.size();
    std::string out;
    out.reserve(n);
    size_t i = 0;
    auto as_written = [&] {
        out.append(text.substr(i, 3));
        i += 3;
    };
    for (uint32_t steps = 0; i < n; steps++) {
        if ((steps & (kHaltSliceUnits - 1)) == 0) halt_poll();
        uint8_t b;
        if (!url_hex_pair_decode(p + i, n - i, b)) {
            if (url_rules && p[i] == '%') {
                out += "%25";
                i += 1;
                continue;
            }
            size_t len = unicode_utf8_sequence_length(p + i, n - i);
            if (len == 0) len = 1;  // not from a string's own encoding; copied as it is
            out.append(text.substr(i, len));
            i += len;
            continue;
        }
        if (url_rules && in_set(b, kUrlKeptEscapes)) {
            as_written();
            continue;
        }
        size_t len = checked ? checked_lead_length(b) : strict_lead_length(b);
        if (len >= 2) {
            uint8_t seq[4] = {b};
            bool all = true;
            for (size_t k = 1; k < len && all; k++) all = url_hex_pair_decode(p + i + 3 * k, n - i - 3 * k, seq[k]);
            if (!all) {
                as_written();
                continue;
            }
            if (checked) {
                auto count = static_cast<uint32_t>(len);
                int32_t cp = unicode_utf8_decode_char(seq, &count);
                // An overlong form is refused: "%C0%AF" would pass a check for
                // "/" made on the escapes, then decode to one.
                if (unicode_utf8_length(static_cast<uint32_t>(cp)) < static_cast<int>(len))
                    unicode_raise_invalid_utf8(seq, static_cast<uint32_t>(len));
                append_utf8(out, cp);
                i += 3 * len;
                continue;
            }
            if (unicode_utf8_sequence_length(seq, len) == len || (len == 3 && unicode_surrogate_form_q(seq))) {
                out.append(reinterpret_cast<const char*>(seq), len);
                i += 3 * len;
                continue;
            }
        }
        if (url_rules && b >= 0x80) {
            as_written();
            continue;
        }
        append_utf8(out, b);
        i += 3;
    }
    return out;
}

}  // namespace

std::string url_decode_text(std::string_view text) { return decode_escapes(text, Escapes::Lenient); }

std::string url_dehex_text(std::string_view text) { return decode_escapes(text, Escapes::Checked); }

std::string url_canonical_text(std::string_view utf8) { return decode_escapes(utf8, Escapes::Url); }

void url_encode(const Cell* source, Cell* target, uint32_t mode) {
    string_append_bytes(target, url_encode_text(text_of(source), mode));
}

void url_decode(const Cell* source, Cell* target) {
    string_append_utf8_own(target, url_decode_text(text_of(source)));
}

std::string url_join_text(std::string_view url, std::string_view element) {
    bool url_slash = !url.empty() && url.back() == '/';
    bool element_slash = !element.empty() && element.front() == '/';
    std::string out(url);
    if (url_slash && element_slash) element.remove_prefix(1);
    else if (!url_slash && !element_slash) out += '/';
    out.append(element);
    return out;
}

Cell* url_make(Cell* proto, Cell* spec, int32_t type) { return url_make_or_to(ACT_MAKE, proto, spec, type); }
Cell* url_to(Cell* proto, Cell* spec, int32_t type) { return url_make_or_to(ACT_TO, proto, spec, type); }

int32_t url_mold(const Cell* value, Cell* buffer, bool, bool, bool, const Cell* part, int32_t limit, int32_t) {
    // Each byte of the text the lexer would make of this one (the same for
    // a URL that was read) through the URL table, with three departures so
    // that the text reads back as this URL: a "%" begins an escape kept as
    // written; "(" and ")" may stand in a URL but end a url token, so they
    // are escaped too (a url token holds none of "();[]" bare: one that a
    // string put in bare reads back as its escape); and before the first
    // ":" the lexer reads a word, where "%" cannot stand, so every
    // character there is written as itself but those that would end the
    // word or make it a file (controls, the space, and `"%;[]{}\()`).
    std::string utf8 = url_canonical_text(text_of(value));
    // The word ends at the first ":", except one right after a leading
    // sign, which the lexer reads as part of the word ("+:a:b").
    bool signed_word = utf8.size() > 1 && (utf8[0] == '+' || utf8[0] == '-') && utf8[1] == ':';
    size_t scheme_end = utf8.find(':', signed_word ? 2 : 0);
    if (scheme_end == std::string::npos) scheme_end = 0;  // no scheme: all of it escaped
    std::vector<uint32_t> chars;
    chars.reserve(utf8.size());
    char esc[3];
    for (size_t i = 0; i < utf8.size(); i++) {
        auto byte = static_cast<uint8_t>(utf8[i]);
        if (byte == '%') {
            chars.push_back(byte);
            continue;
        }
        if (i < scheme_end && byte > ' ' && !in_set(byte, "\"%;[]{}\\()")) {
            if (byte < 0x80) {
                chars.push_back(byte);
                continue;
            }
            int32_t cp;
            const auto* p = reinterpret_cast<const uint8_t*>(utf8.data()) + i;
            const uint8_t* next = unicode_fast_decode_utf8_char(p, p + (scheme_end - i), &cp);
            if (cp >= 0) {
                chars.push_back(static_cast<uint32_t>(cp));
                i += static_cast<size_t>(next - p) - 1;
                continue;
            }
        }
        if (byte == '(' || byte == ')') {
            chars.insert(chars.end(), {'%', '2', byte == '(' ? uint32_t('8') : uint32_t('9')});
            continue;
        }
        size_t n = url_escape_byte(URL_MODE_URL, byte, esc);
        for (size_t k = 0; k < n; k++) chars.push_back(static_cast<uint8_t>(esc[k]));
    }
    if (part && limit >= 0 && chars.size() > static_cast<size_t>(limit)) chars.resize(static_cast<size_t>(limit));
    if (part && limit < 0) chars.clear();
    string_append_codepoints(buffer, chars.data(), static_cast<uint32_t>(chars.size()));
    return limit - static_cast<int32_t>(chars.size());
}

const Cell* url_eval_path(Cell* parent, Cell* element, Cell* value, const EvalPathArgs& args) {
    if (value) error_raise(ErrCat::Script, "bad-path-set", args.path ? args.path : parent, element);
    Cell el = *element;
    GcRootCell root_el(&el);
    if (el.is(TYPE_GET_WORD)) {
        el = *word_get(element);
        stack_pop(1);
    }
    Cell formed;
    string_make(&formed, 16, 1);
    GcRootCell root_formed(&formed);
    form_into(&el, &formed);
    std::string joined = url_join_text(text_of(parent), text_of(&formed));
    Cell out;
    string_make(&out, series_count_checked(joined.size()), 1, parent->type());
    GcRootCell root_out(&out);
    string_append_utf8_own(&out, joined);
    return copy_cell(&out, parent);
}

namespace {

// A refinement's position in the frame for the port's action: the argument
// cell's index, a flag's presence (it takes no cell), or -1.
int32_t ref_of(const Cell* arg) { return arg ? static_cast<int32_t>(arg - stack_arguments()) : -1; }
int32_t ref_of(bool on) { return on ? 0 : -1; }

// The first argument of the frame becomes the port the language's URL
// parser (url-parser/parse-url) and make port! give for [url]; a URL the
// parser does not take as an object raises invalid-arg with the URL.
void url_open_port(Cell* url) {
    Cell name{TYPE_WORD, 0, 0, 0}, parser{TYPE_NONE, 0, 0, 0}, fn{TYPE_NONE, 0, 0, 0}, parts{TYPE_NONE, 0, 0, 0};
    Cell copy = *url;
    GcRootCell root(&parser), root_fn(&fn), root_parts(&parts), root_copy(&copy);
    word_from_cstring(&name, "url-parser");
    parser = *word_get_any(&name);
    if (parser.is(TYPE_OBJECT)) {
        word_from_cstring(&name, "parse-url");
        if (const Cell* field = object_get_field(&parser, &name)) fn = *field;
    }
    if (fn.is(TYPE_FUNCTION) || fn.is(TYPE_NATIVE) || fn.is(TYPE_ROUTINE)) {
        if (!natives_call_positional(&fn, &copy, 1)) exits_throw_pending();
        parts = *stack_top();
        stack_pop(1);
    }
    if (!parts.is(TYPE_OBJECT)) error_raise(ErrCat::Script, "invalid-arg", &copy);
    auto make = reinterpret_cast<MakeFn>(action_entry(TYPE_PORT, ACT_MAKE));
    if (!make) action_unsupported(TYPE_PORT, ACT_MAKE);
    Cell port;
    datatype_set(&port, TYPE_PORT);
    GcRootCell root_port(&port);
    make(&port, &parts, TYPE_PORT);
    copy_cell(&port, stack_arguments());
}

// Serves the frame's action [Slot] by the port now in its first argument:
// an actor object through the port's forwarding, a native actor through
// its table.
template <int Slot, class Args> Cell* port_action(const int32_t* refs, const Args& args) {
    if (g_port_forward && g_port_forward(Slot, refs)) return stack_arguments();
    Cell* port = stack_arguments();
    auto fn = reinterpret_cast<typename ActionSig<Slot>::Fn>(actions_get_action_ptr_from(TYPE_PORT, port, Slot));
    if constexpr (Slot == ACT_WRITE) return fn(port, port + 1, args);
    else return fn(port, args);
}

// The HTTP road: the text begins with "http", compared exactly (a scheme
// written in capitals goes to the ports).
bool http_url_q(const Cell* url) {
    const SeriesBuf* buf = node_buffer(url->data2);
    uint32_t unit = buf->unit(), units = buf->used_bytes() / unit;
    if (units < url->data1 + 4) return false;
    for (uint32_t i = 0; i < 4; i++)
        if (string_unit_at(buf->head_ptr(), unit, url->data1 + i) != static_cast<uint32_t>("http"[i])) return false;
    return true;
}

// The method a word names: its canonical spelling in capitals.
std::string method_of(const Cell* word) {
    std::string name(symbol_name(symbol_resolve(word->data2)));
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return name;
}

}  // namespace

Cell* url_open(Cell* url, const OpenArgs& args) {
    int32_t refs[] = {ref_of(args.new_), ref_of(args.read), ref_of(args.write), ref_of(args.seek), ref_of(args.allow)};
    url_open_port(url);
    return port_action<ACT_OPEN>(refs, args);
}

// http and https through the HTTP request, other schemes through a port.
Cell* url_read(Cell* source, const ReadArgs& args) {
    if (!http_url_q(source)) {
        int32_t refs[] = {ref_of(args.part),  ref_of(args.seek), ref_of(args.binary),
                          ref_of(args.lines), ref_of(args.info), ref_of(args.as)};
        url_open_port(source);
        return port_action<ACT_READ>(refs, args);
    }
    if (args.part || args.seek || args.as) error_raise(ErrCat::Internal, "not-done");
    HttpCall call{"GET"};
    call.binary = args.binary;
    call.lines = args.lines;
    call.info = args.info;
    return http_request(source, call);
}

// [method headers data] gives the request (an empty block: a GET); any
// other value is the data of a POST.
Cell* url_write(Cell* destination, Cell* data, const WriteArgs& args) {
    if (!http_url_q(destination)) {
        int32_t refs[] = {ref_of(args.binary), ref_of(args.lines), ref_of(args.info),  ref_of(args.append),
                          ref_of(args.part),   ref_of(args.seek),  ref_of(args.allow), ref_of(args.as)};
        url_open_port(destination);
        return port_action<ACT_WRITE>(refs, args);
    }
    if (args.part || args.seek || args.allow || args.as) error_raise(ErrCat::Internal, "not-done");
    HttpCall call{"POST"};
    call.info = args.info;
    // Copies: the block's buffer may move while the request is built.
    Cell headers{TYPE_NONE, 0, 0, 0}, body = *data;
    GcRootCell root_headers(&headers), root_body(&body);
    bool has_body = true;
    if (data->is(TYPE_BLOCK)) {
        int32_t n = block_length_from_head(data);
        has_body = n > 2;
        call.method = "GET";
        if (n > 0) {
            const Cell* method = block_cell_at(data, 0);
            if (!method->is(TYPE_WORD)) error_raise(ErrCat::Script, "invalid-arg", method);
            call.method = method_of(method);
        }
        if (n > 1) {
            headers = *block_cell_at(data, 1);
            if (!headers.is(TYPE_BLOCK)) error_raise(ErrCat::Script, "invalid-arg", &headers);
            call.headers = &headers;
        }
        if (n > 2) body = *block_cell_at(data, 2);
    }
    if (has_body) {
        if (!body.is(TYPE_BLOCK) && !body.is(TYPE_STRING) && !body.is(TYPE_BINARY))
            error_raise(ErrCat::Script, "invalid-arg", &body);
        call.data = &body;
    }
    return http_request(destination, call);
}

void url_init() {
    TypeRow(TYPE_URL)
        .set<ACT_MAKE>(url_make)
        .set<ACT_TO>(url_to)
        .set<ACT_MOLD>(url_mold)
        .set<ACT_EVAL_PATH>(url_eval_path)
        .set<ACT_OPEN>(url_open)
        .set<ACT_READ>(url_read)
        .set<ACT_WRITE>(url_write)
        .inherit({ACT_FORM, ACT_COMPARE, ACT_APPEND, ACT_AT, ACT_BACK, ACT_CHANGE, ACT_CLEAR, ACT_COPY, ACT_FIND,
                  ACT_HEAD, ACT_HEAD_Q, ACT_INDEX_Q, ACT_INSERT, ACT_LENGTH_Q, ACT_MOVE, ACT_NEXT, ACT_PICK,
                  ACT_POKE, ACT_REMOVE, ACT_REVERSE, ACT_SELECT, ACT_SKIP, ACT_SWAP, ACT_TAIL, ACT_TAIL_Q, ACT_TAKE,
                  ACT_MODIFY})
        .commit();
}

}  // namespace kel
