/*
 * Answers identity and capability items with constant text, without asking the board or the
 * driver. Each reader picks a field of the device's model row or vendor row, or a literal shared
 * by all devices, and hands it to copyField. That helper returns true in every case, so none of
 * these readers reports a failure.
 */
#include "host/system_items.h"

#include "common/bounded.h"
#include "common/vendor_tables.h"

namespace rudovad {

namespace {

// A table field is a value even when it is empty: no default replaces it.
bool copyField(const char* field, char* out, uint32_t outSize) {
    copyText(out, outSize, field);
    return true;
}

// The index is used as it stands, so vendorIndex must already be a valid row of vendorTable.
const VendorDescriptor& vendorOf(const PciFunction& device) {
    return vendorTable[static_cast<size_t>(device.vendorIndex)];
}

}  // namespace

bool readDeviceId(char* out, uint32_t outSize, const PciFunction& device) {
    return copyField(modelOf(device.modelIndex).deviceId, out, outSize);
}

bool readModelName(char* out, uint32_t outSize, const PciFunction& device) {
    return copyField(modelOf(device.modelIndex).name, out, outSize);
}

// Models of one vendor share this ID, so it is kept in the vendor row and not in the model's.
bool readVendorId(char* out, uint32_t outSize, const PciFunction& device) {
    return copyField(vendorOf(device).vendorId, out, outSize);
}

bool readChipsetDate(char* out, uint32_t outSize, const PciFunction& device) {
    return copyField(modelOf(device.modelIndex).chipsetDate, out, outSize);
}

bool readManufacturer(char* out, uint32_t outSize, const PciFunction& device) {
    return copyField(vendorOf(device).manufacturer, out, outSize);
}

bool readProcessNode(char* out, uint32_t outSize, const PciFunction& device) {
    return copyField(modelOf(device.modelIndex).processNode, out, outSize);
}

bool readPixelFillRate(char* out, uint32_t outSize, const PciFunction& device) {
    return copyField(modelOf(device.modelIndex).pixelFillRate, out, outSize);
}

bool readTextureFillRate(char* out, uint32_t outSize, const PciFunction& device) {
    return copyField(modelOf(device.modelIndex).textureFillRate, out, outSize);
}

// This is the table's figure for the model, not a measured clock, so it does not change with load.
bool readMaxFrequency(char* out, uint32_t outSize, const PciFunction& device) {
    return copyField(modelOf(device.modelIndex).maxFrequency, out, outSize);
}

// The answer is the same for every device; the unnamed parameter only keeps the signature equal to
// the other readers'.
bool readOpenGlVersion(char* out, uint32_t outSize, const PciFunction&) {
    return copyField("OpenGL(4.3)", out, outSize);
}

bool readVulkanVersion(char* out, uint32_t outSize, const PciFunction&) {
    return copyField("Vulkan(1.2)", out, outSize);
}

// The spelling "OpenCl" is part of the output format.
bool readOpenClVersion(char* out, uint32_t outSize, const PciFunction&) {
    return copyField("OpenCl(3.0)", out, outSize);
}

// The table holds the combined code ready-made: "03" is copied as it is, not put together here
// from the two indexes.
bool readGpuTypeCode(char* out, uint32_t outSize, const PciFunction& device) {
    return copyField(modelOf(device.modelIndex).typeCode, out, outSize);
}

}  // namespace rudovad
