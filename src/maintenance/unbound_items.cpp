// The board readers that no document item uses, offered to service tools.
#include "api/item_catalogue.h"
#include "board/board_items.h"
#include "board/hardware_items.h"
#include "common/result_codes.h"
#include "maintenance/maintenance.h"
#include "registry/device_registry.h"

namespace rudovad::maintenance {

namespace {

// The text is assigned only inside the task, which withDevice runs only for a device it finds, so
// NoDevice leaves the caller's string untouched. The read happens under the registry lock, and a
// null bdf reads the first GPU in the list.
BoardResult readOnBoard(const char* bdf, ItemSource source, ItemReader read, std::string& text) {
    const bool found = withDevice(
        bdf, [&](RegisteredDevice& device) { text = readItemText(source, read, device); });
    return found ? BoardResult::Ok : BoardResult::NoDevice;
}

}  // namespace

BoardResult effectiveBandwidthText(const char* bdf, std::string& text) {
    return readOnBoard(bdf, ItemSource::BoardTelemetry, readEffectiveBandwidth, text);
}

BoardResult powerModeFrequencyText(const char* bdf, std::string& text) {
    return readOnBoard(bdf, ItemSource::BoardInformation, readPowerModeFrequency, text);
}

}  // namespace rudovad::maintenance
