// port!: an object whose actions are carried out by its scheme's actor.
//
// Cell: the object! layout (runtime/datatypes/object.h) with type 48; the
// context's fields are spec, scheme, actor, awake, state, data, extra, in
// that order. The actor is an object! of functions named like the actions
// (a scheme written in the language), or a handle! whose value indexes a
// table of native implementations for the action slots 25 to 62 (entry
// slot - 25; null for an action the scheme does not support).
//
// Every action from slot 25 on is forwarded before its arguments are
// converted: an object actor's function of the action's name is called with
// the port, then the action's arguments in the order of its interface
// block, each refinement as a logic! followed by its arguments (none! when
// absent). read and write are open, copy (insert, copy for write) and close.
#pragma once
#include <cstdint>

#include "runtime/core/cell.h"
#include "runtime/core/datatype.h"

namespace kel {

constexpr uint32_t kPortActorSlots = 38;  // slots 25 .. 62

// Registers a native scheme's action table (kPortActorSlots entries, each of
// its slot's signature or null); returns the value a handle! actor holds.
uint32_t port_register_native_actor(const AnyAction* table);

void port_init();

}  // namespace kel
