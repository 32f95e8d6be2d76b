#include <cstdio>

#include "api/registry.h"
#include "board/board_items.h"
#include "host/cores.h"
#include "host/system_items.h"

namespace rudovad {

namespace {
constexpr uint32_t kFirmwareVersionSlot = 6;  // board item
constexpr uint32_t kFirmwareDateSlot = 5;     // system item
constexpr int kCompact = -1;
}  // namespace

int IGDevice::buildDeviceSummary(std::string& out) {
    clearDevices();
    resultDocument.clear();
    if (!refreshDevices()) {
        return 1;
    }
    OrderedJson summary = OrderedJson::object();
    for (const DeviceInfo& registered : devices) {
        // Board information blocks loaded by the getters stay in this copy only.
        DeviceInfo device = registered;
        summary["bdf"] = device.bdf;
        summary["gpu_utils"] = buildCoresText(device);
        char type[32] = {};
        std::snprintf(type, sizeof type, "%d%u", device.vendorIndex, device.modelIndex);
        summary["gpu_type"] = type;
        summary["firmware_version"] = getBoardItem(device, kFirmwareVersionSlot);
        summary["firmware_publish_date"] = getSystemItem(device, kFirmwareDateSlot);
        resultDocument.push_back(summary);
    }
    out = dumpJson(resultDocument, kCompact);
    return 0;
}

}  // namespace rudovad
