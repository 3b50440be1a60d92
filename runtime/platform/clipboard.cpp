// The clipboard through wl-copy/wl-paste or xclip, or the in-process store.
#include "runtime/platform/clipboard.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "runtime/platform/env.h"
#include "runtime/platform/process.h"

namespace kel {

namespace {

enum class Backend { Store, Wayland, X11 };

std::vector<ClipItem> g_store;  // none or one item

bool on_path(std::string_view program) {
    auto path = env_get("PATH");
    if (!path) return false;
    std::string_view dirs = *path;
    while (true) {
        size_t colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        std::string full = (dir.empty() ? std::string(".") : dir) + "/" + std::string(program);
        if (access(full.c_str(), X_OK) == 0) return true;
        if (colon == std::string_view::npos) return false;
        dirs.remove_prefix(colon + 1);
    }
}

bool set_in_env(const char* name) {
    auto v = env_get(name);
    return v && !v->empty();
}

// Decided at each call: the display or the tools may come and go.
Backend backend() {
    if (set_in_env("WAYLAND_DISPLAY") && on_path("wl-copy") && on_path("wl-paste")) return Backend::Wayland;
    if (set_in_env("DISPLAY") && on_path("xclip")) return Backend::X11;
    return Backend::Store;
}

// Runs a clipboard tool (its words quoted by the caller) with [input] on its
// standard input and, when [output] is given, its standard output captured
// (and its complaint in [complaint], when given).
bool run_tool(const std::string& command, std::string_view input, std::string* output,
              std::string* complaint = nullptr) {
    ProcessRequest req;
    req.command = command;
    req.wait = true;
    req.input.kind = ProcessStream::Memory;
    req.input.bytes = input;
    ProcessCapture out, err;
    if (output) {
        req.output.kind = ProcessStream::Memory;
        req.output.captured = &out;
    }
    if (complaint) {
        req.error.kind = ProcessStream::Memory;
        req.error.captured = &err;
    }
    bool done = process_call(req) == 0;
    if (output) *output = out.take();
    if (complaint) *complaint = err.take();
    return done;
}

// Listing the types of an empty clipboard fails with these words; any other
// failure (no display, no tool) is a failure.
bool says_empty(const std::string& complaint) {
    return complaint.find("Nothing is copied") != std::string::npos ||
           complaint.find("No selection") != std::string::npos ||
           complaint.find("not available") != std::string::npos;
}

std::string quoted(const std::string& word) { return "'" + word + "'"; }

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// A media type reaches the tools quoted; only the types of our own list
// are ever asked for or offered, so none holds a quote.
bool type_usable(const std::string& type) { return type.find('\'') == std::string::npos && !type.empty(); }

}  // namespace

bool clipboard_types(std::vector<std::string>& types) {
    types.clear();
    std::string out, complaint;
    switch (backend()) {
    case Backend::Store:
        for (const ClipItem& item : g_store) types.push_back(item.type);
        return true;
    case Backend::Wayland:
        if (!run_tool("wl-paste --list-types", {}, &out, &complaint)) return says_empty(complaint);
        break;
    case Backend::X11:
        if (!run_tool("xclip -selection clipboard -o -t TARGETS", {}, &out, &complaint)) return says_empty(complaint);
        break;
    }
    types = split_lines(out);
    return true;
}

bool clipboard_get(const std::string& type, std::string& bytes) {
    bytes.clear();
    if (!type_usable(type)) return false;
    switch (backend()) {
    case Backend::Store:
        for (const ClipItem& item : g_store) {
            if (item.type != type) continue;
            bytes = item.bytes;
            return true;
        }
        return false;
    case Backend::Wayland: return run_tool("wl-paste --no-newline --type " + quoted(type), {}, &bytes);
    case Backend::X11: return run_tool("xclip -selection clipboard -o -t " + quoted(type), {}, &bytes);
    }
    return false;
}

bool clipboard_set(const ClipItem* item) {
    if (item && !type_usable(item->type)) return false;
    switch (backend()) {
    case Backend::Store:
        g_store.clear();
        if (item) g_store.push_back(*item);
        return true;
    case Backend::Wayland:
        if (!item) return run_tool("wl-copy --clear", {}, nullptr);
        return run_tool("wl-copy --type " + quoted(item->type), item->bytes, nullptr);
    case Backend::X11:
        // xclip cannot empty the clipboard: it is left holding no text.
        if (!item) return run_tool("xclip -selection clipboard -i -t UTF8_STRING", {}, nullptr);
        return run_tool("xclip -selection clipboard -i -t " + quoted(item->type), item->bytes, nullptr);
    }
    return false;
}

}  // namespace kel
