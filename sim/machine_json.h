// A machine description as JSON, for rudovad-sim: "--print-machine" writes the embedded default,
// "--machine FILE" builds a machine from an edited copy.
#pragma once

#include <nlohmann/json.hpp>

#include "sim/machine.h"

namespace rudovad::sim {

// Every member of the description; region bases and sizes as hexadecimal text ("0xf0000000").
nlohmann::ordered_json machineToJson(const MachineDesc& desc);

// The description from JSON text. A member left out keeps its default; an unknown member, or
// one of the wrong kind, throws std::invalid_argument naming it (".gpus[1].link.capWidth").
MachineDesc machineFromJson(const nlohmann::ordered_json& json);

}  // namespace rudovad::sim
