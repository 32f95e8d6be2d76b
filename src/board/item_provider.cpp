/*
 * Produces the final text of one item: the provider fills a zeroed buffer, and the slot's default
 * text replaces a failed or unprintable result.
 */
#include "board/item_provider.h"

#include <cstring>

#include "board/board_registers.h"
#include "common/bounded.h"

namespace rudovad {

bool isPrintableText(const char* text, uint32_t size) {
    for (uint32_t i = 0; i < size && text[i] != '\0'; ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte > 0x7E) {
            return false;
        }
    }
    return true;
}

std::string runItemSlot(const ItemSlot& slot, DeviceInfo& device) {
    char buffer[kItemBufferSize] = {};
    // The order matters: the provider runs only once the board is known to be reachable.
    if (!boardReachable(device) || !slot.provider(buffer, kItemBufferSize, device)) {
        copyText(buffer, kItemBufferSize, slot.defaultText);
    }
    if (!isPrintableText(buffer, kItemBufferSize)) {
        copyText(buffer, kItemBufferSize, slot.defaultText);
    }
    return std::string(buffer, strnlen(buffer, kItemBufferSize));
}

}  // namespace rudovad
