#include "board/board_items.h"

namespace rudovad {

namespace {
// Not built yet: no telemetry register is read.
bool noValueYet(char*, uint32_t, DeviceInfo&) {
    return false;
}
}  // namespace

const ItemSlot boardItemSlots[kBoardItemSlotCount] = {
    {noValueYet, ""}, {noValueYet, ""}, {noValueYet, ""}, {noValueYet, ""}, {noValueYet, ""},
    {noValueYet, ""}, {noValueYet, ""}, {noValueYet, ""}, {noValueYet, ""}, {noValueYet, ""},
    {noValueYet, ""}, {noValueYet, ""}, {noValueYet, ""},
};

std::string getBoardItem(DeviceInfo& device, uint32_t slot) {
    if (slot >= kBoardItemSlotCount) {
        return "";
    }
    return runItemSlot(boardItemSlots[slot], device);
}

}  // namespace rudovad
