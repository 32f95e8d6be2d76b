/*
 * Copies each registered GPU's address, display name and model row into a list that stays usable
 * after withDevices ends.
 */
#include "maintenance/board_list.h"

#include "common/vendor_tables.h"
#include "registry/device_registry.h"

namespace rudovad::maintenance {

std::vector<BoardListing> listBoards() {
    std::vector<BoardListing> boards;
    withDevices([&](DeviceList& devices) {
        devices.discoverIfEmpty();
        for (size_t i = 0; i < devices.size(); ++i) {
            const PciFunction& pci = devices[i].pci();
            // Both the text and modelRow come from this one row, so they cannot disagree within a
            // listing.
            const uint32_t row = knownModelRow(pci.modelIndex);
            const ModelRow& model = kModels[row];
            boards.push_back({pci.bdf, std::string(model.name) + " (" + model.deviceId + ")",
                              static_cast<int32_t>(row)});
        }
    });
    return boards;
}

}  // namespace rudovad::maintenance
