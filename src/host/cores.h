// The "cores" section: one object per GPU core of the device with its render node and use.
#pragma once

#include <string>

#include "common/device_info.h"

namespace rudovad {

// Pretty-printed JSON array, "null" when the status file has no block for the device, "[]"
// when no status file can be read. Never fails.
std::string buildCoresText(DeviceInfo& device);

}  // namespace rudovad
