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
MachineDesc machineFromJson(const nlohmann::ordered_json& json);

}  // namespace rudovad::sim
