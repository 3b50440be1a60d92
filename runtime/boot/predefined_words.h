// The predefined words: 1,913 slots, each holding a word! bound to the
// global context, made from one list of names in a fixed order.
//
// The order binds: a name seen here for the first time gets the next symbol
// id, and the slots are filled in list order. Slots 1 to 1,825 are made
// right after the runtime is initialised, before any library code; slots
// 1,826 to 1,913 (the GUI actor, event-type and key names) once event! is
// registered. A name may fill several slots (1,702 names are distinct): all
// hold the same word. Two names come from the build: the tag ("v" and the
// version) after `tag`, and the 40-digit commit after `commit`.
//
// The slots are a collector root for the whole run, so their words and
// symbols are never collected.
#pragma once
#include "runtime/core/cell.h"

namespace kel {

constexpr int kPredefinedWordCount = 1913;
constexpr int kPredefinedBeforeLibrary = 1825;

// Makes slots first .. last (1-based, in order) from their names.
void predefined_words_make(int first, int last);
// The word in slot n (1-based); unset! before it is made and outside 1 .. 1,913.
const Cell& predefined_word(int n);
// The name of slot n as listed (the two build names as "<build-tag>" and
// "<build-commit>").
const char* predefined_word_name(int n);

}  // namespace kel
