// Series whose content an index of records has read (a hash!'s index of its
// blocks by content): the change of one is logged, so that the index hashes
// again what it read there before it answers.
//
// A watched series carries SERIES_KEYED, one of the guards of the write
// funnel (series_edit, memory.h): its first change after it was watched
// appends its node to the log and takes the flag off, so a series is logged
// once however often it changes until an index watches it again. An index
// remembers the era and the length of the log it has read; it reads the
// entries added since, hashing again the cells that read their series, and
// watches those series anew. When the log grows past its room it is emptied
// and its era moves on: every index then builds itself again, which costs
// no more than the changes logged since. Nodes in the log are numbers only,
// never followed; a collection that renumbers nodes begins a new era too.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/core/memory.h"

namespace kel {

// Watches the series: its next change is logged.
inline void key_watch(Off node) { series_set_flags(node, SERIES_KEYED); }

uint32_t key_log_era();
size_t key_log_size();
Off key_log_at(size_t i);
// An index of `cells` entries asks the log to keep that many entries, and
// more, before it empties itself: the rebuild that follows then costs no
// more than the changes logged.
void key_log_room(size_t cells);

// Whether the series of `node`, watched when the log stood at `era` and
// `size`, may have changed since: it was logged since, or the era moved on.
bool key_changed_since(Off node, uint32_t era, size_t size);

// The guard's hook: a watched series is about to change.
void key_written(Off node);

}  // namespace kel
