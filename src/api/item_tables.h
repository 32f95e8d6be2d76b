// The items of the "static" and "dynamic" sections: which source and slot give each value.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/device_info.h"

namespace rudovad {

enum class ItemSource : uint32_t { Board = 0, HardwareInfo = 1, System = 2 };

// A slot of kNoSlot calls no getter: defaultValue is the item's value.
constexpr uint32_t kNoSlot = 0xFFFFFFFF;

struct ItemDescriptor {
    ItemSource source;
    const char* key;
    const char* defaultValue;
    uint32_t slot;
};

using ItemGetter = std::string (*)(DeviceInfo& device, uint32_t slot);

extern const std::array<ItemGetter, 3> itemGetters;
extern const std::array<ItemDescriptor, 30> staticItems;
extern const std::array<ItemDescriptor, 8> dynamicItems;

}  // namespace rudovad
