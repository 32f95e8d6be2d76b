// The "vpus" section: one object per video processing unit of the device with its load.
#pragma once

#include <string>

#include "common/json_types.h"
#include "common/pci_function.h"

namespace rudovad {

// The load of the first "VpuLoadUsage:" line of a VPU's status text, less its unit; "0" without
// such a line or when that line is too short to hold a value. Reading stops at that line.
std::string cutVpuLoad(const std::string& status);

// Fills section with one object per VPU of the device ({"VPU_ID", "VPU_USAGE"}), or refreshes
// the values an earlier call left there; null for a model without VPUs. Never fails.
void buildVpusSection(const PciFunction& device, OrderedJson& section);

}  // namespace rudovad
