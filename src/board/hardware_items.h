// Hardware description items from the board information blocks (item source 1).
#pragma once

#include <cstdint>
#include <string>

#include "board/item_provider.h"

namespace rudovad {

constexpr uint32_t kHardwareItemSlotCount = 11;
extern const ItemSlot hardwareItemSlots[kHardwareItemSlotCount];

// The item's text for slot 0 to 10; "" when it has no printable value. Never fails.
std::string getHardwareItem(DeviceInfo& device, uint32_t slot);

}  // namespace rudovad
