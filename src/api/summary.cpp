/*
 * Builds a compact JSON array with one object per discovered GPU. The array is built inside the
 * withDevices callback into a local string and appended to the caller's text afterwards. A failed
 * discovery therefore adds nothing to that text.
 */
#include "api/summary.h"

#include <optional>
#include <string>

#include "api/item_catalogue.h"
#include "board/board_info_lookup.h"
#include "board/telemetry.h"
#include "common/json.h"
#include "host/cores.h"
#include "host/read_once_scope.h"
#include "registry/device_registry.h"

namespace rudovad {

namespace {

constexpr int kCompact = -1;

int buildSummaryText(DeviceList& devices, std::string& out) {
    ReadOnceScope oneReading;
    if (!devices.discoverAgain()) {
        return 1;
    }
    OrderedJson result = OrderedJson::array();
    for (size_t i = 0; i < devices.size(); ++i) {
        RegisteredDevice& device = devices[i];
        Board* board = device.board();
        // Stays empty for a device without a board. Declared inside the loop, it ends with this
        // device's turn, after its items are read.
        std::optional<TelemetryScope> registers;
        if (board != nullptr) {
            registers.emplace(*board);
        }
        OrderedJson summary = OrderedJson::object();
        summary["bdf"] = device.pci().bdf;
        summary["gpu_utils"] = buildCoresText(device.pci());
        addSectionItems(summary, Section::Summary, device);
        result.push_back(std::move(summary));
        // The board information blocks the summary loaded are read again by the next
        // information document, as they would be without a summary in between.
        if (board != nullptr) {
            forgetBoardInfo(*board);
        }
    }
    out = dumpJson(result, kCompact);
    return 0;
}

}  // namespace

int writeDeviceSummary(TextOut& out) {
    std::string text;
    // Stays 1 unless the callback reports success.
    int result = 1;
    withDevices([&](DeviceList& devices) { result = buildSummaryText(devices, text); });
    if (result == 0) {
        out += text;
    }
    return result;
}

}  // namespace rudovad
