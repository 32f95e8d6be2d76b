// Video memory in use, from the VramUsage lines of the device's gpu_dynamic_info.
#pragma once

#include <cstdint>
#include <string>

#include "common/pci_function.h"

namespace rudovad {

// The sum of the numbers of every "VramUsage" line of text, in MiB: of each line its leading
// digits once its white space and the text before its first digit are gone. A number or a sum
// above 2147483647 counts as 2147483647.
int32_t sumVramUsage(const std::string& text);

// GPU_USAGE_VIDEO_STORAGE_SIZE: the sum of the numbers of every "VramUsage" line, in MiB, as
// signed decimal text. False (nothing written) when the file cannot be opened. The share of
// the board's memory this is needs the board's memory size too: board/hardware_items.h.
bool readVramUsage(char* out, uint32_t outSize, const PciFunction& device);

// The same sum as a number, for the share of the board's memory: false (0) when the file
// cannot be opened. Both memory items of a call read the file once.
bool readVramUsedMiB(const PciFunction& device, int32_t& usedMiB);

// usedMiB as a share of units x unitSizeGb GiB, written into out: single-precision percent,
// fixed-point with two decimals and a '.' whatever the process locale. A board size of 0 gives
// what fixed-point output would make "inf" or "nan" of: it has no share, false with out "".
bool formatUsagePercent(char* out, uint32_t outSize, int32_t usedMiB, uint8_t units,
                        uint8_t unitSizeGb);

}  // namespace rudovad
