// The boot data: the Kel sources of the library, the console and the GUI
// engine, carried inside the executable in their boot order.
//
// The build writes the image (tools/kel_bootgen.cpp, from the order in
// runtime/boot/sources.txt) into a generated source that only the final
// programs link; the runtime itself never names the generated symbol, it
// reads the image through boot_image(), which that source defines.
//
// An entry is either a source (its path and its UTF-8 text) or a stage mark
// (a name beginning with "@", no text): "@event" is where event! is
// registered and the GUI key words are made, between the GUI face model and
// the backend.
#pragma once
#include <cstdint>

namespace kel {

struct BootEntry {
    const char* name;      // "library/system.kel", or a stage mark "@event"
    const uint8_t* text;   // UTF-8 source; null for a stage mark
    uint32_t length;       // bytes of text
};

struct BootImage {
    const BootEntry* entries;
    uint32_t count;
};

// The image linked into this program (defined by the generated boot data,
// or by a tool that builds without one).
const BootImage& boot_image();

}  // namespace kel
