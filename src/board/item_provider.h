// Board-derived item providers (item sources 0 and 1) share this row type.
#pragma once

#include <cstdint>
#include <string>

#include "common/device_info.h"

namespace rudovad {

// On true the buffer holds the item's text, zero-terminated; on false the provider has no value.
using ItemProvider = bool (*)(char* buffer, uint32_t size, DeviceInfo& device);

struct ItemSlot {
    ItemProvider provider;
    const char* defaultText;
};

constexpr uint32_t kItemBufferSize = 1024;

// True when every byte up to the first zero byte (at most size bytes) lies in 0x20 to 0x7E.
bool isPrintableText(const char* text, uint32_t size);

// Runs the slot's provider into a cleared buffer and falls back to its default text when the
// provider fails or its text is not printable.
std::string runItemSlot(const ItemSlot& slot, DeviceInfo& device);

}  // namespace rudovad
