// The board readers that no document item uses, offered to service tools.
#include "api/item_catalogue.h"
#include "api/registry.h"
#include "board/board_items.h"
#include "board/hardware_items.h"
#include "common/result_codes.h"
#include "maintenance/maintenance.h"

namespace rudovad::maintenance {

namespace {

BoardResult readOnBoard(const char* bdf, ItemSource source, ItemReader read, std::string& text) {
    DeviceInfo* device = IGDevice::getInstance()->findDevice(bdf);
    if (device == nullptr) {
        return BoardResult::NoDevice;
    }
    text = readItemText(source, read, *device);
    return BoardResult::Ok;
}

}  // namespace

BoardResult effectiveBandwidthText(const char* bdf, std::string& text) {
    return readOnBoard(bdf, ItemSource::BoardTelemetry, readEffectiveBandwidth, text);
}

BoardResult powerModeFrequencyText(const char* bdf, std::string& text) {
    return readOnBoard(bdf, ItemSource::BoardInformation, readPowerModeFrequency, text);
}

}  // namespace rudovad::maintenance
