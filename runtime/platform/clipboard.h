// The clipboard: typed contents, each a media type ("text/plain;charset=
// utf-8", "text/uri-list", "image/png") with its bytes.
//
// With a Wayland display (WAYLAND_DISPLAY) and wl-copy/wl-paste on PATH the
// system's clipboard is used through them; else with an X display (DISPLAY)
// and xclip on PATH, through xclip; else the contents live in a store inside
// the process, kept until the next write. Nothing here raises: a tool that
// cannot be run or that fails is reported as a failure.
#pragma once
#include <string>
#include <vector>

namespace kel {

struct ClipItem {
    std::string type;
    std::string bytes;
};

// The types the clipboard offers, in its order; false when it cannot be
// reached.
bool clipboard_types(std::vector<std::string>& types);
// The bytes of [type]; false when they cannot be read.
bool clipboard_get(const std::string& type, std::string& bytes);
// Replaces the contents with [item] (null: empties the clipboard); false
// when it could not be set.
bool clipboard_set(const ClipItem* item);

}  // namespace kel
