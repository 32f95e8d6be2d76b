#include "maintenance/board_list.h"

#include "api/registry.h"
#include "common/vendor_tables.h"

namespace rudovad::maintenance {

std::vector<BoardListing> listBoards() {
    IGDevice* registry = IGDevice::getInstance();
    registry->findDevice(nullptr);  // discovers while the list is empty
    std::vector<BoardListing> boards;
    for (const DeviceInfo& device : registry->deviceList()) {
        const uint32_t row = knownModelRow(device.modelIndex);
        const ModelRow& model = kModels[row];
        boards.push_back({device.bdf, std::string(model.name) + " (" + model.deviceId + ")",
                          static_cast<int32_t>(row)});
    }
    return boards;
}

}  // namespace rudovad::maintenance
