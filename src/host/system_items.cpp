#include "host/system_items.h"

#include <cstring>

#include "common/bounded.h"
#include "common/vendor_tables.h"
#include "host/driver_version.h"
#include "host/memory_usage.h"
#include "host/pcie_link.h"
#include "host/release_time.h"

namespace rudovad {

namespace {

bool copyField(const char* field, char* output, uint32_t outSize) {
    copyText(output, outSize, field);
    return true;
}

const VendorDescriptor& vendorOf(const DeviceInfo& device) {
    return vendorTable[static_cast<size_t>(device.vendorIndex)];
}

const ModelRecord& modelOf(const DeviceInfo& device) {
    return modelTable[device.modelIndex];
}

bool getModelName(char*, char* output, uint32_t outSize, DeviceInfo& device) {
    return copyField(vendorOf(device).modelNames[device.modelIndex], output, outSize);
}

bool getVendorId(char*, char* output, uint32_t outSize, DeviceInfo& device) {
    return copyField(vendorOf(device).vendorId, output, outSize);
}

bool getChipsetDate(char*, char* output, uint32_t outSize, DeviceInfo& device) {
    return copyField(vendorOf(device).chipsetDates[device.modelIndex], output, outSize);
}

bool getProcessNode(char*, char* output, uint32_t outSize, DeviceInfo& device) {
    return copyField(modelOf(device).processNode, output, outSize);
}

bool getModelText1(char*, char* output, uint32_t outSize, DeviceInfo& device) {
    return copyField(modelOf(device).modelText1, output, outSize);
}

bool getPixelFillRate(char*, char* output, uint32_t outSize, DeviceInfo& device) {
    return copyField(modelOf(device).pixelFillRate, output, outSize);
}

bool getTextureFillRate(char*, char* output, uint32_t outSize, DeviceInfo& device) {
    return copyField(modelOf(device).textureFillRate, output, outSize);
}

bool getNoValue(char*, char*, uint32_t, DeviceInfo&) {
    return false;
}

bool getMaxFrequency(char*, char* output, uint32_t outSize, DeviceInfo& device) {
    return copyField(modelOf(device).maxFrequency, output, outSize);
}

bool getManufacturer(char*, char* output, uint32_t outSize, DeviceInfo& device) {
    return copyField(vendorOf(device).manufacturer, output, outSize);
}

}  // namespace

const SystemItemSlot systemItemSlots[kSystemItemSlotCount] = {
    {getModelName, ""},     {getVendorId, ""},          {getDriverVersion, ""},
    {getChipsetDate, ""},   {getDriverReleaseTime, ""}, {getFirmwareReleaseTime, ""},
    {getPcieLink, ""},      {getProcessNode, ""},       {getModelText1, ""},
    {getPixelFillRate, ""}, {getTextureFillRate, ""},   {getNoValue, ""},
    {getMaxFrequency, ""},  {getVramUsagePercent, ""},  {getManufacturer, ""},
};

std::string getSystemItem(DeviceInfo& device, uint32_t slot) {
    if (slot >= kSystemItemSlotCount) {
        return "";
    }
    char scratch[kSystemScratchSize] = {};
    std::string output(kSystemOutputSize, '\0');
    const SystemItemSlot& row = systemItemSlots[slot];
    if (!row.provider(scratch, output.data(), kSystemOutputSize, device)) {
        copyText(output.data(), kSystemOutputSize, row.defaultText);
    }
    output.resize(strnlen(output.c_str(), kSystemOutputSize));
    return output;
}

}  // namespace rudovad
