#include "api/item_catalogue.h"
#include "api/registry.h"
#include "host/cores.h"

namespace rudovad {

namespace {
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
        addSectionItems(summary, Section::Summary, device);
        resultDocument.push_back(summary);
    }
    out = dumpJson(resultDocument, kCompact);
    return 0;
}

}  // namespace rudovad
