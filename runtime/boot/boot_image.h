// The boot data: the values the start-up begins from, carried inside the
// executable as one compact Kelbin buffer.
//
// The build writes it (tools/kel_bootgen.cpp, from the order in
// runtime/boot/sources.txt) into a generated source that only the final
// programs link; the runtime itself never names the generated symbol, it
// reads the data through boot_image(), which that source defines.
//
// The buffer holds, in order: records that set the datatype, native and
// action words to their values (with the natives' and actions' interface
// blocks and doc strings), then one root per entry of the order: a block!
// per source (its values after the `Kel [...]` header) and an issue! per
// stage mark ("@event" gives #event: where event! is registered and the GUI
// key words are made, between the GUI face model and the backend).
#pragma once
#include <cstdint>

namespace kel {

struct BootImage {
    const uint8_t* data;  // null for a program built without boot data
    uint32_t length;
};

// The image linked into this program (defined by the generated boot data,
// or by a tool that builds without one).
const BootImage& boot_image();

}  // namespace kel
