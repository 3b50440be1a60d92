// The GUI engine's routines that Kel binds by word (gui/routines.kel).
// Calling protocol of library/routines.h.
#pragma once
#include "runtime/core/cell.h"

namespace kel {

// The backend's `gui/OS-send-event` (event, queued?): hands an event to the
// backend and gives its answer. Null means a backend that sends nothing and
// answers false, as the text-mode backend does.
extern bool (*g_gui_os_send_event)(const Cell* event, bool queued);

// event? value: whether the value is an event!.
const Cell* lib_event_q(Cell* const* args, uint32_t count);
// send-event-os event queued?: the backend's answer.
const Cell* lib_send_event_os(Cell* const* args, uint32_t count);
// find-flag? facet flag: a word facet that is the flag, or a block facet
// holding it as a word! or lit-word! (ignoring case).
const Cell* lib_find_flag_q(Cell* const* args, uint32_t count);

}  // namespace kel
