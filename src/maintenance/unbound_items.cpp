// The board readers that no document item uses, offered to service tools.
#include "api/item_catalogue.h"
#include "api/registry.h"
#include "board/board_items.h"
#include "board/hardware_items.h"
#include "maintenance/maintenance.h"

namespace rudovad::maintenance {

namespace {

std::string readOnBoard(const char* bdf, ItemSource source, ItemReader read) {
    DeviceInfo* device = IGDevice::getInstance()->findDevice(bdf);
    return device == nullptr ? "" : readItemText(source, read, *device);
}

}  // namespace

std::string effectiveBandwidthText(const char* bdf) {
    return readOnBoard(bdf, ItemSource::BoardTelemetry, readEffectiveBandwidth);
}

std::string powerModeFrequencyText(const char* bdf) {
    return readOnBoard(bdf, ItemSource::BoardInformation, readPowerModeFrequency);
}

}  // namespace rudovad::maintenance
