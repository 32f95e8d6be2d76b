// A machine description as JSON, for rudovad-sim: "--print-machine" writes the embedded default,
// "--machine FILE" builds a machine from an edited copy.
#pragma once

#include <nlohmann/json.hpp>

#include "sim/machine.h"

namespace rudovad::sim {

// The PCI side of the description: GPUs, other functions, lspci; region bases and sizes as
// hexadecimal text ("0xf0000000"); per GPU its firmware's timing ("firmwareTiming": completion
// delay, write pieces and the pause between them). The driver's files, the package manager and
// the boards' contents are not written yet: machineFromJson gives every machine the demo's
// contents for its GPUs.
nlohmann::ordered_json machineToJson(const MachineDesc& desc);

// The description from JSON. A member left out keeps its default; an unknown member, or one
// of the wrong kind, throws std::invalid_argument naming it (".gpus[1].link.capWidth"). The
// driver, packages and boards are the demo's for the GPUs read (giveDefaultContents).
//
// Members that replace the demo's contents when present: "driver" (the text of every driver
// file), "packages" (the package manager's answers, raw or by row) and "boards" (one per GPU,
// in GPU order: its register words and both information blocks; no flash contents, the
// firmware's default behaviour). "capture" is left to the capture tools (sim/capture/).
MachineDesc machineFromJson(const nlohmann::ordered_json& json);

// machineToJson with the members above: everything a machine is built from, as a capture
// stores it. An information block is its fill byte (the value of its last byte) and, in
// hexadecimal text, the stretches that differ from it:
// {"length": 8192, "fill": "00", "segments": [{"at": 0, "hex": "..."}]}; an empty one is null.
nlohmann::ordered_json machineWithContentsToJson(const MachineDesc& desc);

}  // namespace rudovad::sim
