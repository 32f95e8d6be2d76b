// Items the host knows without the board: the vendor and model tables, the device's identity.
// Each is an ItemReader; the item catalogue (api/item_catalogue.cpp) binds them to their keys.
// The readers of the driver's files and the package manager sit beside them:
// host/driver_version.h, host/release_time.h, host/pcie_link.h.
#pragma once

#include <cstdint>

#include "common/pci_function.h"

namespace rudovad {

// GPU_DEVICE_ID: the PCI device ID of the device's model, e.g. "a300".
bool readDeviceId(char* out, uint32_t outSize, const PciFunction& device);
// GPU_NAME: the model's name.
bool readModelName(char* out, uint32_t outSize, const PciFunction& device);
// GPU_VENDOR_ID: the PCI vendor ID, "7e3a".
bool readVendorId(char* out, uint32_t outSize, const PciFunction& device);
// GPU_CHIPSET_PUBLISH_DATE: the model's chipset date, "YYYY/MM".
bool readChipsetDate(char* out, uint32_t outSize, const PciFunction& device);
// GPU_MANUFACTURER_NAME.
bool readManufacturer(char* out, uint32_t outSize, const PciFunction& device);
// GPU_GENERATION_PROCESS, GPU_PIXEL_FILLRATE, GPU_TEXTURE_FILLRATE, GPU_MAX_FREQUENCY: model
// fields, shown as the table holds them (an empty field included).
bool readProcessNode(char* out, uint32_t outSize, const PciFunction& device);
bool readPixelFillRate(char* out, uint32_t outSize, const PciFunction& device);
bool readTextureFillRate(char* out, uint32_t outSize, const PciFunction& device);
bool readMaxFrequency(char* out, uint32_t outSize, const PciFunction& device);
// GPU_SUPPORT_OPENGL_VERSION, GPU_SUPPORT_VULKAN_VERSION, GPU_SUPPORT_OPENCL_VERSION: the
// graphics and compute interfaces every model supports.
bool readOpenGlVersion(char* out, uint32_t outSize, const PciFunction& device);
bool readVulkanVersion(char* out, uint32_t outSize, const PciFunction& device);
bool readOpenClVersion(char* out, uint32_t outSize, const PciFunction& device);
// The summary's gpu_type: the vendor row's number followed by the model row's, e.g. "03".
bool readGpuTypeCode(char* out, uint32_t outSize, const PciFunction& device);

}  // namespace rudovad
