#include "maintenance/board_list.h"

#include "api/registry.h"
#include "common/vendor_tables.h"

namespace rudovad::maintenance {

std::vector<BoardListing> listBoards() {
    IGDevice* registry = IGDevice::getInstance();
    registry->findDevice(nullptr);  // discovers while the list is empty
    std::vector<BoardListing> boards;
    for (const DeviceInfo& device : registry->deviceList()) {
        const VendorDescriptor& vendor = vendorTable[0];
        const uint32_t row = device.modelIndex < kModelCount ? device.modelIndex : 0;
        boards.push_back({device.bdf,
                          std::string(vendor.modelNames[row]) + " (" + vendor.deviceIds[row] + ")",
                          static_cast<int32_t>(row)});
    }
    return boards;
}

}  // namespace rudovad::maintenance
