// Telemetry and firmware items (item source 0).
#pragma once

#include <cstdint>
#include <string>

#include "board/item_provider.h"

namespace rudovad {

constexpr uint32_t kBoardItemSlotCount = 13;
extern const ItemSlot boardItemSlots[kBoardItemSlotCount];

// The item's text for slot 0 to 12; "" when it has no printable value. Never fails.
std::string getBoardItem(DeviceInfo& device, uint32_t slot);

}  // namespace rudovad
