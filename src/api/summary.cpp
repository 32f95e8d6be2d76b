#include "api/item_catalogue.h"
#include "api/registry.h"
#include "board/board_info_lookup.h"
#include "board/telemetry.h"
#include "host/cores.h"
#include "host/read_once_scope.h"

namespace rudovad {

namespace {
constexpr int kCompact = -1;
}  // namespace

int IGDevice::buildDeviceSummary(std::string& out) {
    ReadOnceScope oneReading;
    clearDevices();
    if (!refreshDevices()) {
        return 1;
    }
    OrderedJson result = OrderedJson::array();
    for (DeviceInfo& device : devices_) {
        TelemetryScope registers(device);
        OrderedJson summary = OrderedJson::object();
        summary["bdf"] = device.bdf;
        summary["gpu_utils"] = buildCoresText(device);
        addSectionItems(summary, Section::Summary, device);
        result.push_back(std::move(summary));
        // The board information blocks the summary loaded are read again by the next
        // information document, as they would be without a summary in between.
        forgetBoardInfo(device);
    }
    out = dumpJson(result, kCompact);
    return 0;
}

}  // namespace rudovad
