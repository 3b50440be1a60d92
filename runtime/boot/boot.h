// The boot pipeline of the start-up: the image's sources become the boot
// cells, which are then evaluated in their order.
//
// Boot cells: the roots of the boot data (runtime/boot/boot_image.h), one
// block! per source (from just after its `Kel [...]` header) and one issue!
// per stage mark (#event), in image order, held in a block that is a
// collector root for the whole run. Evaluating them is
// ordinary evaluation with one difference: before a source block runs, its
// words spelled `routine` are bound to the start-up's own context, where
// `routine spec body` binds a library routine from the C++ registry
// (library/routines.h) instead of raising, and `boot-fact name` gives the
// facts of the build and the runtime that the system object shows.
#pragma once
#include <string_view>

#include "runtime/boot/boot_image.h"
#include "runtime/core/cell.h"

namespace kel {

// Process status of boot data that does not decode.
constexpr int kBootCorruptStatus = 1;

// Decodes the boot data in boot mode: its word records set the datatype,
// native and action words, its roots become the boot cells. Data that is
// not Kelbin prints "Error: Not a Kelbin file!", a corrupt LZ stream "Error:
// Kelbin compressed data corrupted!", a bad record "Error: boot data
// corrupted:" and its position; each ends the process with
// kBootCorruptStatus. A program without boot data gets no boot cells.
void boot_decode(const BootImage& image);

// The boot cells (a block!, none! before boot_decode).
const Cell* boot_cells();

// Evaluates the boot cells in order, calling `stage` with the name of each
// stage mark ("event"). An error or exit that leaves a source's top-level
// code prints its report and ends the process with status 254. Afterwards
// `routine` in library code reads the global `routine`.
void boot_run(void (*stage)(std::string_view name));

// Loads one source text as the boot does: the block of values after its
// header (the whole text when it has none) into `out`. Syntax errors
// propagate as KelThrow.
void boot_load_source(const uint8_t* text, uint32_t length, Cell* out);

}  // namespace kel
