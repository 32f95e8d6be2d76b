// Video memory in use, from the VramUsage lines of the device's gpu_dynamic_info.
#pragma once

#include <cstdint>

#include "common/device_info.h"

namespace rudovad {

// The sum of the numbers of every "VramUsage" line, in MiB, as signed decimal text. False
// (nothing written) when the file cannot be opened.
bool readVramUsage(char* out, uint32_t outSize, DeviceInfo& device);

// System item slot 13: the share of the board's memory in use, in percent with two decimals.
// False without the usage file or the board's memory entries.
bool getVramUsagePercent(char* scratch, char* output, uint32_t outSize, DeviceInfo& device);

}  // namespace rudovad
