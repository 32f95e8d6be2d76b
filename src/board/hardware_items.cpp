#include "board/hardware_items.h"

namespace rudovad {

namespace {
// Not built yet: no board information block is read.
bool noValueYet(char*, uint32_t, DeviceInfo&) {
    return false;
}
}  // namespace

const ItemSlot hardwareItemSlots[kHardwareItemSlotCount] = {
    {noValueYet, ""}, {noValueYet, ""}, {noValueYet, ""}, {noValueYet, ""},
    {noValueYet, ""}, {noValueYet, ""}, {noValueYet, ""}, {noValueYet, ""},
    {noValueYet, ""}, {noValueYet, ""}, {noValueYet, ""},
};

std::string getHardwareItem(DeviceInfo& device, uint32_t slot) {
    if (slot >= kHardwareItemSlotCount) {
        return "";
    }
    return runItemSlot(hardwareItemSlots[slot], device);
}

}  // namespace rudovad
