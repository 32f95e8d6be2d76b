// The "vpus" section: one object per video processing unit of the device with its load.
#pragma once

#include <string>

#include "common/device_info.h"

namespace rudovad {

// Pretty-printed JSON array. Never fails.
std::string buildVpusText(DeviceInfo& device);

}  // namespace rudovad
