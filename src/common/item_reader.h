// The shape every reader of a document item has, whichever layer owns its data.
#pragma once

#include <cstdint>

#include "common/device_info.h"

namespace rudovad {

// Writes the item's text, zero-terminated, into out (outSize bytes) and returns true; false
// when the item has no value (what it left in out is then ignored). The device is mutable
// because board information lookups fill its block cache.
using ItemReader = bool (*)(char* out, uint32_t outSize, DeviceInfo& device);

}  // namespace rudovad
