// The "vpus" section: one object per video processing unit of the device with its load.
#pragma once

#include <istream>
#include <string>

#include "common/device_info.h"
#include "common/json.h"

namespace rudovad {

// The load of the first "VpuLoadUsage:" line of a VPU's status text, less its unit; "0" without
// such a line or when that line is too short to hold a value. Reading stops at that line.
std::string cutVpuLoad(std::istream& status);

// One object per VPU of the device ({"VPU_ID", "VPU_USAGE"}); null for a model without VPUs.
// Never fails.
OrderedJson buildVpusSection(DeviceInfo& device);

}  // namespace rudovad
