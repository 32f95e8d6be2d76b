// Writes what each simulated board shows in its PCI memory regions before the firmware runs.
#pragma once

#include <string>

#include "sim/machine.h"

namespace rudovad::sim {

// What the demo machine's board of this GPU holds: realistic registers and information blocks.
BoardDesc defaultBoardDesc(const GpuDesc& gpu);

// Register block contents and board information block windows of every GPU into the memory
// file (offset = physical address).
void writeBoardMemory(const std::string& memPath, const MachineDesc& desc);

}  // namespace rudovad::sim
