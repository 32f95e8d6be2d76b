// Items gathered from the host system and the driver (item source 2).
#pragma once

#include <cstdint>
#include <string>

#include "common/device_info.h"

namespace rudovad {

// scratch: 1024 zeroed bytes for building a command line; output/outSize: the item's text.
// Returns false when the provider has no value.
using SystemItemProvider = bool (*)(char* scratch, char* output, uint32_t outSize,
                                    DeviceInfo& device);

struct SystemItemSlot {
    SystemItemProvider provider;
    const char* defaultText;
};

constexpr uint32_t kSystemItemSlotCount = 15;
constexpr uint32_t kSystemScratchSize = 1024;
constexpr uint32_t kSystemOutputSize = 16384;

extern const SystemItemSlot systemItemSlots[kSystemItemSlotCount];

// The item's text for slot 0 to 14; "" when the provider has no value. Never fails.
std::string getSystemItem(DeviceInfo& device, uint32_t slot);

}  // namespace rudovad
